// The game a player runs: control bindings at run time, the main loop with
// its frame pacing, view modes and cameras, frame capture, and the windowed
// start-up and shutdown. The pacing, camera and new-race pieces are plain
// computations in the core library; the rest needs the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bike/bike.h"

namespace gr {

struct PlixWindow;
struct PlixAxis;

// ---------------------------------------------------------------------------
// Controls: the twenty bindings of settings.controls, in this order.

enum ControlBinding {
    BIND_THROTTLE = 0,
    BIND_FRONT_BRAKE,
    BIND_REAR_BRAKE,
    BIND_LEFT,
    BIND_RIGHT,
    BIND_CLUTCH,
    BIND_UPSHIFT,
    BIND_DOWNSHIFT,
    BIND_SIT_DAB,
    BIND_BACK_UP,
    BIND_LEAN_FORWARD,
    BIND_LEAN_BACKWARD,
    BIND_PAUSE,
    BIND_STEP,
    BIND_REWIND,
    BIND_SKIP,
    BIND_PREVIOUS_BIKE,
    BIND_NEXT_BIKE,
    BIND_CHAT,
    BIND_SCREENSHOT,
    BIKE_BINDINGS = BIND_PAUSE,  // the first twelve drive the bike
};

// The keys the menus navigate with; resolved by name, not configurable.
struct NavKeys {
    uint32_t up = 0, down = 0, left = 0, right = 0, enter = 0, keypad_enter = 0, esc = 0, pause = 0;
    uint32_t cursor_left = 0, cursor_right = 0, page_up = 0, page_down = 0;
};

// A game pad's buttons that drive the menus: the D-pad, A as Enter, B and
// Start as Esc (0: the pad has no such button); its left stick moves like
// the D-pad (null: the pad has no such stick).
struct PadNav {
    uint32_t up = 0, down = 0, left = 0, right = 0, a = 0, b = 0, start = 0;
    PlixAxis* stick_x = nullptr;
    PlixAxis* stick_y = nullptr;
    uint32_t stick_held = 0;   // the arrow the stick holds; 0 at rest
    double stick_repeat = 0;   // when the held arrow repeats
};

// Run-time state of the bindings. Owned by the bindings; set by
// bindings_resolve once the window is open, freed by bindings_free.
struct BindingState {
    float value[20] = {};           // each control's value, 0..1
    PlixAxis* cursor_x = nullptr;   // the pointer, for the menus
    PlixAxis* cursor_y = nullptr;
    NavKeys nav;
    std::vector<PadNav> pads;       // every pad SDL knows the buttons of
    int device_generation = -1;     // the devices the names were resolved against
};
extern BindingState binding_state;

// Capturing a new binding for one control (the controls screen). Owned by
// the bindings; active from binding_watch_start until a binding is made or
// "esc" cancels.
struct WatchedAxis {
    std::string name;
    PlixAxis* axis = nullptr;
    float rest = 0, extreme = 0;
};
struct BindingWatch {
    int control = -1;               // the control being bound; -1 when not watching
    double reference_time = 0;
    std::vector<WatchedAxis> axes;
    std::string key_name;           // a key captured so far ("" none)
    uint32_t key_code = 0;
};
extern BindingWatch binding_watch;

// Looks up every binding's key code or opens its axis, opens the pointer
// axes, zeroes the control values and resolves the navigation keys.
void bindings_resolve(PlixWindow* w);
// Resolves again when pads came or went since the last resolve.
void bindings_refresh(PlixWindow* w);
// Closes every axis the bindings opened.
void bindings_free();
// A key or button event: controls bound to the code take 1 (pressed) or 0.
void bindings_on_event(uint32_t code, bool pressed);
// A pad button as the menus read it: with a menu open the D-pad, A, B and
// Start become the navigation keys; without one only Start (Esc, opening the
// main menu), so the pad's riding buttons stay the rider's. Other codes
// come back unchanged.
uint32_t pad_menu_code(uint32_t code, bool menu_open);
// The pads' left sticks as menu arrows at time `now` (seconds): pushing one
// past half way gives its arrow once, holding it gives it again after 0.4 s
// and then every 0.12 s. The arrows due, one per pad at most.
std::vector<uint32_t> pad_stick_menu_codes(double now);
// Axis-bound controls take clamp((raw / 32768 - low) / (high - low), 0, 1).
void bindings_sample_axes();
// Adds the bike controls, with their signs, into the record.
void bindings_fill_input(ControlRecord* c);
// The value of one control for a raw axis reading and a calibration.
float binding_axis_value(int32_t raw, float low, float high);

void binding_watch_start(PlixWindow* w, int control, double now);
// An input event while watching: "esc" cancels, the first named press is
// captured. True when the watch took the event.
bool binding_watch_event(PlixWindow* w, uint32_t code, bool pressed, double now);
// Once per frame while watching: binds the axis moved furthest, or the key.
void binding_watch_step(double now);
void binding_watch_cancel();
// The row's text on the controls screen.
std::string binding_row_text(int control);

// ---------------------------------------------------------------------------
// Frame pacing (plain computations)

enum { HISTOGRAM_BUCKETS = 8 };
constexpr double TICK_SECONDS = 1.0 / 128.0;
constexpr double MAX_FRAME_ADVANCE = 0.125;

// One pass of the pacing loop: the simulated time to advance for `elapsed`
// wall seconds since the last frame, or a negative value when the loop must
// sleep `*sleep_for` seconds and measure again.
double frame_advance(double elapsed, double lock_fps, bool warp, bool online, double* sleep_for);

// The frame-time histogram and the advance extremes (console "fpshist").
struct FrameHistogram {
    int counts[HISTOGRAM_BUCKETS] = {};
    double shortest = 0, longest = 0;  // frame advances, seconds
    int frames = 0;
};
void histogram_add(FrameHistogram* h, double elapsed);
void histogram_note_advance(FrameHistogram* h, double advance);
// "128=N 64=N ... 1=N " as the console shows it.
std::string histogram_text(const FrameHistogram& h);

// ---------------------------------------------------------------------------
// View modes and cameras

enum ViewMode { VIEW_ON_BOARD = 0, VIEW_EDITOR = 2, VIEW_CHASE = 3, VIEW_TRACK_CAMERA = 4, VIEW_TITLE = 5 };

// The orbit around a bike that is not ridden here.
struct ChaseCamera {
    float yaw = 0;
    float distance = 10;
    float height = 5;
};

// Where a view looks from and at, for the renderer.
struct ViewCamera {
    double eye[3] = {0, 0, 0};
    double target[3] = {0, 0, 0};
};

// Per tick: steering orbits, throttle and front brake change the distance,
// shift changes the height.
void chase_camera_controls(ChaseCamera* c, const ControlRecord& in);
// The chase view of a bike: behind it (live) or on the orbit.
void chase_camera_place(const Bike* bike, bool live, const ChaseCamera& c, ViewCamera* out);
// Per tick: throttle and brake change the free camera's speed, which moves
// it along its view, at least 2 feet above the ground.
void free_camera_controls(float* speed, const ControlRecord& in);

// ---------------------------------------------------------------------------
// Races the player starts

// "Start" on the New Race screen: the forty gate settings become the grid,
// the race is set up with the configured minutes, laps, recording and skill,
// and the grid is rotated by `rotate` places and written back into the gate
// settings. Returns race_reset's result.
int new_race_start(int rotate);
// Rotates a grid of `n` codes by `places` (each moves to the next slot).
void rotate_grid(int* grid, int n, int places);
// "Start" on the Time Trial screen: the player alone against the track's
// fastest lap. Returns race_reset's result.
int time_trial_start();
// A demo chosen on the Playback Race screen: its riders alone, or with the
// player on the next gate slot racing them (recording as "Record Demo"
// says, never into the file being played). Returns race_reset's result.
int playback_start(const std::string& path, bool race_against);
// The next event of points series `index` ("Enter Next Event" when `counts`,
// else "Practice Next Event", which records nothing into the series): its
// track, minutes and laps, the series' robots by race number and the player
// on the gate slots of the series' slot table. Returns race_reset's result
// (0 also when the series has no event left).
int series_start_event(int index, bool counts);

// ---------------------------------------------------------------------------
// The main loop (needs the window)

// State of the main loop. Owned by it; reset by game_loop_reset at start-up.
struct GameLoop {
    double sim_clock = 0;       // simulated time run through ticks
    double target_clock = 0;    // simulated time that should have been reached
    double last_frame_time = 0; // wall clock of the last frame
    bool paused = false;
    bool quit = false;
    bool mouse_held = false;
    int step_ticks = 0;         // ticks to run while paused (Step)
    int view_mode = VIEW_TITLE;
    int menu_state = -1;        // -1 none, 0 main menu, 16 the chat line
    ControlRecord controls;
    FrameHistogram histogram;
    ChaseCamera chase;
    float free_speed = 0;       // the free camera's forward speed
    float last_sit_dab = 0;     // for the automatic-camera toggle
    int last_cursor[2] = {-1, -1};
    bool screenshot_wanted = false;
    ViewCamera camera;          // the camera of the frame drawn last
    int frames = 0;
};
extern GameLoop game_loop;
void game_loop_reset();

// The window the game runs in (null headless).
extern PlixWindow* game_window;

// One input event through the event rules.
void game_handle_event(PlixWindow* w, uint32_t code, bool pressed);
// A tick's input: the ControlRecord cleared, the events stamped no later
// than `instant` handled (all of them when the instant is not in the past),
// the axes sampled and the controls summed in.
void game_tick_input(PlixWindow* w, double instant, double now);
// Runs the ticks of one frame's advance (events, controls, race ticks).
void game_run_ticks(PlixWindow* w);
// One iteration of the main loop; false when presenting failed.
bool main_loop_iteration(PlixWindow* w);
void main_loop(PlixWindow* w);
// The slot this machine's player rides, or -1.
int local_player_slot();
// True when the viewed rider is ridden on this machine.
bool viewed_rider_live();

// Frame capture: the current frame as RGB rows, top row first.
std::vector<uint8_t> read_frame_rgb(int width, int height);
// Writes one binary PPM frame to a file descriptor, whole, across
// interrupted writes; false when the write failed.
bool write_ppm_frame(int fd, const uint8_t* rgb, int width, int height);
// Saves the frame as "@screenshotNNN.png" and says so on the message line.
bool take_screenshot(int width, int height);
// The number the next screenshot takes (one past the highest in the data).
int next_screenshot_number();

// The windowed program, start-up to shutdown.
int game_main(int argc, const char* const* argv);

}  // namespace gr
