// The tick's shortcuts change nothing: the same seeded race on the
// generated "redmesa" track, riders weaving at full throttle out of a packed
// starting gate (bunching, bike against bike, falls, jumps, ruts; half of
// them on arcade physics), run with the shortcuts off and then on, must
// leave every body of every bike and every wheel contact the same to the bit
// at every tick, and the ground the same at the end.
//
// By default 40 riders race 12 seconds: long enough for the pack to bunch
// and for some to fall. GR_SHORTCUT_RACE="riders ticks" runs another check
// by hand (for example "40 3840" for 30 seconds).
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "robots/robots.h"
#include "support/game_data.h"
#include "terrain/terrain.h"

using namespace gr;

namespace {

// What one tick left behind, as raw doubles in a fixed order.
struct TickRecord {
    std::vector<double> values;
    std::vector<std::string> names;  // filled on the first tick only
};

// How a run went, so that a race that never made the cases worth checking
// does not pass by saying nothing.
struct RaceEvents {
    int crashes = 0;            // bikes that went down at some tick
    int pair_ticks = 0;         // bike-contact ticks summed over bikes
    int part_touch_ticks = 0;   // bike-ticks since a body part touched the ground
    int airborne_ticks = 0;     // wheel-ticks off the ground a second after the drop
};

const char* const BODY_NAMES[7] = {"frame", "front wheel", "rear wheel", "upper fork", "lower fork", "swingarm",
                                   "rider"};

void record_tick(std::vector<double>* out, std::vector<std::string>* names, RaceEvents* ev) {
    out->clear();
    auto put = [&](const char* what, int slot, const double* v, int n) {
        for (int i = 0; i < n; i++) {
            out->push_back(v[i]);
            if (names) names->push_back("slot " + std::to_string(slot) + " " + what + "[" + std::to_string(i) + "]");
        }
    };
    for (int s = 0; s < RACE_SLOTS; s++) {
        Bike* b = race.slots[s].bike;
        if (!b) continue;
        const dBodyID bodies[7] = {b->frame, b->front_wheel, b->rear_wheel, b->fork_upper, b->fork_lower,
                                   b->swingarm, b->rider};
        for (int k = 0; k < 7; k++) {
            std::string n = BODY_NAMES[k];
            put((n + " position").c_str(), s, dBodyGetPosition(bodies[k]), 3);
            put((n + " quaternion").c_str(), s, dBodyGetQuaternion(bodies[k]), 4);
            put((n + " velocity").c_str(), s, dBodyGetLinearVel(bodies[k]), 3);
            put((n + " angular velocity").c_str(), s, dBodyGetAngularVel(bodies[k]), 3);
        }
        const WheelContact* wheels[2] = {&b->front_contact, &b->rear_contact};
        for (int w = 0; w < 2; w++) {
            const WheelContact& wc = *wheels[w];
            std::string n = w == 0 ? "front contact" : "rear contact";
            put((n + " point").c_str(), s, wc.point, 3);
            put((n + " normal").c_str(), s, wc.normal, 3);
            put((n + " velocity").c_str(), s, wc.velocity, 3);
            put((n + " depth").c_str(), s, &wc.depth, 1);
            if (ev && !(wc.depth > 0) && race.tick > race.start_tick + 128) ev->airborne_ticks++;
        }
        const double timers[2] = {b->collision_timer, double(b->crash_timer)};
        put("collision and crash timers", s, timers, 2);
        if (ev) {
            ev->pair_ticks += b->last_bike_contact_tick == race.tick - 1;
            ev->part_touch_ticks += race.slots[s].timing.ground_touch != 0;
        }
    }
}

// Full throttle from the gate, weaving: the pack bunches, bikes run into
// each other and over the ground's bumps, and some go down.
void rough_rider(Bike* b) {
    ControlRecord c;
    c.v[CONTROL_THROTTLE] = 1;
    c.v[CONTROL_STEERING] = float(0.8 * std::sin(0.03 * race_timing.tick + 1.7 * b->slot));
    c.v[CONTROL_LEAN] = float(std::sin(0.02 * race_timing.tick + b->slot));
    apply_controls(b, c);
}

// The whole run: set-up from the same seed, one record per tick.
std::vector<std::vector<double>> run_race(int riders, int ticks, bool shortcuts, std::vector<std::string>* names,
                                          RaceEvents* ev, std::vector<float>* ground) {
    contact_options.shortcuts = shortcuts;
    std::vector<int> grid(RACE_SLOTS, GRID_EMPTY);
    for (int i = 0; i < riders; i++) grid[size_t(i)] = GRID_ROBOT;
    race.tick = 4242;
    dRandSetSeed(4242);  // the quick stepper's constraint order
    race.force_track_reload = true;  // the last run's ruts go
    EXPECT_EQ(race_reset(grid.data(), false, false, 0, 3, 2), 1);
    // Every other rider on the player's default setup, arcade physics and
    // all, so both ways of steering ride in the pack.
    const BikeSetup setup = bike_setup_from_settings(settings);
    for (int s = 1; s < RACE_SLOTS; s += 2)
        if (Bike* b = race.slots[s].bike) {
            EXPECT_TRUE(apply_setup(b, setup, 0));
            EXPECT_TRUE(b->flags2 & BIKE_ARCADE);
        }
    // A second before the gate drops.
    race.tick = race.start_tick - 128;
    std::vector<std::vector<double>> rec;
    rec.reserve(size_t(ticks));
    std::vector<bool> was_crashed(RACE_SLOTS, false);
    for (int t = 0; t < ticks; t++) {
        race_tick();
        std::vector<double> v;
        record_tick(&v, t == 0 ? names : nullptr, ev);
        rec.push_back(std::move(v));
        for (int s = 0; s < RACE_SLOTS; s++)
            if (Bike* b = race.slots[s].bike) {
                if (bike_crashed(b) && !was_crashed[size_t(s)]) ev->crashes++;
                was_crashed[size_t(s)] = bike_crashed(b);
            }
    }
    const size_t n = size_t(terrain.dim) * size_t(terrain.dim);
    ground->assign(terrain.heights, terrain.heights + n);
    contact_options.shortcuts = true;
    return rec;
}

class ContactShortcuts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dirs = grtest::use_game_data("redmesa"); }
    static void TearDownTestSuite() {
        contact_options.shortcuts = true;
        robot_driver = nullptr;
        grtest::release_game_data(dirs);
    }
    static grtest::TestDirs* dirs;
};
grtest::TestDirs* ContactShortcuts::dirs = nullptr;

