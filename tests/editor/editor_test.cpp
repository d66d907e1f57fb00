// The track editor without a window: the brush weights and strokes, the undo
// ring, zoom limits, "edinfo", switch points, the scenery tools, the scene
// export, and saving (all files or none) with a reload that keeps everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "bike/bike.h"
#include "data/data.h"
#include "editor/editor.h"
#include "gfx/model.h"
#include "plix/plix.h"
#include "support/test_dirs.h"
#include "terrain/terrain.h"
#include "track/track.h"

using namespace gr;

namespace {

// A 64 x 64 tile field (129 x 129 samples 1 foot apart) over a gentle slope,
// two gates with a lap plan, two billboards, a statue with a model and a decal.
const int N = 6, S = 1 << N, D = 2 * S + 1;

// Builds a binary P6 image: the text header, then w times h pixels of three bytes, every byte v.
std::string ppm(int w, int h, unsigned char v) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    s.append(size_t(w) * size_t(h) * 3, char(v));
    return s;
}

// Binds the global terrain so the editor loader fits the one-argument track_editor_load hook.
void load_hook(const char* path) { editor_load(&terrain, path); }

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        settings_reset();
        messages_clear();
        track = dirs.program + "tracks/t/";
        // The height samples follow the header and ":" as 16-bit little-endian values c*100 +
        // r*10, rising along both axes; the largest, at column and row 128, is 14080 and fits.
        std::string hf = std::to_string(N) + " 1 0 100\n:";
        for (int r = 0; r < D; r++)
            for (int c = 0; c < D; c++) {
                const unsigned v = unsigned(c * 100 + r * 10);
                hf += char(v & 255);
                hf += char(v >> 8);
            }
        grtest::write_file(track + "terrain.hf", hf);
        grtest::write_file(track + "shading.ppm", ppm(D, D, 200));
        grtest::write_file(track + "tileinfo", "friction 1 5\naddtile\nfriction 2 5\naddtile\nfriction 3 5\naddtile\n");
        // S*S zero bytes put tile 0 everywhere.
        grtest::write_file(track + "tilemap", std::string(size_t(S) * S, '\0'));
        grtest::write_file(track + "timing_gates",
                           "startinggate:\n[ 20 0 10 ] 0\ncheckpoints:\n"
                           "8 [ 32 0 20 ] [ 0 0 1 ]\n8 [ 96 0 40 ] [ 0 0 1 ]\n8 [ 64 0 100 ] [ 1 0 0 ]\n"
                           "firstlap: 0 1 100002\nnormallap: 0 100001 2\n");
        grtest::write_file(dirs.program + "box.jm",
                           "JM1\n32 1 1 1 1 3 1\n0 0 0  0 0 1  0 0.25\n1 0 0  0 0 1  1 0.25\n0 1 0  0 0 1  0 1\n0 1 2\n");
        grtest::write_file(track + "statues", "[ 40 0 40 ] 1 @box.jm @crate.png null\n");
        grtest::write_file(track + "billboards", "[ 50 0 50 ] 10 0.5 #ff0000#tree.png\n[ 60 0 50 ] 8 1 bush.png\n");
        grtest::write_file(track + "decals", "[ 70 70 ] 0 12 1 @mark.png\n");
        grtest::write_file(dirs.program + "mark.png", "x");
        // With these hooks set, track_prepare also builds the editor; TearDown clears them again.
        track_editor_load = load_hook;
        track_editor_free = editor_free;
        current_track = CurrentTrack{};
        ASSERT_EQ(track_prepare("tracks/t", false, false), 1);
        ASSERT_NE(editor, nullptr);
        // A fixed 640 by 480 window fixes the mapping between screen and world that point_at and
        // the pan test depend on.
        editor_set_window(640, 480);
    }
    void TearDown() override {
        // Puts back the plain rename after a test that swaps in a failing one.
        file_batch_rename = rename;
        if (current_track.loaded) track_free();
        current_track = CurrentTrack{};
        track_editor_load = nullptr;
        track_editor_free = nullptr;
        track_gates = TrackGates{};
        model_free_stale(true);
        grtest::remove_test_dirs(dirs);
    }
    // Samples are stored row by row, so column c of row r is at r*D + c.
    float H(int c, int r) { return terrain.heights[size_t(r) * D + size_t(c)]; }
    // The pointer over a world point.
    void point_at(float x, float z) {
        float sx, sy;
        editor_screen_at(x, z, &sx, &sy);
        editor_pointer(int(std::lround(sx)), int(std::lround(sy)));
    }
    // Each tick between press and release applies the brush once.
    void stroke(float x, float z, int ticks) {
        point_at(x, z);
        editor_key(PLIX_MOUSE_LEFT, true);
        for (int i = 0; i < ticks; i++) editor_tick();
        editor_key(PLIX_MOUSE_LEFT, false);
    }
    // Going through unsigned char keeps a char above 127 from sign-extending into a large key
    // code.
    void key(char c) { editor_key(uint32_t((unsigned char)c), true); }
    std::vector<float> heights() { return std::vector<float>(terrain.heights, terrain.heights + size_t(D) * D); }

    grtest::TestDirs dirs;
    std::string track;
};

TEST_F(EditorTest, OpensInRaiseWithTheDefaultsAtTheFieldsMiddle) {
    EXPECT_EQ(editor->mode, MODE_RAISE);
    // 64 is the middle of the 128-foot field.
    EXPECT_EQ(editor->view_x, 64.0f);
    EXPECT_EQ(editor->view_z, 64.0f);
    EXPECT_EQ(editor->s.radius.value, 64);
    EXPECT_EQ(editor->s.focus.value, 0.5);
    EXPECT_EQ(editor->s.strength.value, 3);
    EXPECT_EQ(editor->s.zoom.value, 1);
    EXPECT_STREQ(setting_choice_name(editor->s.level), "Over Current");
    EXPECT_STREQ(setting_choice_name(editor->s.orientation), "Flow");
    EXPECT_EQ(editor->undo_count, 1);
    EXPECT_FALSE(editor->unsaved);
}

