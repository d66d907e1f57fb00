// The racing-line store: lines files (round trip, bad input), submitting
// rides (duplicates, the 5/4 replacement rule), pruning and the chains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "data/data.h"
#include "robots/robots.h"
#include "support/test_dirs.h"

namespace {

using gr::LINES_PER_SEGMENT;
using gr::LinePoint;
using gr::RacingLine;

// A straight line of n points from (x, z) heading along +z at `speed`.
std::vector<LinePoint> straight(float x, float z, int n, float speed = 30, float step = 7.5f) {
    std::vector<LinePoint> p;
    for (int i = 0; i < n; i++) p.push_back(LinePoint{x, 1.5f, z + step * float(i), speed, 0.01f * float(i)});
    return p;
}

RacingLine make_line(const std::vector<LinePoint>& p, int time_a, int time_b, int runs = 0, int sum_b = 0,
                     int failures = 0) {
    RacingLine l;
    l.points = p;
    l.point_count = int(p.size());
    l.time_a = time_a;
    l.time_b = time_b;
    l.runs = runs;
    l.sum_a = runs ? sum_b / 2 : 0;
    l.sum_b = sum_b;
    l.failures = failures;
    if (runs) l.best_a = time_a, l.best_b = time_b;
    return l;
}

int used(int segment) {
    int n = 0;
    const RacingLine* e = gr::segment_lines(segment);
    for (int i = 0; i < LINES_PER_SEGMENT; i++) n += e[i].point_count > 0;
    return n;
}

class LineStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs_ = grtest::make_test_dirs();
        gr::lines_reset_store(4, 1);
    }
    void TearDown() override {
        gr::lines_clear();
        grtest::remove_test_dirs(dirs_);
    }
    // Writes text as a file in the home directory and returns its "@" name.
    std::string home_file(const std::string& text) {
        grtest::write_file(dirs_.home + "lines_test", text);
        return "@lines_test";
    }
    grtest::TestDirs dirs_;
};

TEST_F(LineStoreTest, SaveAndLoadKeepEveryEntryAndHalveOversizedStatistics) {
    gr::segment_lines(0)[0] = make_line(straight(10, 20, 5), 300, 640, 3, 1500, 1);
    gr::segment_lines(0)[1] = make_line(straight(40, 20, 2, -12.5f), 310, 650);
    // Over the limits: runs, failures and the sums are halved together.
    RacingLine big = make_line(straight(70, 20, 3), 320, 660, 70000, 200000000, 1000);
    big.sum_a = 150000000;
    gr::segment_lines(3)[7] = big;
    ASSERT_TRUE(gr::lines_write("@t/lines_expert"));

    gr::lines_reset_store(4, 1);
    ASSERT_TRUE(gr::lines_read("@t/lines_expert"));
    EXPECT_EQ(used(0), 2);
    EXPECT_EQ(used(1), 0);
    EXPECT_EQ(used(3), 1);
    const RacingLine& a = gr::segment_lines(0)[0];
    EXPECT_EQ(a.point_count, 5);
    EXPECT_EQ(a.time_a, 300);
    EXPECT_EQ(a.time_b, 640);
    EXPECT_EQ(a.runs, 3);
    EXPECT_EQ(a.sum_b, 1500);
    EXPECT_EQ(a.failures, 1);
    EXPECT_FLOAT_EQ(a.points[4].z, 50);
    EXPECT_NEAR(a.points[3].lean, 0.03, 1e-6);
    EXPECT_FLOAT_EQ(gr::segment_lines(0)[1].points[1].speed, -12.5f);  // airborne stays negative
    // Entries are packed in file order: the far segment's line is its first.
    const RacingLine& h = gr::segment_lines(3)[0];
    EXPECT_EQ(h.runs, 70000 / 2);
    EXPECT_EQ(h.failures, 1000 / 2);
    EXPECT_EQ(h.sum_b, 200000000 / 2);
    EXPECT_EQ(h.sum_a, 150000000 / 2);
    EXPECT_NE(a.id, h.id);
}