TEST_F(ContactShortcuts, RaceIsTheSameToTheBitWithShortcutsOffAndOn) {
    ASSERT_GE(app_lists.current_track, 0) << "no generated redmesa in " << std::filesystem::current_path();
    int riders = 40, ticks = 128 * 12;
    if (const char* e = getenv("GR_SHORTCUT_RACE")) sscanf(e, "%d %d", &riders, &ticks);
    robot_driver = rough_rider;
    settings.erode_rate = 4;

    std::vector<std::string> names;
    RaceEvents off_events, on_events;
    std::vector<float> off_ground, on_ground;
    const auto off = run_race(riders, ticks, false, &names, &off_events, &off_ground);
    const auto on = run_race(riders, ticks, true, nullptr, &on_events, &on_ground);

    // The race went through what the shortcuts skip work on.
    EXPECT_GT(off_events.pair_ticks, 0) << "no bike met another";
    EXPECT_GT(off_events.part_touch_ticks, 0) << "no body part touched the ground";
    EXPECT_GT(off_events.airborne_ticks, 0) << "no wheel left the ground";
    EXPECT_GT(off_events.crashes, 0) << "nobody fell";
    printf("%d riders, %d ticks: %d crashes, %d bike-contact ticks, %d part-touch ticks, %d airborne wheel-ticks\n",
           riders, ticks, off_events.crashes, off_events.pair_ticks, off_events.part_touch_ticks,
           off_events.airborne_ticks);

    ASSERT_EQ(off.size(), on.size());
    for (size_t t = 0; t < off.size(); t++) {
        ASSERT_EQ(off[t].size(), on[t].size()) << "tick " << t;
        if (memcmp(off[t].data(), on[t].data(), off[t].size() * sizeof(double)) == 0) continue;
        for (size_t i = 0; i < off[t].size(); i++)
            if (memcmp(&off[t][i], &on[t][i], sizeof(double)) != 0)
                FAIL() << "tick " << t << ": " << names[i] << " is " << on[t][i] << " with the shortcuts, "
                       << off[t][i] << " without (" << off[t][i] - on[t][i] << " apart)";
    }
    EXPECT_EQ(off_events.crashes, on_events.crashes);
    ASSERT_EQ(off_ground.size(), on_ground.size());
    EXPECT_EQ(memcmp(off_ground.data(), on_ground.data(), off_ground.size() * sizeof(float)), 0)
        << "the ruts differ";
}

}  // namespace

