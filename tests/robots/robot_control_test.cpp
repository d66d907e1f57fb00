// The robot controller on flat test ground: it holds a recorded straight at
// the recorded speed, slows for a bend it cannot take at that speed, keeps
// behind a slower bike, leaves the gate after its start delay, and coasts
// without a line. The robots ride a new player's setup ("Reversed Steering"
// on, as gr_race gives them), so the steering sign is a rider's real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/race.h"
#include "bike/rider_test_util.h"
#include "robots/robots.h"
#include "track/track.h"

namespace {

using gr::LinePoint;

constexpr int SLOT = 1;  // the slot test bikes are built for

class RobotControlTest : public biketest::RideWorld {
protected:
    void SetUp() override {
        RideWorld::SetUp();
        gr::lines_reset_store(2, 1);
        gr::race_timing = gr::RaceTiming{};
        gr::race_timing.start_tick = 0;
        gr::line_store.loaded_tick = 0;
        gr::robot_driver = nullptr;
        gr::robot_set_personality(SLOT, "ember");
    }
    void TearDown() override {
        for (gr::RiderSlot& s : gr::race.slots) s = gr::RiderSlot{};
        gr::lines_clear();
        gr::race_timing = gr::RaceTiming{};
        gr::robot_states[SLOT] = gr::RobotState{};
        RideWorld::TearDown();
    }
    // The one line of the first segment.
    void set_line(const std::vector<LinePoint>& p) {
        gr::RacingLine& l = gr::segment_lines(0)[0];
        l.points = p;
        l.point_count = int(p.size());
        l.time_a = l.time_b = int(p.size()) * gr::LINE_POINT_TICKS;
        l.id = 1;
        l.last_picked = -1000000;
    }
    // A robot bike standing at (x, z) facing -z, in the race's slot.
    gr::Bike* robot(double x = 1024, double z = 1800, const char* model = "crf450(2016)") {
        gr::Bike* b = make(model);
        place(b, x, z, 0);
        EXPECT_TRUE(gr::apply_setup(b, gr::BikeSetup{}, 0));
        gr::race.slots[SLOT].bike = b;
        gr::race.slots[SLOT].mode = gr::BIKE_ROBOT;
        return b;
    }
    // Race ticks: contacts, the step, then controllers and the bike update.
    void run(int ticks, const std::function<void()>& each = nullptr) {
        for (int i = 0; i < ticks; i++) {
            gr::race_timing.tick = tick_;
            for (gr::RiderSlot& s : gr::race.slots)
                if (s.bike) gr::collide_bike_with_ground(s.bike);
            gr::physics_world_step();
            for (gr::RiderSlot& s : gr::race.slots) {
                if (!s.bike) continue;
                if (s.mode == gr::BIKE_ROBOT) gr::robot_control_tick(s.bike);
                gr::bike_update(s.bike, tick_, gr::race_timing.start_tick);
            }
            tick_++;
            if (each) each();
        }
    }
    static double x_of(const gr::Bike* b) { return dBodyGetPosition(b->frame)[0]; }
    static double z_of(const gr::Bike* b) { return dBodyGetPosition(b->frame)[2]; }
};

// Points along -z from z0, `step` feet apart, recorded at `speed`.
std::vector<LinePoint> straight_line(double x, double z0, int n, double speed) {
    std::vector<LinePoint> p;
    for (int i = 0; i < n; i++)
        p.push_back(LinePoint{float(x), 1.6f, float(z0 - speed * 0.25 * i), float(speed), 0});
    return p;
}

// A line along -z from z = 1800 at x = 1024, point by point: each a quarter
// second of its speed after the last (a negative speed: in the air).
struct LineAlongZ {
    std::vector<LinePoint> points;
    double z = 1800;
    void add(double speed, int count = 1) {
        for (int i = 0; i < count; i++) {
            points.push_back(LinePoint{1024, 1.6f, float(z), float(speed), 0});
            z -= std::fabs(speed) * 0.25;
        }
    }
};

TEST_F(RobotControlTest, HoldsARecordedStraightAtItsSpeed) {
    set_line(straight_line(1024, 1800, 120, 30));
    gr::Bike* b = robot();
    gr::race_timing.start_tick = 0;
    tick_ = 0;
    roll(b, 30);
    run(6 * 128);
    EXPECT_NEAR(frame_speed(b), 30, 2);
    EXPECT_NEAR(x_of(b), 1024, 3);  // on the line
    EXPECT_GT(std::fabs(up_y(b)), 0.9);
    EXPECT_EQ(b->crash_count, 0);
}

TEST_F(RobotControlTest, HoldsAStraightAcrossASideSlope) {
    // Ground falling gently to one side of the line and then the other (4
    // and 8 feet in a hundred; 4-foot grid, as a long track's): the lean
    // the slope allows stays wide open, so the straight is ridden at speed.
    // (Each ride on its own line, clear of the bike before.)
    const struct {
        double slope, x;
    } cases[] = {{0.04, 1024}, {-0.08, 1104}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.slope);
        biketest::make_terrain(8, 4, [k](double x, double) { return k.slope * (x - k.x); });
        set_line(straight_line(k.x, 1800, 120, 30));
        gr::robot_states[SLOT] = gr::RobotState{};
        gr::robot_set_personality(SLOT, "ember");
        gr::Bike* b = robot(k.x);
        tick_ = 0;
        roll(b, 30);
        run(5 * 128);
        EXPECT_NEAR(frame_speed(b), 30, 3);
        EXPECT_NEAR(x_of(b), k.x, 4);
        EXPECT_EQ(b->crash_count, 0);
    }
}