TEST_F(LineStoreTest, AFileOfAnotherSegmentCountIsIgnored) {
    gr::segment_lines(0)[0] = make_line(straight(10, 20, 5), 300, 640);
    ASSERT_TRUE(gr::lines_write("@t/lines_expert"));
    gr::lines_reset_store(5, 1);
    EXPECT_FALSE(gr::lines_read("@t/lines_expert"));
    for (int k = 0; k < 5; k++) EXPECT_EQ(used(k), 0);
    EXPECT_FALSE(gr::lines_read("@t/nosuch"));
}

// A segment's entry as file text.
std::string entry_text(int points, const char* bad_point = nullptr) {
    std::string t = std::to_string(points) + " 300 600 0 1000000 1000000 0 0 0\n";
    for (int i = 0; i < points; i++)
        t += (bad_point && i == 1) ? std::string(bad_point) + "\n" : "[1.0 2.0 " + std::to_string(i) + ".0] 20.0 0.0\n";
    return t;
}

TEST_F(LineStoreTest, TheFortySixthLineIsReadAndDropped) {
    std::string text = "ct03 4\n46\n";
    for (int i = 0; i < 46; i++) text += entry_text(3 + i % 2);
    text += "1\n" + entry_text(4) + "0\n0\n";
    ASSERT_TRUE(gr::lines_read(home_file(text).c_str()));
    EXPECT_EQ(used(0), LINES_PER_SEGMENT);
    EXPECT_EQ(used(1), 1);  // the next segment is still read in place
    EXPECT_EQ(gr::segment_lines(1)[0].point_count, 4);
}

TEST_F(LineStoreTest, ABadPointDropsOnlyItsLine) {
    std::string text = "ct03 4\n3\n" + entry_text(3) + entry_text(3, "[1.0 oops 2.0] 20.0 0.0") + entry_text(5) +
                       "1\n" + entry_text(3, "[nan 2.0 2.0] 20.0 0.0") + "1\n" + entry_text(2) + "0\n";
    ASSERT_TRUE(gr::lines_read(home_file(text).c_str()));
    EXPECT_EQ(used(0), 2);
    EXPECT_EQ(gr::segment_lines(0)[0].point_count, 3);
    EXPECT_EQ(gr::segment_lines(0)[1].point_count, 5);
    EXPECT_EQ(used(1), 0);
    EXPECT_EQ(used(2), 1);
}

TEST_F(LineStoreTest, HostileCountsNeverReadPastTheFile) {
    const char* cases[] = {
        "ct03 4\n-5\n" ,
        "ct03 4\n2147483647\n3 300 600 0 1000000 1000000 0 0 0\n[1 2 3] 4 5\n",
        "ct03 4\n1\n2147483647 300 600 0 1000000 1000000 0 0 0\n[1 2 3] 4 5\n[1 2 3] 4 5\n",
        "ct03 4\n1\n-3 300 600 0 1000000 1000000 0 0 0\n[1 2 3] 4 5\n",
        "ct03 4\n1\n3 300 600 -1 1000000 1000000 0 0 0\n[1 2 3] 4 5\n[1 2 3] 4 5\n[1 2 3] 4 5\n",
        "ct03 4\n1\n3 300 600 0 1000000 1000000 0 0 0\n[1 2 3] 4 5\n",
        "ct03 4\n1\n3 300",
        "ct03 4\n1\n3 300 600 0 1000000 1000000 99999999999 0 0\n[1 2 3] 4 5\n[1 2 3] 4 5\n[1 2 3] 4 5\n",
    };
    for (const char* text : cases) {
        gr::lines_reset_store(4, 1);
        gr::lines_read(home_file(text).c_str());
        for (int k = 0; k < 4; k++) {
            const RacingLine* e = gr::segment_lines(k);
            for (int i = 0; i < LINES_PER_SEGMENT; i++) {
                EXPECT_EQ(size_t(e[i].point_count), e[i].points.size()) << text;
                EXPECT_LE(e[i].point_count, 3) << text;
                EXPECT_GE(e[i].runs, 0) << text;
            }
        }
    }
}

TEST_F(LineStoreTest, AnExactRepeatIsADuplicate) {
    std::vector<LinePoint> p = straight(10, 20, 6);
    EXPECT_EQ(gr::line_submit(1, p, 300, 600), gr::LINE_STORED);
    std::vector<LinePoint> q = p;
    q[3].x += 0.05f;  // within 1/16 foot
    EXPECT_EQ(gr::line_submit(1, q, 280, 590), gr::LINE_DUPLICATE);
    q[3].x += 0.1f;
    EXPECT_EQ(gr::line_submit(1, q, 280, 590), gr::LINE_STORED);
    EXPECT_EQ(used(1), 2);
}

