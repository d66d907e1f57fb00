// The configuration file: reading values, the bike key rules, the stability
// preset, bindings, the written order, a full round trip and safe replacing.
#include <filesystem>
#include <sstream>
#include <vector>

#include "app_test_support.h"

using namespace gr;
using apptest::AppTest;
using apptest::value_of;

namespace {

// Splits at each '\n' with getline, so a final newline adds no empty entry: "a=1\nb=2\n" gives two
// lines. A '\r' stays at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Uses the AppTest fixture unchanged, so every test here gets the same home directory and settings
// helpers.
class ConfigTest : public AppTest {};

// Each case starts from reset settings, so a line is judged against the defaults alone. Numbers
// come back in six-decimal text: laps=200 is held to 50, while unreadable laps ("many", "nan"), a
// capitalised key or a missing '=' leave the default 5.
TEST_F(ConfigTest, LineValuesAreCheckedClampedOrIgnored) {
    // Seventy characters, so the name case shows that only the first 63 are kept.
    const std::string long_name(70, 'n');
    // 126 and 127 characters sit on either side of the history limit: the first is kept whole, the
    // second is dropped to an empty entry rather than cut.
    const std::string hist126(126, 'h'), hist127(127, 'h');
    struct Case {
        std::string line;
        const char* key;
        std::string expected;
    } cases[] = {
        {"laps=200\n", "laps", "50.000000"},
        {"fov=5\n", "fov", "10.000000"},
        {"laps=many\n", "laps", "5.000000"},
        {"laps=nan\n", "laps", "5.000000"},
        {"minutes=7.5\r\n", "minutes", "7.500000"},  // not rounded to the step
        {"skill=expert\n", "skill", "Novice"},
        {"skill=Expert\n", "skill", "Expert"},
        {"Laps=3\n", "laps", "5.000000"},
        {"laps 3\n", "laps", "5.000000"},
        {"map_scale=20\n", "map_scale", "8.000000"},
        {"map_scale=0.01\n", "map_scale", "0.125000"},
        {"name=" + long_name + "\n", "name", long_name.substr(0, 63)},
        {"number=12345\n", "number", "123"},
        {"track=a=b\n", "track", "a=b"},
        {"xres=1024\n", "xres", "1024"},
        {"xres=wide\n", "xres", "640"},
        // Sizes and counts are held to sane ranges; the flags take any value.
        {"yres=99999999999\n", "yres", "16384"},
        {"xres=-1\n", "xres", "64"},
        {"message_lines=-5\n", "message_lines", "0"},
        {"message_lines=500\n", "message_lines", "50"},
        {"demo_backups=1000\n", "demo_backups", "100"},
        {"billboard_optimize_lookahead=-3\n", "billboard_optimize_lookahead", "0"},
        {"draw_fps=7\n", "draw_fps", "7"},
        {"use_fbo=No\n", "render_texture", "Hardware/Copy"},
        {"use_fbo=no\n", "render_texture", "Hardware/Direct"},
        {"ground_texture_distance=3\n", "ground_detail", "50.000000"},
        {"server_name_hist03=" + hist126 + "\n", "server_name_hist03", hist126},
        {"server_name_hist03=" + hist127 + "\n", "server_name_hist03", ""},
        {"slot39=Robot (4 stroke)\n", "slot39", "Robot (4 stroke)"},
        {"slot40=Robot\n", "slot39", "Empty"},
    };
    // The line is streamed into any failure, so a failing case names itself.
    for (const Case& c : cases) {
        // Without this reset, a case such as use_fbo would start from whatever render_texture the
        // case before it left.
        settings_reset();
        config_apply_line(c.line.c_str());
        EXPECT_EQ(value_of(c.key), c.expected) << c.line;
    }
    // "use_fbo=Yes" picks the direct method even after another was chosen.
    config_apply_line("render_texture=Software\n");
    // There is no reset since the line above, so this starts from Software rather than from the
    // default.
    config_apply_line("use_fbo=Yes\n");
    EXPECT_EQ(value_of("render_texture"), "Hardware/Direct");
}

TEST_F(ConfigTest, VideoModesFromTheDisplay) {
    // Before any modes are offered, the name is refused and the default stays.
    config_apply_line("video_mode=1024x768\n");  // not offered yet
    EXPECT_EQ(value_of("video_mode"), "Default Fullscreen");
    video_mode_choices_set({{800, 600}, {1024, 768}});
    config_apply_line("video_mode=1024x768\n");
    EXPECT_EQ(value_of("video_mode"), "1024x768");
    // The chosen mode moves to another position in the new list and is still kept, so the choice
    // follows the name, not the index.
    video_mode_choices_set({{1024, 768}});
    EXPECT_EQ(value_of("video_mode"), "1024x768");
    // With no modes offered, the choice falls back to the default.
    video_mode_choices_set({});
    EXPECT_EQ(value_of("video_mode"), "Default Fullscreen");
}

TEST_F(ConfigTest, OldBikeNamesAndTheBikeGraphicsList) {
    data_file("kx250f-red.png");
    data_file("crf450v2013-blue.png");
    texture_lists_rebuild();

    // blue is accepted while crf450(2016) is the bike, so crf450v2013-blue.png counts as graphics
    // of that bike.
    config_apply_line("bike=crf450(2016)\n");
    config_apply_line("bike_texture=blue\n");
    EXPECT_EQ(value_of("bike_texture"), "blue");

    // The old name without a year maps to kx250f(2008). Changing bike also resets its graphics to
    // "default".
    config_apply_line("bike=kx250f\n");
    EXPECT_EQ(value_of("bike"), "kx250f(2008)");
    EXPECT_EQ(value_of("bike_texture"), "default");
    // The list is "default" plus the suffix of each file carrying the bike's prefix, so only red
    // appears for kx250f.
    EXPECT_EQ(settings.bike_texture.choices, (std::vector<std::string>{"default", "red"}));
    // blue belongs to the other bike, so it is refused and default remains.
    config_apply_line("bike_texture=blue\n");  // not a graphics set of this bike
    EXPECT_EQ(value_of("bike_texture"), "default");
    config_apply_line("bike_texture=red\n");
    EXPECT_EQ(value_of("bike_texture"), "red");
    // The chosen entry's file is stored in the prefixed form shown.
    EXPECT_EQ(settings.bike_texture.choice_files[settings.bike_texture.index], "@kx250f-red.png");

    // A name that is no bike changes nothing, the graphics included.
    config_apply_line("bike=kx250f(1999)\n");
    // An unknown year leaves the bike as it was, and the graphics are not reset either.
    EXPECT_EQ(value_of("bike"), "kx250f(2008)");
    EXPECT_EQ(value_of("bike_texture"), "red");
}

TEST_F(ConfigTest, BikeTexturePrefixes) {
    // Most prefixes are the name up to '(' followed by '-'. kx250f(2013) gets a v2013 suffix,
    // names with no year just add '-', and rs50yz borrows yz125's graphics.
    EXPECT_STREQ(bike_texture_prefix("rmz450(2016)"), "rmz450-");
    EXPECT_STREQ(bike_texture_prefix("kx450f(2013)"), "kx450f-");
    EXPECT_STREQ(bike_texture_prefix("kx250f(2013)"), "kx250fv2013-");
    EXPECT_STREQ(bike_texture_prefix("yz250f_se(2006)"), "yz250f_se-");
    EXPECT_STREQ(bike_texture_prefix("125sx"), "125sx-");
    EXPECT_STREQ(bike_texture_prefix("rs50yz"), "yz125-");
    // The bare old name is not in the bike list, so it has no prefix.
    EXPECT_EQ(bike_texture_prefix("kx250f"), nullptr);
    // The round-trip test below relies on rs50yz being a choice, since a yz125 file gives it
    // graphics.
    EXPECT_EQ(settings.bike.choices.size(), 55u);
    EXPECT_EQ(settings.bike.choices.back(), "rs50yz");
}

TEST_F(ConfigTest, StabilityPresetOverwritesEarlierAssistLines) {
    // The preset overwrites this earlier leveling line: 90 becomes 20.
    config_apply_line("leveling=90\n");
    config_apply_line("stability=100\n");
    EXPECT_EQ(settings.leveling.value, 20);

    // A leveling line after the preset wins, so the order of lines in the file decides the result.
    config_apply_line("leveling=90\n");
    EXPECT_EQ(settings.leveling.value, 90);

    // The setting keeps 49.6, but the preset uses 50, giving the same roll damping (65) and
    // restricted lock (7.5) as the row for 50 below.
    config_apply_line("stability=49.6\n");  // the preset takes the rounded value
    EXPECT_DOUBLE_EQ(settings.stability.value, 49.6);
    EXPECT_DOUBLE_EQ(settings.roll_damping.value, 65);
    EXPECT_DOUBLE_EQ(settings.restricted_lock.value, 7.5);

    // Roll damping stays at 65, the value from 49.6.
    config_apply_line("stability=soft\n");  // unreadable: no preset either
    EXPECT_DOUBLE_EQ(settings.roll_damping.value, 65);
}

// The rows for -30 and 250 match those for 0 and 100, so stability outside 0 to 100 acts as the
// nearer end.
TEST_F(ConfigTest, StabilityPresetRows) {
    struct Case {
        int stability;
        double roll_damping, roll_limit_angle, direct_steering, land_damping_falloff, restricted_lock;
    } cases[] = {
        {0, 40, 90, 1, 0, 45},      {-30, 40, 90, 1, 0, 45},  {10, 45, 67.5, 1, 0.0625, 30},
        {50, 65, 42.5, 1, 0.25, 7.5}, {90, 77.5, 35, 0.5, 0.25, 5}, {100, 80, 35, 0, 0.25, 5},
        {250, 80, 35, 0, 0.25, 5},
    };
    for (const Case& c : cases) {
        // There is no reset between rows, so each call must set all five values by itself.
        stability_preset(c.stability);
        EXPECT_DOUBLE_EQ(settings.roll_damping.value, c.roll_damping) << c.stability;
        EXPECT_DOUBLE_EQ(settings.roll_limit_angle.value, c.roll_limit_angle) << c.stability;
        EXPECT_DOUBLE_EQ(settings.direct_steering.value, c.direct_steering) << c.stability;
        EXPECT_DOUBLE_EQ(settings.land_damping_falloff.value, c.land_damping_falloff) << c.stability;
        EXPECT_DOUBLE_EQ(settings.restricted_lock.value, c.restricted_lock) << c.stability;
    }
    // The defaults of the fifteen assist keys are the preset of stability 100.
    settings_reset();
    std::vector<std::string> defaults;
    for (const ConfigKey& k : bike_keys()) defaults.push_back(setting_value_text(*k.setting));
    // Going to 0 first moves the keys away from their defaults, so 100 has to write every one of
    // them back.
    stability_preset(0);
    stability_preset(100);
    std::vector<std::string> after;
    for (const ConfigKey& k : bike_keys()) after.push_back(setting_value_text(*k.setting));
    EXPECT_EQ(after, defaults);
}

TEST_F(ConfigTest, BindingTextForms) {
    struct Case {
        const char* text;
        const char* key;
        const char* axis;
        float low, high;
        const char* written;
    } cases[] = {
        {"(k)x", "x", "", 0, 1, "(k)x"},
        {"x", "x", "", 0, 1, "(k)x"},
        {"  (k)right ctrl", "right ctrl", "", 0, 1, "(k)right ctrl"},
        {"(-0.5,0.75)Pad axis 2", "", "Pad axis 2", -0.5f, 0.75f, "(-0.500000,0.750000)Pad axis 2"},
        {"(0.5)odd", "(0.5)odd", "", 0, 1, "(k)(0.5)odd"},
        {"(k)", "", "", 0, 1, ""},
        {"", "", "", 0, 1, ""},
    };
    // The binding starts with a stale name, code 77 and low 3, so each parse must clear every
    // field. key_code always comes out 0, and low returns to 0 unless the text gives a range.
    for (const Case& c : cases) {
        Binding b;
        b.key_name = "stale";
        b.key_code = 77;
        b.low = 3;
        // "(k)" or no prefix means a key, and leading spaces are skipped. "(lo,hi)" means an axis
        // with that range. "(0.5)odd" is no valid range, so the whole text becomes the key name.
        // "(k)" or "" leaves the control unbound.
        binding_from_text(&b, c.text);
        EXPECT_EQ(b.key_name, c.key) << c.text;
        EXPECT_EQ(b.axis_name, c.axis) << c.text;
        EXPECT_EQ(b.key_code, 0u) << c.text;
        EXPECT_EQ(b.low, c.low) << c.text;
        EXPECT_EQ(b.high, c.high) << c.text;
        // Keys are written back with "(k)" and axes with their range at six decimals. An unbound
        // control writes an empty text.
        EXPECT_EQ(binding_to_text(b), c.written) << c.text;
    }
}

TEST_F(ConfigTest, UnboundControlStaysUnboundAcrossARestart) {
    // An empty value unbinds the control.
    config_apply_line("throttle_key=\n");
    EXPECT_FALSE(binding_is_bound(settings.controls[0].binding));
    ASSERT_TRUE(config_write());
    std::string text = home_file("config");
    // The leading '\n' makes this match a whole line rather than the end of another key's line.
    EXPECT_NE(text.find("\nthrottle_key=\n"), std::string::npos);
    EXPECT_NE(text.find("front_brake_key=(k)c\n"), std::string::npos);

    // Reset binds the throttle again, so only the file line can make it unbound.
    settings_reset();  // a new start: defaults first, then the file
    EXPECT_TRUE(binding_is_bound(settings.controls[0].binding));
    config_read();
    EXPECT_FALSE(binding_is_bound(settings.controls[0].binding));
    EXPECT_EQ(settings.controls[1].binding.key_name, "c");
}

TEST_F(ConfigTest, WrittenOrder) {
    ASSERT_TRUE(config_write());
    std::vector<std::string> lines = lines_of(home_file("config"));
    // There is exactly one line per key of the two tables, with no blank or comment lines.
    ASSERT_EQ(lines.size(), general_keys().size() + bike_keys().size());
    EXPECT_EQ(lines.front(), "xres=640");
    EXPECT_EQ(lines.back(), "screenshot_key=(k)s");
    auto at = [&](const std::string& line) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    };
    int abort_line = at("time_trial_abort=Yes");
    ASSERT_GE(abort_line, 0);
    // The first bike key follows directly after time_trial_abort.
    EXPECT_EQ(lines[abort_line + 1], "bike=450sxf(2016)");
    EXPECT_EQ(at("video_mode=Default Fullscreen"), at("rider_mass_distribution=0.330000") + 1);
    // Stability comes before leveling, so that a written leveling line is not overwritten by the
    // preset when the file is read.
    EXPECT_LT(at("stability=100.000000"), at("leveling=20.000000"));
    EXPECT_EQ(at("slot19=Human"), at("slot00=Empty") + 19);
    EXPECT_EQ(at("server_name_hist15="), at("server_name_hist00=") + 15);
    EXPECT_EQ(at("map_scale=1.000000"), at("throttle_key=(k)x") - 1);
    // A backslash key is written as it is, with no escaping.
    EXPECT_GE(at("rewind_key=(k)\\"), 0);
    EXPECT_GE(at("laps=5.000000"), 0);
    EXPECT_GE(at("draw_ping=1"), 0);
}

