// The log, the message list, platform options, allocation checks, RIPEMD-160
// and the random generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>
#include <string>

#include "data/data.h"
#include "data/data_local.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

// Both the environment variables and the log state are cleared before and after each test, so no
// test starts with a log open or a log name left over.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        unsetenv("PLIX_LOGFILE");
        unsetenv("PLIX_LOGFILE_FLAGS");
        log_reset_for_tests();
    }
    void TearDown() override {
        log_reset_for_tests();
        unsetenv("PLIX_LOGFILE");
        unsetenv("PLIX_LOGFILE_FLAGS");
        grtest::remove_test_dirs(dirs);
    }
    grtest::TestDirs dirs;
};

TEST_F(LogTest, DirectiveChoosesTheFileAndIsNotLogged) {
    std::string path = dirs.root + "/lastlog.txt";
    // A message of the form "PLIX_LOGFILE=path", with no newline, names the log file and is not
    // written into it; the file then starts with an "opened" line and a banner.
    log_printf("PLIX_LOGFILE=%s", path.c_str());
    log_printf("hello %d\n", 7);
    // log_printf(nullptr) closes the log; the message after it is dropped, as the last expectation
    // shows.
    log_printf(nullptr);
    log_printf("after close\n");
    std::string log = grtest::read_file(path);
    EXPECT_NE(log.find("] Logfile \"" + path + "\" opened\n"), std::string::npos);
    EXPECT_NE(log.find("] PLIX 0.31\n"), std::string::npos);
    EXPECT_NE(log.find("] hello 7\n"), std::string::npos);
    EXPECT_EQ(log.find("PLIX_LOGFILE="), std::string::npos);
    EXPECT_EQ(log.find("after close"), std::string::npos);
    // Every line carries the "[h:mm:ss.cc] " stamp.
    EXPECT_EQ(log[0], '[');
    size_t close = log.find("] ");
    ASSERT_NE(close, std::string::npos);
    // In "[h:mm:ss.cc] " the character three places before "] " is the dot ahead of the
    // hundredths.
    EXPECT_EQ(log[close - 3], '.');
}

TEST_F(LogTest, WithoutANameNothingIsLoggedAllRun) {
    // A message before any log name turns logging off for the rest of the run, so the directive
    // after it opens nothing and the file reads back empty.
    log_printf("first message\n");
    std::string path = dirs.root + "/late.txt";
    log_printf("PLIX_LOGFILE=%s", path.c_str());
    log_printf("second\n");
    EXPECT_EQ(grtest::read_file(path), "");
}

TEST_F(LogTest, EnvironmentNameAndAppendMode) {
    std::string path = dirs.root + "/env.txt";
    grtest::write_file(path, "kept\n");
    // ">>" in front of the name appends to the file and ">" truncates it; a name from the
    // environment wins, and a later directive is logged as an ordinary message.
    setenv("PLIX_LOGFILE", (">>" + path).c_str(), 1);
    log_printf("PLIX_LOGFILE=/nonexistent/ignored.txt");  // the environment wins; this is a message
    log_printf(nullptr);
    std::string log = grtest::read_file(path);
    // rfind from position 0 returns 0 only if the log starts with the text that was already in the
    // file.
    EXPECT_EQ(log.rfind("kept\n", 0), 0u);
    EXPECT_NE(log.find("] PLIX_LOGFILE=/nonexistent/ignored.txt"), std::string::npos);

    // The reset makes the log read PLIX_LOGFILE again, now with ">".
    log_reset_for_tests();
    setenv("PLIX_LOGFILE", (">" + path).c_str(), 1);
    log_printf("fresh\n");
    log_printf(nullptr);
    log = grtest::read_file(path);
    EXPECT_EQ(log.find("kept"), std::string::npos);
    EXPECT_NE(log.find("] fresh\n"), std::string::npos);
}

TEST_F(LogTest, MessagesAreStoredCutAndLoggedWhole) {
    std::string path = dirs.root + "/msg.txt";
    setenv("PLIX_LOGFILE", path.c_str(), 1);
    messages_clear();
    // line_setting caps how many lines are shown at once; with the clock at 10 the new lines stay
    // until 12, two seconds after the last message.
    messages.line_setting = 5;
    program_clock_set(10.0);
    std::string long_text(200, 'm');
    msg_print(long_text.c_str());
    msg_print("\x1b[31mred");
    msg_print("ends in newline\n");
    log_printf(nullptr);

    // A stored line is cut to 127 characters, while the log below has all 200.
    EXPECT_EQ(strlen(messages.lines[0]), 127u);
    EXPECT_EQ(std::string(messages.lines[0]), long_text.substr(0, 127));
    EXPECT_STREQ(messages.lines[2], "ends in newline\n");
    EXPECT_EQ(messages.next, 3);
    EXPECT_EQ(messages.shown, 3);
    EXPECT_DOUBLE_EQ(messages.new_until, 12.0);
    std::string log = grtest::read_file(path);
    EXPECT_NE(log.find("] " + long_text + "\n"), std::string::npos);
    // In the log a line holding a colour escape gets the reset sequence "\x1b[0m" added before its
    // newline.
    EXPECT_NE(log.find("] \x1b[31mred\x1b[0m\n"), std::string::npos);
    EXPECT_NE(log.find("] ends in newline\n"), std::string::npos);
    // A message that ends in a newline does not get a second one in the log.
    EXPECT_EQ(log.find("ends in newline\n\n"), std::string::npos);

    // 1000 more messages advance next by 1000 in a ring of 1000 lines, back to 3, and shown stays
    // at the cap of 5.
    for (int i = 0; i < 1000; i++) msg_print("x");
    EXPECT_EQ(messages.next, 3);  // wrapped around the 1000-line ring
    EXPECT_EQ(messages.shown, 5);
}

