// The windowed game in this process (the test run provides Xvfb): bindings
// fed by events and virtual pads, capturing a new binding, which tick a
// stamped event lands in, video frames and screenshots, and the player's
// bike ridden off the gate by a held key and by a pad's axis.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/race.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "plix/plix.h"
#include "replay/replay.h"
#include "support/test_dirs.h"
#include "track/track.h"
#include "app/game_local.h"
#include "ui/ui.h"

using namespace gr;

namespace {

std::string build_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/"; }

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        settings_reset();
        messages_clear();
    }
    void TearDown() override {
        bindings_free();
        if (w) plix_close_window(w);
        game_window = nullptr;
        for (int i = int(pads.size()) - 1; i >= 0; i--) SDL_JoystickDetachVirtual(pads[size_t(i)]);
        grtest::remove_test_dirs(dirs);
    }
    void open_window(int width = 320, int height = 240) {
        w = plix_open_gl_window("test", width, height, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
        game_window = w;
        for (int i = 0; i < 50 && !plix_begin_frame(w); i++) plix_sleep(0, 10000);
        plix_end_frame(w);
        PlixEvent e;
        while (plix_next_event(w, &e)) {
        }
    }
    int attach_pad() {
        if (!SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_InitSubSystem(SDL_INIT_JOYSTICK);
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 15;
        d.name = "Test Pad";
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        pads.push_back(index);
        return index;
    }
    SDL_Joystick* first_pad() { return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(0)); }
    void pump() {
        for (int i = 0; i < 3; i++) {
            SDL_PumpEvents();
            plix_sleep(0, 3000);
        }
    }
    Binding& bound(int control) { return settings.controls[control].binding; }

    grtest::TestDirs dirs;
    PlixWindow* w = nullptr;
    std::vector<int> pads;
};

TEST_F(GameTest, KeysFillTheControlRecordWithTheirSigns) {
    open_window();
    bindings_resolve(w);
    const uint32_t left = bound(BIND_LEFT).key_code, right = bound(BIND_RIGHT).key_code;
    ASSERT_NE(left, 0u);
    ASSERT_NE(right, 0u);
    struct Case {
        bool left, right;
        float steering;
    } cases[] = {{true, false, 1}, {false, true, -1}, {true, true, 0}, {false, false, 0}};
    for (const Case& c : cases) {
        bindings_on_event(left, c.left);
        bindings_on_event(right, c.right);
        ControlRecord r;
        bindings_fill_input(&r);
        EXPECT_EQ(r.v[CONTROL_STEERING], c.steering) << c.left << c.right;
    }
    bindings_on_event(bound(BIND_LEAN_FORWARD).key_code, true);
    bindings_on_event(bound(BIND_DOWNSHIFT).key_code, true);
    ControlRecord r;
    bindings_fill_input(&r);
    EXPECT_EQ(r.v[CONTROL_LEAN], -1);
    EXPECT_EQ(r.v[CONTROL_SHIFT], -1);
}

