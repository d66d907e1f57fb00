// The track editor in the windowed game on the generated data: Tab from the
// on-board view enters it, SDL events at the window's centre raise the ground
// (seen in the pixels read back), Backspace undoes the second stroke, "s"
// saves the home copy, the quit screen warns while the track is unsaved, and
// the saved track loads with the raise at the brush centre only. Frames are
// written to /tmp as PNG for a look.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "editor/editor.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "support/test_dirs.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "ui/ui.h"

using namespace gr;

namespace {

std::string build_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/"; }

const int W = 640, H = 480;

class EditorGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(build_dir() + "zzzz.saf")) GTEST_SKIP() << "no game data";
        dirs = grtest::make_test_dirs();
        settings_reset();
        messages_clear();
        setenv("GR_HOME", build_dir().c_str(), 1);
        data_free();
        grtest::write_file(dirs.home + "config", "slot17=Empty\nslot18=Empty\nslot20=Empty\nslot21=Empty\nslot22=Empty\n");
        const char* argv[] = {"gravelrun", "--editor"};
        ASSERT_EQ(app_startup_settings(2, argv, stderr), -1);
        w = plix_open_gl_window("editor", W, H, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
        game_window = w;
        for (int i = 0; i < 50 && !plix_begin_frame(w); i++) plix_sleep(0, 10000);
        plix_end_frame(w);
        gl_extensions_load();
        gl_renderer_install();
        scene_install();
        ground_renderer_install();
        editor_install();
        fonts_load();
        bindings_resolve(w);
        app_first_race(true);
        game_loop_reset();
        started = true;
    }
    void TearDown() override {
        if (started) {
            app_free_race();
            editor_uninstall();
            fonts_free();
            bindings_free();
            scene_remove();
            ground_renderer_remove();
            gl_renderer_remove();
            shader_programs_free();
            gl_extensions_free();
            app_shutdown_finish(false);
        }
        if (w) plix_close_window(w);
        game_window = nullptr;
        if (!dirs.root.empty()) grtest::remove_test_dirs(dirs);
    }
    void frames(int n) {
        for (int i = 0; i < n; i++) ASSERT_TRUE(main_loop_iteration(w));
    }
    void push_key(SDL_Scancode sc, SDL_Keycode sym, const char* text = nullptr) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
        if (text) {
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            snprintf(t.text.text, sizeof t.text.text, "%s", text);
            SDL_PushEvent(&t);
        }
        e.type = SDL_KEYUP;
        SDL_PushEvent(&e);
    }
    void push_motion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x, e.motion.y = y;
        e.motion.windowID = 0;
        SDL_PushEvent(&e);
    }
    void push_button(bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = W / 2, e.button.y = H / 2;
        SDL_PushEvent(&e);
    }
    // The last frame drawn, rows top first, written to /tmp for a look.
    std::vector<uint8_t> frame_pixels(const char* png) {
        const PlixFrameInfo* f = plix_begin_frame(w);
        if (!f) return {};
        glViewport(0, 0, f->width, f->height);
        view_draw(game_loop.view_mode, *f);
        menu_draw(*f);
        std::vector<uint8_t> rgb = read_frame_rgb(f->width, f->height);
        plix_end_frame(w);
        png_write_rgb((std::string("/tmp/") + png).c_str(), rgb.data(), f->width, f->height);
        return rgb;
    }
    const uint8_t* px(const std::vector<uint8_t>& rgb, int x, int y) { return &rgb[(size_t(y) * W + size_t(x)) * 3]; }

    grtest::TestDirs dirs;
    PlixWindow* w = nullptr;
    bool started = false;
};

