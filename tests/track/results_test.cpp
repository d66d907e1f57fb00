// The results file and points series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data.h"
#include "support/test_dirs.h"
#include "track/track.h"

using namespace gr;

namespace {

// Shared fixture for the results and series tests; it owns the rider timing records that
// race_timing points at, so they live as long as each test's race does.
class ResultsTest : public ::testing::Test {
protected:
    // series_state is cleared before new_race so no series from an earlier test is running when
    // this race ends.
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        series_state = SeriesState{};
        new_race();
    }
    // Resets timing and rebuilds the gates and three riders but leaves dirs and series_state
    // alone, so a test can call it again for a second moto of the same series.
    void new_race() {
        timing_reset();
        // Three gates along +x; laps are 0 1 2 from the start.
        track_gates = TrackGates{};
        for (int i = 0; i < 3; i++) {
            TimingGate g;
            // Gates stand at x = 10, 20, 30; pass() puts the rider 0.5 past one of them.
            g.point[0] = 10.0f * float(i + 1);
            g.direction[0] = 1;
            g.direction[2] = 0;
            g.radius = 4;
            track_gates.gates.push_back(g);
        }
        // The first lap and the normal lap both visit gates 0, 1, 2, so sequence index 5 is the
        // finish of lap 2.
        track_gates.sequence = {0, 1, 2, 0, 1, 2};
        track_gates.first = track_gates.normal = 3;
        track_gates.first_real = track_gates.normal_real = 3;
        // race() adds the same 128 ticks to every crossing, so the times it prints are measured
        // from this start tick.
        race_timing.start_tick = 128;
        race_timing.laps = 2;
        current_track.name = "tracks/t";
        const char* numbers[] = {"7", "9", "42"};
        for (int i = 0; i < 3; i++) {
            // race_timing keeps only a pointer into riders[], so that array is what the timing
            // code writes crossings into.
            riders[i] = RiderTiming{};
            race_timing.riders[i].timing = &riders[i];
            race_timing.riders[i].number = numbers[i];
            race_timing.riders[i].bike = "cr250";
        }
        // Slot 2, number 42, is the local player in the series tests.
        race_timing.riders[2].local = true;
    }
    // Every global the fixture touched is reset so later suites see no track, gates or series from
    // here.
    void TearDown() override {
        timing_reset();
        track_gates = TrackGates{};
        current_track = CurrentTrack{};
        series_state = SeriesState{};
        grtest::remove_test_dirs(dirs);
    }
    // The tick is set first because gates_update_rider stamps a crossing with race_timing.tick.
    void pass(int slot, int gate, int tick) {
        race_timing.tick = tick;
        float p[3] = {10.0f * float(gate + 1) + 0.5f, 0, 0};
        gates_update_rider(slot, p);
    }
    // Two laps; each rider needs `lap_ticks` per lap (negative: stays put).
    void race(const std::vector<int>& lap_ticks) {
        // A crossing is at 128 + lap*L + (g+1)*L/3; for L = 384 that gives 256, 384, 512 on lap 0
        // and 640, 768, 896 on lap 1, i.e. 6.00 s from the start. Riders are interleaved per gate,
        // so all pass gate g before any passes g+1.
        for (int lap = 0; lap < 2; lap++)
            for (int g = 0; g < 3; g++)
                for (size_t s = 0; s < lap_ticks.size(); s++)
                    if (lap_ticks[s] >= 0) pass(int(s), g, 128 + lap * lap_ticks[s] + (g + 1) * lap_ticks[s] / 3);
    }
    grtest::TestDirs dirs;
    RiderTiming riders[3];
};

