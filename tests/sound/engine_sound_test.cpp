// The engine voice measured in its output: pitch against engine speed, the
// table's blending, the pipe, remap lists, distance, pan and Doppler, and
// the readers on hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data.h"
#include "sound/sound.h"
#include "sound_test_util.h"
#include "support/test_dirs.h"

using namespace gr;
using soundtest::builtin_voice;
using soundtest::fundamental;
using soundtest::render;
using soundtest::steady;

namespace {

class EngineSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        unsetenv("PLIX_OPTIONS");
        plix_options_reload();
        messages_clear();
        driver = snd_open_readback(READBACK_RATE, READBACK_BLOCK);
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override {
        snd_close(driver);
        grtest::remove_test_dirs(dirs);
        data_free();
    }
    // A data file in the program directory, found as "@name".
    void data(const std::string& name, const std::string& bytes) {
        grtest::write_file(dirs.program + name, bytes);
        data_free();
    }
    static std::string pcm(const std::vector<float>& s) {
        std::string out;
        for (float v : s) {
            const int x = int(std::lround(v * 32767));
            out += char(x & 255);
            out += char((x >> 8) & 255);
        }
        return out;
    }
    static std::string last_message() {
        return messages.shown ? messages.lines[(messages.next + MESSAGE_RING - 1) % MESSAGE_RING] : "";
    }
    grtest::TestDirs dirs;
    SoundDriver* driver = nullptr;
};

constexpr double OUT_RATE = READBACK_RATE;
constexpr int BLOCKS_PER_SECOND = 128;

// The built-in descriptions fire rpm x firings per revolution / 60 times a
// second, and below min_rpm at min_rpm.
TEST_F(EngineSoundTest, BuiltInPitchFollowsEngineSpeed) {
    struct Case {
        const char* cls;
        double rpm, firings_per_rev;
    };
    const Case cases[] = {
        {"450f", 3000, 0.5}, {"450f", 6000, 0.5}, {"450f", 9000, 0.5}, {"250", 3000, 1}, {"250", 6000, 1},
        {"250", 9000, 1},    {"50", 6000, 1},     {"250", 700, 1},     {"125", 200, 1},
    };
    for (const Case& c : cases) {
        auto s = builtin_voice(c.cls, driver);
        const auto out = render(driver, s.get(), BLOCKS_PER_SECOND * 3 / 2, [&](int) { return steady(c.rpm, 10); });
        // Every other sample: the voice plays at half the output rate.
        std::vector<float> half;
        for (size_t i = 0; i < out.size(); i += 2) half.push_back(out[i]);
        const double want = std::max(c.rpm, 1000.0) * c.firings_per_rev / 60;
        const double got = fundamental(half, half.size() - 15000, OUT_RATE / 2, 12, 400, 8192);
        EXPECT_NEAR(got, want, want * 0.02) << c.cls << " at " << c.rpm << " rpm";
        engine_sound_free(s.get());
    }
}

// One row and one column: the same cell at every speed and load, weight 1.
// A flat recording comes out flat at its own level; a ramp recording is
// stretched to one firing period.
TEST_F(EngineSoundTest, OneCellTablePlaysThatCellWithWeightOne) {
    data("flat.raw", pcm(std::vector<float>(1000, 0.25f)));
    data("one.soundtable", "SOUNDTABLE 1 1\n5000\n0.5\n-1 1 @flat.raw\n");
    const SoundTable* t = sound_table_load("@one.soundtable");
    ASSERT_NE(t, nullptr) << last_message();
    for (double rpm : {1500.0, 4000.0, 11000.0})
        for (double load : {0.0, 0.5, 1.0}) {
            EngineSound s;
            engine_sound_builtin("250", &s.desc);
            s.desc.table = t;
            for (float& g : s.desc.pipe_gain) g = 0;
            for (EngineVoice& v : s.voices) v.cell = &t->cells[0];
            engine_sound_synthesise(&s, rpm, load, 20000);
            // After the first firing every sample is the cell's level.
            for (int i = 11025 + 5000; i < 11025 + 20000; i++)
                ASSERT_NEAR(s.ring[i % ENGINE_RING], 0.25f, 1e-4) << rpm << " rpm, load " << load << ", sample " << i;
        }
}