TEST_F(RobotControlTest, SlowsForABendByTheCorneringLimit) {
    // 20 feet of straight, then a left-hand circle of radius 35 feet, all
    // recorded at 45 ft/s: far more than the tyres hold on that circle.
    std::vector<LinePoint> p = straight_line(1024, 1800, 8, 45);
    const double R = 35, cx = 1024 - R, cz = p.back().z;
    for (int i = 1; i < 60; i++) {
        double a = 45 * 0.25 * i / R;
        p.push_back(LinePoint{float(cx + R * std::cos(a)), 1.6f, float(cz - R * std::sin(a)), 45, 0});
    }
    set_line(p);
    gr::Bike* b = robot();
    roll(b, 25);
    double fastest_in_bend = 0;
    int in_bend = 0;
    run(8 * 128, [&] {
        double d = std::hypot(x_of(b) - cx, z_of(b) - cz);
        if (z_of(b) < cz - 10 && std::fabs(d - R) < 15) {
            in_bend++;
            fastest_in_bend = std::max(fastest_in_bend, frame_speed(b));
        }
    });
    EXPECT_GT(in_bend, 128);  // it rode the circle for a second at least
    EXPECT_LT(fastest_in_bend, 32);
    EXPECT_EQ(b->crash_count, 0);
}

TEST_F(RobotControlTest, DoesNotRideIntoASlowerBikeAhead) {
    set_line(straight_line(1024, 1800, 120, 30));
    gr::Bike* b = robot();
    gr::Bike* slow = make_ridden(gr::BikeSetup{}, 1024, 1740);
    gr::race.slots[5].bike = slow;
    gr::race.slots[5].mode = gr::BIKE_LOCAL;
    roll(b, 30);
    roll(slow, 12);
    gr::race_timing.start_tick = -10 * 128;  // past the start: full caution
    double closest = 1e9;
    run(5 * 128, [&] {
        // The slow rider holds 12 ft/s.
        gr::ControlRecord hold;
        double v = frame_speed(slow);
        hold.v[gr::CONTROL_THROTTLE] = v < 12 ? 0.4f : 0;
        hold.v[gr::CONTROL_REAR_BRAKE] = v > 13 ? 0.5f : 0;
        gr::apply_controls(slow, hold);
        closest = std::min(closest, z_of(b) - z_of(slow));
    });
    EXPECT_GT(closest, 5);
    EXPECT_LT(frame_speed(b), 16);  // it rides behind at the slow bike's pace
    EXPECT_EQ(b->collision_timer, 0);
    EXPECT_EQ(b->crash_count, 0);
    EXPECT_EQ(slow->crash_count, 0);
}

