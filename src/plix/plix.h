// The platform layer: one window with an OpenGL compatibility context and its
// frame protocol, display modes, the clock and precise sleeping, the input
// event queue with key names, and input devices (pads, the mouse, the cursor)
// whose buttons and axes are found by name, and the audio output device.
// Built on SDL2, which appears nowhere else in the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gr {

struct PlixWindow;
struct PlixDevice;
struct PlixAudio;

// Flags of plix_open_gl_window and plix_set_display.
enum : uint32_t {
    PLIX_COLOUR_BITS_MASK = 0xFF,  // low byte: colour bits
    PLIX_FULLSCREEN = 0x200,
};

// Event codes that are not keys or device buttons.
enum : uint32_t {
    PLIX_CLOSE = 0xDEAD,           // the window's close box, or the process asked to quit
    PLIX_MOUSE_LEFT = 0x2000,
    PLIX_MOUSE_MIDDLE = 0x2001,
    PLIX_MOUSE_RIGHT = 0x2002,
    PLIX_WHEEL_UP = 0x2003,        // one notch of the mouse wheel away from the user:
    PLIX_WHEEL_DOWN = 0x2004,      // a press and a release at once, like a click
    PLIX_KEY_BASE = 0x1000,        // + scan code (0..511; 0x100 is the extended-key bit)
    PLIX_RELEASED = 0x80000000u,   // set in a queued code when the event is a release
};
enum { PLIX_EVENT_RING = 256 };  // events waiting at most; later ones are dropped

// One input event: a code, pressed or released, and when it happened on the
// plix_time clock. Characters (codes 0..255) are always pressed.
struct PlixEvent {
    uint32_t code = 0;
    bool pressed = false;
    int32_t sec = 0;
    int32_t usec = 0;
};

// The drawable area of the frame being drawn.
struct PlixFrameInfo {
    int x = 0;
    int width = 0;
    int height = 0;
};

// A display mode; lists end with an all-zero entry.
struct PlixVideoMode {
    int width = 0;
    int height = 0;
    int bits = 0;
};

// An open axis of a device.
struct PlixAxis {
    PlixDevice* device = nullptr;
    int index = 0;
};

// ---------------------------------------------------------------------------
// Window, context and frames

// Opens the window with a current GL context, or returns null (the reason is
// logged and kept in last_error()). `width` or `height` 0 means the desktop
// size. With the platform option "threaded" a message thread owns the window
// and pumps its events; the calling thread draws.
PlixWindow* plix_open_gl_window(const char* title, int width, int height, uint32_t flags, int alpha_bits,
                                int depth_bits, int stencil_bits, int accum_bits);
// Deletes the context, closes the devices, destroys the window, restores the display.
void plix_close_window(PlixWindow* w);

// The frame to draw now, with the frame lock held; null (no lock) while the
// window is minimised or suspended by a resize or mode switch.
const PlixFrameInfo* plix_begin_frame(PlixWindow* w);
// Presents the frame and releases the frame lock.
bool plix_end_frame(PlixWindow* w);

// Asks the window's thread to switch to full screen at a size (0 x 0: the
// desktop) or to a window of that client size; returns at once.
void plix_set_display(PlixWindow* w, int width, int height, uint32_t flags);
// Holds frames back (begin-frame returns null) while set; the window's thread
// sets it around resizes and mode switches.
void plix_set_suspended(PlixWindow* w, bool suspended);

// The display modes, one per size and depth, the desktop's first; built once.
const PlixVideoMode* plix_video_modes();
// The size full screen asks for: the listed mode at least as large as the
// request with the smallest width + height (the first wins ties), else the
// desktop size, which a zero request also gives.
void plix_pick_mode(const PlixVideoMode* modes, int width, int height, int desktop_width, int desktop_height,
                    int* out_width, int* out_height);

// A GL entry point by name, or null.
void* plix_gl_proc(const char* name);

