// gr_race from the outside: option ranges, refusals with their reasons, and
// the log it leaves in its home directory.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_dirs.h"

namespace {

// Exit status and merged output of one gr_race run; status stays -1 when the process could not be
// started.
struct RaceRun {
    int status = -1;
    std::string out;  // standard output and error together
};

// Each test gets fresh directories; home is gr_race's own folder inside the xdg directory that
// race() points it at.
class RaceRunner : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        home = dirs.root + "/xdg/Gravelrun/";
    }
    void TearDown() override { grtest::remove_test_dirs(dirs); }

    // Runs ./gr_race through the shell with XDG_DATA_HOME under the test root and GR_HOME at the
    // current directory, with stderr merged into stdout, reading until EOF before pclose. The args
    // are pasted unquoted, so the shell splits each case string into words.
    RaceRun race(const std::string& args) {
        std::string cmd = "env XDG_DATA_HOME='" + dirs.root + "/xdg' GR_HOME='" +
                          std::filesystem::current_path().string() + "' ./gr_race " + args + " 2>&1";
        RaceRun r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        // An abnormal end, such as death by a signal, becomes 128, so it can never pass for the
        // status 1 of a refusal.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return r;
    }
    grtest::TestDirs dirs;
    std::string home;
};

// Each case must exit with 1 and print its message, never "unknown option", so the flag itself was
// recognised. For example, 3e9 and 2.5 fail as not whole numbers, and --laps= quotes its empty
// value as ''.
TEST_F(RaceRunner, OptionsOutOfRangeSayTheRange) {
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"--laps 0", "--laps takes a whole number from 1 to 10000, not '0'"},
        {"--laps 3e9", "--laps takes a whole number from 1 to 10000, not '3e9'"},
        {"--laps 2147483647", "--laps takes a whole number from 1 to 10000"},
        {"--laps 2.5", "--laps takes a whole number from 1 to 10000"},
        {"--max-seconds 1e300", "--max-seconds takes a number from 0 to 1e+06, not '1e300'"},
        {"--minutes -1", "--minutes takes a number from 0 to 1440"},
        {"--riders 0", "--riders takes a whole number from 1 to 160"},
        {"--seed 5000000000", "--seed takes a whole number from 0 to 4294967295"},
        {"--trace 999", "--trace takes a whole number from 0 to 159"},
        {"--laps", "gr_race: --laps needs a value"},
        {"--track", "gr_race: --track needs a value"},
        {"--laps=", "--laps takes a whole number from 1 to 10000, not ''"},
    };
    for (const auto& c : cases) {
        RaceRun r = race(c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("unknown option"), std::string::npos) << c.args;
    }
}

TEST_F(RaceRunner, RefusalsGiveTheLoadersReasonAndAreLogged) {
    // The test skips itself unless zzzz.saf is in the working directory.
    if (!std::filesystem::exists("zzzz.saf")) GTEST_SKIP() << "no game data here";
    // Files in the home directory take the place of the track's own.
    grtest::write_file(home + "redmesa/timing_gates", "startinggate:\n[ nan 0 1 ] 0\ncheckpoints:\n");
    RaceRun r = race("--track redmesa --laps 1 --max-seconds 1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("gr_race: track 'redmesa' has no timing gates (Bad timing gates '@redmesa/timing_gates'"),
              std::string::npos)
        << r.out;
    std::string log = grtest::read_file(home + "lastlog.txt");
    EXPECT_NE(log.find("Track has no timing"), std::string::npos) << log;

    // With the gates file gone the track's own gates apply again, so this time the refusal comes
    // from the replaced terrain.hf.
    std::filesystem::remove(home + "redmesa/timing_gates");
    grtest::write_file(home + "redmesa/terrain.hf", "9 2 0\n");
    r = race("--track redmesa --laps 1 --max-seconds 1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("gr_race: track 'redmesa' failed to load: Error reading heights"), std::string::npos) << r.out;
}

TEST_F(RaceRunner, StaleTemporaryFilesGoAtStartAndUserFilesStay) {
    if (!std::filesystem::exists("zzzz.saf")) GTEST_SKIP() << "no game data here";
    grtest::write_file(home + "config", "laps=3\n");
    grtest::write_file(home + "config.tmp", "laps=");
    grtest::write_file(home + "setups/mine.tmp", "arcade");
    grtest::write_file(home + "setups/mine", "arcade=1\n");
    RaceRun r = race("--laps 0");  // refused after start-up would have run: nothing yet
    // config.tmp survives, showing the stale-file cleanup runs only after option checking.
    EXPECT_TRUE(std::filesystem::exists(home + "config.tmp"));
    // An unknown track gets past start-up, so the .tmp files in home and setups/ are removed while
    // config and setups/mine stay byte for byte.
    r = race("--track nosuch");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(home + "config.tmp"));
    EXPECT_FALSE(std::filesystem::exists(home + "setups/mine.tmp"));
    EXPECT_EQ(grtest::read_file(home + "config"), "laps=3\n");
    EXPECT_EQ(grtest::read_file(home + "setups/mine"), "arcade=1\n");
}

}  // namespace
