// Kill -9 during the writes that replace user files: a child process writes
// two versions of a file in turn until it is killed at a random moment. The
// file must then be the one or the other version, whole, and the next
// start-up removes what the interrupted write left beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/app.h"
#include "app_test_support.h"
#include "data/data.h"
#include "track/track.h"

using namespace gr;

namespace {

class KillTrial : public apptest::AppTest {};

struct Writer {
    const char* what;
    const char* file;                // below the home directory
    bool (*write)(int version);      // writes version 0 or 1 of the file
};

bool write_config(int v) {
    settings.window_width = v ? 1024 : 800;
    return config_write();
}
bool write_setup(int v) {
    settings.arcade.index = v;
    return setup_file_write("mine");
}
bool write_standings(int v) {
    static PointsSeries s;
    s.standings_path = "@cup.series_standings";
    s.events.resize(2);
    s.events[0].positions = {1, 2, 3};
    s.events[1].positions = {3, 1, 2};
    s.events_done = 1 + v;
    return series_write_standings(&s);
}
// Results and racing lines are written the same way, as whole texts.
bool write_text(const char* name, int v) {
    DataFile* f = file_replace_open(name);
    if (!f) return false;
    std::string text = v ? std::string(20000, 'b') + "\n" : "first version\n";
    file_write(f, text.data(), text.size());
    return file_replace_commit(f, name);
}
bool write_results(int v) { return write_text("@results.txt", v); }
bool write_lines(int v) { return write_text("@redmesa/lines_expert", v); }

TEST_F(KillTrial, AKilledWriteLeavesTheOldOrTheNewFileWhole) {
    const Writer writers[] = {
        {"config", "config", write_config},
        {"setup", "setups/mine", write_setup},
        {"standings", "cup.series_standings", write_standings},
        {"results", "results.txt", write_results},
        {"lines", "redmesa/lines_expert", write_lines},
    };
    std::mt19937 rng(17);
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        const std::string path = dirs.home + w.file;
        std::string version[2];
        for (int v = 0; v < 2; v++) {
            ASSERT_TRUE(w.write(v));
            version[v] = grtest::read_file(path);
        }
        ASSERT_NE(version[0], version[1]);
        int torn = 0, temp_left = 0;
        for (int k = 0; k < 30; k++) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                for (int i = 0;; i++) w.write(i & 1);
            }
            usleep(useconds_t(200 + rng() % 20000));
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
            std::string now = grtest::read_file(path);
            torn += now != version[0] && now != version[1];
            temp_left += std::filesystem::exists(path + ".tmp");
        }
        EXPECT_EQ(torn, 0);
        // The next start removes the temporary files the kills left.
        remove_stale_temp_files();
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        printf("[kill trial] %s: 30 kills, %d left a temporary file, 0 torn files\n", w.what, temp_left);
    }
}

}  // namespace