TEST_F(RobotControlTest, LeavesTheGateWithinItsStartDelay) {
    set_line(straight_line(1024, 1800, 120, 30));
    gr::robot_set_personality(SLOT, "slate");  // 0 .. 0.1 s
    gr::Bike* b = robot();
    gr::race_timing.start_tick = 3 * 128;
    tick_ = 0;
    int first_engaged = -1;
    run(6 * 128, [&] {
        if (first_engaged < 0 && b->clutch > 0.05) first_engaged = tick_;
    });
    ASSERT_GE(first_engaged, 0);
    const double after = (first_engaged - gr::race_timing.start_tick) / 128.0;
    EXPECT_GE(after, 0);
    EXPECT_LE(after, 0.1 + 0.1);
    EXPECT_GT(frame_speed(b), 15);  // and rode away
    EXPECT_EQ(b->crash_count, 0);
}

// A stopped robot keeps its bike upright: standing on the gate, stopped
// with nothing to ride, or shoved while standing, on the bike as the game
// sets robots up and on a bike with no "Dab When Stopped" of its own (the
// robot puts its foot down itself).
TEST_F(RobotControlTest, KeepsAStoppedBikeUpright) {
    struct Case {
        const char* what;
        bool line;       // a line to ride (the gate drops after the test)
        double shove;    // pounds, sideways at the top of the frame, for 1/8 s
        double rolling;  // starting speed, ft/s (with no line it coasts to a stop)
    };
    const Case cases[] = {
        {"waiting on the gate", true, 0, 0},
        {"shoved on the gate", true, 60, 0},
        {"coasting to a stop with nothing to ride", false, 0, 8},
        {"shoved standing with nothing to ride", false, -60, 0},
    };
    for (bool game_setup : {true, false}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.what << (game_setup ? ", robot setup" : ", bike as built"));
            gr::lines_reset_store(2, 1);
            if (k.line) set_line(straight_line(1024, 1800, 120, 30));
            gr::robot_set_personality(SLOT, "ember");
            gr::Bike* b = make();
            place(b, 1024, 1800, 0);
            // As built: the robot's own setup step is taken as done.
            gr::robot_states[SLOT].bike_set_up = !game_setup;
            gr::race.slots[SLOT].bike = b;
            gr::race.slots[SLOT].mode = gr::BIKE_ROBOT;
            roll(b, k.rolling);
            tick_ = 0;
            gr::race_timing.start_tick = k.line ? 20 * 128 : 0;
            double lowest_up = 1;
            run(8 * 128, [&] {
                if (tick_ <= 16 && k.shove != 0) dBodyAddForceAtRelPos(b->frame, k.shove, 0, 0, 0, 3, 0);
                lowest_up = std::min(lowest_up, up_y(b));
            });
            EXPECT_GT(lowest_up, std::cos(0.5));  // never leant over past 30 degrees
            EXPECT_GT(up_y(b), std::cos(0.2));    // and stands up at the end
            EXPECT_LT(frame_speed(b), 1);
            EXPECT_EQ(b->crash_count, 0);
            gr::race.slots[SLOT] = gr::RiderSlot{};
        }
    }
}

