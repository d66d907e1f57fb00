// The real game executable on the test run's virtual display: video frames
// paced and whole on standard output, an orderly end on SIGTERM with the
// configuration written, threaded and not; and keys typed through xdotool
// reach the game; the game joins a race server's race.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "replay/replay.h"
#include "support/game_data.h"
#include "support/test_dirs.h"

extern char** environ;

using namespace gr;

namespace {

std::string build_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/"; }

struct Child {
    pid_t pid = -1;
};

// Starts a program of the build directory with this environment; standard
// output goes to `out`, standard error to `err`.
Child spawn(const std::string& name, const std::vector<std::string>& args, std::vector<std::string> env,
            const std::string& out, const std::string& err) {
    std::string exe = build_dir() + name;
    std::vector<std::string> a = args;
    std::vector<char*> argv{exe.data()}, envp;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child c;
    if (posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

// The game, with extra environment replacing what it names.
Child spawn_game(const std::vector<std::string>& args, const std::vector<std::string>& extra, const std::string& out,
                 const std::string& err) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string s = *e;
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || s.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
        if (!replaced && s.rfind("PLIX_", 0) != 0) env.push_back(s);
    }
    for (const std::string& x : extra) env.push_back(x);
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + GR_LSAN_SUPPRESSIONS);
    return spawn("gravelrun", args, env, out, err);
}

// One of the build's tools (not sanitized: no preloads), on the build's data.
Child spawn_tool(const std::string& name, const std::vector<std::string>& args, const std::string& out,
                 const std::string& err) {
    std::vector<std::string> env{"GR_HOME=" + build_dir()};
    for (char** e = environ; *e; e++) {
        const std::string s = *e;
        if (s.rfind("LD_PRELOAD=", 0) != 0 && s.rfind("GR_HOME=", 0) != 0) env.push_back(s);
    }
    return spawn(name, args, env, out, err);
}

