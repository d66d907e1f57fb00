// Frame pacing, the frame-time histogram, following the race server's clock,
// grid rotation and the chase camera's controls: plain computations.
#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "net/net.h"

using namespace gr;

namespace {

TEST(Pacing, AdvanceForTheWallTimeOfAFrame) {
    struct Case {
        double elapsed, lock_fps;
        bool warp, online;
        double advance, sleep;
    } cases[] = {
        {0.3, 0, false, false, 0.125, 0},            // a slow frame advances 16 ticks
        {0.05, 0, false, false, 0.05, 0},
        {0.004, 0, false, false, -1, 1.0 / 128 - 0.004},  // less than a tick: wait
        {0.004, 60, false, false, 1.0 / 60, 1.0 / 60 - 0.004},
        {0.5, 60, false, false, 1.0 / 60, 0},         // offline the lock holds whatever the wall time
        {0.05, 60, false, true, 0.05, 0},             // online it has no effect
        {0.001, 0, true, false, 100.0 / 128, 0},      // warp: 100 ticks a frame
        {0.3, 0, true, true, 0.125, 0},
    };
    for (const Case& c : cases) {
        double sleep = -5;
        const double a = frame_advance(c.elapsed, c.lock_fps, c.warp, c.online, &sleep);
        EXPECT_NEAR(a, c.advance, 1e-12) << c.elapsed << " " << c.lock_fps;
        EXPECT_NEAR(sleep, c.sleep, 1e-12) << c.elapsed << " " << c.lock_fps;
    }
    double sleep;
    EXPECT_EQ(int(std::lround(frame_advance(0.3, 0, false, false, &sleep) / TICK_SECONDS)), 16);
}

TEST(Pacing, HistogramBucketsByTicks) {
    FrameHistogram h;
    for (double e : {0.001, 0.008, 0.0157, 0.03, 0.05, 0.4, 0.6, 10.0}) histogram_add(&h, e);
    // below 1 tick, below 2, two below 4, below 8, ..., two of 64 ticks (0.5 s) or more
    const int want[HISTOGRAM_BUCKETS] = {1, 1, 2, 1, 0, 0, 1, 2};
    for (int b = 0; b < HISTOGRAM_BUCKETS; b++) EXPECT_EQ(h.counts[b], want[b]) << b;
    EXPECT_EQ(histogram_text(h), "128=1 64=1 32=2 16=1 8=0 4=0 2=1 1=2 ");
}

TEST(Pacing, OnlineTimeFollowsTheServer) {
    NetRace saved = net_race;
    net_race.online = true;
    struct Case {
        int32_t server, tick, start;
        double factor;
    } cases[] = {
        {1000 + 256 + 1, 1000, 5000, 4.0},    // 2 s behind before the start
        {1000 + 64 + 1, 1000, 5000, 2.5},     // half a second behind
        {1000 - 128 + 1, 1000, 500, 0.5},     // 1 s ahead
        {1000 - 64 + 1, 1000, 500, 0.75},
        {1000 + 16 + 1, 1000, 500, 1.125},    // behind after the start: at most 1/8 faster
        {1000 + 1, 1000, 500, 1.0},
    };
    for (const Case& c : cases) {
        net_race.server_tick = c.server;
        EXPECT_NEAR(net_time_scale(0.1, c.tick, c.start), 0.1 * c.factor, 1e-9) << c.server;
    }
    net_race.server_tick_seen = false;
    EXPECT_FALSE(net_may_tick());
    net_race.online = false;
    EXPECT_TRUE(net_may_tick());
    EXPECT_EQ(net_time_scale(0.1, 0, 0), 0.1);
    net_race = saved;
}

TEST(Grid, RotationMovesEachSlotToTheNext) {
    int g[5] = {1, 2, 0, 0, 3};
    rotate_grid(g, 5, 1);
    EXPECT_EQ(std::vector<int>(g, g + 5), (std::vector<int>{3, 1, 2, 0, 0}));
    rotate_grid(g, 5, -6);
    EXPECT_EQ(std::vector<int>(g, g + 5), (std::vector<int>{1, 2, 0, 0, 3}));
}

TEST(ChaseCamera, ControlsOrbitZoomAndLift) {
    ChaseCamera c;
    ControlRecord in;
    in.v[CONTROL_STEERING] = 1;
    in.v[CONTROL_THROTTLE] = 1;
    in.v[CONTROL_SHIFT] = 1;
    for (int i = 0; i < 1024; i++) chase_camera_controls(&c, in);
    EXPECT_NEAR(c.yaw, 0, 1e-3);  // a full turn wraps back
    EXPECT_FLOAT_EQ(c.distance, 0.25f);
    EXPECT_NEAR(c.height, 5 + 8, 1e-3);
    in = ControlRecord{};
    in.v[CONTROL_FRONT_BRAKE] = 1;
    chase_camera_controls(&c, in);
    EXPECT_FLOAT_EQ(c.distance, 0.25f + 1.0f / 64);
}

}  // namespace