// ---------------------------------------------------------------------------
// Time

// The clock every event is stamped with: seconds and microseconds.
void plix_time(int32_t* sec, int32_t* usec);
double plix_seconds();  // the same clock as one number
// Sleeps that long: the system sleeps the whole milliseconds but one, then the
// last part is spent yielding until the clock passes the target.
void plix_sleep(int32_t sec, int32_t usec);
// The last error the layer logged ("Unknown" before any).
const char* plix_last_error();

// ---------------------------------------------------------------------------
// Events

// Takes the window's messages into the event queue (devices whose buttons
// were named included); a message thread does this by itself.
void plix_pump_events(PlixWindow* w);
// The oldest event; false when none is waiting. With the queue empty it
// pumps first.
bool plix_next_event(PlixWindow* w, PlixEvent* e);
// The oldest queued event only when it is stamped no later than sec.usec
// (no pumping: the main loop pumps once a frame, before its ticks).
bool plix_next_event_until(PlixWindow* w, int32_t sec, int32_t usec, PlixEvent* e);
// Adds an event to the queue as the window would (stamps later than now
// become now); false when the queue is full and the event was dropped.
bool plix_queue_event(PlixWindow* w, uint32_t code, bool pressed, int32_t sec, int32_t usec);
// Events waiting in the queue.
int plix_pending_events(PlixWindow* w);

// The code of a key, mouse button or device button by name; false if none.
bool plix_key_code(PlixWindow* w, const char* name, uint32_t* code);
// The name of a code, or null. The text stays valid while the window is open.
const char* plix_key_name(PlixWindow* w, uint32_t code);
// Every lookup by name replaces `alias` by `target`; an alias is set once.
void plix_alias(const char* alias, const char* target);

// The set-1 scan code (0x100 = extended) of an SDL scancode, or 0; and back.
int plix_scan_code_from_sdl(int sdl_scancode);
int plix_sdl_from_scan_code(int scan_code);

// ---------------------------------------------------------------------------
// Devices and axes

// Opens an axis by name ("Dev.axis[N]", "Dev axis N", or an alias); null if none.
PlixAxis* plix_open_axis(PlixWindow* w, const char* name);
// Absolute axes: -32767..32767; relative: motion since the last read; cursor:
// pixels, -1 until the pointer first moves over the window.
int32_t plix_read_axis(PlixAxis* a);
void plix_close_axis(PlixAxis* a);
// The names of every absolute device axis, in the order found.
const std::vector<std::string>& plix_axis_names(PlixWindow* w);
// While on, every device's buttons make events (binding a control to a pad
// that no binding names yet).
void plix_watch_buttons(PlixWindow* w, bool on);
// Counts device arrivals and removals: callers that resolved names against
// the devices resolve again when it changes.
int plix_device_generation(PlixWindow* w);
// The names of the game pads plugged in now.
std::vector<std::string> plix_pad_names(PlixWindow* w);

// ---------------------------------------------------------------------------
// Audio output

// The default output device's name; false when there is none.
bool plix_audio_device_name(char* out, int size);
// Opens the default output at `rate` with unsigned 8-bit samples, 1 or 2
// channels (the device's own count when it has one or two, else 2), about
// `buffer_frames` a buffer; `fill` is called from the audio thread with the
// device lock held. Null when it can't be opened (logged).
PlixAudio* plix_audio_open(int rate, int channels_wanted, int buffer_frames, void (*fill)(void*, uint8_t*, int),
                           void* user, int* channels_got);
// Stops the audio thread and closes the device.
void plix_audio_close(PlixAudio* a);
// The device lock: while held, the audio thread is not in `fill`.
void plix_audio_lock(PlixAudio* a);
void plix_audio_unlock(PlixAudio* a);
// False once the device went away (unplugged).
bool plix_audio_alive(PlixAudio* a);
// Makes this device the one the sound drivers open.
void plix_audio_install();

}  // namespace gr