// A line ridden slowly round a tight corner has its points a couple of feet
// apart. A robot a few feet off it must still ride it through: aiming a few
// points ahead, it once aimed at a point beside it, braked for a circle no
// bike rides and stood there turning its bars.
TEST_F(RobotControlTest, RidesASlowTightCornerFromBesideTheLine) {
    struct Case {
        double offset;  // feet to the right of the line at the start
        double speed;   // the line's recorded speed, ft/s
    };
    const Case cases[] = {{0, 10}, {4, 10}, {-4, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << k.offset << " speed " << k.speed);
        // Straight along -z, a quarter circle of 15 feet to the left, then along -x.
        std::vector<LinePoint> p = straight_line(1024, 1800, 6, k.speed);
        const double R = 15, cx = 1024 - R, cz = p.back().z;
        const double step = k.speed * 0.25;
        for (double a = step / R; a < M_PI / 2; a += step / R)
            p.push_back(LinePoint{float(cx + R * std::cos(a)), 1.6f, float(cz - R * std::sin(a)), float(k.speed), 0});
        for (int i = 0; i < 30; i++)
            p.push_back(LinePoint{float(cx - step * i), 1.6f, float(cz - R), float(k.speed), 0});
        gr::lines_reset_store(2, 1);
        set_line(p);
        gr::robot_set_personality(SLOT, "ember");
        gr::Bike* b = robot(1024 + k.offset, 1800);
        roll(b, k.speed);
        double standing = 0, most_standing = 0;
        const int riding_from = tick_ + 2 * 128;  // past the start (the gate drops at 0)
        run(16 * 128, [&] {
            const bool riding = tick_ > riding_from && gr::robot_states[SLOT].next < int(p.size()) - 2;
            standing = riding && frame_speed(b) < 3 ? standing + 1.0 / 128 : 0;
            most_standing = std::max(most_standing, standing);
        });
        EXPECT_LT(x_of(b), cx - 40);  // well along the straight after the corner
        EXPECT_NEAR(z_of(b), cz - R, 8);
        EXPECT_LT(most_standing, 1.0);
        EXPECT_EQ(b->crash_count, 0);
        gr::race.slots[SLOT] = gr::RiderSlot{};
        gr::robot_states[SLOT] = gr::RobotState{};
    }
}

// Where a line was ridden at a crawl (its rider stuck or walking the bike
// round), the robot rides it at walking pace, not at a foot a second.
TEST_F(RobotControlTest, RidesACrawlAtWalkingPace) {
    const double crawls[] = {0.5, 2};
    for (double crawl : crawls) {
        SCOPED_TRACE(testing::Message() << "recorded at " << crawl << " ft/s");
        gr::lines_reset_store(2, 1);
        set_line(straight_line(1024, 1800, 400, crawl));
        gr::robot_set_personality(SLOT, "ember");
        gr::Bike* b = robot(1024, 1800);
        run(12 * 128);
        EXPECT_LT(z_of(b), 1800 - 40);   // 5 ft/s and more over the last 10 s
        EXPECT_NEAR(x_of(b), 1024, 4);   // on its line
        EXPECT_GT(std::fabs(up_y(b)), 0.9);
        EXPECT_EQ(b->crash_count, 0);
        gr::race.slots[SLOT] = gr::RiderSlot{};
        gr::robot_states[SLOT] = gr::RobotState{};
    }
}

TEST_F(RobotControlTest, PullsAwayOnSlickGroundFeedingTheThrottleToTheGrip) {
    // Mud: a tyre that grips 0.75 sliding slowly and 0.45 spinning. From a
    // standstill to a line recorded at 40 ft/s, the throttle is eased while
    // the rear spins: at full throttle the rear spun past 20 ft/s for most
    // of the ride and the bike gathered speed more slowly.
    biketest::set_friction({{1, 0.75f}, {12, 0.55f}, {30, 0.45f}});
    set_line(straight_line(1024, 1800, 120, 40));
    gr::Bike* b = robot();
    int spinning = 0, ticks = 0;
    run(4 * 128, [&] {
        if (tick_ < 64 || b->rear_contact.depth <= 0) return;
        const double* w = b->rear_contact.velocity;
        ticks++;
        spinning += std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) > 20;
    });
    EXPECT_LT(spinning, ticks / 2) << "of " << ticks << " ticks on the ground";
    EXPECT_GT(frame_speed(b), 24.5);
    EXPECT_EQ(b->crash_count, 0);
}