TEST_F(GameTest, NegativeAxisRangeAndRowTexts) {
    // An axis captured from rest 0 to extreme -1.
    const float low = -0.0625f, high = -0.9375f;
    struct Case {
        int32_t raw;
        float value;
    } cases[] = {
        {-32768, 1}, {int32_t(-0.9375 * 32768), 1}, {-16384, (-0.5f + 0.0625f) / (high - low)},
        {int32_t(-0.0625 * 32768), 0}, {0, 0}, {32767, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(binding_axis_value(c.raw, low, high), c.value, 1e-4) << c.raw;

    Binding& b = bound(BIND_THROTTLE);
    b.key_name.clear();
    b.axis_name = "TestPad axis 2";
    b.low = low;
    b.high = high;
    EXPECT_EQ(binding_row_text(BIND_THROTTLE), "TestPad axis 2 (Negative)");
    b.high = 0.9f;
    EXPECT_EQ(binding_row_text(BIND_THROTTLE), "TestPad axis 2 (Positive)");
    b.axis_name.clear();
    EXPECT_EQ(binding_row_text(BIND_THROTTLE), "None");
    EXPECT_EQ(binding_row_text(BIND_CLUTCH), "z");
}

TEST_F(GameTest, WatchingBindsAKeyOrAnAxisAndEscKeepsTheOldBinding) {
    attach_pad();
    open_window();
    bindings_resolve(w);
    uint32_t esc = binding_state.nav.esc, key_q = 0;
    ASSERT_TRUE(plix_key_code(w, "q", &key_q));

    // "esc" cancels and the old binding stays.
    binding_watch_start(w, BIND_THROTTLE, 10.0);
    EXPECT_EQ(binding_row_text(BIND_THROTTLE), "<<PRESS A KEY>>");
    binding_watch_event(w, esc, true, 10.1);
    EXPECT_EQ(binding_watch.control, -1);
    EXPECT_EQ(bound(BIND_THROTTLE).key_name, "x");

    // Half the axis travel with a key captured: the key is bound 0.25 s after
    // the axis last reached a new extreme.
    SDL_Joystick* js = first_pad();
    ASSERT_NE(js, nullptr);
    binding_watch_start(w, BIND_THROTTLE, 20.0);
    binding_watch_event(w, key_q, true, 20.0);
    SDL_JoystickSetVirtualAxis(js, 1, 12000);
    pump();
    PlixEvent e;
    while (plix_next_event(w, &e)) {
    }
    binding_watch_step(20.1);  // new extreme at 20.1
    binding_watch_step(20.3);
    EXPECT_EQ(binding_watch.control, BIND_THROTTLE);
    binding_watch_step(20.36);
    EXPECT_EQ(binding_watch.control, -1);
    EXPECT_EQ(bound(BIND_THROTTLE).key_name, "Q");
    EXPECT_EQ(bound(BIND_THROTTLE).key_code, key_q);

    // Most of the travel binds the axis with its range.
    SDL_JoystickSetVirtualAxis(js, 1, 0);
    pump();
    while (plix_next_event(w, &e)) {
    }
    binding_watch_start(w, BIND_FRONT_BRAKE, 30.0);
    SDL_JoystickSetVirtualAxis(js, 3, -32768);
    pump();
    while (plix_next_event(w, &e)) {
    }
    binding_watch_step(30.1);
    binding_watch_step(30.4);
    ASSERT_EQ(binding_watch.control, -1);
    EXPECT_EQ(bound(BIND_FRONT_BRAKE).axis_name, "TestPad axis 3");
    EXPECT_TRUE(bound(BIND_FRONT_BRAKE).key_name.empty());
    EXPECT_NEAR(bound(BIND_FRONT_BRAKE).low, -0.0625f, 1e-3);
    EXPECT_NEAR(bound(BIND_FRONT_BRAKE).high, -0.9375f, 1e-3);
    bindings_sample_axes();
    EXPECT_EQ(binding_state.value[BIND_FRONT_BRAKE], 1.0f);

    // A pad's button can be bound though no binding named it before.
    binding_watch_start(w, BIND_CLUTCH, 40.0);
    SDL_JoystickSetVirtualButton(js, 5, 1);
    pump();
    while (plix_next_event(w, &e)) binding_watch_event(w, e.code, e.pressed, 40.0);
    binding_watch_step(40.5);
    EXPECT_EQ(bound(BIND_CLUTCH).key_name, "TestPad button 5");
}

TEST_F(GameTest, PressAndReleaseInOneFrameHoldExactlyTheirTicks) {
    open_window();
    bindings_resolve(w);
    const uint32_t x = bound(BIND_THROTTLE).key_code;
    const double now = plix_seconds();
    const double tick = TICK_SECONDS;
    auto queue = [&](double t, bool pressed) {
        const int64_t us = int64_t(t * 1e6);
        plix_queue_event(w, x, pressed, int32_t(us / 1000000), int32_t(us % 1000000));
    };
    // Four ticks in the frame, their instants now-3t .. now.
    queue(now - 2.5 * tick, true);
    queue(now - 1.5 * tick, false);
    std::vector<float> throttle;
    for (int k = 3; k >= 0; k--) {
        game_tick_input(w, now - k * tick, now);
        throttle.push_back(game_loop.controls.v[CONTROL_THROTTLE]);
    }
    EXPECT_EQ(throttle, (std::vector<float>{0, 1, 0, 0}));
}

TEST_F(GameTest, VideoFramesAreWholeRowsTopFirst) {
    open_window(322, 242);
    const PlixFrameInfo* f = plix_begin_frame(w);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->width, 322);
    glViewport(0, 0, f->width, f->height);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, f->height - 1, f->width, 1);  // the top row red
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    std::vector<uint8_t> rgb = read_frame_rgb(f->width, f->height);
    plix_end_frame(w);
    ASSERT_EQ(rgb.size(), 322u * 242u * 3u);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[321 * 3], 255);     // the last pixel of the top row: no row padding
    EXPECT_EQ(rgb[322 * 3 + 2], 255);  // the second row is blue

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(write_ppm_frame(fds[1], rgb.data(), 322, 0));
    close(fds[1]);
    char head[32] = {};
    ASSERT_GT(read(fds[0], head, sizeof head - 1), 0);
    close(fds[0]);
    EXPECT_STREQ(head, "P6\n322 0\n255\n");
}