TEST_F(ResultsTest, ResultsFileIsWrittenWhenTheRaceIsOver) {
    // Totals are 768, 780 and 792 ticks: 6.000, 6.094 and 6.188 s; best laps 384, 390 and 396
    // ticks: 3.000, 3.047 and 3.094 s.
    race({384, 390, 396});
    ASSERT_TRUE(race_timing.final_done);
    std::string text = grtest::read_file(dirs.home + "results.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(0, text.find("|Date=")), "Time=6.00|Laps=2|Track=tracks/t");
    // The file must equal results_text(1234) once its own Date value is swapped for 1234, so the
    // date is the only difference.
    EXPECT_EQ(results_text(1234), grtest::read_file(dirs.home + "results.txt").replace(
                                      text.find("Date=") + 5, text.find("\r\n") - text.find("Date=") - 5, "1234"));
    // After the table comes the gate count (6) and slot 0's gate times from the start: 256 - 128 =
    // 128 ticks = 1.000 s, and so on. Only a prefix is compared.
    std::string expect = "Time=6.00|Laps=2|Track=tracks/t|Date=1234\r\n"
                         " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
                         "   7 |        cr250 |    2 |   0:06.000 |    1 |   0:03.000\r\n"
                         "   9 |        cr250 |    2 |   0:06.094 |    1 |   0:03.047\r\n"
                         "  42 |        cr250 |    2 |   0:06.188 |    1 |   0:03.094\r\n"
                         "\r\n6\r\n   1.000    2.000    3.000\r\n   4.000    5.000    6.000\r\n";
    EXPECT_EQ(results_text(1234).substr(0, expect.size()), expect);
}

// Two riders are detached so slot 0 alone decides when the race ends.
TEST_F(ResultsTest, SkippedGatesPrintMinusOne) {
    race_timing.riders[1].timing = nullptr;
    race_timing.riders[2].timing = nullptr;
    for (int g = 0; g < 3; g++) pass(0, g, 200 + 100 * g);
    pass(0, 0, 500);
    // Crossings at 200, 300, 400, 500 and 700 give (t - 128) / 128 = 0.562, 1.344, 2.125, 2.906
    // and 4.469 s; the skipped gate prints -1, and the finish still counts.
    pass(0, 2, 700);  // gate 1 of the last lap skipped
    ASSERT_TRUE(race_timing.final_done);
    std::string text = results_text(0);
    EXPECT_NE(text.find("\r\n6\r\n   0.562    1.344    2.125\r\n   2.906       -1    4.469\r\n"), std::string::npos)
        << text;
}

// The pitboard and the results board read the same gate times: gaps at the
// latest gate both passed, laps, places, the riders just ahead.
TEST_F(ResultsTest, PitboardAndResultsBoardDuringAndAfterTheRace) {
    // After lap 0 the finish crossings are at 512, 640 and 728: slot 1 is 128 ticks (1.0 s)
    // behind, slot 2 is 216 (1.7) behind 7 and 88 (0.7) behind 9.
    const int lap_ticks[3] = {384, 512, 600};
    auto lap = [&](int n, int only) {
        for (int g = 0; g < 3; g++)
            for (int s = 0; s < 3; s++)
                if (only < 0 || s == only) pass(s, g, 128 + n * lap_ticks[s] + (g + 1) * lap_ticks[s] / 3);
    };
    lap(0, -1);
    PitboardText p = pitboard_text(1, false, 0, 0);
    EXPECT_EQ(p.number, "9");
    EXPECT_EQ(p.place, "L2 P2");
    EXPECT_EQ(p.gap, "+1.0 ");
    EXPECT_EQ(p.last, "Last - 0:04.0 ");
    EXPECT_EQ(p.best, "Best - 0:04.0");
    EXPECT_EQ(p.close, std::vector<std::string>({" 7 (1.0) "}));
    EXPECT_EQ(pitboard_text(0, false, 0, 0).gap, "-1.0 ");  // the leader: to the second
    EXPECT_EQ(pitboard_text(2, false, 0, 0).close, std::vector<std::string>({" 7 (1.7) ", " 9 (0.7) "}));
    // With the flag set only the place is shown, and Last comes from the time passed in.
    EXPECT_EQ(pitboard_text(2, true, 61.25, 59.95).place, "P3");
    EXPECT_EQ(pitboard_text(2, true, 61.25, 59.95).last, "Last - 1:01.2 ");
    EXPECT_FALSE(results_board().shown);
    // The ticker's gap: behind at the latest common gate, else none.
    double gap = -1;
    // Slot 1 trails slot 0 by 128 ticks at their latest common gate; being ahead, level or
    // compared with slot -1 gives false.
    EXPECT_TRUE(timing_gap_behind(1, 0, &gap));
    EXPECT_DOUBLE_EQ(gap, 1.0);
    EXPECT_FALSE(timing_gap_behind(0, 1, &gap)) << "ahead";
    EXPECT_FALSE(timing_gap_behind(0, 0, &gap)) << "level";
    EXPECT_FALSE(timing_gap_behind(1, -1, &gap));

    // Once only the leader has finished, the board shows but is not official.
    lap(1, 0);  // the leader finishes
    ResultsBoard b = results_board();
    EXPECT_TRUE(b.shown);
    EXPECT_FALSE(b.official);
    EXPECT_EQ(b.title, "Unofficial Results");
    lap(1, 1);
    lap(1, 2);
    b = results_board();
    ASSERT_TRUE(race_timing.final_done);
    EXPECT_EQ(b.title, "Final Results");
    ASSERT_EQ(b.rows.size(), 3u);
    // Gaps are to the rider ahead: 1152 - 896 = 256 ticks = 2.000, 1328 - 1152 = 176 = 1.375. Best
    // laps are 512 and 600 ticks (4.000, 4.688). Both laps are equal, so lap 1 is reported.
    const char* rows[3][6] = {{"1", "  7", "L2", "  0.000", "0:03.000", "(1)"},
                              {"2", "  9", "L2", "  2.000", "0:04.000", "(1)"},
                              {"3", " 42", "L2", "  1.375", "0:04.688", "(1)"}};
    for (size_t i = 0; i < 3; i++) {
        const ResultsBoardRow& r = b.rows[i];
        const std::string got[6] = {r.position, r.number, r.lap, r.gap, r.best, r.best_lap};
        for (int c = 0; c < 6; c++) EXPECT_EQ(got[c], rows[i][c]) << i << " " << c;
    }
    // The total is the winner's 768 ticks.
    EXPECT_EQ(b.total, "Total Race Time: 0:06.000");
}

// Title, rider count, skill word, rider numbers, event count, then per event a title, track, two
// numbers and two rows of points; only the last event has a non-zero second row, and those are the
// 50/40/30 in the final standings.
const char* series_text =
    "\"Spring Cup\" 2 Amateur\n7 9\n2\n"
    "\"Round one\" tracks/t 1 3\n"
    "25 22 20 18 16 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "\"Round one, moto two\" tracks/t 1 3\n"
    "25 22 20 18 16 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "50 40 30 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

TEST_F(ResultsTest, SeriesRoundsAndStandingsFile) {
    grtest::write_file(dirs.program + "series/spring.series", series_text);
    // The track is stored as its index in this list: tracks/t is 1.
    series_load_all({"tracks/a", "tracks/t"});
    ASSERT_EQ(series_state.series.size(), 1u);
    PointsSeries& s = series_state.series[0];
    EXPECT_EQ(s.title, "Spring Cup");
    EXPECT_EQ(s.robot_skill, 1);
    EXPECT_EQ(s.rider_numbers, std::vector<int>({7, 9}));
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[1].title, "Round one, moto two");
    EXPECT_EQ(s.events[0].track, 1);
    EXPECT_EQ(s.events[0].settings[1], 3);
    EXPECT_EQ(s.standings_path, "@series/spring.series_standings");
    // Marks series 0 as running, so the end of each race is recorded into it.
    series_state.running = 0;

    // Moto one: 7, 9, player (42).
    race({384, 390, 396});
    EXPECT_EQ(s.events_done, 1);
    // positions is indexed by slot and holds the 0-based place.
    EXPECT_EQ(s.events[0].positions, std::vector<int>({0, 1, 2}));
    // The standings screen while the round is half done.
    SeriesStandings shown = series_standings(s);
    EXPECT_EQ(shown.title, "Next Event: Round one, moto two");
    EXPECT_EQ(shown.rounds, std::vector<std::string>({"Rd 1"}));
    ASSERT_EQ(shown.rows.size(), 3u);
    // The round is not complete, so a cell shows only the moto place so far and no points.
    EXPECT_EQ(shown.rows[0].cells, std::vector<std::string>({"- (1-)"}));
    EXPECT_EQ(shown.rows[2].cells, std::vector<std::string>({"- (3-)"}));
    // Moto two: player, 9, then 7 who leaves without finishing.
    new_race();
    // Rider 7 leaves and never crosses a gate (lap ticks -1).
    race_timing.riders[0].left = true;
    race({-1, 390, 384});
    PointsSeries& s2 = series_state.series[0];
    ASSERT_EQ(s2.events_done, 2);
    // Rider 7 was never classified: position R = 2, scoring moto_points[2].
    EXPECT_EQ(s2.events[1].positions, std::vector<int>({2, 1, 0}));
    // Sums: 7 = 25 + 20 = 45, 9 = 22 + 22 = 44, player = 20 + 25 = 45; the
    // tie between 7 and the player goes to the better second-moto position.
    EXPECT_EQ(s2.events[1].round_positions, std::vector<int>({1, 2, 0}));
    // One line per finished event with 1-based places by slot.
    EXPECT_EQ(grtest::read_file(dirs.home + "series/spring.series_standings"), "1 2 3 \n3 2 1 \n");
    // And once it is over: round points by round position, rows by total.
    shown = series_standings(s2);
    EXPECT_EQ(shown.title, "Spring Cup Final Standings");
    ASSERT_EQ(shown.rows.size(), 3u);
    const int riders[3] = {2, 0, 1}, totals[3] = {50, 40, 30};
    const char* cells[3] = {"50 (3-1)", "40 (1-3)", "30 (2-2)"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(shown.rows[size_t(i)].rider, riders[i]);
        EXPECT_EQ(shown.rows[size_t(i)].total, totals[i]);
        EXPECT_EQ(shown.rows[size_t(i)].cells, std::vector<std::string>({cells[i]}));
    }

    // Read back from the file it gives the same.
    series_load_all({"tracks/a", "tracks/t"});
    EXPECT_EQ(series_state.series[0].events_done, 2);
    EXPECT_EQ(series_state.series[0].events[1].round_positions, std::vector<int>({1, 2, 0}));
    series_reset_points(&series_state.series[0]);
    series_load_all({"tracks/a", "tracks/t"});
    EXPECT_EQ(series_state.series[0].events_done, 0);
}