TEST_F(EditorTest, BrushWeightIsOneInsideTheFocusSmoothstepThenZero) {
    struct Case {
        float d, w;
    } cases[] = {{0, 1}, {9.99f, 1}, {10, 1}, {15, 0.5f}, {12.5f, 1 - 3 * 0.0625f + 2 * 0.015625f}, {20, 0}, {25, 0}};
    for (const Case& c : cases) EXPECT_NEAR(editor_brush_weight(c.d, 10, 20), c.w, 1e-6f) << c.d;
    // Without a focus the curve starts at the centre.
    EXPECT_NEAR(editor_brush_weight(5, 0, 10), 0.5f, 1e-6f);
}

TEST_F(EditorTest, RaiseReachesTheWorkingHeightPlusStrengthWithinOneStroke) {
    // Radius 8 with the default focus 0.5 puts the focus edge at 4 feet.
    setting_set_number(&editor->s.radius, 8);
    const std::vector<float> before = heights();
    // One tick: 2^3 = 8 inside the focus (4 samples), the smoothstep share between the radii.
    point_at(64, 64);
    editor_key(PLIX_MOUSE_LEFT, true);
    editor_tick();
    EXPECT_NEAR(H(64, 64), before[64 * D + 64] + 8, 1e-4f);
    EXPECT_NEAR(H(66, 64), before[64 * D + 66] + 8, 1e-4f);
    // Column 70 is 6 feet out, half way between 4 and 8, so it gets weight 0.5, a 4-foot rise on
    // the first tick; column 72 sits on the outer radius and does not move.
    EXPECT_NEAR(H(70, 64), before[64 * D + 70] + 8 * editor_brush_weight(6, 4, 8), 1e-4f);
    EXPECT_EQ(H(72, 64), before[64 * D + 72]);
    // The stroke goes on toward the same target, never past it.
    for (int i = 0; i < 40; i++) editor_tick();
    editor_key(PLIX_MOUSE_LEFT, false);
    EXPECT_NEAR(H(64, 64), before[64 * D + 64] + 8, 1e-4f);
    EXPECT_NEAR(H(70, 64), before[64 * D + 70] + 8, 1e-3f);
    EXPECT_EQ(H(72, 64), before[64 * D + 72]);
    EXPECT_EQ(H(64, 80), before[80 * D + 64]);
    EXPECT_TRUE(editor->dirty);
    EXPECT_TRUE(editor->unsaved);
    EXPECT_EQ(editor->status, "Update needed!");
    EXPECT_GE(terrain.high, H(64, 64));
    // A second stroke starts from a snapshot of the first: 16 in all.
    stroke(64, 64, 40);
    EXPECT_NEAR(H(64, 64), before[64 * D + 64] + 16, 1e-4f);
}

// The brush works a row at a time in vector lanes: every vertex of the field,
// whatever the row's length and start, moves exactly by the one-vertex
// formula (the weight of the plain distance), and the height range follows.
TEST_F(EditorTest, RaiseMovesEveryVertexByItsOwnWeight) {
    const struct {
        double radius, focus;
        float x, z;
    } cases[] = {{1, 0.5, 64, 64}, {7, 0, 50.3f, 50.7f}, {13, 0.75, 3.2f, 125.9f}, {64, 0.5, 70.6f, 61.1f}};
    for (const auto& k : cases) {
        key('u');
        setting_set_number(&editor->s.radius, k.radius);
        setting_set_number(&editor->s.focus, k.focus);
        const std::vector<float> before = heights();
        // With high set to the tight maximum, the check on terrain.high below shows whether the
        // raise pushes the range up.
        terrain.high = *std::max_element(before.begin(), before.end());  // tight, so raising shows
        point_at(k.x, k.z);
        float cx, cz;
        // The centre comes from the pointer's actual pixel, since point_at rounds.
        editor_world_at(editor->pointer[0], editor->pointer[1], &cx, &cz);
        editor_key(PLIX_MOUSE_LEFT, true);
        editor_tick();
        editor_key(PLIX_MOUSE_LEFT, false);
        const float outer = float(k.radius), inner = outer * float(k.focus);
        int bad = 0, moved = 0;
        float top = terrain.high;
        for (int r = 0; r < D; r++)
            for (int c = 0; c < D; c++) {
                const float h = before[size_t(r) * D + c], dx = float(c) - cx, dz = float(r) - cz;
                const float w = editor_brush_weight(std::sqrt(dx * dx + dz * dz), inner, outer);
                const float want = h + ((h + 8) - h) * w;
                // Exact float equality: every vector lane must give the same result as the
                // one-vertex formula.
                bad += H(c, r) != want;
                moved += H(c, r) != h;
                top = std::max(top, want);
            }
        EXPECT_EQ(bad, 0) << k.radius;
        EXPECT_GT(moved, 0) << k.radius;
        EXPECT_EQ(terrain.high, top) << k.radius;
    }
}

