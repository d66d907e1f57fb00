// The main loop: draw a frame, pace it against the wall clock (or the race
// server), then run as many fixed ticks as that time holds, each with the
// input events stamped no later than the tick's instant.
#include <algorithm>
#include <climits>
#include <cmath>
#include <unistd.h>

#include <GL/gl.h>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "editor/editor.h"
#include "net/net.h"
#include "plix/plix.h"
#include "replay/replay.h"
#include "track/track.h"

namespace gr {

GameLoop game_loop;
PlixWindow* game_window = nullptr;

namespace {


uint32_t bound_key(int control) { return settings.controls[control].binding.key_code; }

bool track_loaded() { return current_track.loaded; }

bool viewed_rider_exists() {
    const int v = race.viewed_slot;
    return v >= 0 && v < RACE_SLOTS && race.slots[v].bike;
}

// Step 1 of a frame: the view the state allows.
void view_mode_fixup() {
    int& m = game_loop.view_mode;
    if (track_loaded() && m == VIEW_TITLE) m = VIEW_ON_BOARD;
    if (viewed_rider_live() && m != VIEW_EDITOR && m != VIEW_ON_BOARD && m != VIEW_CHASE) m = VIEW_ON_BOARD;
    if (!viewed_rider_exists() && m != VIEW_EDITOR) m = VIEW_TRACK_CAMERA;
    if (!track_loaded()) m = VIEW_TITLE;
}

// The chase camera of the frame, for the renderer.
void place_camera() {
    if (game_loop.view_mode == VIEW_CHASE && viewed_rider_exists())
        chase_camera_place(race.slots[race.viewed_slot].bike, viewed_rider_live(), game_loop.chase,
                           &game_loop.camera);
}

// Video frames go to standard output while recording and not paused.
void record_video_frame(const PlixFrameInfo& f) {
    if (!launch.record_video || game_loop.paused || game_loop.view_mode == VIEW_TITLE) return;
    std::vector<uint8_t> rgb = read_frame_rgb(f.width, f.height);
    if (!write_ppm_frame(STDOUT_FILENO, rgb.data(), f.width, f.height)) {
        log_printf("Video recording stopped: standard output can't be written\n");
        launch.record_video = false;
    }
}

// Steps 2 and 3: the frame, its recording and overlays, then presenting.
bool draw_frame(PlixWindow* w) {
    const PlixFrameInfo* f = plix_begin_frame(w);
    if (!f) return true;
    if (settings.video_mode.index == 1) {
        settings.window_width = f->width;
        settings.window_height = f->height;
    }
    glViewport(0, 0, f->width, f->height);
    place_camera();
    view_draw(game_loop.view_mode, *f);
    if (launch.show_hud) hud_draw(*f);
    record_video_frame(*f);
    if (game_loop.screenshot_wanted) {
        game_loop.screenshot_wanted = false;
        take_screenshot(f->width, f->height);
    }
    if (game_loop.paused && launch.show_paused) status_text_draw("Paused", *f);
    if (viewed_rider_live() && net_race.online && net_race.race_marker == NET_NO_SLOT)
        status_text_draw("Warmup mode - collisions disabled", *f);
    menu_draw(*f);
    if (launch.gl_finish) glFinish();
    game_loop.frames++;
    return plix_end_frame(w);
}

// Step 4: how loud the engines are.
void update_engine_voices() {
    float master = 1;
    if (game_loop.paused || game_loop.view_mode == VIEW_EDITOR) master = 0;
    else if (game_loop.menu_state >= 0) master = viewed_rider_live() ? 0.0f : 0.25f;
    engine_voices_update(master);
}

void sleep_seconds(double s) {
    if (s <= 0) return;
    const int64_t us = int64_t(s * 1e6);
    plix_sleep(int32_t(us / 1000000), int32_t(us % 1000000));
}

// Step 5: the frame's advance, sleeping while less than a tick has passed.
double pace_frame(double* now) {
    bool first = true;
    for (;;) {
        *now = plix_seconds();
        const double elapsed = *now - game_loop.last_frame_time;
        if (first) histogram_add(&game_loop.histogram, elapsed);
        first = false;
        double sleep_for;
        const double advance = frame_advance(elapsed, launch.lock_fps, settings.warp != 0, net_race.online, &sleep_for);
        sleep_seconds(sleep_for);
        if (advance >= 0) {
            if (sleep_for > 0) *now = plix_seconds();
            return advance;
        }
    }
}

// Step 8: pointer movement goes to an open menu.
void read_pointer() {
    if (!binding_state.cursor_x || !binding_state.cursor_y) return;
    const int x = plix_read_axis(binding_state.cursor_x), y = plix_read_axis(binding_state.cursor_y);
    if (game_loop.menu_state >= 0 && (x != game_loop.last_cursor[0] || y != game_loop.last_cursor[1]))
        menu_pointer(x, y, game_loop.mouse_held);
    if (game_loop.view_mode == VIEW_EDITOR) editor_pointer(x, y);
    game_loop.last_cursor[0] = x;
    game_loop.last_cursor[1] = y;
}

// The track-camera view's tick. The sit/dab control toggles the automatic
// flag (only while the controls are the camera's); automatic switching cuts
// to the camera of the gate the viewed rider has to pass next, unless the
// free camera is in use; then the camera in use is aimed.
void track_camera_controls(bool own_controls) {
    const ControlRecord& in = game_loop.controls;
    if (own_controls) {
        const float sit = in.v[CONTROL_SIT_DAB];
        if (sit > 0.5f && game_loop.last_sit_dab <= 0.5f) track_cameras.automatic = !track_cameras.automatic;
        game_loop.last_sit_dab = sit;
    }
    const bool follow = track_cameras.automatic && viewed_rider_exists();
    const int n = int(track_cameras.cameras.size());
    bool cut = false;
    if (follow && track_cameras.current >= 0 && track_cameras.current < n) {
        const int c = camera_for_gate(race.viewed_slot);
        if (c >= 0 && c < n && c != track_cameras.current) {
            track_cameras.current = c;
            cut = true;
        }
    }
    const bool fixed = track_cameras.current >= 0 && track_cameras.current < n;
    TrackCamera* cam = fixed ? &track_cameras.cameras[size_t(track_cameras.current)] : &track_cameras.free_camera;
    CameraAim aim;
    aim.automatic = follow;
    aim.cut = cut;
    if (follow) {
        const Bike* b = race.slots[race.viewed_slot].bike;
        const dReal* p = dBodyGetPosition(b->frame);
        const dReal* v = dBodyGetLinearVel(b->frame);
        for (int i = 0; i < 3; i++) {
            aim.target[i] = float(p[i]);
            aim.velocity[i] = game_loop.paused ? 0.0f : float(v[i]);
        }
    } else if (own_controls) {
        aim.steering = in.v[CONTROL_STEERING];
        aim.shift = in.v[CONTROL_SHIFT];
    }
    camera_aim_update(cam, aim);
    if (own_controls) free_camera_controls(&game_loop.free_speed, in);
}

// Steps 9.4 to 9.8 of one tick, after its input was gathered.
void tick_body() {
    const bool live = viewed_rider_live();
    if (game_loop.menu_state >= 0 && !net_race.online && live) return;
    if (game_loop.view_mode == VIEW_EDITOR) {
        editor_tick();
        if (!net_race.online) return;
        game_loop.paused = false;
    } else if (game_loop.menu_state < 0 && game_loop.view_mode != VIEW_TITLE) {
        if (live) {
            if (race.time_trial && settings.time_trial_abort.index == 1 &&
                game_loop.controls.v[CONTROL_BACK_UP] > 0.5f)
                time_trial_restart();
            if (local_player_slot() == race.viewed_slot)
                apply_controls(race.slots[race.viewed_slot].bike, game_loop.controls);
            if (game_loop.view_mode == VIEW_TRACK_CAMERA) track_camera_controls(false);
        } else if (game_loop.view_mode == VIEW_CHASE) {
            chase_camera_controls(&game_loop.chase, game_loop.controls);
        } else if (game_loop.view_mode == VIEW_TRACK_CAMERA) {
            track_camera_controls(true);
        }
        if (net_race.online) game_loop.paused = false;
    }
    net_step();
    if (game_loop.view_mode == VIEW_TITLE || !net_may_tick()) return;
    if (game_loop.paused) {
        if (game_loop.step_ticks <= 0) return;
        game_loop.step_ticks--;
    }
    if (!track_loaded()) return;
    race_tick();
    audio_record_tick();
}

// Tab walks the views: on board, chase (or the editor), track cameras.
void next_view() {
    int& m = game_loop.view_mode;
    if (m == VIEW_EDITOR) {
        editor_leave();
        m = VIEW_CHASE;
    } else if (m == VIEW_ON_BOARD) {
        m = settings.editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
        if (m == VIEW_EDITOR) editor_enter();
    } else if (m == VIEW_CHASE) {
        m = VIEW_TRACK_CAMERA;
    } else if (m == VIEW_TRACK_CAMERA) {
        m = VIEW_ON_BOARD;
    }
}

// Previous or next bike in the running order, clamped at its ends.
void step_viewed_bike(int direction) {
    const bool warmup = net_race.online && net_race.race_marker == NET_NO_SLOT;
    if (viewed_rider_live() && !warmup && !settings.spy) return;
    const std::vector<Standing>& order = race_timing.standings;
    if (order.empty()) return;
    int at = 0;
    for (size_t i = 0; i < order.size(); i++)
        if (order[i].slot == race.viewed_slot) at = int(i);
    at = std::clamp(at + direction, 0, int(order.size()) - 1);
    race.viewed_slot = order[size_t(at)].slot;
}

// The digit keys "1".."9" pick a track camera, "0" the free camera.
bool digit_camera(uint32_t code) {
    if (code < PLIX_KEY_BASE + 2 || code > PLIX_KEY_BASE + 11) return false;
    const int digit = int(code - PLIX_KEY_BASE - 1) % 10;
    const int cameras = int(track_cameras.cameras.size());
    track_cameras.current = std::min(digit - 1, cameras - 1);
    return true;
}

// The event rules once the menus, the editor and the chat line had their say.
void riding_key(uint32_t code) {
    if (code == bound_key(BIND_PAUSE) && !net_race.online) game_loop.paused = !game_loop.paused;
    else if (code == bound_key(BIND_STEP) && game_loop.paused) game_loop.step_ticks++;
    if (code == 9) next_view();
    if (code == bound_key(BIND_REWIND)) demo_seek(-1);
    if (code == bound_key(BIND_SKIP)) demo_seek(1);
    if (code == bound_key(BIND_PREVIOUS_BIKE)) step_viewed_bike(-1);
    if (code == bound_key(BIND_NEXT_BIKE)) step_viewed_bike(1);
    if (code == bound_key(BIND_SCREENSHOT) && game_loop.view_mode != VIEW_EDITOR) game_loop.screenshot_wanted = true;
    digit_camera(code);
}

// Step 11's message rule: the oldest shown line goes 2 seconds after the
// newest message, and every 5 seconds after that.
void expire_messages() { messages_expire(program_clock()); }

// Step 10: in warp mode a finished race starts the next with the lineup rotated.
void warp_rotation() {
    if (!settings.warp || game_loop.view_mode == VIEW_TITLE || race_timing.standings.empty()) return;
    int lap = 0, in_lap = 0;
    rider_lap(race_timing.standings[0].slot, &lap, &in_lap);
    if (lap < race.laps) return;
    int grid[GRID_SLOTS];
    for (int i = 0; i < GRID_SLOTS; i++) grid[i] = settings.slots[i].index;
    rotate_grid(grid, GRID_SLOTS, 1);
    for (int i = 0; i < GRID_SLOTS; i++) settings.slots[i].index = grid[i];
    new_race_start(0);
}

}  // namespace

void game_loop_reset() {
    game_loop = GameLoop{};
    game_loop.last_frame_time = plix_seconds();
}

int local_player_slot() {
    if (net_race.online) {
        const int me = net_race.my_slot;
        return me >= 0 && me < RACE_SLOTS && race.slots[me].bike ? me : -1;
    }
    for (int i = 0; i < RACE_SLOTS; i++)
        if (race.slots[i].bike && race.slots[i].mode == BIKE_LOCAL) return i;
    return -1;
}

bool viewed_rider_live() { return viewed_rider_exists() && race.slots[race.viewed_slot].mode == BIKE_LOCAL; }

namespace {
// A key for the open menu.
void menu_input(uint32_t code) {
    menu_key(code);
    if (!track_loaded()) game_loop.view_mode = VIEW_TITLE;
}
}  // namespace

void game_handle_event(PlixWindow* w, uint32_t code, bool pressed) {
    bindings_on_event(code, pressed);
    if (code == PLIX_MOUSE_LEFT) game_loop.mouse_held = pressed;
    if (binding_watch.control >= 0) {
        binding_watch_event(w, code, pressed, plix_seconds());
        return;
    }
    // The editor follows its buttons up as well as down.
    if (!pressed) {
        if (game_loop.view_mode == VIEW_EDITOR) editor_key(code, false);
        return;
    }
    code = pad_menu_code(code, game_loop.menu_state >= 0);
    // The close box (or the desktop asking the program to end) quits from any screen.
    if (code == PLIX_CLOSE) {
        game_loop.quit = true;
        return;
    }
    if (code == binding_state.nav.esc && code != 0) {
        if (game_loop.menu_state < 0) game_loop.menu_state = 0;
        else if (game_loop.menu_state != 14) game_loop.menu_state = -1;
        return;
    }
    if (game_loop.menu_state >= 0) {
        menu_input(code);
        return;
    }
    if (code == bound_key(BIND_CHAT) && code != 0 && game_loop.view_mode != VIEW_EDITOR) {
        game_loop.menu_state = 16;
        return;
    }
    if (game_loop.view_mode == VIEW_TITLE) return;
    if (game_loop.view_mode == VIEW_EDITOR && editor_key(code)) return;
    riding_key(code);
}

void game_tick_input(PlixWindow* w, double instant, double now) {
    game_loop.controls = ControlRecord{};
    // Everything queued when the instant is not in the past.
    PlixEvent e;
    const int64_t us = instant >= now ? int64_t(INT32_MAX) * 1000000 : int64_t(std::floor(instant * 1e6));
    while (plix_next_event_until(w, int32_t(us / 1000000), int32_t(us % 1000000), &e))
        game_handle_event(w, e.code, e.pressed);
    bindings_sample_axes();
    bindings_fill_input(&game_loop.controls);
}

void game_run_ticks(PlixWindow* w) {
    plix_pump_events(w);
    while (game_loop.sim_clock < game_loop.target_clock && !game_loop.quit) {
        game_loop.sim_clock += TICK_SECONDS;
        const double now = plix_seconds();
        game_tick_input(w, now - (game_loop.target_clock - game_loop.sim_clock), now);
        tick_body();
    }
}

bool main_loop_iteration(PlixWindow* w) {
    view_mode_fixup();
    if (!draw_frame(w)) return false;
    update_engine_voices();
    double now;
    double advance = pace_frame(&now);
    histogram_note_advance(&game_loop.histogram, advance);
    if (net_race.online) advance = net_time_scale(advance, race.tick, race.start_tick);
    game_loop.last_frame_time = now;
    game_loop.target_clock += advance;
    program_clock_set(program_clock() + advance);
    read_pointer();
    bindings_refresh(w);
    if (binding_watch.control >= 0) binding_watch_step(plix_seconds());
    else if (game_loop.menu_state >= 0)
        for (uint32_t arrow : pad_stick_menu_codes(plix_seconds())) menu_input(arrow);
    game_run_ticks(w);
    warp_rotation();
    if (game_loop.view_mode != VIEW_TITLE) {
        terrain_detail_update(8000);
        expire_messages();
    }
    return true;
}

void main_loop(PlixWindow* w) {
    game_loop.last_frame_time = plix_seconds();
    while (!game_loop.quit)
        if (!main_loop_iteration(w)) break;
}

}  // namespace gr