TEST_F(LogTest, MessagesLeaveTwoSecondsAfterTheLastThenEveryFive) {
    setenv("PLIX_LOGFILE", (dirs.root + "/expire.txt").c_str(), 1);
    messages_clear();
    messages.line_setting = 3;
    // Five messages at 20.0 to 20.4 with a cap of 3: three are shown, and the last one sets the
    // first departure at 22.4.
    for (int i = 0; i < 5; i++) {
        program_clock_set(20.0 + i * 0.1);
        msg_print("quick");
    }
    log_printf(nullptr);
    EXPECT_EQ(messages.shown, 3);
    struct Step {
        double now;
        int shown;
    } steps[] = {{20.5, 3}, {22.4, 3}, {22.41, 2}, {25.0, 2}, {27.40, 2}, {27.42, 1}, {32.43, 0}, {99, 0}};
    for (const Step& s : steps) {
        messages_expire(s.now);
        EXPECT_EQ(messages.shown, s.shown) << s.now;
    }
    // Sets the cap back to 5, the value the other message test also uses.
    messages.line_setting = 5;
}

TEST_F(LogTest, PlatformOptions) {
    std::string path = dirs.root + "/opt.txt";
    setenv("PLIX_LOGFILE", path.c_str(), 1);
    // PLIX_OPTIONS holds "[name:value]" entries; "on" and "no" read as booleans, while "maybe" for
    // a boolean and "x" for a number are not understood.
    setenv("PLIX_OPTIONS", "[fullscreen:on][sound-rate:22050][threaded:maybe][dsnd:no][sound-channels:x]", 1);
    plix_options_reload();
    EXPECT_TRUE(plix_option_bool("fullscreen", false));
    EXPECT_EQ(plix_option_int("sound-rate", 44100), 22050);
    // An unrecognized setting gives back whatever default the caller passes, so threaded reads
    // true here and false on the next line, and each such setting is logged once as unrecognized.
    EXPECT_TRUE(plix_option_bool("threaded", true));
    EXPECT_FALSE(plix_option_bool("threaded", false));
    EXPECT_FALSE(plix_option_bool("dsnd", true));
    EXPECT_EQ(plix_option_int("sound-channels", 2), 2);
    // An option that is absent returns its default and logs nothing.
    EXPECT_TRUE(plix_option_bool("waveout", true));  // absent: default, no message
    log_printf(nullptr);
    std::string log = grtest::read_file(path);
    EXPECT_NE(log.find("] unrecognized setting for threaded\n"), std::string::npos);
    EXPECT_NE(log.find("] unrecognized setting for sound-channels\n"), std::string::npos);
    EXPECT_EQ(log.find("waveout"), std::string::npos);
    unsetenv("PLIX_OPTIONS");
    // Reloading with the variable unset leaves no options for later tests.
    plix_options_reload();
}

TEST_F(LogTest, GameDataCheckPointsTheLogAtHome) {
    // check_game_data returns false without zzzz.saf and points the log at lastlog.txt in the
    // home.
    EXPECT_FALSE(check_game_data());  // no zzzz.saf here
    log_printf("after check\n");
    log_printf(nullptr);
    std::string log = grtest::read_file(dirs.home + "lastlog.txt");
    EXPECT_NE(log.find("] after check\n"), std::string::npos);

    // A marker whose digest does not match is not the game data.
    grtest::write_file(dirs.program + "zzzz.saf", "-\n");
    data_free();
    EXPECT_FALSE(check_game_data());
}

