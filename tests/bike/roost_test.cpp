// Roost: how many particles a wheel throws, where they leave the tyre, how
// they fly, fade and retire, and the fixed pool.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bike_test_util.h"
#include "terrain/terrain.h"
#include "track/track.h"

using namespace gr;

namespace {

class RoostTest : public biketest::BikeWorld {
protected:
    void SetUp() override {
        BikeWorld::SetUp();
        biketest::make_terrain(6, 2, [](double, double) { return 0.0; });
        RoostType& rt = terrain.surfaces[0].roost[0];
        rt = RoostType{};
        rt.mode = 1;
        rt.texture = 77;
        rt.randomize = 0;
        scenery.billboards.assign(ROOST_BILLBOARDS, Billboard{});
        random_seed(12345);
        roost_reset();
        // A wheel of radius 1 standing on the ground at (20, 0, 20), rolling
        // along +z, its axle along x.
        wheel = dBodyCreate(physics.world);
        dBodySetPosition(wheel, 20, 1, 20);
        contact.body = wheel;
        contact.point[0] = 20, contact.point[1] = 0, contact.point[2] = 20;
        contact.depth = 0.1;
        contact.ring_radius = 0.8, contact.tube_radius = 0.2;
    }
    void TearDown() override {
        roost_reset();
        scenery.billboards.clear();
        dBodyDestroy(wheel);
        BikeWorld::TearDown();
    }
    // The wheel spinning at `spin` rad/s about x while the bike moves at
    // `speed` along +z: spin = speed rolls, more slides back at the ground.
    void spin_wheel(double spin, double speed) {
        dBodySetLinearVel(wheel, 0, 0, speed);
        dBodySetAngularVel(wheel, spin, 0, 0);
        dVector3 v;
        dBodyGetPointVel(wheel, contact.point[0], contact.point[1], contact.point[2], v);
        for (int i = 0; i < 3; i++) contact.velocity[i] = v[i];
    }
    // Particles thrown by one emission with a budget.
    int thrown(int budget, float cap = 6.2831855f) {
        roost_reset();
        roost_emit_wheel(contact, true, budget, cap, 0);
        return roost_stats.spawned;
    }
    // The widest angle about the axle between the contact and a particle's
    // start, over many single-particle emissions.
    double widest_spray(float cap) {
        double widest = 0;
        for (int k = 0; k < 400; k++) {
            if (thrown(1, cap) != 1) {
                ADD_FAILURE() << "no particle";
                return -1;
            }
            // The start's angle from the contact, seen along the axle.
            const RoostParticle& p = roost_pool()[roost_first_active()];
            const double ry = p.position[1] - 1, rz = p.position[2] - 20;
            widest = std::max(widest, std::atan2(std::fabs(rz), -ry));
        }
        return widest;
    }
    dBodyID wheel = nullptr;
    WheelContact contact;
};

TEST_F(RoostTest, TheFrequencySetsTheBudgetOfEveryTick) {
    spin_wheel(40, 10);  // the tyre slides back at the ground
    Bike* b = make();
    b->front_contact = WheelContact{};
    b->rear_contact = contact;
    struct Case {
        int frequency;
        int low, high;  // particles per tick
    } cases[] = {{0, 0, 0}, {100, 1, 1}, {250, 2, 3}};
    for (const Case& c : cases) {
        int counts[4] = {};
        for (int tick = 0; tick < 400; tick++) {
            roost_reset();
            roost_emit_bike(b, true, tick, c.frequency);
            const int n = roost_stats.spawned;
            ASSERT_GE(n, c.low) << c.frequency;
            ASSERT_LE(n, c.high) << c.frequency;
            counts[n]++;
        }
        if (c.frequency == 250) {
            EXPECT_GT(counts[3], 150);
            EXPECT_GT(counts[2], 150);
        }
    }
}

TEST_F(RoostTest, AFractionalCountThrowsInAboutThatShareOfTicks) {
    spin_wheel(40, 10);
    terrain.surfaces[0].roost[0].count = 0.5f;
    int ticks_with_one = 0;
    for (int k = 0; k < 1000; k++) {
        const int n = thrown(10);
        ASSERT_LE(n, 1);
        ticks_with_one += n;
    }
    EXPECT_GT(ticks_with_one, 420);
    EXPECT_LT(ticks_with_one, 580);
}

TEST_F(RoostTest, ARollingWheelAndBareGroundThrowNothing) {
    spin_wheel(10, 10);  // rolls: the tyre stands still at the ground
    EXPECT_EQ(thrown(3), 0);
    spin_wheel(40, 10);
    EXPECT_EQ(thrown(3), 3);
    terrain.surfaces[0].roost[0].mode = 0;
    EXPECT_EQ(thrown(3), 0);
    // Off the ground nothing is thrown either.
    terrain.surfaces[0].roost[0].mode = 1;
    contact.depth = 0;
    EXPECT_EQ(thrown(3), 0);
}

TEST_F(RoostTest, TheSprayNarrowsWithSpinAndTheFrontWheelsIsCapped) {
    const RoostType& rt = terrain.surfaces[0].roost[0];
    // At fast_speed of spin the spray stays within fast_angle.
    spin_wheel(rt.fast_speed, 10);
    double w = widest_spray(6.2831855f);
    EXPECT_LE(w, rt.fast_angle + 1e-4);
    EXPECT_GT(w, rt.fast_angle * 0.8);
    // Spinning slowly (but sliding) it opens to slow_angle.
    terrain.surfaces[0].roost[0].slow_speed = 15;
    spin_wheel(12, 5);
    w = widest_spray(6.2831855f);
    EXPECT_LE(w, rt.slow_angle + 1e-4);
    EXPECT_GT(w, rt.slow_angle * 0.8);
    // The front wheel's cap.
    w = widest_spray(0.3926991f);
    EXPECT_LE(w, 0.3926991 + 1e-4);
    EXPECT_GT(w, 0.3926991 * 0.8);
}

TEST_F(RoostTest, DirtLeavesUpTheBackOfTheTyreWhicheverWayTheAxlePoints) {
    // The same wheel and spin, its body turned so that its axle points
    // along +x (spinning about it) or along -x (spinning about its negative
    // side, as a bike's wheels do riding forward).
    for (double turn : {0.0, M_PI}) {
        dMatrix3 R;
        dRFromAxisAndAngle(R, 0, 1, 0, turn);
        dBodySetRotation(wheel, R);
        spin_wheel(40, 10);
        for (int k = 0; k < 100; k++) {
            ASSERT_EQ(thrown(1), 1);
            const RoostParticle& p = roost_pool()[roost_first_active()];
            // The bike rides along +z: behind the contact and rising.
            EXPECT_LE(p.position[2], 20 + 1e-3) << "turn " << turn;
            EXPECT_GE(p.velocity[1], -1e-3) << "turn " << turn;
        }
    }
}

// The billboards are brought up to date by what draws them, however many
// ticks went by since it last did.
TEST_F(RoostTest, AlphaFadesTwoPerTickAndStaysAtZero) {
    RoostType rt;
    rt.mode = 1, rt.texture = 5, rt.a = 5;  // fade_a -2 by default
    rt.r = 250, rt.fade_r = 3;
    biketest::make_terrain(6, 2, [](double, double) { return -1000.0; });
    const float pos[3] = {10, 0, 10}, vel[3] = {0, 0, 0};
    roost_spawn(pos, vel, &rt);
    const RoostParticle& p = roost_pool()[roost_first_active()];
    const Billboard& b = scenery.billboards[size_t(p.billboard)];
    EXPECT_EQ(b.texture, 5u);
    EXPECT_FLOAT_EQ(b.height, rt.size);
    const int alpha[] = {3, 1, 0, 0, 0}, red[] = {253, 255, 255, 255, 255};
    for (int t = 0; t < 5; t++) {
        roost_update();
        roost_billboards_update();
        EXPECT_EQ(b.colour[3], alpha[t]);
        EXPECT_EQ(b.colour[0], red[t]);
        EXPECT_FLOAT_EQ(b.y, p.position[1]);
        EXPECT_FLOAT_EQ(b.height, rt.size + rt.grow * float(t + 1) / 128);
    }
    // Ten ticks more, drawn once.
    for (int t = 0; t < 10; t++) roost_update();
    EXPECT_FLOAT_EQ(b.height, rt.size + rt.grow * 5 / 128);
    roost_billboards_update();
    EXPECT_FLOAT_EQ(b.height, rt.size + rt.grow * 15 / 128);
    EXPECT_FLOAT_EQ(b.y, p.position[1]);
    EXPECT_EQ(b.colour[3], 0);
}

TEST_F(RoostTest, AParticleRisingBelowTheGroundLivesUntilItTurnsDown) {
    RoostType rt;
    rt.mode = 1, rt.texture = 9;
    const float pos[3] = {10, -5, 10}, vel[3] = {0, 3, 0};
    roost_spawn(pos, vel, &rt);
    const int i = roost_first_active();
    const Billboard& b = scenery.billboards[size_t(roost_pool()[i].billboard)];
    // The vertical speed the update gives, tick by tick.
    float vy = 3;
    int turn = 0;
    while (vy >= 0) {
        vy -= vy * (rt.drag / 128.0f);
        vy -= 32.0f / 128;
        turn++;
    }
    for (int t = 1; t < turn; t++) {
        roost_update();
        ASSERT_EQ(roost_first_active(), i) << "tick " << t;
    }
    roost_update();
    EXPECT_EQ(roost_first_active(), -1);
    EXPECT_EQ(b.texture, 0u);
    EXPECT_EQ(roost_stats.retired, 1);
}

// The active list holds the newest first; particles that fall in the same
// tick retire in that order, so the last of them is the first one taken again.
TEST_F(RoostTest, FallenParticlesLeaveTheListsInListOrder) {
    RoostType rt;
    rt.mode = 1;
    const float heights[6] = {3, 0.01f, 5, 0.01f, 3, 8};  // b and d fall first, together
    int index[6];
    for (int k = 0; k < 6; k++) {
        const float pos[3] = {10, heights[k], 10}, vel[3] = {0, 0, 0};
        roost_spawn(pos, vel, &rt);
        index[k] = roost_first_active();
    }
    auto active = [] {
        std::vector<int> list;
        for (int i = roost_first_active(); i >= 0; i = roost_pool()[i].next) list.push_back(i);
        return list;
    };
    ASSERT_EQ(active(), (std::vector<int>{index[5], index[4], index[3], index[2], index[1], index[0]}));
    for (int t = 0; t < 1000 && roost_stats.retired == 0; t++) roost_update();
    EXPECT_EQ(roost_stats.retired, 2);
    EXPECT_EQ(active(), (std::vector<int>{index[5], index[4], index[2], index[0]}));
    // d retired first, then b: b is taken first.
    const float pos[3] = {10, 20, 10}, vel[3] = {0, 0, 0};
    roost_spawn(pos, vel, &rt);
    EXPECT_EQ(roost_first_active(), index[1]);
    roost_spawn(pos, vel, &rt);
    EXPECT_EQ(roost_first_active(), index[3]);
    // The rest fall in their turn, the lowest first.
    for (int t = 0; t < 1000 && roost_stats.retired < 4; t++) roost_update();
    EXPECT_EQ(active(), (std::vector<int>{index[3], index[1], index[5], index[2]}));
}

TEST_F(RoostTest, TheFixedPoolDropsWhatDoesNotFit) {
    RoostType rt;
    rt.mode = 1;
    const float pos[3] = {10, 50, 10}, vel[3] = {0, 0, 0};
    for (int k = 0; k < ROOST_PARTICLES + 5; k++) roost_spawn(pos, vel, &rt);
    EXPECT_EQ(roost_stats.spawned, ROOST_PARTICLES);
    EXPECT_EQ(roost_stats.live_max, ROOST_PARTICLES);
    // Every particle draws with its own billboard.
    std::vector<bool> seen(ROOST_PARTICLES);
    for (int i = roost_first_active(); i >= 0; i = roost_pool()[i].next) {
        const int bb = roost_pool()[i].billboard;
        ASSERT_FALSE(seen[size_t(bb)]);
        seen[size_t(bb)] = true;
    }
    roost_reset();
    EXPECT_EQ(roost_first_active(), -1);
    EXPECT_EQ(scenery.billboards[0].texture, 0u);
}

TEST_F(RoostTest, ASplashGoesUpAndToBothSides) {
    RoostType& rt = terrain.surfaces[0].roost[0];
    rt.mode = 2;
    spin_wheel(10, 10);
    int left = 0, right = 0;
    for (int tick = 0; tick < 50; tick++) {
        roost_reset();
        roost_emit_wheel(contact, true, 3, 6.2831855f, tick);
        for (int i = roost_first_active(); i >= 0; i = roost_pool()[i].next) {
            const RoostParticle& p = roost_pool()[i];
            EXPECT_GE(p.velocity[1], 0);
            EXPECT_NEAR(std::fabs(p.velocity[0]), p.velocity[1], 1e-3);  // 45 degrees
            (p.velocity[0] < 0 ? left : right)++;
        }
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

}  // namespace