// Strokes leave the shading to the frame: ticks only mark it stale, and what
// the frame (or a save) then shows is byte for byte what shading the whole
// field at once gives.
TEST_F(EditorTest, AFramesShadingIsWhatShadingAtOnceGives) {
    lighting.sun_vector[0] = 0.3f, lighting.sun_vector[1] = 0.9f, lighting.sun_vector[2] = -0.3f;
    lighting.sun_color[1] = 1.3f;
    // Nonzero sun, colour and shadow values make shading depend on the heights, so a stale cell
    // would show; i*29 wraps to byte values.
    for (size_t i = 0; i < size_t(D) * D; i++) terrain.shadows[i] = uint8_t(i * 29);
    const size_t bytes = size_t(D) * D * 3;
    auto shading = [&] { return std::vector<uint8_t>(terrain.shading, terrain.shading + bytes); };
    auto at_once = [&] {
        // Marking the whole field changed shades it all at once, the reference for the comparisons
        // below.
        terrain_mark_changed(0, 0, D - 1, D - 1);
        return shading();
    };
    const std::vector<uint8_t> shading0 = at_once();  // this lighting everywhere
    setting_set_number(&editor->s.radius, 9);
    // A moving stroke over the field's edge.
    point_at(5.5f, 60.2f);
    editor_key(PLIX_MOUSE_LEFT, true);
    for (int i = 0; i < 6; i++) {
        editor_tick();
        // The pointer moves each tick toward and across the field's edge, so the changed area
        // keeps growing and is clipped at the border.
        point_at(5.5f - float(i), 60.2f + 2.5f * float(i));
    }
    EXPECT_EQ(shading(), shading0) << "ticks shade nothing";
    // Only the flush turns the stale mark into shading.
    editor_shade_flush();  // as the frame does
    editor_key(PLIX_MOUSE_LEFT, false);
    const std::vector<uint8_t> framed = shading();
    EXPECT_NE(framed, shading0);
    EXPECT_EQ(at_once(), framed);
    // An anchored stroke, then Smooth in the same stroke; no frame: saving
    // brings the shading up to date itself.
    editor->anchor_x = 90, editor->anchor_z = 30;
    point_at(110, 44);
    editor_key(PLIX_MOUSE_LEFT, true);
    editor_tick();
    editor_tick();
    // Switching to Smooth inside the same stroke adds a second kind of change to the area waiting
    // to be shaded.
    editor->mode = MODE_SMOOTH;
    setting_set_number(&editor->s.granularity, 0.25);
    editor_tick();
    EXPECT_TRUE(editor_save());
    editor_key(PLIX_MOUSE_LEFT, false);
    const std::vector<uint8_t> saved = shading();
    EXPECT_NE(saved, framed);
    EXPECT_EQ(at_once(), saved);
    // lighting is global; resetting it keeps the sun set here out of other tests.
    lighting = Lighting{};
}

TEST_F(EditorTest, LowerSubModesSnapAndTheOnlineLock) {
    setting_set_number(&editor->s.radius, 6);
    const std::vector<float> before = heights();
    // "Raise Only" never lowers.
    editor->mode = MODE_LOWER;
    // Under MODE_LOWER, "Raise Only" moves nothing, and "Assign" then lowers the centre by the
    // full 8.
    setting_set_choice(&editor->s.sub_mode, "Raise Only");
    stroke(64, 64, 10);
    EXPECT_EQ(heights(), before);
    setting_set_choice(&editor->s.sub_mode, "Assign");
    stroke(64, 64, 10);
    EXPECT_NEAR(H(64, 64), before[64 * D + 64] - 8, 1e-4f);
    // Snap "Bottom" levels the brush to its lowest working height.
    key('u');
    editor->mode = MODE_SNAP;
    setting_set_choice(&editor->s.level, "Bottom");
    setting_set_number(&editor->s.focus, 1);
    // With focus 1 the whole disc has weight 1, so every sample in it goes to the disc's lowest
    // height and opposite samples come out equal.
    stroke(100, 100, 5);
    EXPECT_NEAR(H(100, 100), H(98, 98), 1e-4f);
    EXPECT_NEAR(H(98, 100), H(100, 98), 1e-4f);
    // Locked ground (online) does not change.
    const std::vector<float> locked = heights();
    // With deformation disabled, a stroke changes nothing.
    terrain.deformation_disabled = 1;
    editor->mode = MODE_RAISE;
    stroke(30, 30, 10);
    EXPECT_EQ(heights(), locked);
}

TEST_F(EditorTest, SmoothAtTheLargestGranularityFlattensTowardTheMean) {
    editor->mode = MODE_SMOOTH;
    setting_set_number(&editor->s.granularity, 1);
    setting_set_number(&editor->s.radius, 4);
    setting_set_number(&editor->s.focus, 1);
    double mean = 0;
    // The mean of every sample is taken before the stroke, because at granularity 1 the smoothing
    // disc covers the whole field.
    for (int i = 0; i < D * D; i++) mean += terrain.heights[i];
    mean /= D * D;
    stroke(64, 64, 3);
    // The disc covers the whole field: every sample in the focus takes its mean.
    EXPECT_NEAR(H(64, 64), mean, 0.05);
    EXPECT_NEAR(H(62, 65), mean, 0.05);
    // Granularity 0: a disc of one vertex leaves a plane as it is.
    key('u');
    // At granularity 0 a sample is smoothed only with itself, so the sloping plane keeps its
    // height.
    setting_set_number(&editor->s.granularity, 0);
    const float at = H(20, 20);
    stroke(20, 20, 3);
    EXPECT_NEAR(H(20, 20), at, 1e-3f);
}

TEST_F(EditorTest, NineEditsNineUndosGoBackSevenSteps) {
    setting_set_number(&editor->s.radius, 3);
    std::vector<std::vector<float>> states{heights()};
    for (int i = 0; i < 9; i++) {
        stroke(64, 64, 2);
        states.push_back(heights());
    }
    // Nine strokes give ten states, but the ring holds only eight, so seven undos reach states[2];
    // the eighth reports there is no more, and a further press changes nothing.
    for (int k = 1; k <= 7; k++) {
        key(8);
        EXPECT_EQ(editor->status, "Undo!") << k;
        EXPECT_EQ(heights(), states[size_t(9 - k)]) << k;
    }
    key(8);
    EXPECT_EQ(editor->status, "No more undo levels!");
    key(8);
    EXPECT_EQ(heights(), states[2]);
    EXPECT_EQ(editor->undo_count, 1);
}