// With the log named by the environment, the game's own log directive is an
// ordinary message: it keeps to its own line, so does what follows.
TEST_F(LogTest, EveryMessageOfTheStartIsALineOfItsOwn) {
    const std::string path = dirs.root + "/env.txt";
    setenv("PLIX_LOGFILE", path.c_str(), 1);
    check_game_data();
    log_printf("Gravelrun version test\n");
    log_printf(nullptr);
    const std::string log = grtest::read_file(path);
    // A line is the stamp followed by text with no '[', so two messages run together on one line
    // fail the match.
    const std::regex line("\\[[0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{2}\\] [^[]*");
    size_t start = 0, lines = 0;
    // The loop splits at each '\n' and leaves start just past the last one; start equal to the
    // size means the log ends with a newline.
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1, lines++)
        EXPECT_TRUE(std::regex_match(log.substr(start, end - start), line)) << log.substr(start, end - start);
    EXPECT_EQ(start, log.size()) << "the log ends with a whole line";
    // Four lines: the "opened" line, the banner, the directive from check_game_data logged as a
    // message, and the version line.
    EXPECT_EQ(lines, 4u) << log;  // opened, banner, directive, version
    EXPECT_NE(log.find("] PLIX_LOGFILE=" + dirs.home + "lastlog.txt\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("No user data folder"), std::string::npos) << "the user folder is known here";
}

TEST(Allocation, CheckingReportsUnknownFreesAndLiveBlocks) {
    // EXPECT_EXIT runs the block in a child process, so the allocation tracking switched on by
    // GR_CHECK_ALLOC and the exit stay out of the test runner; "threadsafe" starts that child as a
    // fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("GR_CHECK_ALLOC", "1", 1);
            void* a = tracked_malloc(10);
            void* b = tracked_calloc(2, 8);
            b = tracked_realloc(b, 1 << 20);  // moves: the record follows
            tracked_free(a);
            int on_stack = 0;
            tracked_free(&on_stack);
            alloc_report();
            tracked_free(b);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "Allocation not found for 0x[0-9a-f]+!\n0x[0-9a-f]+:[12]\n");
}

// Reallocation agrees with malloc and free: an address never handed out is
// reported and left alone, a block that moves keeps its record, and
// realloc(p, 0) frees.
TEST(Allocation, CheckedReallocationKeepsTheRecordsRight) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("GR_CHECK_ALLOC", "1", 1);
            int on_stack = 0;
            if (tracked_realloc(&on_stack, 64)) exit(2);
            void* a = tracked_malloc(16);
            if (tracked_realloc(a, 0)) exit(3);
            void* b = tracked_realloc(nullptr, 16);
            for (size_t size : {size_t(1) << 16, size_t(1) << 20, size_t(8)}) {
                void* c = tracked_realloc(b, size);
                if (!c) exit(4);
                b = c;
            }
            fputs("live:\n", stderr);
            alloc_report();
            tracked_free(b);
            fputs("after free:\n", stderr);
            alloc_report();
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^Allocation not found for 0x[0-9a-f]+!\nlive:\n0x[0-9a-f]+:[0-9]+\nafter free:\n$");
}

// Memory taken by `new` and the standard containers fails the same way as
// xmalloc: the program's own message and status 1, not an abort.
TEST(Allocation, NewFailingTakesTheSameFatalPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::new_handler handler = std::get_new_handler();
    // Without a new-handler, std::bad_alloc from new or a container would abort; calling the
    // installed handler directly must print the program's message and exit with status 1.
    ASSERT_NE(handler, nullptr) << "no new-handler: std::bad_alloc would abort the program";
    EXPECT_EXIT(handler(), ::testing::ExitedWithCode(1), "Error: Out of virtual memory");
}

TEST(Allocation, OutOfMemoryIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A request for 2 to the 62nd bytes cannot be met, and xmalloc exits with status 1 and its
    // message.
    EXPECT_EXIT(xmalloc(size_t(1) << 62), ::testing::ExitedWithCode(1), "Error: Out of virtual memory");
    const char* a = intern_string("redmesa");
    std::string copy = "redmesa";
    // intern_string returns the same pointer for equal text held in a different buffer, and a
    // different pointer for different text.
    EXPECT_EQ(intern_string(copy.c_str()), a);
    EXPECT_NE(intern_string("redmesa2"), a);
}

TEST(Digest, Ripemd160KnownValues) {
    char hex[41];
    // The hex buffer takes 40 digits for the 20-byte digest plus a terminator.
    ripemd160_hex("", 0, hex);
    EXPECT_STREQ(hex, "9c1185a5c5e9fc54612808977ee8f548b2258d31");
    ripemd160_hex("abc", 3, hex);
    EXPECT_STREQ(hex, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    // Incremental updates give the same digest as one call.
    std::string msg = "message digest";
    Ripemd160 r;
    ripemd160_init(&r);
    // Splitting the input after 3 bytes must give the same digest as hashing it in one call.
    ripemd160_update(&r, msg.data(), 3);
    ripemd160_update(&r, msg.data() + 3, msg.size() - 3);
    uint8_t d[20];
    ripemd160_final(&r, d);
    digest_hex(d, hex);
    EXPECT_STREQ(hex, "5d0689ef49d2fae572b881b123a85ffa21595f36");
}

TEST(Random, IsThePublishedMersenneTwister) {
    // Seed 5489 must give 3499211612 as the first output; the same seed repeats the same sequence,
    // and random_unit stays in [0, 1).
    random_seed(5489);
    EXPECT_EQ(random_next(), 3499211612u);
    random_seed(1);
    uint32_t first = random_next();
    random_seed(1);
    EXPECT_EQ(random_next(), first);
    double u = random_unit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

}  // namespace