TEST_F(GameTest, ScreenshotsNumberOnFromTheHighestInTheData) {
    grtest::write_file(dirs.home + "screenshot007.png", "x");
    grtest::write_file(dirs.home + "screenshot3.ppm", "x");
    data_free();
    open_window(64, 48);
    ASSERT_NE(plix_begin_frame(w), nullptr);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(take_screenshot(64, 48));
    plix_end_frame(w);
    EXPECT_TRUE(std::filesystem::exists(dirs.home + "screenshot008.png"));
    const std::string line = messages.lines[(messages.next + MESSAGE_RING - 1) % MESSAGE_RING];
    EXPECT_EQ(line, "Saved \"screenshot008.png\"");
    EXPECT_EQ(next_screenshot_number(), 9);
}

// The player's race on the generated data, the grid the player alone.
class RideTest : public GameTest {
protected:
    void start(const std::string& config) {
        if (!std::filesystem::exists(build_dir() + "zzzz.saf")) GTEST_SKIP() << "no game data";
        setenv("GR_HOME", build_dir().c_str(), 1);
        data_free();
        grtest::write_file(dirs.home + "config",
                           "slot17=Empty\nslot18=Empty\nslot20=Empty\nslot21=Empty\nslot22=Empty\n" + config);
        const char* argv[] = {"gravelrun", "--warp"};
        ASSERT_EQ(app_startup_settings(2, argv, stderr), -1);
        open_window();
        bindings_resolve(w);
        app_first_race(true);
        game_loop_reset();
        me = local_player_slot();
        ASSERT_GE(me, 0);
        ASSERT_EQ(race.viewed_slot, me);
    }
    void TearDown() override {
        bindings_free();
        app_free_race();
        app_shutdown_finish(false);
        GameTest::TearDown();
    }
    // Runs frames until the race reaches `tick`.
    void run_until(int32_t tick) {
        for (int i = 0; i < 2000 && race.tick < tick && !game_loop.quit; i++) ASSERT_TRUE(main_loop_iteration(w));
    }
    double from_start() {
        const dReal* p = dBodyGetPosition(race.slots[me].bike->frame);
        return std::hypot(p[0] - race.start_position[0], p[2] - race.start_position[2]);
    }
    int me = -1;
};

TEST_F(RideTest, AHeldKeyRidesOffTheGateAfterTheDrop) {
    start("");
    run_until(race.start_tick + 128);
    const double at_drop = from_start();
    EXPECT_LT(at_drop, 3.0) << "nothing pressed, the bike stays put";
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_X;
    e.key.keysym.sym = SDLK_x;
    SDL_PushEvent(&e);
    run_until(race.start_tick + 6 * 128);
    EXPECT_GT(from_start(), at_drop + 10.0);
}