// Wheels wear ruts while riding; they are never edited into the track.
TEST_F(EditorTest, RutsAreGoneWhenTheEditorIsEnteredAgain) {
    setting_set_number(&editor->s.radius, 4);
    stroke(64, 64, 3);
    const std::vector<float> edited = heights();
    // Leaving the view and deforming stand in for riding; entering again brings back the edited
    // heights and clears terrain.modified.
    editor_leave_view();
    terrain_deform(&terrain, 30, 30, 3, -2);
    terrain_deform(&terrain, 64, 64, 3, 2);
    ASSERT_NE(terrain.modified, 0);
    ASSERT_NE(heights(), edited);
    editor_enter();
    EXPECT_EQ(heights(), edited);
    EXPECT_EQ(terrain.modified, 0);
    // Saving and reloading show the rut at (30, 30) was never stored; the tolerance covers the
    // 16-bit height steps.
    key('s');
    track_free();
    ASSERT_EQ(track_prepare("tracks/t", false, true), 1);
    EXPECT_NEAR(H(30, 30), edited[30 * D + 30], 0.01f);
}

TEST_F(EditorTest, UndoBringsBackADeletedBillboardAndPaintedTiles) {
    const size_t billboards = scenery.billboards.size();
    editor->mode = MODE_BILLBOARDS;
    point_at(50, 50);
    // 'x' deletes the billboard under the pointer, the tree at (50, 50).
    key('x');
    ASSERT_EQ(scenery.billboards.size(), billboards - 1);
    key(8);
    ASSERT_EQ(scenery.billboards.size(), billboards);
    // Undo restores the list in its order, so the last billboard is still the bush.
    EXPECT_EQ(scenery.billboards.back().texture_name, "bush.png");

    editor->mode = MODE_TILEMAP;
    setting_set_number(&editor->s.tile, 2);
    setting_set_number(&editor->s.radius, 6);
    // One tick at radius 6 paints tile 2 under the brush only.
    stroke(64, 64, 1);
    EXPECT_EQ(terrain_tile_at(64, 64), 2);
    EXPECT_EQ(terrain_tile_at(20, 20), 0);
    key(8);
    EXPECT_EQ(terrain_tile_at(64, 64), 0);
}

TEST_F(EditorTest, ViewKeysZoomLimitsAndPickRadius) {
    // '-' lowers the zoom by 0.5 down to -3 and '=' raises it up to 8.
    for (int i = 0; i < 20; i++) key('-');
    EXPECT_EQ(editor->s.zoom.value, -3);
    key('-');
    EXPECT_EQ(editor->s.zoom.value, -3);
    key('=');
    EXPECT_EQ(editor->s.zoom.value, -2.5);
    for (int i = 0; i < 40; i++) key('=');
    EXPECT_EQ(editor->s.zoom.value, 8);
    // The wheel zooms like the keys, within the same limits; its releases do nothing.
    const struct {
        uint32_t code;
        int notches;
        double zoom;
    } wheel[] = {{PLIX_WHEEL_UP, 1, 8}, {PLIX_WHEEL_DOWN, 3, 6.5}, {PLIX_WHEEL_UP, 1, 7}, {PLIX_WHEEL_DOWN, 40, -3}};
    for (const auto& c : wheel) {
        for (int i = 0; i < c.notches; i++) {
            EXPECT_TRUE(editor_key(c.code, true));
            EXPECT_TRUE(editor_key(c.code, false));
        }
        EXPECT_EQ(editor->s.zoom.value, c.zoom) << c.code << " x" << c.notches;
    }
    setting_set_number(&editor->s.zoom, 1);
    // Field 128 at zoom 1: 64 across, arrows move a quarter of it.
    EXPECT_FLOAT_EQ(editor_view_span(), 64);
    EXPECT_FLOAT_EQ(editor_pick_radius(), 0.5f);
    // This key moves view_x by a quarter of the 64-foot span, from 64 to 80, and the next one
    // moves view_z from 64 to 48.
    editor_key(PLIX_KEY_BASE + 0x14D, true);
    EXPECT_FLOAT_EQ(editor->view_x, 80);
    editor_key(PLIX_KEY_BASE + 0x148, true);
    EXPECT_FLOAT_EQ(editor->view_z, 48);
    // The right button pans with the pointer.
    editor_pointer(300, 200);
    editor_key(PLIX_MOUSE_RIGHT, true);
    // The view is 640 pixels over 64 feet, 10 pixels a foot, so dragging 100 pixels right moves
    // the view 10 feet left.
    editor_pointer(400, 200);
    editor_key(PLIX_MOUSE_RIGHT, false);
    EXPECT_FLOAT_EQ(editor->view_x, 80 - 10);
    // Strength keys stay in range; an unknown key shows its code; Tab is never used.
    for (int i = 0; i < 60; i++) key(']');
    EXPECT_EQ(editor->s.strength.value, 5);
    key('q');
    // An unhandled printable key shows its code and character; a key without a character shows
    // only its code.
    EXPECT_EQ(editor->status, "Pressed 0x71 ('q')");
    editor_key(PLIX_KEY_BASE + 0x3B, true);
    EXPECT_EQ(editor->status, "Pressed 0x103b");
    // Tab returns false, so the key is left to the caller.
    EXPECT_FALSE(editor_key(9, true));
    // Digit keys choose modes: '9' gates and '1' Smooth.
    key('9');
    EXPECT_EQ(editor->mode, MODE_TIMING_GATE);
    key('1');
    EXPECT_EQ(editor->mode, MODE_SMOOTH);
}

