// The platform layer's own records: the window, its event queue and devices.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>

#include "plix/plix.h"

namespace gr {

// One input device: a pad, the relative "Mouse", or the "cursor".
struct PlixDevice {
    PlixWindow* window = nullptr;
    std::string name;          // unique: spaces and "." removed, "#2"... for twins
    std::string base_name;     // the name before the twin suffix (rejoins after a re-plug)
    uint32_t id = 0;           // high 16 bits of its button codes
    int open_count = 0;        // open axis handles
    bool button_polling = false;  // a button was named: its buttons make events
    bool relative = false;     // axes report motion (the mouse)
    bool cursor = false;       // the pointer position in client pixels
    bool attached = true;      // false once the pad was pulled
    int button_count = 0;      // real buttons, then four per hat
    int hat_count = 0;
    std::vector<int32_t> axes;    // absolute value or accumulated motion
    std::vector<uint8_t> buttons; // last state seen
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID instance = -1;
    int32_t timestamp_adjust_ms = 0;  // subtracted from the device's stamps
};

struct PlixQueued {
    uint32_t code;  // bit 31 set for a release
    int32_t sec, usec;
};

// One open window; the program opens one.
struct PlixWindow {
    std::string title;
    int width = 0, height = 0;           // client size asked for, then as sized
    int colour_bits = 16;
    int fullscreen_width = 0, fullscreen_height = 0;
    bool threaded = false;
    bool fullscreen = false;
    std::atomic<bool> suspended{false};
    std::atomic<bool> minimised{false};
    std::atomic<bool> closing{false};

    SDL_Window* sdl = nullptr;
    SDL_GLContext gl = nullptr;
    uint32_t window_id = 0;
    SDL_Thread* thread = nullptr;        // the message thread ("threaded"); SDL cleans its thread data
    std::mutex start_mutex;
    std::condition_variable start_cv;
    int start_state = 0;                 // 1 window made, -1 failed

    std::mutex frame_lock;               // held from begin-frame to end-frame
    PlixFrameInfo frame;

    std::mutex event_lock;               // guards the ring, the devices' states
    PlixQueued ring[PLIX_EVENT_RING];
    int head = 0, count = 0;

    std::vector<PlixDevice*> devices;
    std::vector<std::string> axis_names;
    std::atomic<int> device_generation{0};
    bool watch_buttons = false;          // every device's buttons make events
    int cursor_x = 0, cursor_y = 0;
    std::deque<std::string> name_cache;  // texts handed out by plix_key_name (a deque never moves them)
};

// Process-wide pieces of the layer.
extern uint32_t plix_display_event;  // SDL user event: a display switch request

// Events: queue one event stamped `ms` on SDL's tick clock (0 = now).
void plix_queue_sdl_stamp(PlixWindow* w, uint32_t code, bool pressed, uint32_t ms);
// The same for a stamp in plix_time microseconds, with the event lock held.
void plix_queue_locked(PlixWindow* w, uint32_t code, bool pressed, int64_t usec);
// A name with its alias replaced.
std::string plix_resolve_alias(const char* name);
// Turns one SDL event into queued events and device updates.
void plix_handle_sdl_event(PlixWindow* w, const SDL_Event& e);
// Pumps SDL's messages into the queue (the thread that owns the window).
void plix_pump(PlixWindow* w);
// Carries out a display switch request on the window's thread.
void plix_apply_display(PlixWindow* w, int width, int height, bool fullscreen);

// Devices.
void plix_devices_open(PlixWindow* w);
void plix_devices_close(PlixWindow* w);
void plix_device_event(PlixWindow* w, const SDL_Event& e);  // joystick and mouse traffic
// Microseconds of the plix clock for a stamp on SDL's millisecond clock.
int64_t plix_usec_from_sdl_ms(uint32_t ms);
int64_t plix_now_usec();

// Logs "Error: TEXT" and keeps it as the last error.
void plix_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace gr
