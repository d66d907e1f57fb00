// The racing lines shipped with the generated tracks: learned on the track
// as it is now (else `make lines` must run again), a line in every segment
// of every skill's file, and a robot-tested line in every expert segment.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/app.h"
#include "robots/robots.h"
#include "support/game_data.h"
#include "track/track.h"

namespace {

const char* const tracks[] = {"redmesa", "pinehollow", "sandpoint", "ironworks", "mudbrook", "highline"};

std::string lines_source(const std::string& track, const char* file) {
    return std::string(GR_FIXTURES) + "/../../tools/mkdata/lines/" + track + "/" + file;
}

class ShippedLinesTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { dirs_ = grtest::use_game_data(GetParam()); }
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
            int lines = 0, tested = 0;
            const gr::RacingLine* e = gr::segment_lines(k);
            for (int i = 0; i < gr::LINES_PER_SEGMENT; i++) {
                lines += e[i].point_count > 0;
                tested += e[i].point_count > 0 && e[i].runs > 0;
            }
            EXPECT_GT(lines, 0) << track << " " << skill << " segment " << k;
            if (std::string(skill) == "lines_expert") EXPECT_GT(tested, 0) << track << " segment " << k;
        }
    }
    gr::lines_clear();
}

INSTANTIATE_TEST_SUITE_P(Tracks, ShippedLinesTest, ::testing::ValuesIn(tracks));

}  // namespace
