// Surface types from "tileinfo" and "texturelist".
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "terrain/terrain.h"
#include "terrain/terrain_local.h"
#include "terrain/terrain_test_util.h"

using namespace gr;

namespace {

// Fixture: each test gets its own Terrain with a SURFACE_MAX-entry surfaces array, fresh test
// directories and an empty message list, so warning counts such as messages.next start at zero.
class TileinfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        messages_clear();
        // The fixture owns this array; TearDown releases it with delete[] to match new[] and nulls
        // the pointer.
        t.surfaces = new SurfaceType[SURFACE_MAX];
    }
    void TearDown() override {
        delete[] t.surfaces;
        t.surfaces = nullptr;
        grtest::remove_test_dirs(dirs);
    }
    // Writes the text to "ti" under dirs.program and opens it as "@ti"; a null handle fails the
    // test. Because this is a void helper, that ASSERT returns only from read, not from the test.
    // list picks texturelist_read instead of tileinfo_read.
    void read(const std::string& text, bool list = false) {
        grtest::write_file(dirs.program + "ti", text);
        DataFile* f = file_open("@ti", "rb");
        ASSERT_NE(f, nullptr);
        if (list) texturelist_read(&t, f);
        else tileinfo_read(&t, f);
        file_close(f);
    }
    grtest::TestDirs dirs;
    Terrain t;
};

TEST_F(TileinfoTest, BareAddtilesGiveDefaultSurfaces) {
    // Blank and indented lines make no surface; each addtile makes one, here with only default
    // curves, erosion and no roost.
    read("addtile\n\n   addtile\n");
    ASSERT_EQ(t.surface_count, 2);
    const SurfaceType& s = t.surfaces[1];
    EXPECT_FLOAT_EQ(s.friction_value[0], 1);
    EXPECT_FLOAT_EQ(s.friction_key[0], 1);
    EXPECT_FLOAT_EQ(s.friction_key[1], 0);
    EXPECT_FLOAT_EQ(s.roll_resist[0][0], 5);
    EXPECT_FLOAT_EQ(s.roll_resist[0][1], 15);
    EXPECT_FLOAT_EQ(s.roll_key[0], 1);
    for (const RoostType& r : s.roost) EXPECT_EQ(r.mode, 0);
    EXPECT_FLOAT_EQ(s.erosion.depth, 1);
    EXPECT_FLOAT_EQ(s.erosion.max_slope, 0.25f);
    EXPECT_FLOAT_EQ(s.erosion.on_speed, 15);
    EXPECT_EQ(messages.next, 0);  // no warnings
}

TEST_F(TileinfoTest, CurvesAreSortedAndClamped) {
    // The friction points come out sorted by key (10 before 30). The -1 key becomes a tiny
    // positive key and the -1 value becomes 0. The slot after the last point reads key 0, value 1.
    // roll_resist -3 is clamped to 0 and its key 2 sorts before 20.
    read("texture @dirt.png\n"
         "friction 0.9 30\nfriction 1.2 10\nfriction -1 0\n"
         "roll_resist 4 12 20\nroll_resist -3 8 2\n"
         "erode_depth 2.5\nerode_on_speed 20\n"
         "addtile\n"
         "friction 2 2\naddtile\n");
    ASSERT_EQ(t.surface_count, 2);
    const SurfaceType& s = t.surfaces[0];
    EXPECT_EQ(s.texture_name, "@dirt.png");
    EXPECT_FLOAT_EQ(s.friction_key[0], 9.536743e-07f);
    EXPECT_FLOAT_EQ(s.friction_value[0], 0);
    EXPECT_FLOAT_EQ(s.friction_key[1], 10);
    EXPECT_FLOAT_EQ(s.friction_value[1], 1.2f);
    EXPECT_FLOAT_EQ(s.friction_key[2], 30);
    EXPECT_FLOAT_EQ(s.friction_key[3], 0);
    EXPECT_FLOAT_EQ(s.friction_value[3], 1);
    EXPECT_FLOAT_EQ(s.roll_key[0], 2);
    EXPECT_FLOAT_EQ(s.roll_resist[0][0], 0);
    EXPECT_FLOAT_EQ(s.roll_resist[0][1], 8);
    EXPECT_FLOAT_EQ(s.roll_key[1], 20);
    EXPECT_FLOAT_EQ(s.erosion.depth, 2.5f);
    EXPECT_FLOAT_EQ(s.erosion.on_speed, 20);
    // The builder starts again from the defaults after addtile.
    EXPECT_FLOAT_EQ(t.surfaces[1].erosion.depth, 1);
    // The second surface's curve holds only its own point, key 2, not the first surface's.
    EXPECT_FLOAT_EQ(t.surfaces[1].friction_key[0], 2);
    EXPECT_TRUE(t.surfaces[1].texture_name.empty());
}

