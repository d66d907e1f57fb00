// Console lines: the matching rule, toggles, clamped values, listing files,
// naming the demo being recorded, and lines that stay in the field.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/race.h"
#include "data/data.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "replay/replay.h"
#include "support/test_dirs.h"
#include "track/track.h"
#include "ui/ui.h"

using namespace gr;

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        // Sends the log into the test's temporary directory, which TearDown removes.
        setenv("PLIX_LOGFILE", (dirs.root + "/log.txt").c_str(), 1);
        settings_reset();
        messages_clear();
        messages.line_setting = 5;
        console = ConsoleState{};
        // Gives enter() and the history test known keys for Enter and Up.
        binding_state.nav.enter = PLIX_KEY_BASE + 40;
        binding_state.nav.up = PLIX_KEY_BASE + 82;
    }
    void TearDown() override {
        log_printf(nullptr);
        binding_state = BindingState{};
        demo_recorder = DemoRecorder{};
        grtest::remove_test_dirs(dirs);
    }
    // next is the slot after the newest line. Adding MESSAGE_RING keeps the index non-negative:
    // with next 0 and back 1, it reads slot MESSAGE_RING-1.
    std::string last(int back = 1) {
        return messages.lines[(messages.next - back + MESSAGE_RING) % MESSAGE_RING];
    }
    // Goes through the key path, not console_submit, so clearing the field and adding to the
    // history are exercised.
    void enter(const char* line) {
        console.field = line;
        console_key(binding_state.nav.enter, 100.0);
    }
    grtest::TestDirs dirs;
};

TEST_F(ConsoleTest, TogglesAndValues) {
    const int before = settings.draw_fps;
    EXPECT_TRUE(console_submit("/togglefps"));
    // Expectations follow the starting value, so the test holds whatever settings_reset chose.
    EXPECT_EQ(last(), before ? "FPS display OFF" : "FPS display ON");
    EXPECT_TRUE(console_submit("\\togglefps"));
    EXPECT_EQ(last(), before ? "FPS display ON" : "FPS display OFF");
    EXPECT_EQ(settings.draw_fps, before);
    EXPECT_TRUE(console_submit("/mapscale 20"));
    // Out-of-range scales are clamped: 20 becomes 8 and 0 becomes 0.125.
    EXPECT_EQ(last(), "Map scale set to 8.000000");
    EXPECT_TRUE(console_submit("/mapscale 0"));
    EXPECT_EQ(last(), "Map scale set to 0.125000");
    EXPECT_TRUE(console_submit("/messagelines 3"));
    EXPECT_EQ(messages.line_setting, 3);
    EXPECT_EQ(last(), "Maximum showing messages is now 3");
    // A bad argument is still taken (true) but answers with the usage line.
    EXPECT_TRUE(console_submit("/fov x"));
    EXPECT_EQ(last(), "Usage: fov <degrees>");
    EXPECT_TRUE(console_submit("/bbopt 12"));
    EXPECT_EQ(last(), "Billboard optimization window is now 12");
}

// Keyframes from the camera last drawn, kept in time order; the path passes
// through each key's eye and orientation; the nearest key goes, then all.
TEST_F(ConsoleTest, CameraKeyframesAndAngles) {
    camera_keyframes.clear();
    const float c = std::cos(0.6f), s = std::sin(0.6f);
    SceneCamera cam;
    cam.eye[0] = 1, cam.eye[1] = 2, cam.eye[2] = 3;
    const float yaw[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < 9; i++) cam.rot[i] = yaw[i];
    // One key at tick 256. /addkey at tick 128 must go before it, which shows the keys are kept in
    // time order.
    keyframe_add(&camera_keyframes, cam, 256);
    race.tick = 128;
    EXPECT_TRUE(console_submit("/addkey"));  // the camera last drawn: none yet, the identity
    EXPECT_EQ(last(), "Keyframe added");
    ASSERT_EQ(camera_keyframes.size(), 2u);
    EXPECT_EQ(camera_keyframes[0].tick, 128);
    SceneCamera at;
    ASSERT_TRUE(keyframe_camera_at(camera_keyframes, 256, 90, &at));
    for (int i = 0; i < 9; i++) EXPECT_NEAR(at.rot[i], yaw[i], 1e-5) << i;
    EXPECT_NEAR(at.eye[2], 3, 1e-5);
    console_submit("/listkeys");
    // 0.96 and 0.30 are cos 0.3 and sin 0.3, half the 0.6 rad yaw set above.
    EXPECT_EQ(last(), "pos = { 1.00, 2.00, 3.00 }, rot = { 0.96, 0.00, 0.30, 0.00 }, time = 2.00");
    race.tick = 200;
    // At tick 200, key 256 is 56 ticks away and key 128 is 72, so 256 is removed.
    console_submit("/rmkey");  // 256 is nearer than 128
    ASSERT_EQ(camera_keyframes.size(), 1u);
    EXPECT_EQ(camera_keyframes[0].tick, 128);
    console_submit("/deletekey");  // fewer than two: all go
    EXPECT_TRUE(camera_keyframes.empty());
    EXPECT_EQ(last(), "Keyframe deleted");

    console_submit("/camangle 90 -10");
    EXPECT_EQ(last(), "Camera aimed");
    // Degrees become radians: 90 gives π/2 and -10 gives -π/18.
    EXPECT_NEAR(track_cameras.free_camera.yaw, M_PI / 2, 1e-6);
    EXPECT_NEAR(track_cameras.free_camera.pitch, -M_PI / 18, 1e-6);
    console_submit("/camangle 90");
    EXPECT_EQ(last(), "Usage: camangle <yaw> <pitch>");
    // race.tick is global, so it is reset for later tests.
    race.tick = 0;
}