TEST_F(EngineSoundTest, PipeStatementChangesOnlyItsTaps) {
    EngineSoundDesc before, d;
    engine_sound_builtin("450f", &before);
    d = before;
    engine_sound_pipe(&d, 2, 0.5, -0.8, 3, 3);
    for (int i = 0; i < ENGINE_TAPS; i++) {
        if (i == 3) continue;
        EXPECT_EQ(d.pipe_delay[i], before.pipe_delay[i]) << i;
        EXPECT_EQ(d.pipe_gain[i], before.pipe_gain[i]) << i;
    }
    // Heard: an impulse in the ring comes back once, 154 samples later, at -0.8.
    data("pipe3.braap", "pipe 2 0.5 -0.8 3 3\n");
    EngineSound s;
    engine_sound_builtin("450f", &s.desc);
    ASSERT_TRUE(engine_sound_read_braap("@pipe3.braap", &s.desc));
    for (EngineVoice& v : s.voices) v = EngineVoice{&s.desc.table->cells[0], 0, 0, 0};
    s.write = 100;
    s.ring[99] = 1;
    engine_sound_synthesise(&s, 1000, 0, 400);
    for (int i = 100; i < 500; i++) {
        // Once back through the pipe, then again from there.
        const float want = i == 99 + 154 ? -0.8f : i == 99 + 2 * 154 ? 0.64f : 0.0f;
        ASSERT_NEAR(s.ring[i], want, 1e-6) << "sample " << i;
    }
}

// Remap 0, 0, 1 over two recorded cycles: each firing plays the cycle the
// list names, in turn.
TEST_F(EngineSoundTest, RemapListChoosesTheCycles) {
    std::vector<float> two(2000, 0.5f);
    for (int i = 1000; i < 2000; i++) two[size_t(i)] = -0.5f;
    data("two.raw", pcm(two));
    data("remap.soundtable", "SOUNDTABLE 1 1\n1000\n0\n0 0 1 -1 2 @two.raw\n");
    const SoundTable* t = sound_table_load("@remap.soundtable");
    ASSERT_NE(t, nullptr) << last_message();
    EngineSound s;
    engine_sound_builtin("250", &s.desc);
    s.desc.table = t;
    for (float& g : s.desc.pipe_gain) g = 0;
    for (EngineVoice& v : s.voices) v.cell = &t->cells[0];
    // 1000 rpm, one firing a revolution: 2646 samples a firing.
    s.write = 0;
    s.frequency = 1000.0 / 60;
    engine_sound_synthesise(&s, 1000, 0, 2646 * 12);
    std::string played;
    for (int f = 1; f < 12; f++) played += s.ring[f * 2646 + 1323] > 0 ? '0' : '1';
    // Firing n plays remap[n mod 3]; the first firing is n = 1.
    EXPECT_EQ(played, "01001001001");
}

// Distance: 49 feet is half as loud as 1 foot.
TEST_F(EngineSoundTest, FortyNineFeetIsHalfTheVolumeOfOne) {
    double rms[2];
    const double distances[2] = {1, 49};
    for (int k = 0; k < 2; k++) {
        auto s = builtin_voice("250", driver);
        const auto out = render(driver, s.get(), 128, [&](int) {
            EngineFrame f = steady(6000, 10);
            f.position[2] = distances[k];
            return f;
        });
        rms[k] = std::sqrt(soundtest::energy(out, out.size() / 2, out.size()) / double(out.size() / 2));
        engine_sound_free(s.get());
    }
    ASSERT_GT(rms[0], 0.05);
    EXPECT_NEAR(rms[1] / rms[0], 0.5, 0.05);
}