TEST_F(TileinfoTest, RoostSettings) {
    // The splash=1 roost gets mode 2 and bare roosts get mode 1 with count 10. The fifth roost
    // line on a surface is refused with a warning. Fades are the value divided by 128 and
    // truncated toward zero: -256 gives -2, -200 gives -1 and 100 gives 0.
    read("roost count=20 splash=1 r=300 a=128 fade_a=-256 fade_r=100 fade_g=-200 size=\"0.5\"\n"
         "roost\nroost\nroost\nroost\naddtile\n");
    const SurfaceType& s = t.surfaces[0];
    const RoostType& r = s.roost[0];
    EXPECT_EQ(r.mode, 2);
    EXPECT_FLOAT_EQ(r.count, 20);
    EXPECT_FLOAT_EQ(r.size, 0.5f);
    EXPECT_EQ(r.r, 255);  // held to the byte's range
    EXPECT_EQ(r.a, 128);
    EXPECT_EQ(r.fade_a, -2);
    EXPECT_EQ(r.fade_r, 0);
    EXPECT_EQ(r.fade_g, -1);
    EXPECT_FLOAT_EQ(r.drag, 0.5f);  // untouched defaults
    EXPECT_EQ(s.roost[1].mode, 1);
    EXPECT_FLOAT_EQ(s.roost[1].count, 10);
    EXPECT_EQ(s.roost[3].mode, 1);
    EXPECT_EQ(terraintest::last_messages(1)[0], "tileinfo warning: too many roost types");

    // Splitting is on whitespace outside quotes, and quote marks are dropped even mid-word:
    // dig="1"2 becomes dig=12, while the space inside the quoted texture name is kept.
    EXPECT_EQ(roost_words("texture=\"@my roost.png\" count=3\tdig=\"1\"2"),
              (std::vector<std::string>{"texture=@my roost.png", "count=3", "dig=12"}));
}

// Colours hold to 0..255 and per-tick fades to -128..127, whatever the
// number: no value is converted to a byte it does not fit.
TEST_F(TileinfoTest, RoostColoursHoldToTheirBytes) {
    // One text value goes to every colour and fade key, with the expected colour byte and per-tick
    // fade. Example: 16383/128 = 127.99 truncates to 127, and -16512/128 = -129 is held to -128.
    struct Case {
        const char* value;
        int colour, fade;
    } cases[] = {
        {"1e10", 255, 127},
        {"-1e10", 0, -128},
        {"inf", 255, 127},
        {"-inf", 0, -128},
        {"nan", 0, 0},
        {"255.9", 255, 1},
        {"-0.5", 0, 0},
        {"16383", 255, 127},   // 127.99 a tick
        {"-16512", 0, -128},   // -129 a tick
        {"-16383", 0, -127},
        {"200", 200, 1},
    };
    for (const Case& c : cases) {
        std::string v = c.value;
        // Resetting the count makes each case's single addtile fill surfaces[0] again.
        t.surface_count = 0;
        read("roost r=" + v + " g=" + v + " b=" + v + " a=" + v + " fade_r=" + v + " fade_g=" + v + " fade_b=" + v +
             " fade_a=" + v + "\naddtile\n");
        const RoostType& r = t.surfaces[0].roost[0];
        // nan yields 0 for colours and fades alike.
        for (int channel : {int(r.r), int(r.g), int(r.b), int(r.a)}) EXPECT_EQ(channel, c.colour) << c.value;
        for (int fade : {int(r.fade_r), int(r.fade_g), int(r.fade_b), int(r.fade_a)}) EXPECT_EQ(fade, c.fade) << c.value;
    }
}