TEST_F(RobotControlTest, ShiftsUpOnSlickGroundThoughTheRearSpins) {
    // Mud again, a long straight recorded at 60 ft/s, the bike shifting
    // itself ("Automatic Shifting", a new player's setup). Its shifter waits
    // for the rear tyre to grip, which on mud it seldom does: the robot
    // shifts up itself past the shift point, so it does not scream along in
    // first gear at the rev limiter with the rear spinning.
    biketest::set_friction({{1, 0.75f}, {12, 0.55f}, {30, 0.45f}});
    for (const char* model : {"yz125", "crf250(2016)", "crf450(2016)"}) {
        SCOPED_TRACE(model);
        set_line(straight_line(1024, 1800, 200, 60));
        gr::robot_states[SLOT] = gr::RobotState{};
        gr::robot_set_personality(SLOT, "ember");
        gr::Bike* b = robot(1024, 1800, model);
        ASSERT_TRUE(b->flags & gr::BIKE_AUTO_SHIFT);
        int limiter = 0;
        run(8 * 128, [&] { limiter += b->gear == 0 && gr::engine_rpm(b) > b->model.shift_up_rpm; });
        // (Without the robot's own shifts: 55, 54 and 116 ticks.)
        EXPECT_LT(limiter, 32) << "ticks in first gear past the shift point";
        EXPECT_GT(frame_speed(b), 35);
        EXPECT_NEAR(x_of(b), 1024, 4);
        EXPECT_EQ(b->crash_count, 0);
        gr::race.slots[SLOT] = gr::RiderSlot{};
    }
}

TEST_F(RobotControlTest, CarriesItsSpeedUpAFaceRecordedAtACrawl) {
    // A 6-foot face rising over 12 feet, its line recorded crawling up it
    // at 4 ft/s after 30 ft/s on the flat: the robot keeps the speed that
    // carries it over the top instead of braking to the crawl at its foot.
    auto ground = [](double z) { return std::clamp((1700 - z) * 0.5, 0.0, 6.0); };
    biketest::make_terrain(8, 4, [&](double, double z) { return ground(z); });
    biketest::set_friction({{1, 1.2f}, {15, 1.0f}, {40, 0.85f}});  // a prepared track's loam
    std::vector<LinePoint> p;
    for (double z = 1800; z > 1600;) {
        const bool face = z < 1706 && z > 1686;
        const double speed = face ? 4 : z >= 1706 ? 30 : 15;
        p.push_back(LinePoint{1024, float(ground(z) + 1.6), float(z), float(speed), 0});
        z -= speed * 0.25;
    }
    set_line(p);
    gr::Bike* b = robot();
    roll(b, 30);
    double slowest_on_face = 1e9;
    run(8 * 128, [&] {
        // (The face below its last couple of feet: at the crest the line's
        // crawl is the speed asked for again.)
        if (z_of(b) < 1700 && z_of(b) > 1693) slowest_on_face = std::min(slowest_on_face, frame_speed(b));
    });
    EXPECT_LT(z_of(b), 1665);  // over the top and on along the line
    EXPECT_GT(slowest_on_face, 10);
    EXPECT_EQ(b->crash_count, 0);
}

// A line ridden at 70 ft/s that slows to 56 in the last second before it
// leaves the ground (up a ramp): the robot comes at the take-off near the
// line's speed there, not with what it carried from the straight before
// (arriving 10 ft/s and more too fast, it landed long into the line's
// braking and ran wide).
TEST_F(RobotControlTest, ComesAtATakeOffNearItsRecordedSpeed) {
    LineAlongZ line;
    line.add(70, 24);
    for (int i = 1; i <= 4; i++) line.add(70 - 14.0 * i / 4);  // up the ramp to the take-off
    const double takeoff_z = line.z;
    line.add(-56, 4);  // in the air (the test ground is flat)
    line.add(50, 30);
    set_line(line.points);
    gr::Bike* b = robot();
    roll(b, 70);
    double at_takeoff = -1;
    run(9 * 128, [&] {
        if (at_takeoff < 0 && z_of(b) < takeoff_z) at_takeoff = frame_speed(b);
    });
    ASSERT_GE(at_takeoff, 0) << "never reached the take-off";
    EXPECT_LT(at_takeoff, 56 + 6);
    EXPECT_GT(at_takeoff, 56 - 8);
    EXPECT_EQ(b->crash_count, 0);
}

