// Picking a robot's next line: the level by personality and lead, the
// chain score, the chosen chain's bonus after loading, the weight of a line
// picked a moment ago, and the statistics booked on gates and crashes.
#include <gtest/gtest.h>

#include <memory>

#include "app/race.h"
#include "bike/bike.h"
#include "robots/robots.h"
#include "track/track.h"

namespace {

using gr::LINES_PER_SEGMENT;
using gr::LinePoint;
using gr::RacingLine;

std::vector<LinePoint> straight(float x, float z, int n) {
    std::vector<LinePoint> p;
    for (int i = 0; i < n; i++) p.push_back(LinePoint{x, 1.5f, z + 7.5f * float(i), 30, 0});
    return p;
}

class RobotPickTest : public ::testing::Test {
protected:
    static constexpr int SLOT = 3;
    void SetUp() override {
        gr::lines_reset_store(4, 0);
        gr::race_timing = gr::RaceTiming{};
        gr::race_timing.tick = 100 * 128;
        gr::line_store.loaded_tick = 0;
        gr::robot_set_personality(SLOT, "ember");
        bike_ = std::make_unique<gr::Bike>();
        bike_->slot = SLOT;
    }
    void TearDown() override {
        gr::lines_clear();
        gr::race_timing = gr::RaceTiming{};
        gr::robot_states[SLOT] = gr::RobotState{};
    }
    // A line in segment k with robot times: `ticks` per run over `runs` runs.
    RacingLine& put(int k, int slot, int ticks, int runs = 5, float x = 0) {
        RacingLine& l = gr::segment_lines(k)[slot];
        l.points = straight(x, 60 * float(k), 8);
        l.point_count = 8;
        l.time_a = ticks, l.time_b = 2 * ticks;
        l.runs = runs, l.sum_a = ticks * runs, l.sum_b = 2 * ticks * runs;
        l.id = 100 * (k + 1) + slot;
        l.last_picked = -1000000;
        return l;
    }
    std::unique_ptr<gr::Bike> bike_;
};

// Personality levels: flint always novice; ember expert until it leads by
// more than ten seconds, then amateur.
TEST_F(RobotPickTest, TheLevelFollowsThePersonalityAndTheLead) {
    gr::RiderTiming me, second;
    me.gate = 3, me.times = {100, 200, 300};
    second.gate = 3;
    gr::race_timing.riders[SLOT].timing = &me;
    gr::race_timing.riders[5].timing = &second;
    gr::race_timing.standings = {gr::Standing{SLOT, 3, 300}, gr::Standing{5, 3, 0}};
    struct Case {
        const char* personality;
        int behind;  // ticks the second rider is behind at gate 2
        int level;
    } cases[] = {{"flint", 0, 0},       {"flint", 20 * 128, 0}, {"ember", 5 * 128, 2},
                 {"ember", 10 * 128, 2}, {"ember", 11 * 128, 1}, {"slate", 11 * 128, 0}, {"tester", 0, 3}};
    for (const Case& c : cases) {
        gr::robot_set_personality(SLOT, c.personality);
        second.times = {110, 210, 300 + c.behind};
        EXPECT_EQ(gr::robot_level(SLOT), c.level) << c.personality << " " << c.behind;
    }
    // Not leading: the near level.
    gr::robot_set_personality(SLOT, "ember");
    second.times = {110, 210, 300 + 20 * 128};
    gr::race_timing.standings = {gr::Standing{5, 3, 0}, gr::Standing{SLOT, 3, 300}};
    EXPECT_EQ(gr::robot_level(SLOT), 2);
    gr::race_timing.riders[SLOT].timing = nullptr;
    gr::race_timing.riders[5].timing = nullptr;
}

TEST_F(RobotPickTest, ScoresAreCheapestOverCostAndEqualValuesTakeTheEarlierEntry) {
    put(1, 2, 400);
    put(1, 4, 800);
    put(1, 6, 400);
    gr::PickValue v[LINES_PER_SEGMENT];
    gr::robot_pick_values(SLOT, 1, 2, v);
    EXPECT_DOUBLE_EQ(v[2].score, 1);
    EXPECT_NEAR(v[4].score, 0.5, 1e-9);
    EXPECT_LT(v[0].value, 0);  // empty
    gr::robot_states[SLOT].line_segment = 0;
    gr::robot_pick_line(bike_.get());
    EXPECT_EQ(bike_->robot.line_ids[1], gr::segment_lines(1)[2].id);
    EXPECT_EQ(gr::robot_states[SLOT].path.size(), 8u);
    EXPECT_EQ(gr::segment_lines(1)[2].last_picked, gr::race_timing.tick);
}

TEST_F(RobotPickTest, ALinePickedASecondAgoWeighsAThird) {
    put(1, 0, 400).last_picked = gr::race_timing.tick - 128;
    put(1, 1, 400).last_picked = gr::race_timing.tick - 3 * 128;
    gr::PickValue v[LINES_PER_SEGMENT];
    gr::robot_pick_values(SLOT, 1, 2, v);
    EXPECT_NEAR(v[0].value, v[1].value / 3, 1e-9);
    gr::robot_states[SLOT].line_segment = 0;
    gr::robot_pick_line(bike_.get());
    EXPECT_EQ(bike_->robot.line_ids[1], gr::segment_lines(1)[1].id);
}

TEST_F(RobotPickTest, TheChosenChainGainsBetweenFortyAndSixtySecondsAfterLoading) {
    put(1, 0, 400);
    RacingLine& slow = put(1, 1, 800);
    gr::line_store.chosen[2][1] = slow.id;
    struct Case {
        double seconds;
        double score;
    } cases[] = {{10, 0.5}, {40, 0.5}, {50, 0.75}, {60, 1}, {200, 1}};
    for (const Case& c : cases) {
        gr::race_timing.tick = int(c.seconds * 128);
        gr::PickValue v[LINES_PER_SEGMENT];
        gr::robot_pick_values(SLOT, 1, 2, v);
        EXPECT_NEAR(v[1].score, c.score, 1e-9) << c.seconds;
    }
    // Only the level's own chain counts.
    gr::line_store.chosen[2][1] = 0;
    gr::line_store.chosen[1][1] = slow.id;
    gr::PickValue v[LINES_PER_SEGMENT];
    gr::robot_pick_values(SLOT, 1, 2, v);
    EXPECT_NEAR(v[1].score, 0.5, 1e-9);
}

TEST_F(RobotPickTest, TheRacesFirstSegmentFlattensScores) {
    put(0, 0, 400);
    put(0, 1, 800);
    gr::PickValue v[LINES_PER_SEGMENT];
    gr::robot_pick_values(SLOT, 0, 2, v);
    EXPECT_NEAR(v[1].score, 0.2 * 0.5 + 0.8, 1e-9);
}

TEST_F(RobotPickTest, NovicesNeedFiveRunsExpertsOne) {
    put(1, 0, 800, 5);
    put(1, 1, 400, 1);  // cheaper, but tested once
    gr::PickValue v[LINES_PER_SEGMENT];
    gr::robot_pick_values(SLOT, 1, 0, v);
    EXPECT_GT(v[0].score, 0.99);
    EXPECT_LT(v[1].score, 0.01);
    gr::robot_pick_values(SLOT, 1, 2, v);
    EXPECT_NEAR(v[0].score, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(v[1].score, 1);
}

// A gate passage books a run on the line ridden through the segment before
// (its times: to its exit gate, and to the gate after); a crash books a
// failure, and one on the previous segment's line within a second of its gate.
TEST_F(RobotPickTest, GatesBookRunsAndCrashesBookFailures) {
    gr::race.slots[SLOT].bike = bike_.get();
    gr::race_timing.start_tick = 1000;
    RacingLine& a = put(0, 0, 500, 0);
    RacingLine& b = put(1, 0, 500, 0);
    RacingLine& c = put(2, 0, 500, 0);
    bike_->robot.line_ids[0] = a.id;
    bike_->robot.line_ids[1] = b.id;
    gr::race_timing.tick = 1600;
    gr::robot_gate_passed(SLOT, 0);
    EXPECT_EQ(a.runs, 0);
    gr::race_timing.tick = 2000;
    gr::robot_gate_passed(SLOT, 1);
    EXPECT_EQ(a.runs, 1);
    EXPECT_EQ(a.sum_a, 600);
    EXPECT_EQ(a.sum_b, 1000);
    EXPECT_EQ(a.best_a, 600);
    EXPECT_EQ(a.best_b, 1000);
    // Crash half a second after gate 1: the current (segment 2) and the
    // previous (segment 1) lines fail.
    bike_->robot.line_ids[2] = c.id;
    gr::race_timing.tick = 2064;
    gr::robot_crashed(SLOT);
    EXPECT_EQ(c.failures, 1);
    EXPECT_EQ(b.failures, 1);
    for (int id : bike_->robot.line_ids) EXPECT_EQ(id, -1);
    // Later crashes touch only the current line, and a cleared id nothing.
    bike_->robot.line_ids[2] = c.id;
    gr::race_timing.tick = 2400;
    gr::robot_crashed(SLOT);
    EXPECT_EQ(c.failures, 2);
    EXPECT_EQ(b.failures, 1);
    // The run of segment 1 is lost with its id: the next gate books nothing.
    gr::race_timing.tick = 2800;
    gr::robot_gate_passed(SLOT, 2);
    EXPECT_EQ(b.runs, 0);
    gr::race.slots[SLOT].bike = nullptr;
}

// Where segments are short a robot picks several lines ahead of the gate
// that books an earlier segment's run: every run still goes to the line
// picked for its own segment (remembering four ids, the picks for segments
// 4 to 6 took the places of segments 0 to 2, and five runs were lost).
TEST_F(RobotPickTest, RunsGoToTheirOwnLinesWhenPicksRunAhead) {
    gr::lines_reset_store(8, 8);
    for (int k = 0; k < 7; k++) put(k, 0, 300, 0);
    for (int k = 0; k < 7; k++) gr::robot_pick_line(bike_.get());  // segments 0 to 6, before any gate
    gr::race.slots[SLOT].bike = bike_.get();
    gr::race_timing.start_tick = 1000;
    for (int k = 0; k < 7; k++) {
        gr::race_timing.tick = 1000 + 300 * (k + 1);
        gr::robot_gate_passed(SLOT, k);  // gate k books segment k - 1
    }
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(gr::segment_lines(k)[0].runs, 1) << "segment " << k;
        EXPECT_EQ(gr::segment_lines(k)[0].sum_a, 300) << "segment " << k;
    }
    gr::race.slots[SLOT].bike = nullptr;
}

TEST(RobotPersonality, UnknownNamesTakeTheFirstPersonality) {
    EXPECT_EQ(gr::personality_index("ember"), 2);
    EXPECT_EQ(gr::personality_index("nobody"), 1);
    gr::robot_set_personality(9, "flint");
    const gr::RobotState& r = gr::robot_states[9];
    EXPECT_GE(r.start_delay, 0.2f);
    EXPECT_LE(r.start_delay, 0.4f);
    EXPECT_GE(r.clutch_release, 0.125f);
    EXPECT_LE(r.clutch_release, 0.5f);
    EXPECT_GE(r.throttle_ramp, 0.25f);
    EXPECT_LE(r.throttle_ramp, 0.75f);
    gr::robot_states[9] = gr::RobotState{};
}

}  // namespace
