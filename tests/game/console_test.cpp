// Console lines: the matching rule, toggles, clamped values, listing files,
// naming the demo being recorded, and lines that stay in the field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "data/data.h"
#include "plix/plix.h"
#include "replay/replay.h"
#include "support/test_dirs.h"
#include "ui/ui.h"

using namespace gr;

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        setenv("PLIX_LOGFILE", (dirs.root + "/log.txt").c_str(), 1);
        settings_reset();
        messages_clear();
        messages.line_setting = 5;
        console = ConsoleState{};
        binding_state.nav.enter = PLIX_KEY_BASE + 40;
        binding_state.nav.up = PLIX_KEY_BASE + 82;
    }
    void TearDown() override {
        log_printf(nullptr);
        binding_state = BindingState{};
        demo_recorder = DemoRecorder{};
        grtest::remove_test_dirs(dirs);
    }
    std::string last(int back = 1) {
        return messages.lines[(messages.next - back + MESSAGE_RING) % MESSAGE_RING];
    }
    void enter(const char* line) {
        console.field = line;
        console_key(binding_state.nav.enter, 100.0);
    }
    grtest::TestDirs dirs;
};

TEST_F(ConsoleTest, TogglesAndValues) {
    const int before = settings.draw_fps;
    EXPECT_TRUE(console_submit("/togglefps"));
    EXPECT_EQ(last(), before ? "FPS display OFF" : "FPS display ON");
    EXPECT_TRUE(console_submit("\\togglefps"));
    EXPECT_EQ(last(), before ? "FPS display ON" : "FPS display OFF");
    EXPECT_EQ(settings.draw_fps, before);
    EXPECT_TRUE(console_submit("/mapscale 20"));
    EXPECT_EQ(last(), "Map scale set to 8.000000");
    EXPECT_TRUE(console_submit("/mapscale 0"));
    EXPECT_EQ(last(), "Map scale set to 0.125000");
    EXPECT_TRUE(console_submit("/messagelines 3"));
    EXPECT_EQ(messages.line_setting, 3);
    EXPECT_EQ(last(), "Maximum showing messages is now 3");
    EXPECT_TRUE(console_submit("/fov x"));
    EXPECT_EQ(last(), "Usage: fov <degrees>");
    EXPECT_TRUE(console_submit("/bbopt 12"));
    EXPECT_EQ(last(), "Billboard optimization window is now 12");
}

TEST_F(ConsoleTest, MatchingRuleAndWhatStaysInTheField) {
    struct Case {
        const char* line;
        bool taken;
    } cases[] = {
        {"/togglefps", true},   {"/togglefps now", false}, {"/togglefp", false}, {"/mapscale", false},
        {"/mapscale 2", true},  {"/nosuch", false},        {"/", false},         {"togglefps", false},
    };
    for (const Case& c : cases) EXPECT_EQ(console_submit(c.line), c.taken) << c.line;
    // Chat offline is refused with the client's answer.
    messages_clear();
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
    for (const std::string& l : lines) EXPECT_NE(l.find(" -> "), std::string::npos) << l;
    messages_clear();
    EXPECT_TRUE(console_submit("/listfiles"));
    EXPECT_EQ(messages.next, 3);
}

TEST_F(ConsoleTest, NameDemoAddsTheEndingOnce) {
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