TEST_F(RideTest, APadAxisBoundInTheConfigurationRidesOffTheGate) {
    attach_pad();
    start("throttle_key=(0.0,1.0)TestPad axis 2\n");
    ASSERT_NE(bound(BIND_THROTTLE).axis, nullptr);
    run_until(race.start_tick);
    const double at_drop = from_start();
    SDL_JoystickSetVirtualAxis(first_pad(), 2, 32767);
    run_until(race.start_tick + 3 * 128);
    EXPECT_GT(from_start(), at_drop + 10.0);
}

// A game pad drives the menus: Start opens the main menu, the D-pad moves,
// A enters, B goes back; with no menu open A stays the rider's.
TEST_F(RideTest, APadDrivesTheMenus) {
    attach_pad();
    start("");
    if (IsSkipped() || HasFatalFailure()) return;
    SDL_Joystick* js = first_pad();
    ASSERT_NE(js, nullptr);
    // The pad's named buttons, as indices of its raw buttons.
    auto index_of = [&](const char* name) {
        uint32_t code = 0, raw = 0;
        EXPECT_TRUE(plix_key_code(w, (std::string("TestPad.") + name).c_str(), &code)) << name;
        for (int i = 0; i < 15; i++)
            if (plix_key_code(w, ("TestPad.key[" + std::to_string(i) + "]").c_str(), &raw) && raw == code) return i;
        ADD_FAILURE() << name << " is no raw button";
        return 0;
    };
    const int start_button = index_of("start"), down = index_of("dpdown"), a = index_of("a"), b = index_of("b");
    auto press = [&](int button) {
        SDL_JoystickSetVirtualButton(js, button, 1);
        for (int i = 0; i < 3; i++) main_loop_iteration(w);
        SDL_JoystickSetVirtualButton(js, button, 0);
        for (int i = 0; i < 3; i++) main_loop_iteration(w);
    };
    ASSERT_EQ(game_loop.menu_state, -1);
    press(a);
    EXPECT_EQ(game_loop.menu_state, -1);
    press(start_button);
    ASSERT_EQ(game_loop.menu_state, MENU_MAIN);
    press(down);
    EXPECT_EQ(menu.selected, 1);
    press(a);
    EXPECT_EQ(game_loop.menu_state, MENU_PLAYBACK);
    press(b);
    EXPECT_EQ(game_loop.menu_state, -1);
}

// The left stick moves through the menus as the D-pad does: once per push,
// and again while it is held.
TEST_F(RideTest, APadStickMovesThroughTheMenus) {
    attach_pad();
    start("");
    if (IsSkipped() || HasFatalFailure()) return;
    SDL_Joystick* js = first_pad();
    ASSERT_NE(js, nullptr);
    ASSERT_EQ(binding_state.pads.size(), 1u);
    PlixAxis* stick = binding_state.pads[0].stick_y;
    ASSERT_NE(stick, nullptr) << "the pad's left stick has a name";
    int axis = -1;  // the raw axis behind the name
    for (int i = 0; i < 6 && axis < 0; i++) {
        SDL_JoystickSetVirtualAxis(js, i, 20000);
        pump();
        plix_pump_events(w);
        if (plix_read_axis(stick) == 20000) axis = i;
        SDL_JoystickSetVirtualAxis(js, i, 0);
        pump();
        plix_pump_events(w);
    }
    ASSERT_GE(axis, 0);
    game_loop.menu_state = MENU_MAIN;
    main_loop_iteration(w);
    ASSERT_EQ(menu.selected, 0);
    auto hold = [&](int value, double seconds) {
        SDL_JoystickSetVirtualAxis(js, axis, int16_t(value));
        const double until = plix_seconds() + seconds;
        do main_loop_iteration(w);
        while (plix_seconds() < until);
    };
    hold(32767, 0.1);
    EXPECT_EQ(menu.selected, 1) << "one push, one row";
    hold(0, 0.1);
    hold(12000, 0.1);
    EXPECT_EQ(menu.selected, 1) << "a quarter of the way is no push";
    hold(32767, 0.1);
    EXPECT_EQ(menu.selected, 2);
    hold(32767, 0.75);
    EXPECT_GE(menu.selected, 4) << "held, it repeats";
    const int held_at = menu.selected;
    hold(0, 0.1);
    hold(-32767, 0.1);
    EXPECT_EQ(menu.selected, held_at - 1) << "up";
    hold(0, 0.1);
}