// Every key gets a value other than its default; writing, resetting and
// reading must bring back exactly the same file.
TEST_F(ConfigTest, WriteThenReadReproducesEveryKey) {
    // Extra graphics files give these choice lists more than one entry, which the ASSERT_GT below
    // needs.
    data_file("rider_body-blue.png");
    data_file("rider_head-red.png");
    data_file("wheels-gold.png");
    data_file("yz125-team.png");  // bike graphics of rs50yz
    texture_lists_rebuild();
    std::string defaults_text;
    {
        ASSERT_TRUE(config_write());
        defaults_text = home_file("config");
    }

    // n counts keys across both tables; its value and parity make each key's new value different.
    int n = 0;
    for (const auto* table : {&bike_keys(), &general_keys()}) {
        for (const ConfigKey& k : *table) {
            n++;
            if (k.integer) {
                // Inside the key's range (sizes and counts have one), never the default.
                int32_t v = clamp_to((n % 2) ? 1000 + n : -n, k.range);
                // If the clamped value equals the current one, the other end of the range is used
                // instead.
                if (v == *k.integer) v = v == k.range.hi ? int32_t(k.range.lo) : int32_t(k.range.hi);
                *k.integer = v;
                continue;
            }
            Setting* s = k.setting;
            switch (s->kind) {
            case SETTING_CHOICE:
                if (s == &settings.bike) {
                    // The bike is changed through the setup path to rs50yz, whose graphics list
                    // includes "team".
                    ASSERT_TRUE(setup_apply_line("bike", "rs50yz"));
                } else {
                    ASSERT_GT(s->choices.size(), 1u) << k.key;
                    // The next index, wrapping around. With two or more choices it always differs
                    // from the current one.
                    s->index = (s->index + 1) % static_cast<int32_t>(s->choices.size());
                }
                break;
            case SETTING_NUMBER:
                // A number moves to its maximum, or to its minimum if it is already at the
                // maximum.
                s->value = s->value == s->maximum ? s->minimum : s->maximum;
                break;
            case SETTING_TEXT:
                // The text is unique per key: n followed by the key's name.
                setting_set_text(s, ("t" + std::to_string(n) + k.key).c_str());
                break;
            case SETTING_BINDING:
                // Odd keys get a key binding and even keys get an axis with a range, so both forms
                // make the round trip.
                binding_from_text(&s->binding, (n % 2) ? ("(k)key " + std::to_string(n)).c_str()
                                                       : ("(-0.25,0.5)Pad axis " + std::to_string(n)).c_str());
                break;
            }
        }
    }
    ASSERT_TRUE(config_write());
    std::string written = home_file("config");
    ASSERT_EQ(lines_of(written).size(), general_keys().size() + bike_keys().size());

    settings_reset();
    // As at a new start, the graphics lists must exist before reading, otherwise rs50yz's "team"
    // choice would be refused.
    texture_lists_rebuild();
    config_read();
    ASSERT_TRUE(config_write());
    // The rewritten file must be byte for byte the same.
    EXPECT_EQ(home_file("config"), written);

    // And no line of it is a default one.
    std::vector<std::string> a = lines_of(written), d = lines_of(defaults_text);
    ASSERT_EQ(a.size(), d.size());
    // Lines are compared by position, which works because the written order is fixed.
    for (size_t i = 0; i < a.size(); i++) EXPECT_NE(a[i], d[i]);
}