TEST_F(EditorGameTest, TabEditRaiseUndoSaveAndTheSavedTrackLoads) {
    if (IsSkipped() || HasFatalFailure()) return;
    frames(3);
    ASSERT_EQ(game_loop.view_mode, VIEW_ON_BOARD);
    ASSERT_NE(editor, nullptr);
    const std::string track = current_track.name;
    const int D = terrain.dim, mid = (D - 1) / 2;
    const std::vector<float> before(terrain.heights, terrain.heights + size_t(D) * D);

    push_key(SDL_SCANCODE_TAB, SDLK_TAB);
    frames(2);
    ASSERT_EQ(game_loop.view_mode, VIEW_EDITOR);
    push_motion(W / 2, H / 2);
    frames(40);  // ground textures of the top-down view
    const std::vector<uint8_t> flat = frame_pixels("editor_open.png");
    ASSERT_EQ(flat.size(), size_t(W) * H * 3);
    // The field fills the window's centre: not the clear colour.
    const uint8_t* c = px(flat, W / 2, H / 3);
    EXPECT_FALSE(c[0] == 38 && c[1] == 38 && c[2] == 43) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
    // The brush's outer circle is drawn white around the pointer.
    float sx, sy, wx, wz;
    editor_world_at(W / 2, H / 2, &wx, &wz);
    editor_screen_at(wx + 64 * terrain.spacing, wz, &sx, &sy);
    int white = 0;
    for (int dx = -2; dx <= 2; dx++) {
        const uint8_t* p = px(flat, int(std::lround(sx)) + dx, H / 2);
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    EXPECT_GT(white, 0) << "outer brush circle at x " << sx;

    // Two strokes, then Backspace: one stroke's raise stays.
    for (int s = 0; s < 2; s++) {
        push_button(true);
        frames(4);
        push_button(false);
        frames(2);
    }
    EXPECT_NEAR(terrain.heights[size_t(mid) * D + mid], before[size_t(mid) * D + mid] + 16, 1e-3f);
    push_key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    frames(2);
    EXPECT_EQ(editor->status, "Undo!");
    EXPECT_NEAR(terrain.heights[size_t(mid) * D + mid], before[size_t(mid) * D + mid] + 8, 1e-3f);
    frames(60);
    const std::vector<uint8_t> raised = frame_pixels("editor_raised.png");
    // The raise re-shaded the ground near the brush: its pixels changed.
    int changed = 0;
    for (int y = H / 2 - 60; y < H / 2 + 60; y++)
        for (int x = W / 2 - 60; x < W / 2 + 60; x++) {
            const uint8_t *a = px(flat, x, y), *b = px(raised, x, y);
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
        }
    EXPECT_GT(changed, 200);

    // The quit screen warns while the track is unsaved.
    game_loop.menu_state = MENU_QUIT;
    frames(1);
    const std::vector<uint8_t> warned = frame_pixels("editor_quit_warning.png");
    EXPECT_TRUE(quit_screen_track_modified && quit_screen_track_modified());
    game_loop.menu_state = -1;

    push_key(SDL_SCANCODE_S, SDLK_s, "s");
    frames(2);
    EXPECT_EQ(editor->status, "Saved!");
    EXPECT_FALSE(quit_screen_track_modified());
    const std::string home = dirs.home + track + "/";
    EXPECT_TRUE(std::filesystem::exists(home + "terrain.hf"));
    EXPECT_TRUE(std::filesystem::exists(home + "terrain.png"));
    // Esc opens the menu; the quit screen ends the loop on a key.
    push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    frames(2);
    EXPECT_EQ(game_loop.menu_state, 0);
    game_loop.menu_state = MENU_QUIT;
    frames(1);
    push_key(SDL_SCANCODE_Q, SDLK_q, "q");
    for (int i = 0; i < 10 && !game_loop.quit; i++) frames(1);
    EXPECT_TRUE(game_loop.quit);

    // The saved track: 8 feet up at the brush centre, nothing far away.
    const float step = (terrain.high - terrain.low) / 65535.0f;
    track_free();
    ASSERT_EQ(track_prepare(track.c_str(), false, true), 1);
    EXPECT_NEAR(terrain.heights[size_t(mid) * D + mid], before[size_t(mid) * D + mid] + 8, 2 * step);
    EXPECT_NEAR(terrain.heights[size_t(8) * D + 8], before[size_t(8) * D + 8], 2 * step);
    EXPECT_NEAR(terrain.heights[size_t(mid) * D + mid + 200], before[size_t(mid) * D + mid + 200], 2 * step);
}

// The gradient, gate and tile tools driven by clicks on the mode list, the
// widgets and the field; each leaves its mark in the pixels.
TEST_F(EditorGameTest, GradientGateAndTileToolsShowOnTheField) {
    if (IsSkipped() || HasFatalFailure()) return;
    frames(3);
    push_key(SDL_SCANCODE_TAB, SDLK_TAB);
    frames(2);
    ASSERT_EQ(game_loop.view_mode, VIEW_EDITOR);
    auto click = [&](int x, int y) {
        push_motion(x, y);
        frames(1);
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x, e.button.y = y;
        SDL_PushEvent(&e);
        e.type = SDL_MOUSEBUTTONUP;
        SDL_PushEvent(&e);
        frames(2);
    };
    auto widget = [&](const char* label) {
        for (const MenuRow& r : editor->widgets)
            if (r.label == label) return std::pair<int, int>{(r.rect[0] + r.rect[2]) / 2, (r.rect[1] + r.rect[3]) / 2};
        ADD_FAILURE() << "no widget " << label;
        return std::pair<int, int>{0, 0};
    };

    // Gradient Placement ("7"), "New Gradient": its axis runs 50 feet east of the view's centre.
    push_key(SDL_SCANCODE_7, SDLK_7, "7");
    frames(2);
    ASSERT_EQ(editor->mode, MODE_GRADIENT_PLACEMENT);
    auto [nx, ny] = widget("New Gradient");
    click(nx, ny);
    ASSERT_EQ(editor->gradients.size(), 1u);
    const Gradient& g = editor->gradients[0];
    float sx, sy;
    editor_screen_at((g.x0 + g.x1) / 2, g.z0, &sx, &sy);
    frames(20);
    std::vector<uint8_t> rgb = frame_pixels("editor_gradient.png");
    const uint8_t* p = px(rgb, int(sx), int(std::lround(sy)));
    EXPECT_TRUE(p[0] > 220 && p[1] > 220 && p[2] < 120) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);

    // Timing Gate ("9"): a click on a gate selects it; its line is green (a
    // switch point) until "Clear AI Switch Point" turns it red.
    push_key(SDL_SCANCODE_9, SDLK_9, "9");
    frames(2);
    ASSERT_FALSE(track_gates.gates.empty());
    int gate = -1;
    for (size_t i = 0; i < track_gates.gates.size() && gate < 0; i++)
        if (std::string(switch_point_text(int(i))) == "Switch Point: Yes") gate = int(i);
    ASSERT_GE(gate, 0);
    const TimingGate& tg = track_gates.gates[size_t(gate)];
    editor->view_x = tg.point[0], editor->view_z = tg.point[2];
    click(W / 2, H / 2);
    EXPECT_EQ(editor->selected_gate, gate);
    frames(20);
    // The gate's line runs across its direction from the point.
    const float len = std::hypot(tg.direction[0], tg.direction[2]);
    editor_screen_at(tg.point[0] - tg.direction[2] / len * tg.radius * 0.7f,
                     tg.point[2] + tg.direction[0] / len * tg.radius * 0.7f, &sx, &sy);
    auto near_colour = [&](const std::vector<uint8_t>& img, int r, int gg, int b) {
        int hits = 0;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                const uint8_t* q = px(img, int(sx) + dx, int(sy) + dy);
                hits += std::abs(q[0] - r) < 40 && std::abs(q[1] - gg) < 40 && std::abs(q[2] - b) < 40;
            }
        return hits;
    };
    rgb = frame_pixels("editor_gates.png");
    EXPECT_GT(near_colour(rgb, 51, 255, 51), 0);
    auto [cx, cy] = widget("Clear AI Switch Point");
    click(cx, cy);
    const std::string state = switch_point_text(gate);
    rgb = frame_pixels("editor_gates_cleared.png");
    if (state == "Switch Point: No") EXPECT_GT(near_colour(rgb, 255, 76, 51), 0);
    else EXPECT_EQ(editor->status, "A lap needs a switch point");

    // Tilemap Edit from the mode list, "Tile" set on its slider, one stroke.
    editor->view_x = editor->view_z = terrain.field_size / 2;
    const float u = H / 480.0f;
    click(20, int(8 * u) + MODE_TILEMAP * std::max(8, int(16 * u)) + 4);
    ASSERT_EQ(editor->mode, MODE_TILEMAP);
    const MenuRow* tile = nullptr;
    for (const MenuRow& r : editor->widgets)
        if (r.setting == &editor->s.tile) tile = &r;
    ASSERT_NE(tile, nullptr);
    const int want = std::max(1, terrain.surface_count - 1);
    const int tx = tile->scale[0] + int(std::lround((tile->scale[1] - tile->scale[0]) * want / 255.0));
    click(tx, (tile->rect[1] + tile->rect[3]) / 2);
    EXPECT_NEAR(editor->s.tile.value, want, 1.0);
    frames(20);
    const std::vector<uint8_t> before = frame_pixels("editor_tiles_before.png");
    push_motion(W / 2, H / 2);
    frames(1);
    push_button(true);
    frames(2);
    push_button(false);
    frames(80);
    EXPECT_EQ(terrain_tile_at(terrain.field_size / 2, terrain.field_size / 2), int(std::lround(editor->s.tile.value)));
    const std::vector<uint8_t> after = frame_pixels("editor_tiles.png");
    int changed = 0;
    for (int y = H / 2 - 40; y < H / 2 + 40; y++)
        for (int x = W / 2 - 40; x < W / 2 + 40; x++) {
            const uint8_t *a = px(before, x, y), *b = px(after, x, y);
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30;
        }
    EXPECT_GT(changed, 400);

    // Ground raised 8 feet under the player's bike: Tab out lifts it clear,
    // and it rests on the new ground instead of inside it.
    const int me = local_player_slot();
    ASSERT_GE(me, 0);
    Bike* bike = race.slots[me].bike;
    const dReal* at = dBodyGetPosition(bike->frame);
    const float bx = float(at[0]), bz = float(at[2]);
    const float ground_before = terrain_height_at(bx, bz);
    editor->mode = MODE_RAISE;
    editor_layout();
    editor->view_x = bx, editor->view_z = bz;
    setting_set_number(&editor->s.radius, 16);
    setting_set_number(&editor->s.focus, 1);
    push_motion(W / 2, H / 2);
    frames(1);
    push_button(true);
    frames(2);
    push_button(false);
    frames(2);
    ASSERT_NEAR(terrain_height_at(bx, bz), ground_before + 8, 0.01f);
    ASSERT_LT(dBodyGetPosition(bike->frame)[1], ground_before + 8);
    push_key(SDL_SCANCODE_TAB, SDLK_TAB);
    frames(1);
    EXPECT_EQ(game_loop.view_mode, VIEW_CHASE);
    frames(20);
    EXPECT_GT(dBodyGetPosition(bike->frame)[1], terrain_height_at(bx, bz));
    EXPECT_NEAR(dBodyGetPosition(bike->frame)[0], bx, 1.0);
}

}  // namespace