TEST_F(RideTest, TheCloseBoxEndsTheLoop) {
    start("");
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    for (int i = 0; i < 20 && !game_loop.quit; i++) main_loop_iteration(w);
    EXPECT_TRUE(game_loop.quit);
}

// "Start" on New Race: the gate rows become the grid, the laps row the race's
// laps, and the menus close.
TEST_F(RideTest, StartOnNewRaceTakesTheGridFromTheGateRows) {
    start("");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(race.slots[2].bike, nullptr);
    game_loop.menu_state = MENU_NEW_RACE;
    menu_layout(640, 480);
    auto select = [](const char* label) {
        for (size_t i = 0; i < menu.rows.size(); i++)
            if (menu.rows[i].label == label) menu.selected = int(i);
        menu_layout(640, 480);
        ASSERT_EQ(menu.rows[size_t(menu.selected)].label, label);
    };
    select("Gate 3");
    for (char c : std::string("robot")) menu_key(uint32_t(c));
    EXPECT_STREQ(setting_choice_name(settings.slots[2]), "Robot");
    select("Laps");
    settings.laps.value = 5;
    menu_key(binding_state.nav.left);
    menu_key(binding_state.nav.left);
    select("Start");
    menu_key(binding_state.nav.enter);
    EXPECT_EQ(game_loop.menu_state, -1);
    EXPECT_EQ(race.laps, 3);
    ASSERT_NE(race.slots[2].bike, nullptr);
    EXPECT_NE(race.slots[2].mode, BIKE_LOCAL);
    ASSERT_NE(race.slots[19].bike, nullptr);
    EXPECT_EQ(race.slots[19].mode, BIKE_LOCAL);
    EXPECT_EQ(race.slots[17].bike, nullptr);
}

// The Time Trial screen's "Start" puts the player alone on the track; the
// Playback Race screen lists the recorded race and plays it alone or with
// the player on the next gate slot, never recording into the file it plays.
TEST_F(RideTest, TimeTrialAndPlaybackScreensStartTheirRaces) {
    start("record=Yes\n");
    if (IsSkipped() || HasFatalFailure()) return;
    run_until(race.start_tick + 256);
    int recorded = 0;
    for (const RiderSlot& s : race.slots) recorded += s.bike != nullptr;
    auto activate = [](int screen, const char* label) {
        game_loop.menu_state = screen;
        menu_layout(640, 480);
        bool found = false;
        for (size_t i = 0; i < menu.rows.size() && !found; i++)
            if (menu.rows[i].label == label) menu.selected = int(i), found = true;
        std::string rows;
        for (const MenuRow& r : menu.rows) rows += r.label + "|";
        ASSERT_TRUE(found) << label << " not in " << rows;
        menu_key(binding_state.nav.enter);
    };

    activate(MENU_TIME_TRIAL, "Start");
    EXPECT_EQ(game_loop.menu_state, -1);
    EXPECT_TRUE(race.time_trial);
    ASSERT_NE(race.slots[0].bike, nullptr);
    EXPECT_EQ(race.slots[0].mode, BIKE_LOCAL);

    setting_set_choice(&settings.playback_mode, "Race Against");
    activate(MENU_PLAYBACK, "default");
    EXPECT_EQ(game_loop.menu_state, -1);
    EXPECT_FALSE(race.time_trial);
    bool refused = false;
    for (int back = 1; back <= 30; back++)
        refused = refused || strcmp(messages.lines[(messages.next + MESSAGE_RING - back) % MESSAGE_RING],
                                    "Can't record and play from same file - recording disabled\n") == 0;
    EXPECT_TRUE(refused);
    EXPECT_FALSE(demo_recorder.open);
    ASSERT_TRUE(demo_player.open);
    EXPECT_EQ(demo_player.riders, recorded);
    for (int i = 0; i < recorded; i++) {
        ASSERT_NE(race.slots[i].bike, nullptr) << i;
        EXPECT_EQ(race.slots[i].mode, BIKE_REPLAYED) << i;
    }
    ASSERT_NE(race.slots[recorded].bike, nullptr);
    EXPECT_EQ(race.slots[recorded].mode, BIKE_LOCAL);

    setting_set_choice(&settings.playback_mode, "Playback Only");
    activate(MENU_PLAYBACK, "default");
    int local = 0, replayed = 0;
    for (const RiderSlot& s : race.slots) {
        local += s.bike && s.mode == BIKE_LOCAL;
        replayed += s.bike && s.mode == BIKE_REPLAYED;
    }
    EXPECT_EQ(local, 0);
    EXPECT_EQ(replayed, recorded);
}