TEST_F(EditorTest, EdinfoReadsLeniantlyAndWritesBackInFixedForm) {
    std::vector<Gradient> g;
    // Rejected lines: a point before any gradient, a keyword glued to text, numbers that do not
    // parse, and a gradient with three numbers; other lines are skipped, a tab counts as a
    // separator, and the last line needs no newline.
    edinfo_parse("add_point 1 5 5\n"            // before any gradient: ignored
                 "  add_gradient 1 2 3 4\n"
                 "add_point 1 0 10\n"
                 "add_pointy 1 2 3\n"           // keyword glued to text
                 "add_point x y z\n"            // numbers that do not parse
                 "add_point\t0 7.5 12\n"
                 "add_gradient 10 20 30\n"      // too few numbers
                 "comment line\n"
                 "add_gradient 5 6 7 8",
                 &g);
    ASSERT_EQ(g.size(), 2u);
    ASSERT_EQ(g[0].point_count(), 2);
    EXPECT_EQ(g[0].kinds[0], 1);
    EXPECT_EQ(g[0].kinds[1], 0);
    EXPECT_EQ(g[1].point_count(), 0);
    // Written back, gradient numbers use "%f", and a point's kind is a plain integer followed by
    // its position and height.
    EXPECT_EQ(edinfo_text(g),
              "add_gradient 1.000000 2.000000 3.000000 4.000000\n"
              "add_point 1 0.000000 10.000000\n"
              "add_point 0 7.500000 12.000000\n"
              "add_gradient 5.000000 6.000000 7.000000 8.000000\n");
    // Profiles: straight and curved segments, flat beyond the ends.
    EXPECT_FLOAT_EQ(gradient_profile(g[0], -5), 10);
    // The points are (0, 10) and (7.5, 12), flat outside them; the first point's kind makes this
    // segment a smoothstep, so 3.75 is half way and 1.875, at t = 0.25, rises 3t^2 - 2t^3 =
    // 0.15625 of the 2 feet.
    EXPECT_FLOAT_EQ(gradient_profile(g[0], 3.75f), 11);  // smoothstep at the middle: half way
    EXPECT_FLOAT_EQ(gradient_profile(g[0], 20), 12);
    EXPECT_NEAR(gradient_profile(g[0], 1.875f), 10 + 2 * 0.15625f, 1e-5f);
}

TEST_F(EditorTest, SwitchPointStatesAndSetClearRewriteTheLaps) {
    EXPECT_STREQ(switch_point_text(0), "Switch Point: Yes");
    EXPECT_STREQ(switch_point_text(1), "Switch Point: Mixed");
    EXPECT_STREQ(switch_point_text(2), "Switch Point: Mixed");
    // Gate 5 appears in no lap plan.
    EXPECT_STREQ(switch_point_text(5), "Gate not referenced");
    EXPECT_TRUE(switch_point_set(1, true));
    EXPECT_STREQ(switch_point_text(1), "Switch Point: Yes");
    EXPECT_TRUE(switch_point_set(2, false));
    EXPECT_STREQ(switch_point_text(2), "Switch Point: No");
    // Setting gate 1 and clearing gate 2 rewrite both laps, and the whole sequence and the first
    // real gate of each lap are checked.
    EXPECT_EQ(track_gates.sequence, (std::vector<int>{0, 1, 100002, 0, 1, 100002}));
    EXPECT_EQ(track_gates.first_real, 2);
    EXPECT_EQ(track_gates.normal_real, 2);
    // A lap keeps one switch point: clearing 0 and then 1 would leave none.
    EXPECT_TRUE(switch_point_set(0, false));
    EXPECT_FALSE(switch_point_set(1, false));
    EXPECT_STREQ(switch_point_text(1), "Switch Point: Yes");
    // Picked in the gate mode, the information line shows the state.
    key('9');
    // A click at gate 1's checkpoint selects it in the gate mode.
    point_at(96, 40);
    editor_key(PLIX_MOUSE_LEFT, true);
    editor_key(PLIX_MOUSE_LEFT, false);
    EXPECT_EQ(editor->selected_gate, 1);
    bool shown = false;
    for (const std::string& l : editor_info_lines()) shown = shown || l == "Switch Point: Yes";
    EXPECT_TRUE(shown);
}

TEST_F(EditorTest, GradientPlacedEditedAndPaintedAlongItsAxis) {
    key('7');
    EXPECT_EQ(editor->mode, MODE_GRADIENT_PLACEMENT);
    // No gradient yet: "f" says so.
    key('f');
    // 'f' needs a selected gradient and says so when there is none.
    EXPECT_EQ(editor->status, "No gradient selected");
    editor->view_x = 40, editor->view_z = 64;
    // Every widget row has a label, so the button can be found by its label.
    for (const MenuRow& r : editor->widgets) ASSERT_FALSE(r.label.empty());
    int new_button = -1;
    for (size_t i = 0; i < editor->widgets.size(); i++)
        if (editor->widgets[i].label == "New Gradient") new_button = int(i);
    ASSERT_GE(new_button, 0);
    const MenuRow& b = editor->widgets[size_t(new_button)];
    // A widget's rect is left, top, right, bottom; the click goes to its centre.
    editor_pointer((b.rect[0] + b.rect[2]) / 2, (b.rect[1] + b.rect[3]) / 2);
    editor_key(PLIX_MOUSE_LEFT, true);
    editor_key(PLIX_MOUSE_LEFT, false);
    ASSERT_EQ(editor->gradients.size(), 1u);
    EXPECT_EQ(editor->gradients[0].x1, 90.0f);
    // Drag its end 10 feet south; on release the blank profile is built from the ground.
    editor->view_x = 80;
    // Pressing on the end at (90, 64) and dragging it to (90, 74) moves only the end; on release a
    // two-point profile is read from the ground.
    point_at(90, 64);
    editor_key(PLIX_MOUSE_LEFT, true);
    point_at(90, 74);
    editor_tick();
    editor_key(PLIX_MOUSE_LEFT, false);
    const Gradient& g = editor->gradients[0];
    EXPECT_NEAR(g.z1, 74, 0.2f);
    ASSERT_EQ(g.point_count(), 2);
    // points holds position and height pairs, so index 1 is the height at the start, the ground at
    // (40, 64).
    EXPECT_NEAR(g.points[1], terrain_height_at(40, 64), 1e-3f);
    // Edit: insert a point in the middle, 5 feet over the first point.
    key('8');
    editor->view_x = (g.x0 + g.x1) / 2, editor->view_z = (g.z0 + g.z1) / 2;
    // In the edit mode, a click on the middle of the axis inserts a point between the two, as
    // index 1.
    point_at((g.x0 + g.x1) / 2, (g.z0 + g.z1) / 2);
    editor_key(PLIX_MOUSE_LEFT, true);
    editor_key(PLIX_MOUSE_LEFT, false);
    ASSERT_EQ(g.point_count(), 3);
    EXPECT_EQ(editor->selected_point, 1);
    setting_set_number(&editor->s.height, 5);
    int height_row = -1;
    for (size_t i = 0; i < editor->widgets.size(); i++)
        if (editor->widgets[i].setting == &editor->s.height) height_row = int(i);
    ASSERT_GE(height_row, 0);
    // The widget's change reaches the point (the game works widgets through the menus' rows).
    editor_row_operate = [](MenuRow& row, uint32_t, int, int) { row.setting->value = 5; };
    const MenuRow& hr = editor->widgets[size_t(height_row)];
    editor->s.height.value = 0;
    editor_pointer((hr.rect[0] + hr.rect[2]) / 2, (hr.rect[1] + hr.rect[3]) / 2);
    editor_key(PLIX_MOUSE_LEFT, true);
    editor_row_operate = nullptr;
    // Index 3 is the height of point 1, now 5 above the first point.
    EXPECT_FLOAT_EQ(g.points[3], g.points[1] + 5);
    // Linear paint: the ground at the middle of the axis takes the profile.
    key('3');
    setting_set_number(&editor->s.radius, 3);
    const float u = gradient_length(g) / 2;
    stroke((g.x0 + g.x1) / 2, (g.z0 + g.z1) / 2, 5);
    EXPECT_NEAR(terrain_height_at((g.x0 + g.x1) / 2, (g.z0 + g.z1) / 2), gradient_profile(g, u), 0.2f);
}

