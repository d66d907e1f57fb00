// Search directories, the file index and ".saf" archives.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/data.h"
#include "data/data_local.h"
#include "support/test_dirs.h"

using namespace gr;
using grtest::saf_bytes;
using grtest::write_file;

namespace {

// Each test gets fresh directories from make_test_dirs and removes them in TearDown, so files
// written by one test never reach the next; the home directory does not exist until something
// writes there (see the check at the start of WriteOpenLandsInHomeAndCreatesIt).
class FileIndexTest : public ::testing::Test {
protected:
    void SetUp() override { dirs = grtest::make_test_dirs(); }
    void TearDown() override { grtest::remove_test_dirs(dirs); }

    // Reads through the data layer rather than the host file system, so search order, archives,
    // case folding and unscrambling all apply; returns "<missing>" when file_open gives null,
    // which keeps a missing file apart from an empty one ("" for the empty member below).
    std::string read_all(const char* name) {
        DataFile* f = file_open(name, "rb");
        if (!f) return "<missing>";
        std::string s;
        // file_getc returns a negative value at the end, so the loop stops there and bytes above
        // 127 still come through as chars.
        for (int c; (c = file_getc(f)) >= 0;) s += char(c);
        file_close(f);
        return s;
    }
    // Walks the null-terminated array from file_list and compares exactly, case included, so the
    // spelling the index keeps matters.
    bool listed(const char* name) {
        for (const char* const* n = file_list(); *n; n++)
            if (std::string(*n) == name) return true;
        return false;
    }
    grtest::TestDirs dirs;
};

// data_dir(i) indexes the search directories in order: home first, the program directory second,
// and nullptr ends the list.
TEST_F(FileIndexTest, SearchDirectoriesAreHomeThenGrHomeOnly) {
    EXPECT_EQ(std::string(data_dir(0)), dirs.home);
    EXPECT_EQ(std::string(data_dir(1)), dirs.program);
    EXPECT_EQ(data_dir(2), nullptr);
    // STREQ compares the text, so home_dir only has to spell the same path as the first search
    // directory.
    EXPECT_STREQ(home_dir(), data_dir(0));
}

TEST_F(FileIndexTest, DirectoryNamesAreNormalised) {
    // In C++ source "\\\\" is two backslashes, so GR_HOME ends in two backslashes, "program" and
    // two slashes; data_free drops the cached directories so the next data_dir reads the
    // environment again, and the result has plain single slashes and one trailing slash.
    setenv("GR_HOME", (dirs.root + "\\\\program//").c_str(), 1);
    data_free();
    EXPECT_EQ(std::string(data_dir(1)), dirs.root + "/program/");
}

// A name starting with "@" is a data name; writing it goes to the home directory only, creating
// that directory first, and never touches the program copy.
TEST_F(FileIndexTest, WriteOpenLandsInHomeAndCreatesIt) {
    ASSERT_FALSE(std::filesystem::exists(dirs.home));
    DataFile* f = file_open("@config", "w");
    ASSERT_NE(f, nullptr);
    file_puts(f, "xres 800\n");
    file_close(f);
    EXPECT_EQ(grtest::read_file(dirs.home + "config"), "xres 800\n");
    EXPECT_FALSE(std::filesystem::exists(dirs.program + "config"));
}

// Without HOME and XDG_DATA_HOME (services, bare containers) the first
// search directory is the home: the program still saves, and says where.
TEST_F(FileIndexTest, WithoutAUserFolderTheFirstDirectoryIsHome) {
    // HOME comes back however the test ends.
    struct RestoreHome {
        // Taken when restore is built, before the unsetenv below; value keeps a copy because the
        // string getenv points to need not survive later changes to the environment, and the
        // destructor only uses saved as a flag.
        const char* saved = getenv("HOME");
        std::string value = saved ? saved : "";
        // The destructor also runs when an ASSERT returns from the test early; the log is reset
        // first so no later test keeps writing to this test's lastlog.txt.
        ~RestoreHome() {
            log_reset_for_tests();
            if (saved) setenv("HOME", value.c_str(), 1);
        }
    } restore;
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    // With PLIX_LOGFILE unset as well, the log goes where check_game_data points it, which here is
    // the program directory.
    unsetenv("PLIX_LOGFILE");
    log_reset_for_tests();
    // Both resets are needed: the log and the search directories were fixed under the old
    // environment.
    data_free();
    EXPECT_EQ(std::string(data_dir(0)), dirs.program);
    EXPECT_EQ(data_dir(1), nullptr) << "the program directory is searched once";
    ASSERT_NE(home_dir(), nullptr);
    EXPECT_EQ(std::string(home_dir()), dirs.program);

    DataFile* f = file_open("@config", "w");
    ASSERT_NE(f, nullptr);
    file_puts(f, "xres 800\n");
    file_close(f);
    EXPECT_EQ(grtest::read_file(dirs.program + "config"), "xres 800\n");

    // check_game_data points the log at lastlog.txt in the home, here the program directory, and
    // writes the note about the missing user folder into it.
    check_game_data();
    log_printf("after\n");
    // log_printf(nullptr) closes the log, so everything is on disk before the file is read.
    log_printf(nullptr);
    const std::string log = grtest::read_file(dirs.program + "lastlog.txt");
    const std::string note = "No user data folder (XDG_DATA_HOME, HOME): files are written to " + dirs.program + "\n";
    const size_t at = log.find(note);
    EXPECT_NE(at, std::string::npos) << log;
    // A second search from just past the first hit shows the note appears exactly once.
    EXPECT_EQ(log.find(note, at + 1), std::string::npos) << "said once";
    EXPECT_NE(log.find("] after\n"), std::string::npos);
}

// Linux opens a directory for reading, and it reads as empty: a data name
// that is a directory is not found, and the search goes on.
TEST_F(FileIndexTest, ADirectoryIsNotAFile) {
    // The home holds a directory named "thing" and the program directory a file of that name: the
    // search must pass over the directory and read the program file.
    std::filesystem::create_directories(dirs.home + "thing");
    write_file(dirs.program + "thing", "program");
    std::filesystem::create_directories(dirs.home + "only_dir");
    EXPECT_EQ(read_all("@thing"), "program");
    EXPECT_EQ(read_all("@only_dir"), "<missing>");
    // A directory given by its full path is not opened either, with or without a trailing slash.
    EXPECT_EQ(read_all((dirs.home + "only_dir").c_str()), "<missing>");
    EXPECT_EQ(read_all((dirs.home + "only_dir/").c_str()), "<missing>");
}

TEST_F(FileIndexTest, HomeWinsOverProgramAndArchives) {
    // Both archives hold "track/desc" and "only_a", so the order between archives is tested as
    // well as the order against loose files.
    write_file(dirs.program + "a.saf", saf_bytes({{"track/desc", "archive a"}, {"only_a", "A"}}));
    write_file(dirs.program + "b.saf", saf_bytes({{"track/desc", "archive b"}, {"only_b", "B"}, {"only_a", "from b"}}));
    write_file(dirs.program + "track/desc", "program");
    write_file(dirs.home + "track/desc", "home");
    EXPECT_EQ(read_all("@track/desc"), "home");
    std::filesystem::remove(dirs.home + "track/desc");
    // With the home copy gone, the loose file in the program directory wins over both archives.
    EXPECT_EQ(read_all("@track/desc"), "program");
    // The archive that sorts first wins over later archives.
    EXPECT_EQ(read_all("@only_a"), "A");
    EXPECT_EQ(read_all("@only_b"), "B");
}

TEST_F(FileIndexTest, GzipMemberInOtherCaseOpensAndInflates) {
    std::string text(5000, 'x');
    for (size_t i = 0; i < text.size(); i++) text[i] = char('a' + i % 26);
    // The member is stored as "Tracks/RedMesa/DESC.gz": the lookup folds case and drops the ".gz"
    // suffix, and reading inflates the 5000 bytes, a repeating run of the 26 lowercase letters.
    write_file(dirs.program + "data.saf", saf_bytes({{"Tracks/RedMesa/DESC.gz", grtest::gzip_bytes(text)}}));
    EXPECT_EQ(read_all("@tracks/redmesa/desc"), text);
}

TEST_F(FileIndexTest, ScrambledMembersAndFilesRead) {
    std::string plain = "scrambled member text\nline two\n";
    std::string s1 = plain;
    // scramble_bytes works in place; the test only needs the scrambled copy to differ from the
    // text, as the ASSERT below checks.
    scramble_bytes(reinterpret_cast<uint8_t*>(s1.data()), s1.size(), 0);
    std::string s2 = grtest::gzip_bytes(plain);
    scramble_bytes(reinterpret_cast<uint8_t*>(s2.data()), s2.size(), 0);
    ASSERT_NE(s1, plain);
    // "pad" comes first, so neither scrambled member starts at the beginning of the archive data.
    write_file(dirs.program + "s.saf", saf_bytes({{"pad", "0123456789"}, {"one.scram", s1}, {"two.gz.scram", s2}}));
    write_file(dirs.program + "loose.gz.scram", s2);
    // Lookups drop ".scram" and ".gz.scram", and each of the three sources reads back as the plain
    // text.
    EXPECT_EQ(read_all("@one"), plain);
    EXPECT_EQ(read_all("@two"), plain);
    EXPECT_EQ(read_all("@loose"), plain);
    DataFile* f = file_open("@one", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(file_is_scrambled(f));
    // Seeking a scrambled file is refused, even to offset 0.
    EXPECT_FALSE(file_seek(f, 0));
    file_close(f);
}

// Each archive is a header of "size name" lines ended by a "-" line, then the members' bytes;
// every case breaks one rule of that layout, and a damaged archive gives no member at all, not
// even its well-formed first one.
TEST_F(FileIndexTest, MalformedArchivesContributeNothing) {
    // Clearing first means the count at the end sees only the messages from this scan.
    messages_clear();
    struct Case { const char* file; std::string bytes; };
    const Case cases[] = {
        {"nodash.saf", "3 a1\n3 a2\nabcdef"},
        {"nonumber.saf", "3 b1\nxx b2\n-\nabcdef"},
        {"nolf.saf", "3 c1\n3 c2"},
        {"negative.saf", "3 d1\n-3 d2\n-\nabc"},
        {"huge.saf", "3 e1\n99999999999999999999 e2\n-\nabc"},
        {"longline.saf", "3 f1\n3 " + std::string(1100, 'f') + "\n-\nabcdef"},
        {"overflow.saf", "2147483647 g1\n2147483647 g2\n-\nab"},
        // Sizes that do not add up to the data: every later member would be
        // read at a shifted offset.
        {"pastend.saf", "4 h1\n100 h2\n-\nAAAABBBB"},
        {"short.saf", "2 i1\n2 i2\n-\nAAAABBBB"},
    };
    for (const Case& c : cases) write_file(dirs.program + c.file, c.bytes);
    // A well-formed archive next to the damaged ones shows the scan goes on after a rejection.
    write_file(dirs.program + "good.saf", "3 ok\n-\nyes");
    for (const char* name : {"a1", "a2", "b1", "c1", "d1", "e1", "f1", "g1", "g2", "h1", "h2", "i1", "i2"}) {
        EXPECT_FALSE(listed(name)) << name;
        EXPECT_EQ(file_open((std::string("@") + name).c_str(), "rb"), nullptr) << name;
    }
    EXPECT_EQ(read_all("@ok"), "yes");
    // Each damaged archive is named on the console.
    int named = 0;
    for (int i = 0; i < messages.next; i++) named += strstr(messages.lines[i], "Damaged archive") != nullptr;
    EXPECT_EQ(named, int(sizeof cases / sizeof cases[0]));
}

TEST_F(FileIndexTest, MemberSizesBoundReading) {
    // The first member must not read into the second.
    write_file(dirs.program + "m.saf", "0 empty\n4 first\n4 last\n-\nAAAABBBB");
    EXPECT_EQ(read_all("@empty"), "");
    EXPECT_EQ(read_all("@first"), "AAAA");
    EXPECT_EQ(read_all("@last"), "BBBB");

    DataFile* f = file_open("@first", "rb");
    ASSERT_NE(f, nullptr);
    char buf[64];
    // The read is capped at the member's 4 bytes although the buffer holds 64, and a second read
    // at the end gives 0.
    EXPECT_EQ(file_read(f, buf, sizeof buf), 4u);
    EXPECT_EQ(file_read(f, buf, sizeof buf), 0u);
    // Offsets inside the member are accepted: at 2 the next byte is still an 'A'.
    EXPECT_TRUE(file_seek(f, 2));
    EXPECT_EQ(file_getc(f), 'A');
    // Offset 4 equals the member size and is refused, so a seek cannot land on the next member's
    // first byte.
    EXPECT_FALSE(file_seek(f, 4));
    file_close(f);

    DataFile* e = file_open("@empty", "rb");
    ASSERT_NE(e, nullptr);
    // An empty member reads as end of file at once: file_getc gives -1 and file_gets gives null.
    EXPECT_EQ(file_getc(e), -1);
    EXPECT_EQ(file_gets(e, buf, sizeof buf), nullptr);
    file_close(e);
}

TEST_F(FileIndexTest, NameListIsSortedDistinctAndDescribed) {
    // "Beta" and "beta", and "alpha" with the archive's "ALPHA", are the same name to the index;
    // "gamma//deep" has its doubled slash collapsed, and the archive file x.saf is itself listed
    // as a loose file.
    write_file(dirs.home + "Beta", "h");
    write_file(dirs.program + "beta", "p");
    write_file(dirs.program + "alpha", "p");
    write_file(dirs.program + "x.saf", saf_bytes({{"gamma//deep", "g"}, {"ALPHA", "a"}}));
    std::vector<std::string> names;
    for (const char* const* n = file_list(); *n; n++) names.push_back(*n);
    // The lowest-priority entry decides the spelling of each name.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma/deep", "x.saf"}));
    EXPECT_EQ(file_list_count(), 4);

    char buf[512];
    // file_describe counts every source of every name, not the names: here 0 is alpha in the
    // program directory and 1 is ALPHA in x.saf, and six sources in all give the valid indices 0
    // to 5.
    ASSERT_TRUE(file_describe(0, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), "alpha -> " + dirs.program + "alpha");
    ASSERT_TRUE(file_describe(1, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), "ALPHA -> " + dirs.program + "x.saf");
    char small[6];
    // With 6 bytes the text is cut to "ALPHA" and its terminator, and the call still succeeds.
    ASSERT_TRUE(file_describe(1, small, sizeof small));
    EXPECT_STREQ(small, "ALPHA");
    ASSERT_TRUE(file_describe(5, buf, sizeof buf));
    EXPECT_FALSE(file_describe(6, buf, sizeof buf));
}

TEST_F(FileIndexTest, LooseFileInOtherCaseIsFoundThroughTheIndex) {
    // The directory part "Bikes" differs in case too, and the index still finds the file.
    write_file(dirs.program + "Bikes/KX.txt", "kx");
    EXPECT_EQ(read_all("@bikes/kx.txt"), "kx");
}

TEST_F(FileIndexTest, ReplaceCommitsWholeOrNotAtAll) {
    write_file(dirs.home + "config", "old\n");
    // file_replace_open writes to "config.tmp" beside the target; file_replace_commit then puts
    // that file in the target's place and reports whether every write succeeded.
    DataFile* f = file_replace_open("@config");
    ASSERT_NE(f, nullptr);
    file_puts(f, "new\n");
    // Until the commit, the old file stands and the new text is elsewhere.
    EXPECT_EQ(grtest::read_file(dirs.home + "config"), "old\n");
    EXPECT_TRUE(std::filesystem::exists(dirs.home + "config.tmp"));
    EXPECT_TRUE(file_replace_commit(f, "@config"));
    EXPECT_EQ(grtest::read_file(dirs.home + "config"), "new\n");
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "config.tmp"));