TEST_F(ConsoleTest, SaveTrackInfoWritesTheTracksLines) {
    current_track.loaded = true;
    current_track.name = "tracks/t";
    track_gates = TrackGates{};
    track_gates.gates.resize(4);
    // These values must come back as the firstlap, normallap and gatecount lines.
    track_gates.first = 5, track_gates.normal = 4;
    console_submit("/savetrackinfo");
    EXPECT_EQ(last(), "Track info saved to tracks/t.trackinfo");
    char hash[41];
    track_hash_hex(hash);
    // The file goes under the home directory at the track's name plus .trackinfo; longname repeats
    // the name, and the hash line must match track_hash_hex.
    EXPECT_EQ(grtest::read_file(dirs.home + "tracks/t.trackinfo"),
              std::string("dir=tracks/t\nlongname=tracks/t\nfirstlap=5\nnormallap=4\ngatecount=4\nhash=") + hash + "\n");
    current_track = CurrentTrack{};
    track_gates = TrackGates{};
}

TEST_F(ConsoleTest, MatchingRuleAndWhatStaysInTheField) {
    struct Case {
        const char* line;
        bool taken;
    } cases[] = {
        {"/togglefps", true},   {"/togglefps now", false}, {"/togglefp", false}, {"/mapscale", false},
        {"/mapscale 2", true},  {"/nosuch", false},        {"/", false},         {"togglefps", false},
    };
    // Only an exact command word with the right arguments is taken: extra text after a no-argument
    // command, a prefix, a missing argument, a bare slash and a line with no slash are all
    // refused.
    for (const Case& c : cases) EXPECT_EQ(console_submit(c.line), c.taken) << c.line;
    // Chat offline is refused with the client's answer.
    messages_clear();
    // Text without a slash is treated as chat, which is refused while offline.
    EXPECT_FALSE(console_submit("hello"));
    EXPECT_EQ(last(), "Not connected to server");
    // Through the field: an unknown command stays; a known one is cleared
    // and goes into the history, which "up" brings back.
    enter("/nosuch");
    EXPECT_EQ(console.field, "/nosuch");
    EXPECT_TRUE(console.history.empty());
    enter("/togglefps");
    EXPECT_EQ(console.field, "");
    ASSERT_EQ(console.history.size(), 1u);
    console_key(binding_state.nav.up, 100.0);
    EXPECT_EQ(console.field, "/togglefps");
    // The field holds 119 characters at most.
    console.field.clear();
    // Of the 200 keys, only the first 119 are kept.
    for (int i = 0; i < 200; i++) console_key('a', 100.0);
    EXPECT_EQ(console.field.size(), 119u);
}

TEST_F(ConsoleTest, ListFilesFiltersByText) {
    grtest::write_file(dirs.home + "pics/one.png", "x");
    grtest::write_file(dirs.home + "pics/two.PNG", "x");
    grtest::write_file(dirs.home + "notes.txt", "x");
    data_free();
    messages_clear();
    messages.line_setting = 100;
    EXPECT_TRUE(console_submit("/listfiles .png"));
    std::vector<std::string> lines;
    for (int i = 0; i < messages.next; i++) lines.push_back(messages.lines[i]);
    ASSERT_EQ(lines.size(), 2u);
    // Both one.png and two.PNG match, so the filter ignores case; notes.txt does not match.
    for (const std::string& l : lines) EXPECT_NE(l.find(" -> "), std::string::npos) << l;
    messages_clear();
    EXPECT_TRUE(console_submit("/listfiles"));
    // With no filter, all three written files are listed.
    EXPECT_EQ(messages.next, 3);
}

TEST_F(ConsoleTest, NameDemoAddsTheEndingOnce) {
    // With no recording open, the command is still taken but answers with a refusal.
    EXPECT_TRUE(console_submit("/namedemo first"));
    EXPECT_EQ(last(), "Not currently recording a demo");
    demo_recorder.open = true;
    struct Case {
        const char* line;
        const char* kept;
    } cases[] = {{"/namedemo first", "first.grdemo"}, {"/namedemo second.grdemo", "second.grdemo"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(console_submit(c.line));
        EXPECT_EQ(last(), "Demo name updated");
        EXPECT_EQ(demo_recorder.keep_name, c.kept);
    }
}

}  // namespace