namespace {

// Two bikes from rest, b turned and moved by the offset, high above the
// ground; their parts' contacts made by the pair pass, then one step. The
// bodies' states afterwards and the contacts made, as raw doubles.
std::vector<double> pair_after_one_step(Bike* a, Bike* b, const double offset[3], double yaw, double roll,
                                        bool shortcuts) {
    contact_options.shortcuts = shortcuts;
    const double up[3] = {0, 1, 0}, along[3] = {0, 0, 1};
    for (Bike* k : {a, b}) reset_bike_pose(k);
    rotate_bike(b, along, roll);
    rotate_bike(b, up, yaw);
    move_bike(a, 300, 200, 300);
    move_bike(b, 300 + offset[0], 200 + offset[1], 300 + offset[2]);
    // Moving toward each other, so that the contacts push apart.
    for (dBodyID body : {a->frame, a->rider, a->front_wheel}) dBodySetLinearVel(body, 3, 0, 2);
    const long made = physics.contacts_made;
    Bike* list[2] = {a, b};
    collide_bike_list(list, 2);
    std::vector<double> out = {double(physics.contacts_made - made), a->collision_timer, b->collision_timer};
    dRandSetSeed(77);  // the quick stepper's constraint order
    physics_world_step();
    for (Bike* k : {a, b})
        for (dBodyID body : {k->frame, k->front_wheel, k->rear_wheel, k->fork_upper, k->fork_lower, k->swingarm,
                             k->rider}) {
            for (const dReal* v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
                out.insert(out.end(), v, v + 3);
        }
    contact_options.shortcuts = true;
    return out;
}

}  // namespace

// The race above rarely brings a part right to the edge of another bike's
// reach; here one bike walks in on the other from every side, height and
// turn in small steps, from well apart to a little past the first contact,
// so that each bound the pair pass uses is met near its edge.
TEST_F(ContactShortcuts, TwoBikesMeetTheSameFromEverySide) {
    ASSERT_GE(app_lists.current_track, 0) << "no generated redmesa in " << std::filesystem::current_path();
    std::vector<int> grid(RACE_SLOTS, GRID_EMPTY);
    grid[0] = grid[1] = GRID_ROBOT;
    ASSERT_EQ(race_reset(grid.data(), false, false, 0, 3, 2), 1);
    Bike* a = race.slots[0].bike;
    Bike* b = race.slots[1].bike;
    ASSERT_TRUE(a && b);

    int walks = 0, met = 0, placements = 0;
    const double turns[][2] = {{0, 0}, {1.57, 0}, {0.6, 0.5}, {3.14, -0.9}};
    for (const auto& turn : turns)
        for (double dy : {-2.0, 0.0, 2.5})
            for (int side = 0; side < 12; side++) {
                const double heading = side * M_PI / 6;
                walks++;
                double past = -1;  // how far the walk has gone since the first contact
                for (double d = 7.5; d > 0 && past < 0.3; d -= 0.06) {
                    const double offset[3] = {d * std::cos(heading), dy, d * std::sin(heading)};
                    const auto off = pair_after_one_step(a, b, offset, turn[0], turn[1], false);
                    const auto on = pair_after_one_step(a, b, offset, turn[0], turn[1], true);
                    placements++;
                    ASSERT_EQ(off.size(), on.size());
                    if (memcmp(off.data(), on.data(), off.size() * sizeof(double)) != 0)
                        FAIL() << "offset " << offset[0] << " " << dy << " " << offset[2] << ", turned " << turn[0]
                               << " and " << turn[1] << ": " << on[0] << " contacts with the shortcuts, " << off[0]
                               << " without, or the bodies differ after the step";
                    if (past >= 0) past += 0.06;
                    else if (off[0] > 0) past = 0, met++;
                }
            }
    // Most walks reached a contact (some pass over or under the other bike).
    EXPECT_GT(met, walks / 2);
    printf("%d walks, %d met, %d placements\n", walks, met, placements);
}
