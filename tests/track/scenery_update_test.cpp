// The scenery that follows the race: the starter's walk and pictures, the
// lap board and the marshals' flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "track/track.h"

using namespace gr;

namespace {

class SceneryUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        timing_reset();
        track_gates = TrackGates{};
        for (int i = 0; i < 3; i++) track_gates.gates.push_back(TimingGate{});
        // A first lap of 0, 1, 2 and normal laps of 0, 1, 2.
        track_gates.sequence = {0, 1, 2, 0, 1, 2};
        track_gates.first = track_gates.first_real = 3;
        track_gates.normal = track_gates.normal_real = 3;
        race_timing.laps = 5;
        race_timing.half_lap = 3;
        for (int i = 0; i < 2; i++) {
            riders[i] = RiderTiming{};
            race_timing.riders[i].timing = &riders[i];
            Standing st;
            st.slot = i;
            race_timing.standings.push_back(st);
        }
        scenery = TrackScenery{};
        scenery.billboards.resize(4);
    }
    void TearDown() override {
        scenery = TrackScenery{};
        track_gates = TrackGates{};
        timing_reset();
    }
    RiderTiming riders[2];
};

TEST_F(SceneryUpdateTest, TheStarterShowsHisPicturesAndWalksOffAfterTheDrop) {
    Starter& s = scenery.starter;
    s.billboard = 0;
    s.from[0] = 0, s.from[1] = 1, s.from[2] = 0;
    s.to[0] = 10, s.to[1] = 3, s.to[2] = -20;
    s.walk_seconds = 2;
    for (int k = 0; k < 5; k++) s.textures[k] = uint32_t(11 + k);
    struct Case {
        double seconds;
        uint32_t texture;
        float x, y;
    } cases[] = {
        {0, 11, 0, 1},    {5.05, 11, 0, 1}, {5.2, 12, 0, 1},    {5.9, 13, 0, 1},
        {6.5, 14, 2.5f, 1.5f}, {7.5, 14, 7.5f, 2.5f}, {8.0, 15, 10, 3}, {60, 15, 10, 3},
    };
    for (const Case& c : cases) {
        scenery_update(int(c.seconds * 128), nullptr);
        const Billboard& b = scenery.billboards[0];
        EXPECT_EQ(b.texture, c.texture) << c.seconds;
        EXPECT_NEAR(b.x, c.x, 1e-3) << c.seconds;
        EXPECT_NEAR(b.y, c.y, 1e-3) << c.seconds;
        EXPECT_NEAR(b.z, -2 * c.x, 1e-3) << c.seconds;
    }
}

TEST_F(SceneryUpdateTest, TheLapBoardFollowsTheLeader) {
    scenery.lap_board.billboard = 1;
    for (int k = 0; k < 4; k++) scenery.lap_board.textures[k] = uint32_t(21 + k);
    // Laps done e = (g + 1 - F) / N + 1 once g + 1 reaches F: the board
    // changes as the leader passes the gate before each finish line.
    struct Case {
        int gate;
        uint32_t texture;
    } cases[] = {
        {0, 21},   // racing the first lap
        {7, 21},   // e = 2
        {8, 22},   // e = 3 = the half-distance lap
        {10, 22},
        {11, 23},  // passed the gate before the finish of lap 4: last lap
        {13, 23},
        {14, 24},  // e = 5 = L: finished
    };
    for (const Case& c : cases) {
        race_timing.standings[0].gate = c.gate;
        scenery_update(0, nullptr);
        EXPECT_EQ(scenery.billboards[1].texture, c.texture) << c.gate;
    }
}

bool leave_out_slot_one(int slot) { return slot == 1; }

TEST_F(SceneryUpdateTest, MarshalsWaveForARiderDownBeforeTheirGate) {
    Flagger m;
    m.billboard = 2;
    m.normal = 31, m.waving = 32;
    m.gates[0] = 2;  // watches gate 2 only
    scenery.flaggers.push_back(m);
    struct Case {
        const char* name;
        int gate_counter, touched, finished;
        bool (*passed_over)(int);
        uint32_t texture;
    } cases[] = {
        {"nobody down", 2, 0, 0, nullptr, 31},
        {"down before gate 2", 2, 1, 0, nullptr, 32},
        {"down before gate 2 on lap 2", 5, 1, 0, nullptr, 32},
        {"down before gate 1", 1, 1, 0, nullptr, 31},
        {"finished", 2, 1, 1, nullptr, 31},
        {"a stale remote rider", 2, 1, 0, leave_out_slot_one, 31},
    };
    for (const Case& c : cases) {
        riders[1].gate = c.gate_counter;
        riders[1].ground_touch = c.touched;
        riders[1].finished = c.finished;
        scenery_update(100, c.passed_over);
        EXPECT_EQ(scenery.billboards[2].texture, c.texture) << c.name;
        EXPECT_EQ(track_gates.gates[2].marked, c.texture == 32 ? 1 : 0) << c.name;
    }
    ASSERT_EQ(scenery.gate_flags.size(), 3u);
    // Without a lap plan nothing moves.
    riders[1].gate = 2, riders[1].ground_touch = 1, riders[1].finished = 0;
    track_gates.first = track_gates.normal = 0;
    scenery.billboards[2].texture = 0;
    scenery_update(100, nullptr);
    EXPECT_EQ(scenery.billboards[2].texture, 0u);
}

}  // namespace