// Coming at a take-off from a few feet beside its line, the robot leaves
// the lip heading along the line's flight: aiming at the take-off point
// itself it crossed the line there at an angle and flew off the side of its
// landing.
TEST_F(RobotControlTest, LeavesATakeOffAlongTheLinesFlight) {
    for (double offset : {6.0, -6.0}) {
        SCOPED_TRACE(testing::Message() << "starting " << offset << " ft to the right");
        LineAlongZ line;
        line.add(40, 8);
        const double lip_z = line.z;
        line.add(-40, 4);  // in the air (the test ground is flat)
        line.add(40, 30);
        gr::lines_reset_store(2, 1);
        set_line(line.points);
        gr::robot_states[SLOT] = gr::RobotState{};
        gr::robot_set_personality(SLOT, "ember");
        gr::Bike* b = robot(1024 + offset, 1800);
        gr::race_timing.start_tick = -10 * 128;  // under way
        roll(b, 40);
        double angle_at_lip = -1;
        run(4 * 128, [&] {
            if (angle_at_lip >= 0 || z_of(b) > lip_z) return;
            const dReal* v = dBodyGetLinearVel(b->frame);
            angle_at_lip = std::fabs(std::atan2(v[0], -v[2]));
        });
        ASSERT_GE(angle_at_lip, 0) << "never reached the lip";
        EXPECT_LT(angle_at_lip, 0.065);  // radians off the line's heading
        EXPECT_EQ(b->crash_count, 0);
        gr::race.slots[SLOT] = gr::RiderSlot{};
    }
}

// Taking its line up again when lost, a robot that faces back down the
// course (after riding back the way it came, say) takes up the points it is
// still short of along the course, and turns to ride on along it: taking up
// the points ahead of the bike, it chose points it had passed, swapped
// between them every few seconds and stood beside its line.
TEST_F(RobotControlTest, TakesUpItsLineAgainByTheCoursesDirection) {
    set_line(straight_line(1024, 1800, 200, 20));  // a point every 5 feet along -z
    gr::Bike* b = make();
    const double y_axis[3] = {0, 1, 0};
    gr::rotate_bike(b, y_axis, M_PI);  // facing +z, back up the course
    const double stand_z = 1700;
    const dReal* fp = dBodyGetPosition(b->frame);
    gr::move_bike(b, 1027 - fp[0], 0, stand_z - fp[2]);
    place(b, 1027, stand_z, 0);
    fp = dBodyGetPosition(b->frame);
    gr::move_bike(b, 1027 - fp[0], 0, stand_z - fp[2]);
    EXPECT_TRUE(gr::apply_setup(b, gr::BikeSetup{}, 0));
    gr::race.slots[SLOT].bike = b;
    gr::race.slots[SLOT].mode = gr::BIKE_ROBOT;
    gr::race_timing.start_tick = -10 * 128;  // under way
    tick_ = 0;
    run(2);
    // Lost here a while: its next point is 20 points back up the course.
    gr::RobotState& r = gr::robot_states[SLOT];
    r.next = 0;
    r.progress_tick = tick_ - 4 * 128;
    r.relocate_tick = -100000;
    run(1);
    ASSERT_GT(int(r.path.size()), 0);
    const double next_z = r.path[size_t(std::min(r.next, int(r.path.size()) - 1))].z;
    EXPECT_LT(next_z, z_of(b)) << "took up point " << r.next << ", behind it on the course";
    EXPECT_LT(next_z, z_of(b) - 2 - 1e-3);
    run(12 * 128);
    EXPECT_LT(z_of(b), stand_z - 60);  // on along the course
    EXPECT_NEAR(x_of(b), 1024, 8);
    EXPECT_EQ(b->crash_count, 0);
}