int wait_status(Child c) {
    int status = 0;
    for (int i = 0; i < 600; i++) {
        if (waitpid(c.pid, &status, WNOHANG) == c.pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    return -1;
}

// Runs a tool (not sanitized: it runs without the test's preloads) and
// returns what it printed.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(("env -u LD_PRELOAD " + command).c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// A display of its own for a test that types. On the shared display every
// window another test opens takes the keyboard focus (an X server without a
// window manager gives it to whoever asks last), and the keys typed meanwhile
// go to that window: a typing test there could miss all its keys for as long
// as another suite kept opening windows.
class OwnDisplay {
public:
    OwnDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"};
        std::vector<std::string> env;
        for (char** e = environ; *e; e++)
            if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0) env.push_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it takes clients.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char ch;
        while (pid_ > 0 && poll(&ready, 1, 30000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~OwnDisplay() {
        if (pid_ > 0) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;
    // ":N", or empty when no server started.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

bool typing_tools() { return !run("sh -c 'command -v xdotool'").empty() && !run("sh -c 'command -v Xvfb'").empty(); }

// xdotool on one display.
struct Xdo {
    std::string display;
    std::string operator()(const std::string& args) const { return run("DISPLAY=" + display + " xdotool " + args); }
};

class GameProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(build_dir() + "zzzz.saf")) GTEST_SKIP() << "no game data";
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
        dirs = grtest::make_test_dirs();
    }
    void TearDown() override {
        if (!dirs.root.empty()) grtest::remove_test_dirs(dirs);
    }
    std::vector<std::string> env(const char* options = "") {
        std::vector<std::string> e{"XDG_DATA_HOME=" + dirs.root + "/xdg", "GR_HOME=" + build_dir(),
                                   std::string("PLIX_OPTIONS=") + options};
        if (display) e.push_back("DISPLAY=" + display->name());
        return e;
    }
    // Moves the test, and the games it starts from here on, to a display of
    // its own; false when that display did not start.
    bool own_display() {
        display = std::make_unique<OwnDisplay>();
        xdo.display = display->name();
        return !xdo.display.empty();
    }
    grtest::TestDirs dirs;
    std::unique_ptr<OwnDisplay> display;
    Xdo xdo{getenv("DISPLAY") ? getenv("DISPLAY") : ""};
};

// Frames of a P6 stream: each must be whole and of the window's size.
int count_frames(const std::string& bytes, int width, int height) {
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const size_t frame = head.size() + size_t(width) * height * 3;
    if (bytes.size() % frame != 0) return -1;
    for (size_t at = 0; at < bytes.size(); at += frame)
        if (bytes.compare(at, head.size(), head) != 0) return -1;
    return int(bytes.size() / frame);
}

TEST_F(GameProcess, RecordsPacedVideoAndEndsInOrderOnSigterm) {
    for (const char* options : {"", "[threaded:on]"}) {
        grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=322\nyres=242\n");
        const std::string out = dirs.root + "/video.ppm", err = dirs.root + "/err.txt";
        Child c = spawn_game({"--record-video", "--lock-fps", "10"}, env(options), out, err);
        ASSERT_GT(c.pid, 0);
        // Wait for the first frame, then let it run three seconds.
        for (int i = 0; i < 300 && std::filesystem::file_size(out) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(c.pid, SIGTERM);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(wait_status(c), 0) << options << grtest::read_file(err);
        // Paced: every frame moved the race on by exactly a tenth of a second,
        // and no more frames came than the lock allows. How many the machine
        // drew in the time depends on its load (a sanitized build on a
        // software renderer sharing two cores drew a third of the lock's
        // rate), so that bound only rules out a stall: the race went on
        // after its first frame.
        const int frames = count_frames(grtest::read_file(out), 322, 242);
        EXPECT_GE(frames, 3) << options;
        EXPECT_LT(frames, int(seconds * 10 * 1.3) + 3) << options;
        const std::string config = grtest::read_file(dirs.home + "config");
        EXPECT_NE(config.find("xres=322\n"), std::string::npos) << options;
        const std::string log = grtest::read_file(dirs.home + "lastlog.txt");
        EXPECT_NE(log.find(" frames, advances from 0.1000 to 0.1000 s"), std::string::npos) << options << log;
        const size_t closed = log.find("Window shutdown complete");
        EXPECT_NE(closed, std::string::npos) << options;
        if (options[0]) {
            EXPECT_NE(log.find("Message processing thread done"), std::string::npos);
        }
        std::filesystem::remove(dirs.home + "config");
    }
}

// The game's window on the display, by its process; empty when it never showed.
std::string game_window_id(const Xdo& xdo, pid_t pid) {
    std::string id;
    for (int i = 0; i < 600 && id.empty(); i++) {
        id = xdo("search --onlyvisible --pid " + std::to_string(pid) + " --name '^Gravelrun$' 2>/dev/null");
        id = id.substr(0, id.find('\n'));
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return id;
}

// Types `keys` on the window until `file` appears; a loaded machine can be
// slow to show the effect, so it tries a few times.
void type_until_file(const Xdo& xdo, const std::string& id, const std::string& keys, const std::string& file) {
    for (int attempt = 0; attempt < 5 && !std::filesystem::exists(file); attempt++) {
        xdo("windowfocus --sync " + id + " 2>/dev/null");
        std::istringstream each(keys);
        for (std::string key; each >> key;) {
            xdo("key " + key);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        for (int i = 0; i < 30 && !std::filesystem::exists(file); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool wait_for_text(const std::string& path, const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 10; i++) {
        if (grtest::read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Keys typed on the display reach the game's event rules: Escape closes the
// start-up menu and the screenshot key saves the frame. (Riding off the gate
// on a held key is shown in this process by RideTest.)
TEST_F(GameProcess, KeysTypedOnTheDisplayReachTheGame) {
    if (!typing_tools()) GTEST_SKIP() << "no xdotool or Xvfb";
    ASSERT_TRUE(own_display()) << "Xvfb did not start";
    grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=320\nyres=240\n");
    const std::string out = dirs.root + "/out.txt", err = dirs.root + "/err.txt";
    Child c = spawn_game({}, env(), out, err);
    ASSERT_GT(c.pid, 0);
    const std::string id = game_window_id(xdo, c.pid);
    if (id.empty()) kill(c.pid, SIGKILL);
    ASSERT_FALSE(id.empty()) << grtest::read_file(err);
    // The keys count once the first race behind the menu has loaded.
    const std::string log = dirs.home + "lastlog.txt";
    wait_for_text(log, "Max loading delay", 60);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // An Escape that reopened the menu on a second attempt is closed by the next one.
    const std::string shot = dirs.home + "screenshot001.png";
    type_until_file(xdo, id, "Escape s", shot);
    kill(c.pid, SIGTERM);
    ASSERT_EQ(wait_status(c), 0) << grtest::read_file(err);
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_NE(grtest::read_file(log).find("Saved \"screenshot001.png\""), std::string::npos);
}

// The menus through real keys: Enter on the main menu opens New Race, Down
// and Enter take "Start", and the player's race replaces the robot's (the
// screenshot key only counts once the menu has closed). The window opens
// under the display's resting pointer, which must not pick a row.
TEST_F(GameProcess, RealKeysStartARaceFromTheMenus) {
    if (!typing_tools()) GTEST_SKIP() << "no xdotool or Xvfb";
    ASSERT_TRUE(own_display()) << "Xvfb did not start";
    grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=800\nyres=600\n");
    xdo("mousemove 400 300");  // over the window, in its middle row, once it opens
    const std::string out = dirs.root + "/out.txt", err = dirs.root + "/err.txt";
    Child c = spawn_game({}, env(), out, err);
    ASSERT_GT(c.pid, 0);
    const std::string id = game_window_id(xdo, c.pid);
    if (id.empty()) kill(c.pid, SIGKILL);
    ASSERT_FALSE(id.empty()) << grtest::read_file(err);
    const std::string log = dirs.home + "lastlog.txt";
    wait_for_text(log, "Max loading delay", 60);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string shot = dirs.home + "screenshot001.png";
    type_until_file(xdo, id, "Return Down Return s", shot);
    kill(c.pid, SIGTERM);
    ASSERT_EQ(wait_status(c), 0) << grtest::read_file(err);
    EXPECT_TRUE(std::filesystem::exists(shot));
    const std::string text = grtest::read_file(log);
    const size_t first = text.find("Resetting...");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("Resetting...", first + 1), std::string::npos) << "no second race started";
}

// A player's evening through real keys: a setting changed on the graphics
// screen, a race started from New Race, a console command, and the quit
// screen; the configuration written at the end holds both changes.
TEST_F(GameProcess, RealKeysChangeSettingsRaceUseTheConsoleAndQuit) {
    if (!typing_tools()) GTEST_SKIP() << "no xdotool or Xvfb";
    ASSERT_TRUE(own_display()) << "Xvfb did not start";
    grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=640\nyres=480\n");
    const std::string out = dirs.root + "/out.txt", err = dirs.root + "/err.txt";
    Child c = spawn_game({}, env(), out, err);
    ASSERT_GT(c.pid, 0);
    struct Reaper {  // a failed step leaves no game behind
        pid_t pid;
        ~Reaper() {
            if (waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
    } reaper{c.pid};
    const std::string id = game_window_id(xdo, c.pid);
    ASSERT_FALSE(id.empty()) << grtest::read_file(err);
    const std::string log = dirs.home + "lastlog.txt";
    wait_for_text(log, "Max loading delay", 60);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto keys = [&](const std::string& list) {
        xdo("key --delay 250 " + list);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    // The screenshot key works only with no menu open: it tells where the
    // game stands, and Esc toggles the main menu until it does.
    int shots = 0;
    auto riding_view = [&]() {
        for (int attempt = 0; attempt < 6; attempt++) {
            char name[32];
            snprintf(name, sizeof name, "screenshot%03d.png", shots + 1);
            xdo("windowfocus --sync " + id + " 2>/dev/null");
            keys("s");
            for (int i = 0; i < 50 && !std::filesystem::exists(dirs.home + name); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::filesystem::exists(dirs.home + name)) return ++shots, true;
            keys("Escape");
        }
        return false;
    };
    ASSERT_TRUE(riding_view()) << "the window never took the keys";
    // Main menu, "Graphics/Sound Setup" (row 6), "Rigid 3rd person camera" (row 9) to "Yes", and away.
    keys("Escape Down Down Down Down Down Down Return");
    keys("Down Down Down Down Down Down Down Down Down Right Escape");
    ASSERT_TRUE(riding_view());
    // New Race and "Start".
    keys("Escape Return Down Return");
    const auto second_race = [&]() {
        const std::string text = grtest::read_file(log);
        const size_t first = text.find("Resetting...");
        return first != std::string::npos && text.find("Resetting...", first + 1) != std::string::npos;
    };
    for (int i = 0; i < 600 && !second_race(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(second_race()) << "no race started from New Race";
    ASSERT_TRUE(riding_view());
    // The console: "/togglefps", then away.
    keys("t slash t o g g l e f p s Return Escape");
    EXPECT_TRUE(wait_for_text(log, "FPS display", 20)) << "the console command never ran";
    ASSERT_TRUE(riding_view());
    // The quit screen ("Quit" is row 8), and any key leaves.
    keys("Escape Down Down Down Down Down Down Down Down Return q");
    ASSERT_EQ(wait_status(c), 0) << "the quit screen did not end the game\n" << grtest::read_file(err);
    const std::string config = grtest::read_file(dirs.home + "config");
    EXPECT_NE(config.find("rigid_camera=Yes"), std::string::npos) << config;
    EXPECT_NE(config.find("draw_fps=1"), std::string::npos) << config;
}

// A race recorded by gr_race and played back with "--record-video --warp
// --hidden-hud": once Escape has closed the start-up menu and Tab has
// switched to the chase view, the frames show sky above the ground and the
// bike, its tyres the darkest thing in the middle of the picture.
// (GR_LOOK_DIR keeps the stream.)
TEST_F(GameProcess, APlayedDemoShowsSkyGroundAndTheBikeInTheChaseView) {
    if (!typing_tools()) GTEST_SKIP() << "no xdotool or Xvfb";
    const std::string demo = dirs.root + "/race.grdemo";
    Child rec = spawn_tool("gr_race", {"--track", "pinehollow", "--riders", "1", "--max-seconds", "40", "--record", demo},
                           dirs.root + "/race.txt", dirs.root + "/race_err.txt");
    ASSERT_GT(rec.pid, 0);
    ASSERT_EQ(wait_status(rec), 0) << grtest::read_file(dirs.root + "/race_err.txt");
    ASSERT_TRUE(own_display()) << "Xvfb did not start";
    const int W = 320, H = 240;
    grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=320\nyres=240\n");
    const std::string out = dirs.root + "/video.ppm", err = dirs.root + "/err.txt";
    Child c = spawn_game({"--record-video", "--warp", "--hidden-hud", demo}, env(), out, err);
    ASSERT_GT(c.pid, 0);
    const std::string id = game_window_id(xdo, c.pid);
    if (id.empty()) kill(c.pid, SIGKILL);
    ASSERT_FALSE(id.empty()) << grtest::read_file(err);
    const std::string head = "P6\n320 240\n255\n";
    const size_t frame = head.size() + size_t(W) * H * 3;
    xdo("windowfocus --sync " + id + " 2>/dev/null");
    xdo("key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdo("key Tab");
    // Frames written from here on are the chase view's.
    const size_t chase_from = std::filesystem::file_size(out) / frame + 2;
    for (int i = 0; i < 300 && std::filesystem::file_size(out) / frame < chase_from + 6; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(c.pid, SIGTERM);
    ASSERT_EQ(wait_status(c), 0) << grtest::read_file(err);
    const std::string bytes = grtest::read_file(out);
    if (const char* dir = getenv("GR_LOOK_DIR")) grtest::write_file(std::string(dir) + "/demo_chase.ppm", bytes);
    ASSERT_GE(bytes.size() / frame, chase_from + 6) << "too few frames";
    int good = 0;
    for (size_t f = chase_from; f < chase_from + 6; f++) {
        const uint8_t* px = reinterpret_cast<const uint8_t*>(bytes.data() + f * frame + head.size());
        long sky[3] = {}, ground[3] = {};
        int dark = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint8_t* p = px + (size_t(y) * W + x) * 3;
                for (int k = 0; k < 3; k++) {
                    if (y < H / 8) sky[k] += p[k];
                    if (y >= H * 3 / 4) ground[k] += p[k];
                }
                const bool middle = x > W / 4 && x < W * 3 / 4 && y > H / 4 && y < H * 3 / 4;
                dark += middle && std::max({p[0], p[1], p[2]}) < 50;
            }
        const bool sky_above = sky[2] > sky[0] + sky[0] / 10 && ground[0] > ground[2];
        good += sky_above && dark >= 8;
    }
    EXPECT_GE(good, 4) << "of 6 chase frames show sky above ground and the bike";
}

// "--connect" joins the server's race straight away: no menu stands between
// the player and the race (the screenshot key works at once), and closing
// the game says goodbye to the server.
TEST_F(GameProcess, JoinsAServersRaceWithoutAMenu) {
    if (!typing_tools()) GTEST_SKIP() << "no xdotool or Xvfb";
    ASSERT_TRUE(own_display()) << "Xvfb did not start";
    grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=320\nyres=240\n");
    const std::string port = std::to_string(grtest::free_udp_port());
    const std::string server_out = dirs.root + "/server.txt";
    Child server = spawn_tool("gr_server", {"--bind", "127.0.0.1", "--port", port, "--riders", "1", "--laps", "1"},
                              server_out, dirs.root + "/server_err.txt");
    ASSERT_GT(server.pid, 0);
    const std::string out = dirs.root + "/out.txt", err = dirs.root + "/err.txt";
    Child c = spawn_game({"--connect", "127.0.0.1:" + port}, env(), out, err);
    ASSERT_GT(c.pid, 0);
    const std::string id = game_window_id(xdo, c.pid);
    const bool started = wait_for_text(server_out, "race 1 start_tick", 60);
    const std::string shot = dirs.home + "screenshot001.png";
    if (!id.empty() && started) type_until_file(xdo, id, "s", shot);
    kill(c.pid, SIGTERM);
    EXPECT_EQ(wait_status(c), 0) << grtest::read_file(err);
    const bool said_goodbye = wait_for_text(server_out, "disconnect slot 0", 10);
    kill(server.pid, SIGTERM);
    wait_status(server);
    EXPECT_TRUE(started) << grtest::read_file(server_out) << grtest::read_file(dirs.root + "/server_err.txt");
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_TRUE(said_goodbye) << grtest::read_file(server_out);
}

// Waits up to `seconds` for the file to hold `text` (or, with text empty, at least `bytes` bytes).
bool wait_for_file(const std::string& path, const std::string& text, size_t bytes, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        if (text.empty() ? std::filesystem::file_size(path, ec) >= bytes && !ec
                         : grtest::read_file(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// "--record-audio" with a locked frame rate writes whole tick blocks of the
// engines behind the menu; a file that can't be made ends the game at once.
TEST_F(GameProcess, RecordsAudioInWholeTickBlocks) {
    grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=322\nyres=242\n");
    const std::string out = dirs.root + "/sound.raw", err = dirs.root + "/err.txt";
    Child c = spawn_game({"--record-audio", out, "--lock-fps", "60"}, env(), dirs.root + "/out.txt", err);
    ASSERT_GT(c.pid, 0);
    // Two seconds of race.
    const bool grew = wait_for_file(out, "", 1380 * 256, 120);
    kill(c.pid, SIGTERM);
    EXPECT_EQ(wait_status(c), 0) << grtest::read_file(err);
    ASSERT_TRUE(grew);
    const std::string bytes = grtest::read_file(out);
    EXPECT_EQ(bytes.size() % 1380, 0u);
    int loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        loud = std::max(loud, std::abs(int(int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)))));
    EXPECT_GT(loud, 256);

    Child bad = spawn_game({"--record-audio", dirs.root + "/no/such/dir/sound.raw"}, env(), dirs.root + "/out.txt", err);
    EXPECT_EQ(wait_status(bad), 1);
    EXPECT_NE(grtest::read_file(err).find("Can't open '" + dirs.root + "/no/such/dir/sound.raw'"), std::string::npos);
}

// "--nosound" opens no device; without it the game opens SDL's (here the
// dummy driver's) and logs what it found.
TEST_F(GameProcess, NosoundOpensNothing) {
    grtest::write_file(dirs.home + "config", "video_mode=Windowed\nxres=322\nyres=242\n");
    const std::string log = dirs.home + "lastlog.txt", err = dirs.root + "/err.txt";
    std::vector<std::string> e = env();
    e.push_back("SDL_AUDIODRIVER=dummy");
    for (bool nosound : {true, false}) {
        std::filesystem::remove(log);
        std::vector<std::string> args;
        if (nosound) args.push_back("--nosound");
        Child c = spawn_game(args, e, dirs.root + "/out.txt", err);
        ASSERT_GT(c.pid, 0);
        const bool drawn = wait_for_file(log, "GL_VENDOR", 0, 60);
        kill(c.pid, SIGTERM);
        EXPECT_EQ(wait_status(c), 0) << grtest::read_file(err);
        ASSERT_TRUE(drawn);
        const std::string text = grtest::read_file(log);
        if (nosound) {
            EXPECT_EQ(text.find("Opening waveOut audio"), std::string::npos);
            EXPECT_EQ(text.find("Audio opened!"), std::string::npos);
        } else {
            EXPECT_NE(text.find("Opening waveOut audio..."), std::string::npos) << text.substr(0, 2000);
            EXPECT_NE(text.find("Found a "), std::string::npos);
            EXPECT_NE(text.find("Waveout rate: 22050"), std::string::npos);
            EXPECT_NE(text.find("Audio opened!"), std::string::npos);
            EXPECT_NE(text.find("Closing audio"), std::string::npos);
        }
    }
}

}  // namespace
