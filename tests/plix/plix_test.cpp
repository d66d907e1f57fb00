// The platform layer on a real display (the test run starts Xvfb with Mesa):
// mode choice, frames and their pixels, the event queue, key names, pads as
// SDL virtual joysticks (twins, hot-plug, named buttons), the relative mouse,
// and the threaded window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/data.h"
#include "plix/plix.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

// The modes are listed out of size order, so the pick cannot lean on list order. For 1000x700 both
// 1024x768 and 1280x720 hold the request, and the smaller sum wins. The last two arguments act as
// the desktop size, which is returned when no mode holds the request or when 0x0 is asked.
TEST(PlixModes, PickTheSmallestModeThatHoldsTheRequest) {
    const PlixVideoMode modes[] = {{1024, 768, 32}, {1280, 720, 32}, {800, 600, 32}, {0, 0, 0}};
    struct Case {
        int w, h, want_w, want_h;
    } cases[] = {
        {1000, 700, 1024, 768},  // 1792 against 2000
        {1200, 700, 1280, 720},
        {640, 480, 800, 600},
        {2000, 2000, 1920, 1080},  // nothing holds it: the desktop
        {0, 0, 1920, 1080},        // no size asked: the desktop
    };
    for (const Case& c : cases) {
        int w, h;
        plix_pick_mode(modes, c.w, c.h, 1920, 1080, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    }
}

// The second argument works as microseconds here: 20000 must sleep at least 20 ms. The 10 ms upper
// margin checks that the sleep does not overshoot by a whole scheduler tick or more.
TEST(PlixTime, SleepIsPreciseAndTheClockMoves) {
    const double t0 = plix_seconds();
    plix_sleep(0, 20000);
    const double slept = plix_seconds() - t0;
    EXPECT_GE(slept, 0.020);
    EXPECT_LT(slept, 0.030);
}

// A test with its own home directory, platform options and an open window.
class PlixWindowTest : public ::testing::Test {
protected:
    // The options are set and reloaded before the window opens, so bracketed settings such as
    // "[threaded:on]" reach it. begin_frame is polled up to 50 times at 10 ms, about half a
    // second. The frame it finally gives is ended, and the startup events are drained, so each
    // test sees only the events it pushes.
    void open(const char* options = "") {
        setenv("PLIX_OPTIONS", options, 1);
        plix_options_reload();
        w = plix_open_gl_window("test", 320, 240, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
        // Let the window map and the first pumps settle.
        for (int i = 0; i < 50 && !plix_begin_frame(w); i++) plix_sleep(0, 10000);
        plix_end_frame(w);
        drain();
    }
    void SetUp() override { dirs = grtest::make_test_dirs(); }
    // The window closes before the pads are detached. Pads go in reverse order of attaching. The
    // options are reloaded after the variable is cleared, so the next test starts from the
    // defaults.
    void TearDown() override {
        if (w) plix_close_window(w);
        for (int i = int(attached.size()) - 1; i >= 0; i--) SDL_JoystickDetachVirtual(attached[size_t(i)]);
        unsetenv("PLIX_OPTIONS");
        plix_options_reload();
        grtest::remove_test_dirs(dirs);
    }
    void drain() {
        PlixEvent e;
        while (plix_next_event(w, &e)) {
        }
    }
    // Waits (pumping) until an event comes, or gives up after a second.
    bool next(PlixEvent* e) {
        // There are 100 tries of 10 ms each, which makes the one-second limit.
        for (int i = 0; i < 100; i++) {
            if (plix_next_event(w, e)) return true;
            plix_sleep(0, 10000);
        }
        return false;
    }
    // Pumps for a moment so SDL sees what the test changed.
    void settle() {
        // There are five rounds of draining with 5 ms between them, about 25 ms in all. Every
        // event is appended to got, so callers clear got first when they count what one change
        // produced.
        for (int i = 0; i < 5; i++) {
            PlixEvent e;
            while (plix_next_event(w, &e)) got.push_back(e);
            plix_sleep(0, 5000);
        }
    }
    // A virtual "Test Pad" with 6 axes and 12 buttons; returns its device index.
    int attach_pad() {
        // The joystick subsystem is started here when needed, because pads are attached before
        // open() in some tests. Each index is kept in attached for TearDown.
        if (!SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_InitSubSystem(SDL_INIT_JOYSTICK);
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 12;
        d.name = "Test Pad";
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        attached.push_back(index);
        return index;
    }
    // Returns a joystick only if it is already opened under that exact name.
    // SDL_JoystickFromInstanceID gives null for a device that was never opened.
    SDL_Joystick* pad(const char* name) {
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
            if (j && std::string(SDL_JoystickName(j)) == name) return j;
        }
        return nullptr;
    }

    grtest::TestDirs dirs;
    PlixWindow* w = nullptr;
    std::vector<int> attached;
    // Events collected by settle(), in arrival order.
    std::vector<PlixEvent> got;
};

// A green of 0.5 may round to 127 or 128, hence the tolerance. Pack alignment 1 lets a 3-byte RGB
// read fill px without row padding.
TEST_F(PlixWindowTest, FramesDrawAndReadBackAndSuspensionHoldsThemBack) {
    open();
    const PlixFrameInfo* f = plix_begin_frame(w);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 320);
    EXPECT_EQ(f->height, 240);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char px[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(160, 120, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_EQ(px[2], 0);
    EXPECT_TRUE(plix_end_frame(w));

    // While suspended, begin_frame refuses to give a frame. Resuming gives frames again without
    // reopening the window.
    plix_set_suspended(w, true);
    EXPECT_EQ(plix_begin_frame(w), nullptr);
    plix_set_suspended(w, false);
    ASSERT_NE(plix_begin_frame(w), nullptr);
    plix_end_frame(w);
}

// A pushed SDL close request comes out as a pressed PLIX_CLOSE event. The window is not torn down,
// because a frame still begins afterwards.
TEST_F(PlixWindowTest, TheCloseBoxQueuesCloseAndTheWindowStays) {
    open();
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    PlixEvent got_event;
    ASSERT_TRUE(next(&got_event));
    EXPECT_EQ(got_event.code, uint32_t(PLIX_CLOSE));
    EXPECT_TRUE(got_event.pressed);
    EXPECT_STREQ(plix_key_name(w, PLIX_CLOSE), "Close");
    ASSERT_NE(plix_begin_frame(w), nullptr);
    plix_end_frame(w);
}

// Two pushed SDL events yield three plix events: the scan-code press, then a separate event
// carrying the character 13, then the release. The character has no release of its own.
TEST_F(PlixWindowTest, KeysArriveAsScanCodesWithTheirCharacters) {
    open();
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
    PlixEvent a, b, c;
    ASSERT_TRUE(next(&a));
    ASSERT_TRUE(next(&b));
    ASSERT_TRUE(next(&c));
    EXPECT_EQ(a.code, PLIX_KEY_BASE + 28u);  // Enter
    EXPECT_TRUE(a.pressed);
    EXPECT_EQ(b.code, 13u);  // its character
    EXPECT_EQ(c.code, PLIX_KEY_BASE + 28u);
    EXPECT_FALSE(c.pressed);
    // Stamps share the clock of plix_time.
    EXPECT_NEAR(double(a.sec) + a.usec * 1e-6, plix_seconds(), 1.0);
}

// Each wheel notch is a click of its direction's code, whichever way the
// desktop scrolls; a wild fling is held to eight notches.
TEST_F(PlixWindowTest, WheelNotchesArriveAsClicks) {
    // Each case expects one press and release pair per notch. FLIPPED reverses the sign, so y -1
    // flipped is one Wheel Up click. y 100 is cut to 8 pairs, and y 0 gives none.
    open();
    const struct {
        int y;
        uint32_t direction;
        uint32_t code;
        int clicks;
    } cases[] = {
        {1, SDL_MOUSEWHEEL_NORMAL, PLIX_WHEEL_UP, 1},     {-2, SDL_MOUSEWHEEL_NORMAL, PLIX_WHEEL_DOWN, 2},
        {-1, SDL_MOUSEWHEEL_FLIPPED, PLIX_WHEEL_UP, 1},   {3, SDL_MOUSEWHEEL_FLIPPED, PLIX_WHEEL_DOWN, 3},
        {100, SDL_MOUSEWHEEL_NORMAL, PLIX_WHEEL_UP, 8},   {0, SDL_MOUSEWHEEL_NORMAL, 0, 0},
    };
    for (const auto& c : cases) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        // Every case also carries x 1, so the expected lists, which hold only vertical codes, show
        // that horizontal motion adds nothing.
        e.wheel.x = 1;  // sideways scrolling makes no clicks
        e.wheel.y = c.y;
        e.wheel.direction = c.direction;
        SDL_PushEvent(&e);
        got.clear();
        settle();
        std::vector<std::pair<uint32_t, bool>> seen, want;
        for (const PlixEvent& g : got) seen.emplace_back(g.code, g.pressed);
        for (int i = 0; i < c.clicks; i++) want.insert(want.end(), {{c.code, true}, {c.code, false}});
        EXPECT_EQ(seen, want) << "y " << c.y << " direction " << c.direction;
    }
    uint32_t code = 0;
    EXPECT_STREQ(plix_key_name(w, PLIX_WHEEL_UP), "Wheel Up");
    EXPECT_STREQ(plix_key_name(w, PLIX_WHEEL_DOWN), "Wheel Down");
    ASSERT_TRUE(plix_key_code(w, "wheel_down", &code));
    EXPECT_EQ(code, uint32_t(PLIX_WHEEL_DOWN));
}

TEST_F(PlixWindowTest, TheQueueHolds256AndStampsNoLaterThanNow) {
    open();
    int32_t s, us;
    plix_time(&s, &us);
    // The ring takes exactly PLIX_EVENT_RING events. The next one is refused rather than
    // overwriting the oldest, as the count of code 0x1000 + 30 confirms.
    for (int i = 0; i < PLIX_EVENT_RING; i++) EXPECT_TRUE(plix_queue_event(w, 0x1000 + 30, true, s, us));
    EXPECT_FALSE(plix_queue_event(w, 0x1000 + 31, true, s, us));  // the 257th is dropped
    EXPECT_EQ(plix_pending_events(w), PLIX_EVENT_RING);
    PlixEvent e;
    int n = 0;
    while (plix_next_event(w, &e)) n += e.code == 0x1000 + 30;
    EXPECT_EQ(n, PLIX_EVENT_RING);

    // A stamp in the future becomes now; an event waits for its instant.
    plix_queue_event(w, 0x1000 + 45, true, s + 1000, 0);
    ASSERT_TRUE(plix_next_event(w, &e));
    EXPECT_LE(double(e.sec) + e.usec * 1e-6, plix_seconds());
    plix_queue_event(w, 0x1000 + 45, false, s, us + 500);
    EXPECT_FALSE(plix_next_event_until(w, s, us, &e));
    EXPECT_TRUE(plix_next_event_until(w, s, us + 500, &e));
}

TEST_F(PlixWindowTest, KeyNamesLooseFormsHexAndEveryBuiltInName) {
    open();
    uint32_t code = 0;
    // Case, spaces and underscores are all ignored when matching names. A hex name maps onto the
    // same code space, so 0x1d gives 0x101D, while 0x200 is refused.
    for (const char* name : {"left ctrl", "Left_Ctrl", "LEFT CTRL", "Left Ctrl"}) {
        ASSERT_TRUE(plix_key_code(w, name, &code)) << name;
        EXPECT_EQ(code, 0x101Du) << name;
    }
    ASSERT_TRUE(plix_key_code(w, "0x1d", &code));
    EXPECT_EQ(code, 0x101Du);
    EXPECT_FALSE(plix_key_code(w, "0x200", &code));
    EXPECT_FALSE(plix_key_code(w, "no such key", &code));
    // The default bindings all resolve.
    for (const char* name : {"x", "c", "v", "left", "right", "z", "up", "down", "right ctrl", "b", "n", "m",
                             "pause", ".", "\\", "/", "[", "]", "t", "s", "esc", "enter", "keypad enter",
                             "page up", "page down"})
        EXPECT_TRUE(plix_key_code(w, name, &code)) << name;

    // Every scan code a key of the keyboard sends maps back to its SDL key,
    // has a name, and the name finds the same code again.
    for (int sc = 1; sc < 512; sc++) {
        const int sdl = plix_sdl_from_scan_code(sc);
        if (!sdl) continue;
        EXPECT_EQ(plix_scan_code_from_sdl(sdl), sc) << sc;
        const char* name = plix_key_name(w, PLIX_KEY_BASE + uint32_t(sc));
        ASSERT_NE(name, nullptr) << sc;
        ASSERT_TRUE(plix_key_code(w, name, &code)) << name;
        EXPECT_EQ(code, PLIX_KEY_BASE + uint32_t(sc)) << name;
    }
    EXPECT_EQ(plix_scan_code_from_sdl(SDL_SCANCODE_PAUSE), 69);
    EXPECT_EQ(plix_scan_code_from_sdl(SDL_SCANCODE_NUMLOCKCLEAR), 325);
    EXPECT_STREQ(plix_key_name(w, PLIX_MOUSE_RIGHT), "Mouse Right");
}

// Two pads share the name "Test Pad". They are told apart as "TestPad" and "TestPad#2", and their
// codes differ in the bits 0x7FFF0000. With 12 buttons, key[12] is refused, and with 6 axes, axis
// 6 is refused. The 12 axis names are 6 for each pad, the first pad first.
TEST_F(PlixWindowTest, TwinPadsButtonsAxesAndHotPlug) {
    attach_pad();
    attach_pad();
    open();
    uint32_t code = 0;
    ASSERT_TRUE(plix_key_code(w, "TestPad.key[11]", &code));
    const uint32_t first = code;
    ASSERT_TRUE(plix_key_code(w, "TestPad button 11", &code));
    EXPECT_EQ(code, first);
    EXPECT_FALSE(plix_key_code(w, "TestPad.key[12]", &code));
    ASSERT_TRUE(plix_key_code(w, "TestPad#2 button 0", &code));
    EXPECT_NE(code & 0x7FFF0000u, first & 0x7FFF0000u);
    EXPECT_STREQ(plix_key_name(w, first), "TestPad button 11");
    const std::vector<std::string>& names = plix_axis_names(w);
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[0], "TestPad axis 0");
    EXPECT_EQ(names[6], "TestPad#2 axis 0");

    // Axes read the pad's value, -32768 as -32767.
    PlixAxis* a = plix_open_axis(w, "TestPad.axis[2]");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plix_open_axis(w, "TestPad axis 6"), nullptr);
    SDL_Joystick* js = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(0));
    ASSERT_NE(js, nullptr);
    // -32768 is read as -32767, so the range is symmetric about zero.
    SDL_JoystickSetVirtualAxis(js, 2, -32768);
    settle();
    EXPECT_EQ(plix_read_axis(a), -32767);

    // The named button makes events; hold it, then pull the pad: it lets go.
    got.clear();
    SDL_JoystickSetVirtualButton(js, 11, 1);
    settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, first);
    EXPECT_TRUE(got[0].pressed);
    const int generation = plix_device_generation(w);
    SDL_JoystickSetVirtualAxis(js, 2, 20000);
    settle();
    got.clear();
    // Detaching the first pad while button 11 is held gives exactly one release for that button.
    // It also bumps the device generation and resets the open axis to 0. The index is erased from
    // attached so TearDown does not detach it twice.
    SDL_JoystickDetachVirtual(attached[0]);
    attached.erase(attached.begin());
    settle();
    EXPECT_NE(plix_device_generation(w), generation);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, first);
    EXPECT_FALSE(got[0].pressed);
    EXPECT_EQ(plix_read_axis(a), 0);
    plix_close_axis(a);

    // A pad that arrives while the game runs joins with its names.
    attach_pad();
    settle();
    EXPECT_TRUE(plix_key_code(w, "TestPad.key[3]", &code));
}