// A full segment whose lines share a start, all tested, the victim (entry 7)
// expected `victim_ticks`, the others much faster.
void fill_full_segment(int segment, int victim_ticks) {
    for (int i = 0; i < LINES_PER_SEGMENT; i++) {
        int expected = i == 7 ? victim_ticks : 400;
        gr::segment_lines(segment)[i] = make_line(straight(10, 20 + 0.01f * float(i), 4, 30 + float(i)), 300, 400, 4,
                                                  4 * expected);
    }
}

TEST_F(LineStoreTest, TheFiveFourthsRuleReplacesOnlyAMuchSlowerVictim) {
    // The new ride takes 1000 ticks to the gate after its exit.
    struct Case {
        int victim;
        gr::LineOffer outcome;
    } cases[] = {{1300, gr::LINE_REPLACED}, {1250, gr::LINE_REPLACED}, {1200, gr::LINE_TOO_SLOW}};
    for (const Case& c : cases) {
        fill_full_segment(2, c.victim);
        EXPECT_EQ(gr::line_eviction_victim(gr::segment_lines(2)), 7);
        EXPECT_EQ(gr::line_submit(2, straight(90, 20, 5), 500, 1000), c.outcome) << c.victim;
        const RacingLine& v = gr::segment_lines(2)[7];
        if (c.outcome == gr::LINE_REPLACED) {
            EXPECT_EQ(v.point_count, 5);
            EXPECT_EQ(v.time_b, 1000);
            EXPECT_EQ(v.runs, 0);
        } else {
            EXPECT_EQ(v.point_count, 4);
        }
    }
}

TEST_F(LineStoreTest, EvictionSparesGoodLinesWhileFewAndWeighsUniqueStarts) {
    RacingLine* e = gr::segment_lines(2);
    // 44 lines failing more than they run, one good line slower than all.
    for (int i = 0; i < LINES_PER_SEGMENT; i++) e[i] = make_line(straight(10, 20, 4), 300, 400, 1, 500, 2);
    e[3] = make_line(straight(10, 20, 4), 300, 400, 5, 5 * 5000, 0);
    EXPECT_NE(gr::line_eviction_victim(e), 3);
    // Equal values: the earlier entry.
    EXPECT_EQ(gr::line_eviction_victim(e), 0);
    // A unique start counts three quarters: the slowest loses its place
    // only while it is not alone where it starts.
    e[5] = make_line(straight(500, 20, 4), 300, 400, 1, 650, 2);
    EXPECT_EQ(gr::line_expected_time(e[5]), 650 + 640 * 2 / 3);
    EXPECT_EQ(gr::line_eviction_victim(e), 0);
    e[5] = make_line(straight(10, 20, 4), 300, 400, 1, 650, 2);
    EXPECT_EQ(gr::line_eviction_victim(e), 5);
}

TEST_F(LineStoreTest, ACrowdedSegmentIsPrunedBelowFortyFourAtLoad) {
    for (int k : {0, 2}) {
        RacingLine* e = gr::segment_lines(k);
        for (int i = 0; i < 44; i++) {
            // Lines fanning out across each other.
            std::vector<LinePoint> p = straight(float(i), 0, 5);
            p.back().x = float(43 - i);
            e[i] = make_line(p, 300, 400 + i);
        }
    }
    gr::lines_analyse();
    EXPECT_LT(used(0), 44);
    EXPECT_LT(used(2), 44);
    EXPECT_GT(used(0), 30);
}