TEST_F(ConfigTest, MissingFileLeavesDefaults) {
    // Set before reading: with no config file to read, this value must survive.
    config_apply_line("laps=9\n");
    config_read();
    EXPECT_EQ(value_of("laps"), "9.000000");
}

TEST_F(ConfigTest, ReplacingLeavesTheOldFileWholeUntilTheNewOneIsComplete) {
    grtest::write_file(dirs.home + "config", "xres=1\n");
    // A reader holding the old file keeps seeing the old file, whole: the new
    // one is written beside it and renamed over it.
    FILE* old = fopen((dirs.home + "config").c_str(), "rb");
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(config_write());
    char buf[64] = {};
    // The read uses the handle opened before the write.
    size_t n = fread(buf, 1, sizeof buf - 1, old);
    fclose(old);
    // The old handle still sees the old text whole, so the write replaced the name rather than
    // rewriting the open file.
    EXPECT_EQ(std::string(buf, n), "xres=1\n");
    // The new file starts with the default xres line.
    EXPECT_EQ(home_file("config").rfind("xres=640\n", 0), 0u);
    // No temporary file is left after a successful replace.
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "config.tmp"));
}

TEST_F(ConfigTest, WriteThatCannotReplaceIsSkippedSilently) {
    // "config" is a directory holding something: the rename cannot succeed.
    grtest::write_file(dirs.home + "config/keep", "mine");
    // The message count before the write; an unchanged count means the failure showed nothing.
    int shown = messages.next;
    EXPECT_FALSE(config_write());
    EXPECT_EQ(messages.next, shown);
    // What the directory holds is left untouched.
    EXPECT_EQ(grtest::read_file(dirs.home + "config/keep"), "mine");
    // The temporary file is removed when the replace fails too.
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "config.tmp"));
}

}  // namespace