    // A write that fails (a full device) leaves the old file as it was.
    f = file_replace_open("@config");
    ASSERT_NE(f, nullptr);
    // The stream is swapped for /dev/full, where every write fails with no space left, so commit
    // has to see the failure and keep the old file.
    fclose(f->file);
    f->file = fopen("/dev/full", "w");
    ASSERT_NE(f->file, nullptr);
    // Enough text to overflow the stdio buffer, so the failure shows whether it surfaces while
    // writing or at the flush inside commit.
    for (int i = 0; i < 10000; i++) file_puts(f, "lost text\n");
    EXPECT_FALSE(file_replace_commit(f, "@config"));
    EXPECT_EQ(grtest::read_file(dirs.home + "config"), "new\n");
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "config.tmp"));

    f = file_replace_open("@config");
    ASSERT_NE(f, nullptr);
    file_puts(f, "abandoned\n");
    // file_replace_abort drops the temporary file and leaves the target untouched.
    file_replace_abort(f, "@config");
    EXPECT_EQ(grtest::read_file(dirs.home + "config"), "new\n");
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "config.tmp"));

    EXPECT_TRUE(file_rename("@config", "@config.bak"));
    EXPECT_EQ(grtest::read_file(dirs.home + "config.bak"), "new\n");
    // The second rename fails because "@config" no longer exists in the home.
    EXPECT_FALSE(file_rename("@config", "@config.bak"));
}

}  // namespace