TEST_F(ResultsTest, BrokenSeriesFilesAreSkipped) {
    std::string good = series_text;
    const std::string cases[] = {
        good.substr(0, good.size() / 2),                            // cut short
        std::string(good).replace(good.find("tracks/t"), 8, "tracks/x"),  // unknown track
        "\"Cup\" 200 Expert\n",                                     // absurd rider count
        "\"Cup\" 1 Expert\n7\n-1\n",                                // negative event count
        "\"Unclosed 2 Expert\n",
        "",
    };
    int k = 0;
    for (const std::string& c : cases) {
        PointsSeries s;
        grtest::write_file(dirs.program + "bad" + std::to_string(k) + ".series", c);
        // Only tracks/t is known here, so a file naming tracks/x fails as well.
        EXPECT_FALSE(series_parse(("@bad" + std::to_string(k) + ".series").c_str(), {"tracks/t"}, &s)) << k;
        k++;
    }
    series_load_all({"tracks/t"});
    EXPECT_TRUE(series_state.series.empty());
    // An unknown skill word counts as Expert; a standings line cut short ends reading.
    grtest::write_file(dirs.program + "ok.series", std::string(series_text).replace(std::string(series_text).find("Amateur"), 7, "Wizard"));
    // The second standings line is short, so only the first event counts as done.
    grtest::write_file(dirs.home + "ok.series_standings", "1 2 3\n1 2\n");
    data_free();  // the file index is built once; these files are new
    series_load_all({"tracks/t"});
    ASSERT_EQ(series_state.series.size(), 1u);
    EXPECT_EQ(series_state.series[0].robot_skill, 2);
    EXPECT_EQ(series_state.series[0].events_done, 1);
}

TEST(SeriesGrid, SlotTables) {
    // Three riders give four slots; fifteen give sixteen, spreading out from 10 alternately down
    // and up.
    EXPECT_EQ(series_slot_table(3), std::vector<int>({6, 8, 10, 12}));
    EXPECT_EQ(series_slot_table(14).back(), 34);
    std::vector<int> big = series_slot_table(15);
    EXPECT_EQ(big, std::vector<int>({10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2}));
    std::vector<int> all = series_slot_table(25);
    EXPECT_EQ(std::vector<int>(all.begin() + 19, all.end()), std::vector<int>({0, 20, 21, 22, 23, 24, 25}));
}

}  // namespace
