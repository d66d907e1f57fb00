// The pilot's shortcuts change nothing: the same seeded race on the
// generated "redmesa" track, ridden by the pilot from a full row of the
// gate, run with each rider working out its own paths and the speeds along
// them, then with riders sharing paths and the speeds kept with them, must
// leave every body of every bike and the speed every rider wants the same
// to the bit at every tick. Halfway the ground ahead
// of the pack is raised and the wheels start cutting ruts: a path made
// before must stay with the riders who took it, and one made after must
// see the new ground.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pilot.h"

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "robots/robots.h"
#include "support/game_data.h"
#include "terrain/terrain.h"
#include "track/track.h"

using namespace gr;

namespace {

const int RIDERS = 10;
const int TICKS = 128 * 22;
const int CHANGE_TICK = 128 * 11;  // the ground ahead rises, ruts begin
// Seven bodies' position, velocity, angular velocity and quaternion, and
// the wanted speed.
const size_t VALUES_PER_BIKE = 7 * 13 + 1;

// One tick's bodies and wanted speeds, as raw doubles in slot order.
void record_tick(std::vector<double>* out) {
    out->clear();
    for (int s = 0; s < RACE_SLOTS; s++) {
        const Bike* b = race.slots[s].bike;
        if (!b) continue;
        for (dBodyID body : {b->frame, b->front_wheel, b->rear_wheel, b->fork_upper, b->fork_lower, b->swingarm,
                             b->rider}) {
            for (const dReal* v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
                out->insert(out->end(), v, v + 3);
            const dReal* q = dBodyGetQuaternion(body);
            out->insert(out->end(), q, q + 4);
        }
        out->push_back(pilot_wanted_speed(s));
    }
}

// Raises a mound on the course at the gates just past the leader's next
// one, where riders have yet to make their paths and some have made them.
void raise_ground_ahead() {
    int lead = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (const RiderTiming* t = race_timing.riders[s].timing) lead = std::max(lead, t->gate);
    for (int k = lead; k <= lead + 3; k++) {
        const TimingGate& g = track_gates.gates[size_t(gate_of_index(k))];
        terrain_deform(&terrain, g.point[0], g.point[2], 14, 2.5f);
    }
}

struct PilotRun {
    std::vector<std::vector<double>> ticks;
    int most_gates = 0;  // the furthest gate counter any rider reached
    int riders_past_two = 0;
};

PilotRun run_race(bool shortcuts) {
    pilot_shortcuts = shortcuts;
    robot_driver = pilot_drive;
    pilot_reset();
    settings.erode_rate = 0;
    std::vector<int> grid(RACE_SLOTS, GRID_EMPTY);
    for (int i = 0; i < RIDERS; i++) grid[size_t(i)] = GRID_ROBOT;
    race.tick = 4242;
    dRandSetSeed(4242);              // the quick stepper's constraint order
    race.force_track_reload = true;  // the last run's mound and ruts go
    EXPECT_EQ(race_reset(grid.data(), false, false, 0, 3, 2), 1);
    const BikeSetup setup = bike_setup_from_settings(settings);
    for (RiderSlot& s : race.slots)
        if (s.bike) {
            EXPECT_TRUE(apply_setup(s.bike, setup, 0));
        }
    race.tick = race.start_tick - 128;
    PilotRun run;
    run.ticks.resize(size_t(TICKS));
    for (int t = 0; t < TICKS; t++) {
        if (t == CHANGE_TICK) {
            raise_ground_ahead();
            settings.erode_rate = 4;
        }
        race_tick();
        record_tick(&run.ticks[size_t(t)]);
    }
    for (int s = 0; s < RACE_SLOTS; s++)
        if (const RiderTiming* t = race_timing.riders[s].timing) {
            run.most_gates = std::max(run.most_gates, t->gate);
            run.riders_past_two += t->gate > 2;
        }
    pilot_shortcuts = true;
    robot_driver = nullptr;
    settings.erode_rate = 0;
    return run;
}

class PilotShortcuts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dirs = grtest::use_game_data("redmesa"); }
    static void TearDownTestSuite() {
        pilot_shortcuts = true;
        robot_driver = nullptr;
        grtest::release_game_data(dirs);
    }
    static grtest::TestDirs* dirs;
};
grtest::TestDirs* PilotShortcuts::dirs = nullptr;

TEST_F(PilotShortcuts, RaceIsTheSameToTheBitWithShortcutsOffAndOn) {
    ASSERT_GE(app_lists.current_track, 0) << "no generated redmesa in " << std::filesystem::current_path();
    const PilotRun off = run_race(false);
    const PilotRun on = run_race(true);
    // The pack got far enough for riders to share paths to several gates,
    // before and after the ground changed.
    EXPECT_GE(off.riders_past_two, RIDERS / 2) << "the pack never got going";
    EXPECT_GE(off.most_gates, 4);
    printf("furthest gate %d, %d riders past the second\n", off.most_gates, off.riders_past_two);

    ASSERT_EQ(off.ticks.size(), on.ticks.size());
    for (size_t t = 0; t < off.ticks.size(); t++) {
        ASSERT_EQ(off.ticks[t].size(), on.ticks[t].size()) << "tick " << t;
        if (memcmp(off.ticks[t].data(), on.ticks[t].data(), off.ticks[t].size() * sizeof(double)) == 0)
            continue;
        for (size_t i = 0; i < off.ticks[t].size(); i++)
            if (memcmp(&off.ticks[t][i], &on.ticks[t][i], sizeof(double)) != 0)
                FAIL() << "tick " << t << ", bike " << i / VALUES_PER_BIKE << " value " << i % VALUES_PER_BIKE
                       << ": " << on.ticks[t][i] << " with the shortcuts, " << off.ticks[t][i] << " without";
    }
}

}  // namespace