// A bike passing at 60 ft/s sounds higher coming than going, by (1 + v/c) / (1 - v/c).
TEST_F(EngineSoundTest, PassingBikeFallsInPitchByTheDopplerRatio) {
    auto s = builtin_voice("250", driver);
    const double v = 60, c = 1140.63;
    const int blocks = BLOCKS_PER_SECOND * 5;
    const auto out = render(driver, s.get(), blocks, [&](int b) {
        EngineFrame f = steady(6000, 10);
        f.position[0] = -150 + v * b / 128.0;
        f.position[2] = 5;
        f.velocity[0] = v;
        return f;
    });
    const double coming = fundamental(out, size_t(OUT_RATE * 1.0), OUT_RATE, 30, 400);
    const double going = fundamental(out, size_t(OUT_RATE * 4.0), OUT_RATE, 30, 400);
    ASSERT_GT(coming, 0);
    ASSERT_GT(going, 0);
    const double want = (1 + v / c) / (1 - v / c);
    EXPECT_NEAR(coming / going, want, want * 0.02) << coming << " Hz coming, " << going << " Hz going";
    EXPECT_NEAR(coming, 100 / (1 - v / c), 2);
    engine_sound_free(s.get());
}

TEST_F(EngineSoundTest, BraapFilesAreLookedForBesideTheGraphicsThenByClass) {
    const std::vector<std::string> want = {"@bikes/x-a-b.braap", "@bikes/x-a.braap", "@bikes/x.braap"};
    EXPECT_EQ(engine_sound_braap_names("@bikes/x-a-b.png"), want);
    EXPECT_EQ(engine_sound_braap_names("@my-dir/x.png"), std::vector<std::string>{"@my-dir/x.braap"});
    EXPECT_TRUE(engine_sound_braap_names(nullptr).empty());

    sound_driver = driver;
    data("bikes/x-a.braap", "minrpm 4321\n");
    data("default125.braap", "minrpm 1250\n");
    EngineSound s;
    engine_sound_init(&s, "125", "@bikes/x-a-b.png");
    EXPECT_EQ(s.desc.min_rpm, 4321);
    engine_sound_free(&s);
    engine_sound_init(&s, "125", "@bikes/other.png");
    EXPECT_EQ(s.desc.min_rpm, 1250);
    engine_sound_free(&s);
    // No file at all: the built-in four-stroke, unchanged.
    engine_sound_init(&s, "450f", "@bikes/other.png");
    EngineSoundDesc builtin;
    engine_sound_builtin("450f", &builtin);
    EXPECT_EQ(s.desc.table, builtin.table);
    EXPECT_EQ(memcmp(s.desc.pipe_delay, builtin.pipe_delay, sizeof builtin.pipe_delay), 0);
    engine_sound_free(&s);
    sound_driver = nullptr;
}

TEST_F(EngineSoundTest, BraapStatements) {
    data("full.braap",
         "# a comment\n"
         "  bias 10 -10 # lope\n"
         "scale 1.5\n"
         "minrpm 1500\nlowtorque -4\nhightorque 6\n"
         "biased 99\n"
         "pipe 3\n");
    EngineSoundDesc d;
    engine_sound_builtin("250", &d);
    ASSERT_TRUE(engine_sound_read_braap("@full.braap", &d));
    EXPECT_EQ(d.bias_count, 2);
    EXPECT_EQ(d.bias[1], -10);
    EXPECT_EQ(d.scale_count, 1);
    EXPECT_EQ(d.scale[0], 1.5f);
    EXPECT_EQ(d.min_rpm, 1500);
    EXPECT_EQ(d.low_torque, -4);
    EXPECT_EQ(d.high_torque, 6);
    // "pipe 3": the other four values are the file's defaults.
    EngineSoundDesc p;
    engine_sound_pipe(&p, 3, 0.9182072, -0.85, 0, 15);
    EXPECT_EQ(memcmp(d.pipe_delay, p.pipe_delay, sizeof p.pipe_delay), 0);
    // More than 100 bias values: the first 100.
    std::string many = "bias";
    for (int i = 0; i < 150; i++) many += " " + std::to_string(i);
    data("many.braap", many + "\nscale\n");
    ASSERT_TRUE(engine_sound_read_braap("@many.braap", &d));
    EXPECT_EQ(d.bias_count, 100);
    EXPECT_EQ(d.bias[99], 99);
    EXPECT_EQ(d.scale_count, 1);
    EXPECT_EQ(d.scale[0], 1.0f);
}