// A robot on its back (thrown over off a bank, say) lets go of the bike at
// once, so the crash is booked and its recovery puts it back on its wheels
// to ride on: pushing on on its back, below the speed that throws a rider
// off, it crawled along for minutes with no crash. One that already fell
// there lets its own crash's recovery do it, without letting go again.
TEST_F(RobotControlTest, LetsGoOfTheBikeOnItsBack) {
    grtest::write_file(dirs_.program + "generic_rider.shp", "1\n0 0 0 1 0.5 2500 250\n");
    for (bool thrown_off : {false, true}) {
        SCOPED_TRACE(thrown_off ? "thrown off on its back" : "lying on its back");
        gr::lines_reset_store(2, 1);
        set_line(straight_line(1024, 1800, 200, 20));
        gr::robot_states[SLOT] = gr::RobotState{};
        gr::robot_set_personality(SLOT, "ember");
        gr::Bike* b = make();
        ASSERT_NE(b->rider_shape, nullptr);
        const double z_axis[3] = {0, 0, 1};
        gr::rotate_bike(b, z_axis, M_PI);  // on its back, still facing -z
        const dReal* rp = dBodyGetPosition(b->rider);
        gr::move_bike(b, 1024 - rp[0], 1.2 - rp[1], 1790 - rp[2]);
        EXPECT_TRUE(gr::apply_setup(b, gr::BikeSetup{}, 0));
        if (thrown_off) gr::eject_rider(b);
        gr::race.slots[SLOT].bike = b;
        gr::race.slots[SLOT].mode = gr::BIKE_ROBOT;
        gr::race_timing.start_tick = -10 * 128;  // under way
        tick_ = 0;
        int crashed_at = thrown_off ? 0 : -1;
        run(14 * 128, [&] {
            if (crashed_at < 0 && b->crash_count > 0) crashed_at = tick_;
        });
        ASSERT_GE(crashed_at, 0) << "never let go";
        EXPECT_LT(crashed_at, 128);
        EXPECT_EQ(b->crash_count, 1);
        EXPECT_GT(up_y(b), 0.9);          // back on its wheels
        EXPECT_LT(z_of(b), 1790 - 40);    // and riding on along its line
        EXPECT_NEAR(x_of(b), 1024, 6);
        gr::race.slots[SLOT] = gr::RiderSlot{};
    }
}

// Pulling hard out of a slow corner in first gear on grippy ground the
// front wheel comes up: the robot shuts the throttle before the wheelie goes
// over (holding it open, it looped the bike over backwards).
TEST_F(RobotControlTest, AcceleratesHardWithoutLoopingOver) {
    const std::vector<std::pair<float, float>> grounds[] = {
        {{1, 1.2f}, {15, 1.0f}, {40, 0.85f}},   // a prepared track's loam
        {{1, 1.15f}, {15, 0.95f}, {40, 0.8f}},  // dry clay
    };
    for (const auto& ground : grounds) {
        SCOPED_TRACE(testing::Message() << "grip " << ground[0].second);
        biketest::set_friction(ground);
        gr::lines_reset_store(2, 1);
        set_line(straight_line(1024, 1800, 200, 70));
        gr::robot_states[SLOT] = gr::RobotState{};
        gr::robot_set_personality(SLOT, "ember");
        gr::Bike* b = robot();
        gr::race_timing.start_tick = -10 * 128;  // under way
        roll(b, 5);
        double steepest = 0;
        run(5 * 128, [&] { steepest = std::max(steepest, std::asin(std::clamp(-dBodyGetRotation(b->frame)[6], -1.0, 1.0))); });
        EXPECT_EQ(b->crash_count, 0);
        EXPECT_LT(steepest, 0.5);
        EXPECT_GT(frame_speed(b), 60);
        EXPECT_NEAR(x_of(b), 1024, 3);
        gr::race.slots[SLOT] = gr::RiderSlot{};
    }
}

TEST_F(RobotControlTest, CoastsWithoutALine) {
    gr::Bike* b = robot();
    roll(b, 20);
    run(2 * 128);
    EXPECT_EQ(b->throttle, 0);
    EXPECT_LT(frame_speed(b), 20);
}

}  // namespace