// Costs per level: novice and amateur need five runs, expert one; the
// failure share weighs more for the higher levels.
TEST_F(LineStoreTest, LineCostsByLevel) {
    RacingLine once = make_line(straight(0, 0, 4), 300, 400, 1, 800);
    once.sum_a = 300;
    EXPECT_GE(gr::line_cost(once, 0), 1000000);
    EXPECT_GE(gr::line_cost(once, 1), 1000000);
    EXPECT_DOUBLE_EQ(gr::line_cost(once, 2), 300);
    RacingLine tested = make_line(straight(0, 0, 4), 300, 400, 6, 2400, 2);
    tested.sum_a = 1800;
    EXPECT_DOUBLE_EQ(gr::line_cost(tested, 0), 300 + 0.25 * 640);
    EXPECT_DOUBLE_EQ(gr::line_cost(tested, 1), 300 + 0.25 * 8 / 7 * 640);
    EXPECT_DOUBLE_EQ(gr::line_cost(tested, 2), 300 + 640);
    // Exploration puts little-tested lines first.
    RacingLine fresh = make_line(straight(0, 0, 4), 300, 400);
    EXPECT_LT(gr::line_cost(fresh, 3), gr::line_cost(tested, 3));
}

// Three lap segments along one straight; the chain must link lines whose
// ends and starts meet.
TEST_F(LineStoreTest, TheChainIsTheCheapestOfAllowedTransitions) {
    gr::lines_reset_store(3, 0);
    auto seg = [](int k, float x, int time, int slot) {
        RacingLine l = make_line(straight(x, 60 * float(k), 8), time, 2 * time, 1, 2 * time);
        l.sum_a = time;
        gr::segment_lines(k)[slot] = l;
        return gr::segment_lines(k)[slot].id = 1000 * (k + 1) + slot;
    };
    // Lane x = 0 is slower in segment 0 but its fast rival at x = 30 cannot
    // follow on (segment 1 has only a lane-0 line).
    int s0_lane0 = seg(0, 0, 500, 0);
    seg(0, 30, 100, 1);
    int s1_lane0 = seg(1, 0, 400, 0);
    int s2_lane0 = seg(2, 0, 450, 3);
    seg(2, 30, 50, 4);  // cheap, but nothing before it meets its start
    ASSERT_TRUE(gr::line_transition_allowed(*gr::line_by_id(0, s0_lane0), *gr::line_by_id(1, s1_lane0)));
    ASSERT_FALSE(gr::line_transition_allowed(gr::segment_lines(0)[1], *gr::line_by_id(1, s1_lane0)));
    gr::lines_analyse();
    EXPECT_EQ(gr::chosen_line(2, 0), s0_lane0);
    EXPECT_EQ(gr::chosen_line(2, 1), s1_lane0);
    EXPECT_EQ(gr::chosen_line(2, 2), s2_lane0);
    // Novice costs need five runs: nothing is usable yet.
    EXPECT_EQ(gr::chosen_line(0, 1), 0);
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < LINES_PER_SEGMENT; i++) {
            RacingLine& l = gr::segment_lines(k)[i];
            if (l.point_count) l.runs = 5, l.sum_a *= 5, l.sum_b *= 5;
        }
    gr::lines_analyse();
    EXPECT_EQ(gr::chosen_line(0, 1), s1_lane0);
}

TEST_F(LineStoreTest, TransitionsNeedMatchingEndsAndSpeeds) {
    RacingLine a = make_line(straight(0, 0, 6, 30), 300, 600);
    RacingLine on = make_line(straight(0, 45, 4, 30), 300, 600);      // the next step of the straight
    RacingLine beside = make_line(straight(4, 45, 4, 30), 300, 600);  // four feet to the side
    RacingLine slow = make_line(straight(0, 45, 4, 10), 300, 600);    // 20 ft/s slower
    RacingLine shorty = make_line(straight(0, -30, 2, 30), 300, 600);
    EXPECT_TRUE(gr::line_transition_allowed(a, on));
    EXPECT_FALSE(gr::line_transition_allowed(a, beside));
    EXPECT_FALSE(gr::line_transition_allowed(a, slow));
    EXPECT_FALSE(gr::line_transition_allowed(shorty, on));  // under three points
}

TEST_F(LineStoreTest, LaterLapsReuseTheLapSegments) {
    gr::lines_reset_store(7, 3);
    EXPECT_EQ(gr::line_segment(0), 0);
    EXPECT_EQ(gr::line_segment(2), 2);
    EXPECT_EQ(gr::line_segment(3), 3);
    EXPECT_EQ(gr::line_segment(6), 6);
    EXPECT_EQ(gr::line_segment(7), 3);
    EXPECT_EQ(gr::line_segment(12), 4);
    EXPECT_EQ(gr::line_segment(-1), -1);
}

}  // namespace