// Hostile tables: the message, the previous table kept, nothing read out of bounds.
TEST_F(EngineSoundTest, BadTablesKeepThePreviousTable) {
    data("ok.raw", pcm(std::vector<float>(64, 0.1f)));
    data("odd.raw", pcm(std::vector<float>(64, 0.1f)) + "x");
    data("empty.raw", "");
    data("lone.raw", "x");
    const std::string long_path(1100, 'p');
    struct Case {
        const char* table;
        const char* message;
    };
    const Case cases[] = {
        {"SOUNDTABLE 2", "Error reading '@bad.soundtable'"},
        {"SOUNDTABLE 100000 100000\n", "Error reading '@bad.soundtable'"},
        {"SOUNDTABLE -1 3\n", "Error reading '@bad.soundtable'"},
        {"SOUNDTABLE 2 1\n1000 1000\n0\n-1 1 @ok.raw\n-1 1 @ok.raw\n", "Error reading '@bad.soundtable'"},
        {"SOUNDTABLE 2 1\n3000 1000\n0\n-1 1 @ok.raw\n-1 1 @ok.raw\n", "Error reading '@bad.soundtable'"},
        {"SOUNDTABLE 1 1\n1000\nnan\n-1 1 @ok.raw\n", "Error reading '@bad.soundtable'"},
        {"SOUNDTABLE 1 1\n1000\n0\n0 x -1 1 @ok.raw\n", "(0, 0) Bad remap entry"},
        {"SOUNDTABLE 1 1\n1000\n0\n0 -7 -1 1 @ok.raw\n", "(0, 0) Bad remap entry"},
        {"SOUNDTABLE 1 2\n1000\n0 1\n-1 1 @ok.raw\n-1 0 @ok.raw\n", "(0, 1) Error reading '@ok.raw'"},
        {"SOUNDTABLE 1 1\n1000\n0\n-1 -3 @ok.raw\n", "(0, 0) Error reading '@ok.raw'"},
        {"SOUNDTABLE 1 1\n1000\n0\n-1 1e30 @ok.raw\n", "(0, 0) Error reading '@ok.raw'"},
        {"SOUNDTABLE 1 1\n1000\n0\n-1 1 @empty.raw\n", "(0, 0) Error reading '@empty.raw'"},
        {"SOUNDTABLE 1 1\n1000\n0\n-1 1 @lone.raw\n", "(0, 0) Error reading '@lone.raw'"},
        {"SOUNDTABLE 1 1\n1000\n0\n-1 1 @missing.raw\n", "(0, 0) Error reading '@missing.raw'"},
        {"SOUNDTABLE 1 1\n1000\n0\n-1 1\n", "(0, 0) Error reading ''"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "bad" + std::to_string(n++) + ".soundtable";
        data(name, c.table);
        data("use.braap", "soundtable @" + name + "\n");
        EngineSoundDesc d;
        engine_sound_builtin("250", &d);
        const SoundTable* before = d.table;
        messages_clear();
        ASSERT_TRUE(engine_sound_read_braap("@use.braap", &d));
        EXPECT_EQ(d.table, before) << c.table;
        EXPECT_EQ(last_message(), "Error reading '@" + name + "'") << c.table;
        std::string want = c.message;
        const size_t at = want.find("@bad.soundtable");
        if (at != std::string::npos) want.replace(at, strlen("@bad.soundtable"), "@" + name);
        bool seen = false;
        for (int i = 0; i < messages.shown; i++)
            seen = seen || want == messages.lines[(messages.next + MESSAGE_RING - 1 - i) % MESSAGE_RING];
        EXPECT_TRUE(seen) << c.table << ": no '" << want << "'";
    }
    // A recording path longer than 1023 characters.
    data("longpath.soundtable", "SOUNDTABLE 1 1\n1000\n0\n-1 1 @" + long_path + "\n");
    messages_clear();
    EXPECT_EQ(sound_table_load("@longpath.soundtable"), nullptr);
    // An odd-length recording keeps its whole samples; remap entries wrap.
    data("good.soundtable", "SOUNDTABLE 1 1\n1000\n0\n5 2 -1 3 @odd.raw\n");
    const SoundTable* t = sound_table_load("@good.soundtable");
    ASSERT_NE(t, nullptr) << last_message();
    EXPECT_EQ(t->cells[0].length, 64);
    EXPECT_EQ(t->cells[0].remap, (std::vector<int>{2, 2}));
    // A soundtable path over 1023 characters in a ".braap".
    data("longtable.braap", "soundtable @" + long_path + "\n");
    EngineSoundDesc d;
    engine_sound_builtin("250", &d);
    const SoundTable* before = d.table;
    ASSERT_TRUE(engine_sound_read_braap("@longtable.braap", &d));
    EXPECT_EQ(d.table, before);
}

// Pipe values that are not numbers or far out of range keep the taps inside
// the ring and the output finite.
TEST_F(EngineSoundTest, WildPipeValuesStayInTheRing) {
    const double values[][3] = {{NAN, 1, -0.8}, {1e30, 1e30, -0.8}, {-5, 1, -0.8}, {1, NAN, NAN}, {2, 0.5, 1e30},
                                {INFINITY, -INFINITY, -1}};
    for (const auto& v : values) {
        EngineSound s;
        engine_sound_builtin("250", &s.desc);
        engine_sound_pipe(&s.desc, v[0], v[1], v[2], -4, 99);
        for (int i = 0; i < ENGINE_TAPS; i++) {
            const int delay = ENGINE_RING - s.desc.pipe_delay[i];
            EXPECT_GE(delay, 1);
            EXPECT_LE(delay, 32767);
            EXPECT_TRUE(std::isfinite(s.desc.pipe_gain[i]));
        }
        for (EngineVoice& voice : s.voices) voice.cell = &s.desc.table->cells[0];
        engine_sound_synthesise(&s, NAN, 0.5, 5000);
        engine_sound_synthesise(&s, 1e12, 0.5, 5000);
        for (float x : s.ring) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 16);
    }
    // The console's pipe: four-stroke defaults for "450f", two-stroke ones otherwise.
    EngineSound four, two;
    four.engine_class = "450f";
    two.engine_class = "125";
    ASSERT_TRUE(engine_sound_set_pipe(&four, ""));
    ASSERT_TRUE(engine_sound_set_pipe(&two, "1.75"));
    EngineSoundDesc want4, want2;
    engine_sound_builtin("450f", &want4);
    engine_sound_builtin("125", &want2);
    EXPECT_EQ(memcmp(four.desc.pipe_delay, want4.pipe_delay, sizeof want4.pipe_delay), 0);
    EXPECT_EQ(memcmp(two.desc.pipe_delay, want2.pipe_delay, sizeof want2.pipe_delay), 0);
}

// A muted replayed rider and a zero gain are silent; the output gain comes back.
TEST_F(EngineSoundTest, ZeroGainIsSilent) {
    auto s = builtin_voice("250", driver);
    s->output_gain = 0;
    auto out = render(driver, s.get(), 64, [&](int) { return steady(6000, 10); });
    EXPECT_EQ(soundtest::energy(out, 0, out.size()), 0);
    s->output_gain = 1;
    out = render(driver, s.get(), 64, [&](int) { return steady(6000, 10); });
    EXPECT_GT(soundtest::energy(out, out.size() / 2, out.size()), 1);
    engine_sound_free(s.get());
}

}  // namespace