// The pads are attached with the game-controller type, which lets named aliases such as .a and
// .righttrigger resolve. By this test, .a gives the same code as key[0].
TEST_F(PlixWindowTest, KnownPadsGetNamedAliases) {
    attach_pad();
    open();
    uint32_t a_button = 0, by_index = 0;
    ASSERT_TRUE(plix_key_code(w, "TestPad.a", &a_button));
    ASSERT_TRUE(plix_key_code(w, "TestPad.key[0]", &by_index));
    EXPECT_EQ(a_button, by_index);
    PlixAxis* trigger = plix_open_axis(w, "TestPad.righttrigger");
    EXPECT_NE(trigger, nullptr);
    plix_close_axis(trigger);
}

// Two motions of xrel 7 add up to 14. Reading returns the sum and resets it, so the next read is
// 0. cursor-x gives the absolute x of 10 instead.
TEST_F(PlixWindowTest, RelativeMouseOnlyWhenAllDevicesAreAsked) {
    open("[dinputsticksonly:off]");
    PlixAxis* x = plix_open_axis(w, "mouse-x");
    ASSERT_NE(x, nullptr);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = 0;
    e.motion.x = 10;
    e.motion.xrel = 7;
    SDL_PushEvent(&e);
    SDL_PushEvent(&e);
    settle();
    EXPECT_EQ(plix_read_axis(x), 14);
    EXPECT_EQ(plix_read_axis(x), 0);
    PlixAxis* cx = plix_open_axis(w, "cursor-x");
    ASSERT_NE(cx, nullptr);
    EXPECT_EQ(plix_read_axis(cx), 10);
    plix_close_axis(cx);
    plix_close_axis(x);
}

// Without [dinputsticksonly:off] no mouse axis is offered, so opening mouse-x fails.
TEST_F(PlixWindowTest, NoMouseDeviceByDefault) {
    open();
    EXPECT_EQ(plix_open_axis(w, "mouse-x"), nullptr);
}

// With [threaded:on], events pumped on another thread still reach plix_next_event here. GL drawing
// and the pixel read-back still work on this thread between begin_frame and end_frame.
TEST_F(PlixWindowTest, ThreadedWindowPumpsOnItsOwnThreadAndDrawsHere) {
    open("[threaded:on]");
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_X;
    e.key.keysym.sym = SDLK_x;
    SDL_PushEvent(&e);
    PlixEvent got_event;
    ASSERT_TRUE(next(&got_event));
    EXPECT_EQ(got_event.code, PLIX_KEY_BASE + 45u);
    const PlixFrameInfo* f = plix_begin_frame(w);
    ASSERT_NE(f, nullptr);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char px[3] = {};
    glReadPixels(5, 5, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[1], 255);
    EXPECT_TRUE(plix_end_frame(w));
}

}  // namespace
