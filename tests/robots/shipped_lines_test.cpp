// The racing lines shipped with the generated tracks: learned on the track
// as it is now (else `make lines` must run again) and a line in every
// segment of every skill's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "robots/robots.h"
#include "support/game_data.h"
#include "track/track.h"

namespace {

// Beside the sources: this file is tests/robots/ of the same tree.
const std::string lines_root =
    (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools/mkdata/lines/").string();

std::string lines_source(const std::string& track, const char* file) { return lines_root + track + "/" + file; }

// The tracks whose learned lines are committed.
std::vector<std::string> tracks_with_lines() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(lines_root, ec))
        if (e.is_directory()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ShippedLinesTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { dirs_ = grtest::use_game_data(GetParam().c_str()); }
    void TearDown() override { grtest::release_game_data(dirs_); }
    grtest::TestDirs* dirs_ = nullptr;
};

TEST_P(ShippedLinesTest, WereLearnedOnThisTrackAndCoverEverySegment) {
    const std::string track = GetParam();
    std::ifstream in(lines_source(track, "digest"));
    std::string learned_on;
    in >> learned_on;
    ASSERT_FALSE(learned_on.empty()) << "no racing lines for '" << track << "': run `make lines`";
    ASSERT_TRUE(gr::track_prepare(track.c_str(), false, false));
    char now[41];
    gr::track_hash_hex(now);
    ASSERT_EQ(learned_on, std::string(now))
        << "the racing lines of '" << track << "' were learned on another version of the track: run `make lines`";

    const gr::TrackGates& tg = gr::track_gates;
    for (const char* skill : {"lines_novice", "lines_amateur", "lines_expert"}) {
        gr::lines_reset_store(tg.first_real + tg.normal_real, tg.first_real);
        ASSERT_TRUE(gr::lines_read(("@" + track + "/" + skill).c_str())) << track << " " << skill;
        for (int k = 0; k < gr::line_store.segments; k++) {
            int lines = 0;
            const gr::RacingLine* e = gr::segment_lines(k);
            for (int i = 0; i < gr::LINES_PER_SEGMENT; i++) lines += e[i].point_count > 0;
            EXPECT_GT(lines, 0) << track << " " << skill << " segment " << k;
        }
    }
    gr::lines_clear();
}

// The expert chain only takes lines robots have ridden: a segment whose
// lines no robot finished leaves the chain without a line there, and the
// robots pick among untried lines by where they start alone.
TEST_P(ShippedLinesTest, EveryExpertSegmentHasALineRobotsHaveRidden) {
    const std::string track = GetParam();
    ASSERT_TRUE(gr::track_prepare(track.c_str(), false, false));
    const gr::TrackGates& tg = gr::track_gates;
    gr::lines_reset_store(tg.first_real + tg.normal_real, tg.first_real);
    ASSERT_TRUE(gr::lines_read(("@" + track + "/lines_expert").c_str())) << track;
    std::vector<int> unridden;
    for (int k = 0; k < gr::line_store.segments; k++) {
        const gr::RacingLine* e = gr::segment_lines(k);
        bool ridden = false;
        for (int i = 0; i < gr::LINES_PER_SEGMENT; i++) ridden |= e[i].point_count > 0 && e[i].runs > 0;
        if (!ridden) unridden.push_back(k);
    }
    std::string list;
    for (int k : unridden) list += " " + std::to_string(k);
    EXPECT_TRUE(unridden.empty()) << track << ": " << unridden.size() << " of " << gr::line_store.segments
                                  << " segments have no line a robot has ridden (run `make lines`):" << list;
    gr::lines_clear();
}

// Robots of every level have a chain to follow on the novice and amateur
// lines (a leading "ember" rides the amateur costs, "flint" the novice ones,
// and those costs only take lines with five robot runs or more), and the
// expert robots on the expert lines. A file whose lines robots tried too
// seldom, or only on the crowded start where touching bikes book no runs,
// leaves a level without a line somewhere.
TEST_P(ShippedLinesTest, EveryLevelHasAChainThroughEverySkillsLines) {
    struct Case {
        const char* file;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"lines_novice", {0, 1, 2}},
        {"lines_amateur", {0, 1, 2}},
        {"lines_expert", {2}},
    };
    const std::string track = GetParam();
    ASSERT_TRUE(gr::track_prepare(track.c_str(), false, false));
    const gr::TrackGates& tg = gr::track_gates;
    for (const Case& c : cases) {
        gr::lines_reset_store(tg.first_real + tg.normal_real, tg.first_real);
        ASSERT_TRUE(gr::lines_read(("@" + track + "/" + c.file).c_str())) << track << " " << c.file;
        gr::lines_analyse();
        for (int level : c.levels) {
            std::string gaps;
            int missing = 0;
            for (int k = 0; k < gr::line_store.segments; k++)
                if (!gr::chosen_line(level, k)) missing++, gaps += " " + std::to_string(k);
            EXPECT_EQ(missing, 0) << track << " " << c.file << " level " << level << ": " << missing << " of "
                                  << gr::line_store.segments << " segments without a chosen line (run `make lines`):"
                                  << gaps;
        }
    }
    gr::lines_clear();
}

INSTANTIATE_TEST_SUITE_P(Tracks, ShippedLinesTest, ::testing::ValuesIn(tracks_with_lines()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ShippedLinesTest);

}  // namespace