TEST_F(EditorTest, StatueInsertDuplicateAndDelete) {
    const size_t n = scenery.statues.size();
    key('?');
    editor->mode = MODE_STATUES;
    editor->view_x = editor->view_z = 50;
    point_at(40, 40);
    editor_key(PLIX_MOUSE_LEFT, true);
    // The press on the statue at (40, 40) selects index n-1.
    EXPECT_EQ(editor->selected_statue, int(n) - 1);
    point_at(80, 20);
    key('d');
    ASSERT_EQ(scenery.statues.size(), n + 1);
    EXPECT_EQ(scenery.statues.back().model_name, "@box.jm");
    EXPECT_FLOAT_EQ(scenery.statues.back().angle, 1);
    // 'd' copies the selected statue to the pointer with its model and angle, and sets it on the
    // ground there.
    EXPECT_NEAR(scenery.statues.back().y, terrain_height_at(80, 20), 1e-4f);
    key('x');
    EXPECT_EQ(scenery.statues.size(), n);
    key(8);
    EXPECT_EQ(scenery.statues.size(), n + 1);
}

TEST_F(EditorTest, DecalKeysScaleTurnMoveCopyAndRemove) {
    ASSERT_EQ(terrain.decals.size(), 1u);
    editor->mode = MODE_DECALS;
    editor->view_x = editor->view_z = 70;
    point_at(71, 70);
    editor_key(PLIX_MOUSE_LEFT, true);
    editor_key(PLIX_MOUSE_LEFT, false);
    ASSERT_EQ(editor->selected_decal, 0);
    // '}' scales the selected decal by 16/15 and '{' by 0.9375, which is 15/16, so the pair brings
    // 12 back up to rounding.
    key('}');
    EXPECT_FLOAT_EQ(terrain.decals[0].size, 12 * 16.0f / 15);
    key('{');
    EXPECT_FLOAT_EQ(terrain.decals[0].size, 12 * 16.0f / 15 * 0.9375f);
    key('M');
    // 'M' turns the decal by pi/8 and updates its cached sine with the angle.
    EXPECT_NEAR(terrain.decals[0].angle, 3.14159265f / 8, 1e-6f);
    EXPECT_NEAR(terrain.decals[0].sin_angle, std::sin(3.14159265f / 8), 1e-6f);
    point_at(60, 75);
    // 'm' moves the decal to the pointer and 'd' copies it there, selecting the copy.
    key('m');
    EXPECT_NEAR(terrain.decals[0].x, 60, 0.1f);
    EXPECT_NEAR(terrain.decals[0].z, 75, 0.1f);
    point_at(80, 65);
    key('d');
    ASSERT_EQ(terrain.decals.size(), 2u);
    EXPECT_NEAR(terrain.decals[1].x, 80, 0.1f);
    EXPECT_EQ(terrain.decals[1].texture_name, terrain.decals[0].texture_name);
    EXPECT_EQ(editor->selected_decal, 1);
    // 'X' removes the selected decal, the copy, and undo brings it back.
    key('X');
    EXPECT_EQ(terrain.decals.size(), 1u);
    key(8);
    EXPECT_EQ(terrain.decals.size(), 2u);
}

