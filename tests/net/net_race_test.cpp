// End to end on 127.0.0.1: gr_server and two gr_race --connect race a lap.
// One client knocks before the server is up, uploads a file and records the
// race; the other runs under fake lag and loss. Both list both riders with
// the same times; the recording plays back with both riders in it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_dirs.h"

using namespace grtest;

namespace {

// The race runs this many times faster than real time on every program.
const char* const SPEED = "6";

struct Process {
    pid_t pid = -1;
    std::string out, err;
};

// Starts a program of the build directory with its output in files.
Process start(const std::vector<std::string>& args, const std::string& out_dir, const std::string& name,
              const std::string& home) {
    Process p;
    p.out = out_dir + "/" + name + ".out";
    p.err = out_dir + "/" + name + ".err";
    p.pid = fork();
    if (p.pid == 0) {
        // The programs find the game data beside themselves, and keep their files in their own home.
        unsetenv("GR_HOME");
        if (!home.empty()) setenv("XDG_DATA_HOME", home.c_str(), 1);
        const int o = open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return p;
}

// The exit status, or -1 when it did not end in time (it is then killed).
int finish(const Process& p, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct Result {
    int slot = -1;
    int finished = 0;
    std::string time, rider;
};

// "slot %d bike %s laps %d finished %d time %.3f best_lap %.3f crashes %d rider %s" lines, by rider.
std::map<std::string, Result> results(const std::string& text) {
    std::map<std::string, Result> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("slot ", 0) != 0) continue;
        std::istringstream f(line);
        std::string word, bike;
        Result r;
        f >> word >> r.slot >> word >> bike;
        while (f >> word) {
            if (word == "finished") f >> r.finished;
            else if (word == "time") f >> r.time;
            else if (word == "rider") std::getline(f >> std::ws, r.rider);
        }
        out[r.rider] = r;
    }
    return out;
}

std::string contents(const std::string& path) { return read_file(path); }

TEST(NetRace, TwoClientsRaceALapThroughGrServer) {
    TestDirs dirs = make_test_dirs();
    const std::string root = dirs.root;
    const std::string home_a = root + "/home_a", home_b = root + "/home_b", uploads = root + "/uploads";
    std::filesystem::create_directories(uploads);
    std::filesystem::create_directories(home_b);
    std::string upload(700, '\0');
    for (size_t i = 0; i < upload.size(); i++) upload[i] = char((i * 131 + 7) & 0xff);
    write_file(home_a + "/Gravelrun/outgoing/lap_notes.bin", upload);
    const std::string demo = root + "/race.grdemo";
    const std::string port = std::to_string(grtest::free_udp_port());
    const std::string host = "127.0.0.1:" + port;

    // Alice knocks before the server is up.
    Process alice = start({"./gr_race", "--connect", host, "--name", "Alice", "--speed", SPEED, "--sendfile",
                           "lap_notes.bin", "--record", demo, "--max-seconds", "400"},
                          root, "alice", home_a);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Process server = start({"./gr_server", "--bind", "127.0.0.1", "--port", port, "--riders", "2", "--laps", "1",
                            "--speed", SPEED, "--upload-dir", uploads},
                           root, "server", "");
    Process bob = start({"./gr_race", "--connect", host, "--name", "Bob", "--speed", SPEED, "--fake-lag", "40",
                         "--fake-loss", "10", "--max-seconds", "400"},
                        root, "bob", home_b);
    const int alice_status = finish(alice, 420), bob_status = finish(bob, 420);
    kill(server.pid, SIGTERM);
    const int server_status = finish(server, 20);
    const std::string a = contents(alice.out), b = contents(bob.out), s = contents(server.out);
    SCOPED_TRACE("alice:\n" + a + contents(alice.err) + "\nbob:\n" + b + contents(bob.err) + "\nserver:\n" + s +
                 contents(server.err));
    EXPECT_EQ(alice_status, 0);
    EXPECT_EQ(bob_status, 0);
    EXPECT_EQ(server_status, 0);
    EXPECT_NE(a.find("net local_port "), std::string::npos);

    // Both list both riders finished, with the same time for the same rider.
    std::map<std::string, Result> ra = results(a), rb = results(b);
    ASSERT_EQ(ra.size(), 2u);
    ASSERT_EQ(rb.size(), 2u);
    for (const char* rider : {"Alice", "Bob"}) {
        ASSERT_TRUE(ra.count(rider) && rb.count(rider)) << rider;
        EXPECT_EQ(ra[rider].finished, 1) << rider;
        EXPECT_EQ(rb[rider].finished, 1) << rider;
        EXPECT_EQ(ra[rider].time, rb[rider].time) << rider;
        EXPECT_EQ(ra[rider].slot, rb[rider].slot) << rider;
    }
    // Each took the other's states; Bob's fake loss dropped some of his datagrams.
    EXPECT_NE(a.find("remote slot " + std::to_string(rb["Bob"].slot) + " states "), std::string::npos);
    EXPECT_NE(b.find("remote slot " + std::to_string(ra["Alice"].slot) + " states "), std::string::npos);
    const size_t dropped_at = b.find(" dropped ");
    ASSERT_NE(dropped_at, std::string::npos);
    EXPECT_GT(std::stol(b.substr(dropped_at + 9)), 0);

    // The server heard both finishes, the last one too (its rider leaves at once).
    for (const char* rider : {"Alice", "Bob"})
        EXPECT_NE(s.find("finish slot " + std::to_string(ra[rider].slot) + " time " + ra[rider].time), std::string::npos)
            << rider;

    // The upload arrived byte for byte.
    EXPECT_EQ(contents(uploads + "/lap_notes.bin"), upload);

    // The recording plays back with both riders in it.
    Process play = start({"./gr_race", "--play", demo}, root, "play", home_a);
    EXPECT_EQ(finish(play, 300), 0) << contents(play.err);
    int riders = 0;
    std::istringstream lines(contents(play.out));
    for (std::string line; std::getline(lines, line);) riders += line.rfind("slot ", 0) == 0;
    EXPECT_EQ(riders, 2) << contents(play.out);
    remove_test_dirs(dirs);
}

TEST(NetRace, WrongPasswordIsRefused) {
    TestDirs dirs = make_test_dirs();
    const std::string port = std::to_string(grtest::free_udp_port());
    Process server = start({"./gr_server", "--bind", "127.0.0.1", "--port", port, "--password", "right"}, dirs.root,
                           "server", "");
    Process client = start({"./gr_race", "--connect", "127.0.0.1:" + port, "--password", "wrong", "--max-seconds", "60"},
                           dirs.root, "client", dirs.root + "/home");
    const int status = finish(client, 90);
    kill(server.pid, SIGTERM);
    finish(server, 20);
    EXPECT_EQ(status, 1);
    EXPECT_NE(contents(dirs.root + "/client.err").find("Wrong password"), std::string::npos)
        << contents(dirs.root + "/client.err");
    EXPECT_NE(contents(dirs.root + "/server.out").find("wrong password slot 0"), std::string::npos);
    remove_test_dirs(dirs);
}

}  // namespace