// "Enter Next Event" on a points series races its next event: the series'
// robots by race number and the player on the slot table's slots (file order,
// the player last, for the first event), counted into the series; "Practice
// Next Event" races the same but counts nothing.
TEST_F(RideTest, PointsSeriesScreensStartTheNextEvent) {
    start("");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(series_state.series.empty());
    const PointsSeries& s = series_state.series[0];
    const int R = int(s.rider_numbers.size());
    auto activate = [](int screen, const std::string& label) {
        game_loop.menu_state = screen;
        menu_layout(640, 480);
        bool found = false;
        for (size_t i = 0; i < menu.rows.size() && !found; i++)
            if (menu.rows[i].label == label) menu.selected = int(i), found = true;
        ASSERT_TRUE(found) << label;
        menu_key(binding_state.nav.enter);
    };
    activate(MENU_SERIES, s.title);
    EXPECT_EQ(game_loop.menu_state, MENU_SERIES_EVENT);
    activate(MENU_SERIES_EVENT, "Enter Next Event");
    EXPECT_EQ(game_loop.menu_state, -1);
    EXPECT_TRUE(race.series_event);
    EXPECT_EQ(series_state.running, 0);
    EXPECT_EQ(app_lists.current_track, s.events[0].track);
    const std::vector<int> slots = series_slot_table(R);
    for (int i = 0; i < R; i++) {
        ASSERT_NE(race.slots[slots[size_t(i)]].bike, nullptr) << i;
        EXPECT_EQ(race_timing.riders[slots[size_t(i)]].number, std::to_string(s.rider_numbers[size_t(i)])) << i;
    }
    ASSERT_NE(race.slots[slots[size_t(R)]].bike, nullptr);
    EXPECT_EQ(race.slots[slots[size_t(R)]].mode, BIKE_LOCAL);

    activate(MENU_SERIES_EVENT, "Practice Next Event");
    EXPECT_FALSE(race.series_event);
    EXPECT_EQ(series_state.running, -1);
    EXPECT_EQ(race.slots[slots[size_t(R)]].mode, BIKE_LOCAL);
}

// The series event screen draws its standings: the player's row in light
// blue over the menu's dark overlay. (GR_LOOK_DIR keeps the frame as a PNG.)
TEST_F(RideTest, SeriesStandingsAreDrawnWithThePlayersRowInLightBlue) {
    start("");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(series_state.series.empty());
    game_loop.menu_state = MENU_SERIES_EVENT;
    menu.series = 0;
    const PlixFrameInfo* f = nullptr;
    for (int i = 0; i < 50 && !(f = plix_begin_frame(w)); i++) plix_sleep(0, 10000);
    ASSERT_NE(f, nullptr);
    gl_renderer_install();
    fonts_load();
    glViewport(0, 0, f->width, f->height);
    glClearColor(0.3f, 0.3f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    menu_draw(*f);
    const std::vector<uint8_t> rgb = read_frame_rgb(f->width, f->height);
    const int width = f->width, height = f->height;
    fonts_free();
    texture_free_stale(true);
    gl_renderer_remove();
    plix_end_frame(w);
    if (const char* dir = getenv("GR_LOOK_DIR"))
        png_write_rgb((std::string(dir) + "/series_standings.png").c_str(), rgb.data(), width, height);
    int light_blue = 0, white = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        light_blue += b >= 120 && b - r >= 25 && std::abs(r - g) <= 4;
        white += r > 230 && g > 230 && b > 230;
    }
    EXPECT_GT(light_blue, 10);
    EXPECT_GT(white, 200);
}