TEST_F(EditorTest, SnapToGradientLinesCopiesAlongTheAxis) {
    editor->gradients.push_back(Gradient{20, 100, 60, 100, {}, {}});
    editor->selected_gradient = 0;
    editor->mode = MODE_BILLBOARDS;
    // editor_layout rebuilds the widgets for the new mode, so the "Snap to Gradient" row exists.
    editor_layout();
    editor->view_x = editor->view_z = 55;
    point_at(60, 50);
    editor_key(PLIX_MOUSE_LEFT, true);  // the bush: 8 high, width factor 1
    editor_key(PLIX_MOUSE_LEFT, false);
    const size_t before = scenery.billboards.size();
    setting_set_number(&editor->s.spacing, 1.25);
    for (size_t i = 0; i < editor->widgets.size(); i++)
        if (editor->widgets[i].label == "Snap to Gradient") {
            const MenuRow& r = editor->widgets[i];
            editor_pointer((r.rect[0] + r.rect[2]) / 2, (r.rect[1] + r.rect[3]) / 2);
            editor_key(PLIX_MOUSE_LEFT, true);
            editor_key(PLIX_MOUSE_LEFT, false);
        }
    // Every 10 feet from 20 to 60: five copies on the axis.
    ASSERT_EQ(scenery.billboards.size(), before + 5);
    for (size_t k = 0; k < 5; k++) {
        EXPECT_NEAR(scenery.billboards[before + k].x, 20 + 10 * float(k), 1e-3f);
        EXPECT_NEAR(scenery.billboards[before + k].z, 100, 1e-3f);
        EXPECT_EQ(scenery.billboards[before + k].texture_name, "bush.png");
    }
}

