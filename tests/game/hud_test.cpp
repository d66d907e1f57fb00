// The tachometer and gear cell, drawn on a real window and read back.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <ode/ode.h>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "plix/plix.h"
#include "track/track.h"
#include "ui/ui.h"

using namespace gr;

namespace {

TEST(Hud, GearCellsOfTheShifter) {
    const int expect[][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
    for (int g = 0; g < 6; g++) {
        int column, row;
        hud_gear_cell(g, &column, &row);
        EXPECT_EQ(column, expect[g][0]) << g;
        EXPECT_EQ(row, expect[g][1]) << g;
    }
}

class TachDraw : public ::testing::Test {
protected:
    void SetUp() override {
        w = plix_open_gl_window("tach", S, S, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
    }
    void TearDown() override {
        if (w) plix_close_window(w);
    }
    static constexpr int S = 128;
    PlixWindow* w = nullptr;
};

// Without the tach picture the dial is a white square; the dark red needle
// shows where it points.
TEST_F(TachDraw, NeedleUpAtEightThousandAndAtTheEndsOfTheDial) {
    struct Case {
        double rpm;
        double degrees_right_of_up;
    } cases[] = {{8000, 0}, {0, -135}, {16000, 135}, {4000, -67.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rpm);
        glViewport(0, 0, S, S);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        hud_begin(S, S);
        hud_tach_draw(S / 2.0f, S / 2.0f, S, c.rpm);
        glFinish();
        std::vector<uint8_t> rgb(S * S * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, S, S, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        // Sample a circle of radius 0.3 S: the needle is where it is red.
        int red_at = -1000, reds = 0;
        for (int a = -180; a < 180; a += 3) {
            const double t = a * M_PI / 180, r = 0.3 * S;
            const int x = int(S / 2 + r * std::sin(t)), y = int(S / 2 + r * std::cos(t));
            const uint8_t* p = &rgb[(y * S + x) * 3];
            if (p[0] > 100 && p[1] < 30 && p[2] < 30) red_at = a, reds++;
            else EXPECT_GT(p[1], 200) << a;  // the white dial everywhere else
        }
        EXPECT_GE(reds, 1);
        EXPECT_LE(reds, 3);
        EXPECT_NEAR(red_at, c.degrees_right_of_up, 4.5);
    }
}

// The lines each overlay switch adds, in their order; "Dabbing!" follows
// the followed rider's foot, not a switch.
TEST(Hud, TopLeftLinesFollowTheirSwitches) {
    const Settings saved = settings;
    const int32_t saved_tick = race.tick, saved_start = race.start_tick, saved_viewed = race.viewed_slot;
    settings.draw_fps = settings.draw_time = settings.draw_ping = settings.draw_render_stats = 0;
    race.viewed_slot = -1;
    EXPECT_TRUE(hud_top_left_lines(60).empty());
    settings.draw_fps = 1;
    settings.draw_time = 1;
    settings.draw_ping = 1;  // offline: no ping line
    race.start_tick = 1920;
    struct Case {
        int32_t tick;
        const char* time;
    } cases[] = {{1000, "Time - 0:00.0 "}, {1920 + 128 * 75 + 64, "Time - 1:15.5 "}, {1920 + 128 * 3600, "Time - 60:00.0 "}};
    for (const Case& c : cases) {
        race.tick = c.tick;
        EXPECT_EQ(hud_top_left_lines(57), (std::vector<std::string>{"FPS - 57", c.time}));
    }
    settings.draw_fps = settings.draw_time = 0;
    settings.draw_render_stats = 1;
    const std::vector<std::string> stats = hud_top_left_lines(0);
    ASSERT_EQ(stats.size(), 6u);
    EXPECT_EQ(stats[0].rfind("Ground polygons - ", 0), 0u);
    EXPECT_EQ(stats[5].rfind("Shader Changes - ", 0), 0u);
    settings.draw_render_stats = 0;
    Bike bike;
    RiderSlot& slot = race.slots[0];
    Bike* saved_bike = slot.bike;
    slot.bike = &bike;
    race.viewed_slot = 0;
    bike.foot_extension = 1;
    EXPECT_EQ(hud_top_left_lines(0), std::vector<std::string>{"Dabbing!"});
    bike.crash_timer = 5;  // thrown off: the feet are out, but that is no dab
    EXPECT_TRUE(hud_top_left_lines(0).empty());
    bike.crash_timer = 0;
    bike.foot_extension = 0.2f;
    EXPECT_TRUE(hud_top_left_lines(0).empty());
    slot.bike = saved_bike;
    settings = saved;
    race.tick = saved_tick, race.start_tick = saved_start, race.viewed_slot = saved_viewed;
}

// The arc points from the bike's heading to the next gate the rider has to
// pass: ahead is 0, to the rider's right positive, whatever way he faces.
TEST(Hud, DirectionArcAimsAtTheNextGate) {
    dInitODE();
    dWorldID world = dWorldCreate();
    Bike bike;
    bike.frame = dBodyCreate(world);
    dBodySetPosition(bike.frame, 100, 0, 100);
    const TrackGates saved_gates = track_gates;
    track_gates = TrackGates{};
    TimingGate ahead, behind;
    ahead.point[0] = 100, ahead.point[2] = 50;    // -z of the bike: straight ahead when unturned
    behind.point[0] = 150, behind.point[2] = 100; // +x: the rider's right
    track_gates.gates = {ahead, behind};
    track_gates.sequence = {0, 0, 1};  // a first lap of one gate, then laps of both
    track_gates.first = 1, track_gates.normal = 2;
    track_gates.first_real = 1, track_gates.normal_real = 2;
    RiderTiming timing;
    RiderTiming* saved_timing = race_timing.riders[3].timing;
    race_timing.riders[3].timing = &timing;
    struct Case {
        int gate;
        double yaw;  // the bike turned about +y (counter-clockwise seen from above)
        double angle;
    } cases[] = {
        {0, 0, 0}, {2, 0, M_PI / 2}, {4, M_PI / 2, M_PI}, {3, M_PI / 2, M_PI / 2}, {1, -M_PI / 4, -M_PI / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate << " yaw " << c.yaw);
        timing.gate = c.gate;
        dMatrix3 R;
        dRFromAxisAndAngle(R, 0, 1, 0, c.yaw);
        dBodySetRotation(bike.frame, R);
        double angle = 99;
        ASSERT_TRUE(hud_direction_angle(&bike, 3, &angle));
        EXPECT_NEAR(std::remainder(angle - c.angle, 2 * M_PI), 0, 1e-9);
    }
    double unused;
    EXPECT_FALSE(hud_direction_angle(&bike, 4, &unused)) << "a slot nobody times";
    race_timing.riders[3].timing = saved_timing;
    track_gates = saved_gates;
    dBodyDestroy(bike.frame);
    bike.frame = nullptr;
    dWorldDestroy(world);
}

std::vector<uint8_t> read_back(int S) {
    glFinish();
    std::vector<uint8_t> rgb(size_t(S) * S * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, S, S, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

// Near the heading the arc is green; beyond a fifth of a half-turn it is red;
// it sits on the direction, not on the other side.
TEST_F(TachDraw, DirectionArcColourAndSide) {
    struct Case {
        double angle;
        bool far;
    } cases[] = {{0.5, false}, {-0.5, false}, {0.0, false}, {1.2, true}, {-2.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        glViewport(0, 0, S, S);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        hud_begin(S, S);
        hud_direction_arc_draw(S / 2.0f, S / 2.0f, 0.4f * S, c.angle);
        const std::vector<uint8_t> rgb = read_back(S);
        auto at = [&](double a) {
            const double r = 0.37 * S;
            const int x = int(S / 2 + r * std::sin(a)), y = int(S / 2 + r * std::cos(a));
            return &rgb[size_t(y * S + x) * 3];
        };
        const uint8_t* mid = at(c.angle);
        if (c.far) {
            EXPECT_GT(mid[0], 200);
            EXPECT_LT(mid[1], 100);
        } else {
            EXPECT_GT(mid[1], 200);
            EXPECT_LT(mid[0], 100);
        }
        const uint8_t* other = at(c.angle + M_PI / 2);
        EXPECT_LT(other[0] + other[1] + other[2], 30) << "nothing a quarter-turn away";
    }
}

// The panels read the rings oldest sample first: the position in white at
// its height, the speed coloured by its mix (green high-speed, red low).
TEST_F(TachDraw, TelemetryPanelsDrawTheRingsInOrder) {
    const bool saved_on = race.telemetry_on;
    const int saved_index = race.telemetry_index;
    race.telemetry_on = true;
    race.telemetry_index = TELEMETRY_RING / 2;  // the oldest sample sits in the middle of the ring
    for (int i = 0; i < TELEMETRY_RING; i++) {
        const bool older = i >= TELEMETRY_RING / 2;  // drawn in the left half
        race.telemetry[0][i] = 0.25f;                // fork position
        race.telemetry[1][i] = -0.5f;                // fork speed: compressing, drawn above the middle
        race.telemetry[2][i] = older ? 0.0f : 1.0f;  // fork mix
        race.telemetry[3][i] = 0.0f, race.telemetry[4][i] = 0.0f, race.telemetry[5][i] = 1.0f;
    }
    glViewport(0, 0, S, S);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    hud_begin(S, S);
    hud_telemetry_draw(S, S);
    const std::vector<uint8_t> rgb = read_back(S);
    // The fork panel: x from 0.2 S to 0.8 S, 90/480 S high, its top 8/480 S below the window's.
    const float unit = S / 480.0f, h = 90 * unit, top = S - 8 * unit, bottom = top - h;
    auto column_has = [&](int x, auto pred) {
        for (int y = int(bottom) + 1; y < int(top); y++)
            if (pred(&rgb[size_t(y * S + x) * 3])) return y;
        return -1;
    };
    auto green = [](const uint8_t* p) { return p[1] > 200 && p[0] < 80; };
    auto red = [](const uint8_t* p) { return p[0] > 200 && p[1] < 80; };
    auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    const int left = int(S * 0.35), right = int(S * 0.65);
    EXPECT_GE(column_has(left, green), 0);
    EXPECT_LT(column_has(left, red), 0);
    EXPECT_GE(column_has(right, red), 0);
    EXPECT_LT(column_has(right, green), 0);
    const int speed_y = column_has(left, green), position_y = column_has(left, white);
    EXPECT_NEAR(speed_y, bottom + h * 0.75, 2);
    EXPECT_NEAR(position_y, bottom + h * 0.25, 2);
    race.telemetry_on = saved_on;
    race.telemetry_index = saved_index;
}

}  // namespace