// A track camera's race overlay writes its texts into its boxes: every
// cell of the ticker its place, number and name, the lap box "Lap 1". The
// frame is drawn once before the fonts load and once after; the texts are
// what changed, inside the boxes. (GR_LOOK_DIR keeps both frames.)
TEST_F(RideTest, TheTrackCameraOverlayWritesItsTextsInItsBoxes) {
    start("");
    if (IsSkipped() || HasFatalFailure()) return;
    run_until(race.start_tick + 256);
    ASSERT_FALSE(track_cameras.cameras.empty());
    track_cameras.current = 0;
    game_loop.sim_clock = 0;  // the ticker's first cell at the left edge
    auto frame = [&](const char* look) {
        const PlixFrameInfo* f = nullptr;
        for (int i = 0; i < 50 && !(f = plix_begin_frame(w)); i++) plix_sleep(0, 10000);
        EXPECT_NE(f, nullptr);
        if (!f) return std::vector<uint8_t>();
        glViewport(0, 0, f->width, f->height);
        view_draw(VIEW_TRACK_CAMERA, *f);
        std::vector<uint8_t> rgb = read_frame_rgb(f->width, f->height);
        if (const char* dir = getenv("GR_LOOK_DIR"))
            png_write_rgb((std::string(dir) + "/" + look).c_str(), rgb.data(), f->width, f->height);
        plix_end_frame(w);
        return rgb;
    };
    gl_renderer_install();
    const std::vector<uint8_t> bare = frame("overlay_boxes.png");
    fonts_load();
    const std::vector<uint8_t> texts = frame("overlay_texts.png");
    fonts_free();
    texture_free_stale(true);
    gl_renderer_remove();
    ASSERT_EQ(bare.size(), size_t(320 * 240 * 3));
    ASSERT_EQ(texts.size(), bare.size());
    // The layer is 40 units high on 240 rows (6 pixels a unit), 53.3 wide.
    const float unit = 6, width = 40.0f * 320 / 240;
    auto changed = [&](float x0, float y0, float x1, float y1) {
        int n = 0;
        for (int y = int(y0 * unit); y < int(y1 * unit); y++)
            for (int x = int(x0 * unit); x < int(x1 * unit) && x < 320; x++) {
                const size_t i = (size_t(y) * 320 + size_t(x)) * 3;
                n += bare[i] != texts[i] || bare[i + 1] != texts[i + 1] || bare[i + 2] != texts[i + 2];
            }
        return n;
    };
    EXPECT_GT(changed(0, 0, 3, 1), 3) << "place of the first cell";
    EXPECT_GT(changed(3, 0, 6, 1), 3) << "number of the first cell";
    EXPECT_GT(changed(6.5f, 0, 21.5f, 1), 10) << "name of the first cell";
    // The strip is the riders and one blank cell: with one rider the
    // second cell is blank, else it has texts of its own.
    const size_t shown = race_timing.standings.size();
    if (shown >= 2) EXPECT_GT(changed(21.5f, 0, 21.5f + 21.5f, 1), 10) << "the second cell";
    else EXPECT_EQ(changed(21.5f, 0, 21.5f + 21.5f, 3), 0) << "the blank cell";
    EXPECT_GT(changed(width - 5, 3, width, 4), 3) << "the lap box";
    // Below the ticker and the lap box nothing changes.
    EXPECT_EQ(changed(0, 4.5f, width, 40), 0);
}

}  // namespace