TEST_F(EditorTest, PovExportOfOneStatueOneBillboardAndTheGround) {
    // Leave one billboard.
    scenery.billboards.resize(size_t(scenery.first_file_billboard) + 1);
    key('p');
    EXPECT_EQ(editor->status, "Pov!");
    const std::string pov = grtest::read_file(dirs.home + "tracks/t/track.pov");
    std::vector<std::string> lines;
    // Splits the export at each '\n'.
    for (size_t at = 0; at < pov.size();) {
        const size_t nl = pov.find('\n', at);
        lines.push_back(pov.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_GT(lines.size(), 30u);
    // The mesh takes its name from "@box.jm" without the '@' and the dot.
    EXPECT_EQ(lines[0], "#declare boxjm = mesh2 {");
    size_t i = 0;
    while (i < lines.size() && lines[i] != "#declare statues = union {") i++;
    ASSERT_LT(i + 14, lines.size());
    const Statue& s = scenery.statues[size_t(scenery.first_file_statue)];
    char m[256];
    // The expected lines are built with the same "%f" forms, so they match the export character
    // for character.
    snprintf(m, sizeof m, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>", s.orientation[0], s.orientation[1],
             s.orientation[2], s.orientation[3], s.orientation[4], s.orientation[5], s.orientation[6],
             s.orientation[7], s.orientation[8]);
    char tr[128];
    snprintf(tr, sizeof tr, "\t\ttranslate <%f,%f,%f>", s.x, s.y, s.z);
    const Billboard& b = scenery.billboards.back();
    char bt[128];
    snprintf(bt, sizeof bt, "\ttranslate <%f,%f,%f>", b.x, b.y, b.z);
    char sc[128], gt[64];
    // The ground is scaled by the field size and the height range and lifted to the lowest height.
    snprintf(sc, sizeof sc, "\tscale <%f,%f,%f>", terrain.field_size, terrain.high - terrain.low, terrain.field_size);
    snprintf(gt, sizeof gt, "\ttranslate <0,%f,0>", terrain.low);
    const std::vector<std::string> expect = {
        "#declare statues = union {", "\tobject {", "\t\tboxjm",
        "\t\ttexture { uv_mapping pigment { image_map { png \"crate.png\"} } scale <1,-1,1> }", m, tr, "\t}", "}",
        "#declare billboards = union {", "object {", "\ttreepng()", bt, "}", "}",
        "#declare ground = height_field {", "\tpng \"terrain.png\"", "\tscale <1, 1, -1>", "\ttranslate <0, 0, 1>", sc,
        gt, "}"};
    // The statues block, the billboards block and the ground end the file, with nothing after
    // them.
    ASSERT_EQ(lines.size() - i, expect.size());
    for (size_t k = 0; k < expect.size(); k++) EXPECT_EQ(lines[i + k], expect[k]) << k;
}

// ---------------------------------------------------------------------------
// Saving

std::vector<std::string> track_files() {
    // The files a save writes, each of which must exist afterward or stay untouched when a save
    // fails.
    return {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap", "decals",
            "billboards", "statues",     "timing_gates", "edinfo"};
}

TEST_F(EditorTest, SaveAndReloadKeepsHeightsTilesSceneryGatesAndGradients) {
    setting_set_number(&editor->s.radius, 5);
    // The edits cover heights, a painted tile, a copied billboard, a switch point and a gradient,
    // so the reload checks each kind of file.
    stroke(64, 64, 5);
    editor->mode = MODE_TILEMAP;
    setting_set_number(&editor->s.tile, 1);
    stroke(20, 100, 1);
    editor->mode = MODE_BILLBOARDS;
    editor->view_x = editor->view_z = 45;
    point_at(60, 50);
    editor_key(PLIX_MOUSE_LEFT, true);  // selects the bush
    point_at(30, 30);
    editor_key(PLIX_MOUSE_LEFT, true);  // and places a copy
    switch_point_set(1, true);
    key('7');
    editor->gradients.push_back(Gradient{40, 40, 90, 40, {}, {}});
    editor->selected_gradient = 0;
    editor->gradients[0].points = {0, 3, 20, 9};
    editor->gradients[0].kinds = {1, 0};
    ASSERT_TRUE(editor->unsaved);
    key('s');
    EXPECT_EQ(editor->status, "Saved!");
    EXPECT_FALSE(editor->unsaved);
    for (const std::string& f : track_files()) EXPECT_TRUE(std::filesystem::exists(dirs.home + "tracks/t/" + f)) << f;
    // A successful save leaves no ".tmp" or ".old" file behind.
    for (const auto& e : std::filesystem::directory_iterator(dirs.home + "tracks/t")) {
        const std::string ext = e.path().extension().string();
        EXPECT_TRUE(ext != ".tmp" && ext != ".old") << e.path();
    }

    const std::vector<float> h = heights();
    const std::vector<uint8_t> tiles(terrain.tilemap, terrain.tilemap + S * S);
    const size_t billboards = scenery.billboards.size(), statues = scenery.statues.size();
    const std::vector<int> sequence = track_gates.sequence;
    // Heights are stored as 16-bit steps over the height range, so reloaded values may differ by
    // up to one step.
    const float step = (terrain.high - terrain.low) / 65535.0f;
    track_free();
    // track_free also frees the editor; the reload with the last argument true builds it again, so
    // the gradients come back from edinfo.
    ASSERT_EQ(editor, nullptr);
    ASSERT_EQ(track_prepare("tracks/t", false, true), 1);
    for (size_t i = 0; i < h.size(); i++) ASSERT_NEAR(terrain.heights[i], h[i], step) << i;
    EXPECT_EQ(std::vector<uint8_t>(terrain.tilemap, terrain.tilemap + S * S), tiles);
    EXPECT_EQ(scenery.billboards.size(), billboards);
    EXPECT_NEAR(scenery.billboards.back().x, 30, 0.6f);
    EXPECT_EQ(scenery.statues.size(), statues);
    EXPECT_EQ(track_gates.sequence, sequence);
    EXPECT_EQ(terrain.decals.size(), 1u);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->gradients.size(), 1u);
    EXPECT_EQ(editor->gradients[0].points, (std::vector<float>{0, 3, 20, 9}));
    EXPECT_EQ(editor->gradients[0].kinds, (std::vector<uint8_t>{1, 0}));
}

// A null source resets the call count; the third call fails and every other one renames for real.
int fail_third_rename(const char* from, const char* to) {
    static int calls = 0;
    if (from == nullptr) return calls = 0;
    return ++calls == 3 ? -1 : rename(from, to);
}

TEST_F(EditorTest, AFailedSaveLeavesEveryOldFileAsItWas) {
    // A first save makes the home copy; then an edit, and saves that fail.
    key('s');
    ASSERT_EQ(editor->status, "Saved!");
    std::vector<std::string> before;
    for (const std::string& f : track_files()) before.push_back(grtest::read_file(dirs.home + "tracks/t/" + f));
    setting_set_number(&editor->s.radius, 5);
    stroke(64, 64, 5);
    // Lowering below the lowest height changes the range the files record, so the height file's
    // content has to change.
    editor->mode = MODE_LOWER;  // below the lowest height: the range the files record changes
    stroke(1, 1, 5);
    editor->gradients.push_back(Gradient{});
    switch_point_set(1, true);
    const std::vector<float> edited = heights();

    struct Case {
        const char* what;
        void (*inject)(const std::string& dir);
        const char* message;
    } cases[] = {
        {"a rename fails half way", [](const std::string&) {
             fail_third_rename(nullptr, nullptr);
             // The third rename of the save fails, after some files may already be in place.
             file_batch_rename = fail_third_rename;
         }, "Can't open '"},
        {"a file cannot be created", [](const std::string& dir) {
             // A non-empty directory at the temporary path cannot be opened as a file, so creating
             // "statues.tmp" fails.
             std::filesystem::create_directories(dir + "statues.tmp/x");
         }, "Can't open 'statues'"},
        {"terrain.hf cannot be created", [](const std::string& dir) {
             std::filesystem::create_directories(dir + "terrain.hf.tmp/x");
         }, "Can't open 'terrain.hf'"},
    };
    const std::string dir = dirs.home + "tracks/t/";
    const float loaded_low = terrain.loaded_low;
    for (const Case& c : cases) {
        messages_clear();
        c.inject(dir);
        key('s');
        // The plain rename and the obstacles go away before the checks, so the checks see only
        // what the save left.
        file_batch_rename = rename;
        std::filesystem::remove_all(dir + "statues.tmp");
        std::filesystem::remove_all(dir + "terrain.hf.tmp");
        EXPECT_TRUE(editor->unsaved) << c.what;
        // The range recorded at load stays as it was, since nothing was saved.
        EXPECT_EQ(terrain.loaded_low, loaded_low) << c.what;
        EXPECT_NE(editor->status, "Saved!") << c.what;
        // next is the slot for the next message, so the one before it, modulo the ring, is the
        // latest.
        const int last = (messages.next + MESSAGE_RING - 1) % MESSAGE_RING;
        // rfind from 0 returning 0 means the latest message starts with the expected text.
        EXPECT_EQ(std::string(messages.lines[last]).rfind(c.message, 0), 0u) << c.what << ": " << messages.lines[last];
        const std::vector<std::string> files = track_files();
        for (size_t i = 0; i < files.size(); i++)
            EXPECT_EQ(grtest::read_file(dir + files[i]), before[i]) << c.what << ": " << files[i];
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string ext = e.path().extension().string();
            EXPECT_TRUE(ext != ".tmp" && ext != ".old") << c.what << ": " << e.path();
        }
    }
    // The old track still loads, and the edits are still here to save.
    EXPECT_EQ(heights(), edited);
    key('s');
    EXPECT_EQ(editor->status, "Saved!");
    track_free();
    ASSERT_EQ(track_prepare("tracks/t", false, true), 1);
    EXPECT_NEAR(H(64, 64), edited[64 * D + 64], 0.01f);
}

TEST_F(EditorTest, AnEdinfoThatCannotBeWrittenStopsTheSave) {
    // edinfo is the first file that fails here, and no track file is written at all: the home has
    // no terrain.hf afterward.
    std::filesystem::create_directories(dirs.home + "tracks/t/edinfo.tmp/x");
    key('s');
    EXPECT_NE(editor->status, "Saved!");
    const int last = (messages.next + MESSAGE_RING - 1) % MESSAGE_RING;
    EXPECT_STREQ(messages.lines[last], "Can't open 'edinfo'\n");
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "tracks/t/terrain.hf"));
    // A track.pov that cannot be written leaves nothing behind.
    std::filesystem::create_directories(dirs.home + "tracks/t/track.pov.tmp/x");
    key('p');
    EXPECT_EQ(editor->status, "Export failed!");
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "tracks/t/track.pov"));
}

}  // namespace
