// Robots racing on a generated track as the game sets them up (the race's
// own robot setup, the shipped expert lines): from the gate a few robots ride
// into the first lap, every one passes gates, and none stays stuck or on the
// ground.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "robots/robots.h"
#include "support/game_data.h"
#include "track/track.h"

namespace {

using namespace gr;

constexpr int ROBOTS = 4;
constexpr double RIDE_SECONDS = 40;  // after the gate drops
constexpr int MIN_GATES = 3;        // each robot passes at least this many gates in that time
constexpr double STUCK_SECONDS = 12;  // longest a robot may go without covering 10 feet
constexpr double DOWN_SECONDS = 8;    // longest a robot may lie fallen (crashed or tipped past 60 degrees)

class RobotRace : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { dirs_ = grtest::use_game_data(GetParam()); }
    void TearDown() override { grtest::release_game_data(dirs_); }
    grtest::TestDirs* dirs_ = nullptr;
};

// What one robot did, sampled every quarter second.
struct Watch {
    double anchor[3] = {0, 0, 0};  // where it last had moved 10 feet from
    int32_t anchor_tick = 0;
    int32_t down_since = -1;  // tick it fell, -1 upright
    double longest_stuck = 0, longest_down = 0;  // seconds
};

TEST_P(RobotRace, RobotsRideFromTheGateThroughTheGates) {
    ASSERT_GE(app_lists.current_track, 0) << "no generated " << GetParam() << " in " << std::filesystem::current_path();
    robot_driver = nullptr;
    std::vector<int> grid(RACE_SLOTS, GRID_EMPTY);
    for (int i = 0; i < ROBOTS; i++) grid[size_t(i)] = GRID_ROBOT;
    race.tick = 3;  // the roster order and the start
    ASSERT_TRUE(race_reset(grid.data(), false, false, 0, 1, 2));
    ASSERT_GT(line_store.segments, 0) << "no racing lines shipped for " << GetParam();

    Watch watch[ROBOTS];
    for (int i = 0; i < ROBOTS; i++) {
        ASSERT_TRUE(race.slots[i].bike);
        ASSERT_EQ(race.slots[i].mode, BIKE_ROBOT);
        const dReal* p = dBodyGetPosition(race.slots[i].bike->frame);
        for (int k = 0; k < 3; k++) watch[i].anchor[k] = p[k];
    }
    const int32_t end = race.start_tick + int32_t(RIDE_SECONDS * 128);
    for (int i = 0; i < ROBOTS; i++) watch[i].anchor_tick = race.start_tick;
    while (race.tick < end) {
        race_tick();
        if (race.tick % 32 || race.tick < race.start_tick) continue;
        for (int i = 0; i < ROBOTS; i++) {
            const Bike* b = race.slots[i].bike;
            Watch& w = watch[i];
            const dReal* p = dBodyGetPosition(b->frame);
            if (std::hypot(p[0] - w.anchor[0], p[2] - w.anchor[2]) > 10) {
                for (int k = 0; k < 3; k++) w.anchor[k] = p[k];
                w.anchor_tick = race.tick;
            }
            w.longest_stuck = std::max(w.longest_stuck, (race.tick - w.anchor_tick) / 128.0);
            const bool down = bike_crashed(b) || dBodyGetRotation(b->frame)[5] < 0.5;
            if (!down) w.down_since = -1;
            else if (w.down_since < 0) w.down_since = race.tick;
            else w.longest_down = std::max(w.longest_down, (race.tick - w.down_since) / 128.0);
        }
    }
    for (int i = 0; i < ROBOTS; i++) {
        SCOPED_TRACE(testing::Message() << GetParam() << " robot in slot " << i << " on "
                                        << race.slots[i].bike->model.name);
        EXPECT_GE(race.slots[i].timing.gate, MIN_GATES) << "gates passed in " << RIDE_SECONDS << " s";
        EXPECT_LE(watch[i].longest_stuck, STUCK_SECONDS) << "seconds without covering 10 feet";
        EXPECT_LE(watch[i].longest_down, DOWN_SECONDS) << "seconds fallen";
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, RobotRace, ::testing::Values("redmesa"));

}  // namespace