// Each malformed line, including non-finite or huge numbers, yields exactly one warning and is
// skipped, while the following addtile still makes one surface.
TEST_F(TileinfoTest, EachBadLineWarnsAndIsSkipped) {
    const struct {
        const char* line;
        const char* warning;
    } cases[] = {
        {"friction 1", "tileinfo warning: bad friction parameters"},
        {"roll_resist 1 2", "tileinfo warning: bad roll_resist parameters"},
        {"erode_depth deep", "tileinfo warning: bad erode_depth"},
        {"erode_max_slope", "tileinfo warning: bad erode_max_slope"},
        {"roost count=lots", "tileinfo warning: bad count"},
        {"roost fade_b=x", "tileinfo warning: bad fade_b"},
        {"roost wobble=3", "tileinfo warning: unknown roost parameter 'wobble=3'"},
        {"roost loose", "tileinfo warning: unknown roost parameter 'loose'"},
        {"bumpiness 7", "tileinfo warning: Unknown identifier 'bumpiness'"},
        // Numbers that would reach the tyre forces: non-finite or absurd.
        {"friction nan 1", "tileinfo warning: bad friction parameters"},
        {"friction 1 inf", "tileinfo warning: bad friction parameters"},
        {"friction 1e30 4", "tileinfo warning: bad friction parameters"},
        {"roll_resist inf 2 3", "tileinfo warning: bad roll_resist parameters"},
        {"roll_resist 1 1e30 3", "tileinfo warning: bad roll_resist parameters"},
        {"roll_resist 1 2 nan", "tileinfo warning: bad roll_resist parameters"},
        {"erode_depth nan", "tileinfo warning: bad erode_depth"},
        {"erode_radius 1e30", "tileinfo warning: bad erode_radius"},
        {"roost count=1e30", "tileinfo warning: bad count"},
        {"roost size=inf", "tileinfo warning: bad size"},
    };
    for (const auto& c : cases) {
        messages_clear();
        t.surface_count = 0;
        read(std::string(c.line) + "\naddtile\n");
        EXPECT_EQ(messages.next, 1) << c.line;
        EXPECT_EQ(terraintest::last_messages(1)[0], c.warning) << c.line;
        EXPECT_EQ(t.surface_count, 1) << c.line;
        // What was refused left the defaults in place.
        const SurfaceType& st = t.surfaces[0];
        // The in_range checks show that a refused line left values inside their named limits.
        for (int k = 0; k < CURVE_POINTS; k++) {
            EXPECT_TRUE(in_range(st.friction_value[k], SURFACE_FRICTION) && in_range(st.roll_resist[k][0], SURFACE_ROLL_RESIST) &&
                        in_range(st.roll_resist[k][1], SURFACE_ROLL_RESIST) && in_range(st.friction_key[k], SURFACE_CURVE_KEY))
                << c.line;
        }
        EXPECT_TRUE(std::isfinite(st.erosion.depth) && in_range(st.erosion.radius, EROSION_RADIUS)) << c.line;
        EXPECT_TRUE(in_range(st.roost[0].count, ROOST_COUNT) && std::isfinite(st.roost[0].size)) << c.line;
    }
    messages_clear();
    t.surface_count = 0;
    // Nine friction lines: the ninth is refused with a warning, and index 7 holds key 8 from the
    // eighth line.
    std::string nine;
    for (int i = 0; i < 9; i++) nine += "friction 1 " + std::to_string(i + 1) + "\n";
    read(nine + "addtile\n");
    EXPECT_EQ(terraintest::last_messages(1)[0], "tileinfo warning: too many friction points");
    EXPECT_FLOAT_EQ(t.surfaces[0].friction_key[7], 8);
}

// Reading stops at the 256th addtile, so the bogus line after it raises no warning and the final
// addtile adds no surface.
TEST_F(TileinfoTest, ReadingStopsAfterTheLastSurface) {
    std::string text;
    for (int i = 0; i < 256; i++) text += "addtile\n";
    text += "bogus line\naddtile\n";
    read(text);
    EXPECT_EQ(t.surface_count, 256);
    EXPECT_EQ(messages.next, 0);  // the line after the 256th addtile was never read
}

TEST_F(TileinfoTest, TextureList) {
    // A name alone gives default curves with roost slot 0 in mode 1. "0.8 4 12 mud.png" sets
    // friction 0.8 and a roll resist of 12. Lines that are empty or only whitespace are skipped,
    // and every name gets an "@" prefix.
    read("dirt.png\n  0.8 4 12 mud.png\n\n   \n1.5 grass two.png\n", true);
    ASSERT_EQ(t.surface_count, 3);
    EXPECT_EQ(t.surfaces[0].texture_name, "@dirt.png");
    EXPECT_FLOAT_EQ(t.surfaces[0].friction_value[0], 1);
    EXPECT_FLOAT_EQ(t.surfaces[0].roll_resist[0][0], 5);
    EXPECT_FLOAT_EQ(t.surfaces[0].roll_resist[0][1], 15);
    EXPECT_EQ(t.surfaces[0].roost[0].mode, 1);
    EXPECT_EQ(t.surfaces[0].roost[1].mode, 0);
    EXPECT_EQ(t.surfaces[1].texture_name, "@mud.png");
    EXPECT_FLOAT_EQ(t.surfaces[1].friction_value[0], 0.8f);
    EXPECT_FLOAT_EQ(t.surfaces[1].roll_resist[0][1], 12);
    // Fewer than three numbers: the whole line is the name.
    EXPECT_EQ(t.surfaces[2].texture_name, "@1.5 grass two.png");
    EXPECT_FLOAT_EQ(t.surfaces[2].friction_value[0], 1);
}

TEST_F(TileinfoTest, TransitionCodes) {
    read("texture @tiles/grass.png\naddtile\ntexture @tiles/dirt.png\naddtile\n"
         "texture @tiles/grass-dirt-0110.png\naddtile\ntexture @tiles/grass-sand-0001.png\naddtile\n");
    // A name such as grass-dirt-0110 is matched against the other surfaces' names. Grass (index 0)
    // goes to bits 16 and up and dirt (index 1) to bits 8 and up, and the digits 0110 read as
    // binary give 6. A plain name, or a partner like "sand" that no surface has, gives -1.
    surface_transition_codes(&t);
    EXPECT_EQ(t.surfaces[0].transition_code, -1);
    EXPECT_EQ(t.surfaces[2].transition_code, (0 << 16) | (1 << 8) | 6);
    EXPECT_EQ(t.surfaces[3].transition_code, -1);  // no "sand" surface
}

}  // namespace
