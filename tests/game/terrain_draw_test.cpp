// The ground on the GL (Mesa's llvmpipe under Xvfb): the three ways of
// rendering ground textures draw one small field alike, changed heights
// show in the ground textures within a few frames, an incomplete
// framebuffer object is reported without harm, the ground no decal shines on
// is lit without the highlight's work and looks the same, and the sky drawn
// after the ground fills only what the ground leaves while the ground beside
// the view is left out, without a pixel changing; only the coarse ground
// textures carry mip levels, and those carry them all; and the unlit ground's
// program draws what the fixed pipeline draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "support/test_dirs.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"
#include "track/track.h"

using namespace gr;

namespace {

const int VIEW = 256;

std::string ppm(int w, int h, const std::vector<uint8_t>& rgb) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    s.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    return s;
}

// A 64 x 64 picture: broad stripes in two colours.
void write_surface(const std::string& path, int r, int g, int b) {
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const float f = 0.75f + 0.25f * std::sin(float(x + y) * 0.2f);
            uint8_t* p = &rgb[size_t(y * 64 + x) * 3];
            p[0] = uint8_t(r * f), p[1] = uint8_t(g * f), p[2] = uint8_t(b * f);
        }
    ASSERT_TRUE(png_write_rgb(path.c_str(), rgb.data(), 64, 64));
}

class TerrainDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        messages_clear();
        w = plix_open_gl_window("terrain", 512, 512, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
        gl_extensions_load();
        gl_renderer_install();
        ground_renderer_install();
        ground_options = GroundOptions{};
        ground_options.texture_size = 128;
        lighting = Lighting{};
        const float sun[3] = {0.5f, 0.7f, 0.3f};
        const float len = std::sqrt(0.83f);
        for (int i = 0; i < 3; i++) lighting.sun_vector[i] = sun[i] / len;
        write_track();
    }
    void TearDown() override {
        terrain_free();
        texture_free_stale(true);
        ground_renderer_remove();
        gl_renderer_remove();
        shader_programs_free();
        gfx_options.shaders = false;
        gl_extensions_free();
        if (w) plix_close_window(w);
        lighting = Lighting{};
        ground_options = GroundOptions{};
        grtest::remove_test_dirs(dirs);
    }

    // 32 x 32 tiles of 4 feet over hills, three surfaces in bands, shading
    // from light to dark across the field, and one decal.
    void write_track() {
        const std::string t = dirs.program + "tracks/t/";
        const int n = 5, S = 1 << n, D = 2 * S + 1;
        std::string hf = std::to_string(n) + " 2 0 40\n:";
        for (int r = 0; r < D; r++)
            for (int c = 0; c < D; c++) {
                const unsigned v = unsigned(32767 + 30000 * std::sin(c * 0.11) * std::cos(r * 0.08));
                hf += char(v & 255);
                hf += char(v >> 8);
            }
        grtest::write_file(t + "terrain.hf", hf);
        std::vector<uint8_t> shade(size_t(D) * D * 3);
        for (int r = 0; r < D; r++)
            for (int c = 0; c < D; c++)
                for (int k = 0; k < 3; k++) shade[(size_t(r) * D + size_t(c)) * 3 + size_t(k)] = uint8_t(60 + c + k * 10);
        grtest::write_file(t + "shadingx2.ppm", ppm(D, D, shade));
        write_surface(dirs.program + "g_clay.png", 200, 90, 50);
        write_surface(dirs.program + "g_grass.png", 80, 160, 60);
        write_surface(dirs.program + "g_sand.png", 220, 200, 140);
        grtest::write_file(t + "tileinfo",
                           "texture @g_clay.png\naddtile\ntexture @g_grass.png\naddtile\ntexture @g_sand.png\naddtile\n");
        std::string map(size_t(S) * S, '\0');
        for (int y = 0; y < S; y++)
            for (int x = 0; x < S; x++) map[size_t(y * S + x)] = char(((x / 8) + (y / 12)) % 3);
        grtest::write_file(t + "tilemap", map);
        std::vector<uint8_t> dec(32 * 32 * 3, 240);
        for (int i = 0; i < 32 * 32; i++) dec[size_t(i) * 3 + 2] = uint8_t(i % 32 * 8);
        ASSERT_TRUE(png_write_rgb((dirs.program + "mark.png").c_str(), dec.data(), 32, 32));
        grtest::write_file(t + "decals", "[ 70 40 ] 0.6 20 1.5 @mark.png\n");
    }

    // The camera's rotation as the view matrix (its transpose), as the
    // world's drawing loads it before the sky.
    static void load_rotation(const SceneCamera& cam) {
        float m[16] = {};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) m[i * 4 + j] = cam.rot[i * 3 + j];
        m[15] = 1;
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(m);
    }

    void look_down() {
        const float fs = terrain.field_size;
        const float eye[3] = {fs * 0.4f, 500, fs * 0.45f}, dir[3] = {0, -1, 0};
        terrain_set_view(eye, dir);
    }

    // Renders ground textures until none is missing or stale; returns how many frames that took.
    int settle() {
        int frames = 0;
        for (; frames < 400; frames++) {
            ground_windows_move(&terrain);
            std::vector<int> far;
            ground_far_unrendered(terrain, &far);
            if (far.empty() && ground_next_texture(terrain) < 0) break;
            ground_textures_update();
        }
        return frames;
    }

    // The field from straight above, filling the view; magenta where nothing is drawn.
    std::vector<uint8_t> frame() {
        const float fs = terrain.field_size;
        glViewport(0, 0, VIEW, VIEW);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, fs, -fs, 0, -2000, 2000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90, 1, 0, 0);
        const float sun[4] = {lighting.sun_vector[0], lighting.sun_vector[1], lighting.sun_vector[2], 0};
        const float diffuse[4] = {0.9f, 0.9f, 0.9f, 1}, ambient[4] = {0.4f, 0.4f, 0.4f, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, sun);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glFogf(GL_FOG_DENSITY, 0);  // no fog (the programs read the density even when fog is off)
        glEnable(GL_DEPTH_TEST);
        terrain_draw();
        glDisable(GL_DEPTH_TEST);
        std::vector<uint8_t> rgb(size_t(VIEW) * VIEW * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, VIEW, VIEW, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }

    void save(const std::vector<uint8_t>& rgb, const std::string& name) {
        if (const char* dir = getenv("GR_TERRAIN_SHOTS")) {
            // Rows bottom-up from the GL: flip for the picture.
            std::vector<uint8_t> flipped(rgb.size());
            for (int y = 0; y < VIEW; y++)
                std::copy_n(&rgb[size_t(VIEW - 1 - y) * VIEW * 3], VIEW * 3, &flipped[size_t(y) * VIEW * 3]);
            png_write_rgb((std::string(dir) + "/" + name + ".png").c_str(), flipped.data(), VIEW, VIEW);
        }
    }

    bool load(int method) {
        texture_track_load_begin();
        return terrain_load("@tracks/t", method) == 1;
    }

    grtest::TestDirs dirs;
    PlixWindow* w = nullptr;
};

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

int magenta(const std::vector<uint8_t>& rgb) {
    int count = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) count += rgb[i] == 255 && rgb[i + 1] == 0 && rgb[i + 2] == 255;
    return count;
}

TEST_F(TerrainDrawTest, SoftwareCopyAndFramebufferDrawTheFieldAlike) {
    ASSERT_TRUE(plix_begin_frame(w));
    struct Method {
        int method;
        const char* name;
        const char* message;
    } methods[] = {
        {GROUND_TEXSUBIMAGE, "software", "Terrain texture rendering with TexSubImage"},
        {GROUND_COPYTEXSUBIMAGE, "copy", "Terrain texture rendering with CopyTexSubImage"},
        {GROUND_FRAMEBUFFER, "framebuffer", "Terrain texture rendering with framebuffer objects"},
    };
    std::vector<std::vector<uint8_t>> frames;
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        const int before = messages.next;
        ASSERT_TRUE(load(m.method));
        EXPECT_EQ(terrain.method, m.method);
        bool said = false;
        for (int i = before; i != messages.next; i = (i + 1) % MESSAGE_RING)
            said = said || std::string(messages.lines[i]).find(m.message) == 0;
        EXPECT_TRUE(said) << "no \"" << m.message << "\"";
        ASSERT_EQ(terrain.decals.size(), 1u);
        look_down();
        const std::vector<uint8_t> placeholder = frame();
        EXPECT_GT(settle(), 10);
        const std::vector<uint8_t> rgb = frame();
        EXPECT_EQ(magenta(rgb), 0) << "holes in the ground";
        EXPECT_GT(mean_difference(rgb, placeholder), 10) << "the ground textures were not rendered";
        EXPECT_GT(render_stats.ground_triangles, 500);
        // Immediate mode ("--novertexarrays") sends the same triangles.
        gl_draw_options.no_vertex_arrays = true;
        const std::vector<uint8_t> immediate = frame();
        gl_draw_options.no_vertex_arrays = false;
        EXPECT_TRUE(immediate == rgb) << "immediate mode differs: " << mean_difference(immediate, rgb);
        save(rgb, m.name);
        frames.push_back(rgb);
        terrain_free();
    }
    const double copy = mean_difference(frames[0], frames[1]);
    const double fbo = mean_difference(frames[0], frames[2]);
    EXPECT_LT(copy, 4.0) << "software against CopyTexSubImage";
    EXPECT_LT(fbo, 4.0) << "software against framebuffer objects";
    EXPECT_LT(mean_difference(frames[1], frames[2]), 1.0) << "the two hardware methods";
    RecordProperty("software_vs_copy", std::to_string(copy));
    RecordProperty("software_vs_framebuffer", std::to_string(fbo));
    plix_end_frame(w);
}

// With ground mipmaps, the finest near levels (0 to 2) are drawn with one
// linear filter for both ways and carry no mip levels; the coarser levels and
// the far textures are mipmapped with every level made, whatever the method
// (a mipmapped texture missing a level would draw as if untextured). Without
// ground mipmaps every texture is the plain one with nearest minification.
TEST_F(TerrainDrawTest, OnlyTheCoarseGroundTexturesCarryCompleteMipLevels) {
    ASSERT_TRUE(plix_begin_frame(w));
    for (bool mipmaps : {true, false})
        for (int method : {GROUND_TEXSUBIMAGE, GROUND_COPYTEXSUBIMAGE, GROUND_FRAMEBUFFER}) {
            SCOPED_TRACE(std::string(mipmaps ? "mipmaps, method " : "no mipmaps, method ") + std::to_string(method));
            ground_options.mipmaps = mipmaps;
            ASSERT_TRUE(load(method));
            look_down();
            settle();
            const int size = terrain.texture_size;
            int checked = 0;
            auto check = [&](const GroundTexture& g, int k, const std::string& what) {
                GLint min = 0, mag = 0, last = 0;
                glBindTexture(GL_TEXTURE_2D, g.texture);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
                EXPECT_EQ(mag, GL_LINEAR) << what;
                const bool mipmapped = mipmaps && k >= 3;
                EXPECT_EQ(g.mipmapped, mipmapped) << what;
                if (mipmapped) {
                    EXPECT_EQ(min, GL_LINEAR_MIPMAP_NEAREST) << what;
                    for (int l = 1; (size >> l) >= 1; l++) {
                        GLint width = 0;
                        glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_WIDTH, &width);
                        EXPECT_EQ(width, size >> l) << what << " level " << l;
                        last = l;
                    }
                    EXPECT_GT(last, 4) << what;
                    // The smallest level is the picture's average (give or take the rounding
                    // of seven halvings), not what the texture held before.
                    std::vector<uint8_t> base(size_t(size) * size_t(size) * 3);
                    uint8_t tiny[3] = {0, 0, 0};
                    glPixelStorei(GL_PACK_ALIGNMENT, 1);
                    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, base.data());
                    glGetTexImage(GL_TEXTURE_2D, last, GL_RGB, GL_UNSIGNED_BYTE, tiny);
                    for (int c = 0; c < 3; c++) {
                        double sum = 0;
                        for (size_t i = size_t(c); i < base.size(); i += 3) sum += base[i];
                        EXPECT_NEAR(tiny[c], sum / double(size) / double(size), 6.0) << what << " channel " << c;
                    }
                } else {
                    EXPECT_EQ(min, mipmaps ? GL_LINEAR : GL_NEAREST) << what;
                }
                checked++;
            };
            for (int k = 0; k < NEAR_LEVELS; k++)
                for (const NearSlot& slot : terrain.ground.near[k])
                    if (slot.valid) check(slot.tex, k, "near level " + std::to_string(k));
            for (const GroundTexture& f : terrain.ground.far) check(f, NEAR_LEVELS, "far texture");
            EXPECT_GT(checked, 20);
            terrain_free();
        }
    plix_end_frame(w);
}

TEST_F(TerrainDrawTest, EachHardwareMethodShowsNewShadingWithinAFewFrames) {
    ASSERT_TRUE(plix_begin_frame(w));
    ASSERT_TRUE(shader_programs_build());
    gfx_options.shaders = true;
    lighting.dynamic_lighting = 1;
    struct Method {
        int method;
        const char* name;
        bool lit;
    } methods[] = {
        {GROUND_COPYTEXSUBIMAGE, "copy", false},
        {GROUND_FRAMEBUFFER, "framebuffer", false},
        {int(GROUND_COPYTEXSUBIMAGE) | GROUND_WANT_SHADERS, "shaders-copy", true},
        {int(GROUND_FRAMEBUFFER) | GROUND_WANT_SHADERS, "shaders-direct", true},
    };
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(load(m.method));
        EXPECT_EQ(terrain.shader_ground, m.lit);
        look_down();
        settle();
        const std::vector<uint8_t> before = frame();
        save(before, std::string(m.name) + "-before");
        EXPECT_EQ(mean_difference(frame(), before), 0) << "the picture changes by itself";
        // A steep bump in the middle of the west half: its sunny and shady
        // sides change the shading around (44, 64) feet.
        const float fs = terrain.field_size;
        const int changed = terrain.change_counter;
        for (int i = 0; i < 4; i++) terrain_deform(&terrain, 44, 64, 14, 12);
        ASSERT_GT(terrain.change_counter, changed);
        // The picture's rows run from the far (+z) edge at the bottom.
        const int px = int(44 / fs * VIEW), py = int((1 - 64 / fs) * VIEW), r = int(12 / fs * VIEW);
        // The changes show at once (block, then the finest texture there) and
        // are complete once every stamped texture had its frame.
        auto area = [&](const std::vector<uint8_t>& now, int* most) {
            double sum = 0;
            int count = 0;
            *most = 0;
            for (int y = py - r; y <= py + r; y++)
                for (int x = px - r; x <= px + r; x++)
                    for (int c = 0; c < 3; c++, count++) {
                        const size_t i = (size_t(y) * VIEW + size_t(x)) * 3 + size_t(c);
                        const int d = std::abs(int(now[i]) - int(before[i]));
                        sum += d;
                        *most = std::max(*most, d);
                    }
            return sum / count;
        };
        int first = -1, frames = 0, stamped = 0;
        std::vector<uint8_t> after;
        for (; frames < 80; frames++) {
            terrain_lod_update(8000);
            terrain_shading_refresh(1);
            if (frames == 0)
                for (int key = 0; key < FAR_BATCH0 + int(terrain.ground.far.size()); key++)
                    if (GroundTexture* g = ground_key_texture(terrain, key)) stamped += g->stamp > 0;
            ground_textures_update();
            after = frame();
            int most = 0;
            area(after, &most);
            if (first < 0 && most > 24) first = frames + 1;
            ground_windows_move(&terrain);
            if (ground_next_texture(terrain) < 0) break;
        }
        frames++;
        int most = 0;
        EXPECT_GT(area(after, &most), 8) << "the bump's shading did not show";
        EXPECT_GE(first, 1);
        EXPECT_LE(first, 4) << "the first textures over the change came late";
        EXPECT_GT(stamped, 1);
        EXPECT_LE(frames, stamped) << "one texture a frame";
        RecordProperty(std::string(m.name) + "_frames", frames);
        save(after, std::string(m.name) + "-after");
        // Away from the bump nothing changed.
        const size_t far_corner = (size_t(VIEW - 10) * VIEW + size_t(VIEW - 10)) * 3;
        EXPECT_EQ(after[far_corner], before[far_corner]);
        EXPECT_EQ(magenta(after), 0);
        terrain_free();
    }
    plix_end_frame(w);
}

TEST_F(TerrainDrawTest, IncompleteFramebufferIsReportedAndTheTextureKept) {
    ASSERT_TRUE(plix_begin_frame(w));
    ASSERT_TRUE(load(GROUND_FRAMEBUFFER));
    look_down();
    settle();
    // A texture without an image cannot be drawn into.
    GLuint empty = 0;
    glGenTextures(1, &empty);
    GroundTexture& g = terrain.ground.far[0];
    const GLuint kept = g.texture;
    g.texture = empty;
    g.stamp = -1;
    const int before = messages.next;
    ground_textures_update();
    ASSERT_NE(messages.next, before);
    EXPECT_EQ(std::string(messages.lines[before]).rfind("Framebuffer error 8cd", 0), 0u) << messages.lines[before];
    EXPECT_EQ(g.stamp, 0) << "one message per attempt, not one per frame";
    g.texture = kept;
    glDeleteTextures(1, &empty);
    EXPECT_EQ(magenta(frame()), 0);
    plix_end_frame(w);
}

// With shader ground, the textures no decal shines on are drawn by the ground
// program without highlights: where nothing shines that must be the full
// program's picture to the byte, while the textures under the shining decal
// keep the full program and their highlight.
TEST_F(TerrainDrawTest, GroundWithoutShineLooksAsUnderTheFullProgramAndTheDecalKeepsItsHighlight) {
    ASSERT_TRUE(plix_begin_frame(w));
    // The decal shines fully with a wide highlight (exponent 0.125).
    std::vector<uint8_t> shine(32 * 32 * 3);
    for (size_t i = 0; i < shine.size(); i += 3) shine[i] = 255, shine[i + 1] = 0, shine[i + 2] = 255;
    ASSERT_TRUE(png_write_rgb((dirs.program + "mark_tspec.png").c_str(), shine.data(), 32, 32));
    ASSERT_TRUE(shader_programs_build());
    gfx_options.shaders = true;
    lighting.dynamic_lighting = 1;
    ASSERT_TRUE(load(int(GROUND_FRAMEBUFFER) | GROUND_WANT_SHADERS));
    ASSERT_TRUE(terrain.shader_ground);
    ASSERT_EQ(terrain.decals.size(), 1u);
    ASSERT_NE(terrain.decals[0].specular_texture, 0u);
    look_down();
    settle();
    const std::vector<uint8_t> mixed = frame();
    std::vector<GroundTexture*> drawn;
    int shiny = 0;
    for (int key : terrain_last_mesh().used) {
        GroundTexture* g = ground_key_texture(terrain, key);
        ASSERT_NE(g, nullptr);
        drawn.push_back(g);
        shiny += g->shiny;
    }
    EXPECT_GT(shiny, 0) << "no texture under the decal shines";
    EXPECT_LT(size_t(shiny), drawn.size()) << "every texture shines";
    auto all = [&](bool shine) {
        std::vector<bool> kept;
        for (GroundTexture* g : drawn) kept.push_back(g->shiny), g->shiny = shine;
        std::vector<uint8_t> rgb = frame();
        for (size_t i = 0; i < drawn.size(); i++) drawn[i]->shiny = kept[i];
        return rgb;
    };
    const std::vector<uint8_t> full = all(true), dull = all(false);
    EXPECT_TRUE(full == mixed) << "the ground without shine differs from the full program's: "
                               << mean_difference(full, mixed);
    int brighter = 0;
    for (size_t i = 0; i < mixed.size(); i += 3)
        brighter += mixed[i] + mixed[i + 1] + mixed[i + 2] > dull[i] + dull[i + 1] + dull[i + 2] + 6;
    EXPECT_GT(brighter, 100) << "the decal lost its highlight";
    EXPECT_EQ(magenta(mixed), 0);
    terrain_free();
    plix_end_frame(w);
}

// The world draws the ground first and the sky box after it, at the far end
// of the depth range, and leaves out the ground beyond the view's sides: the
// frame must be the one the sky painted first and the whole ground drawn over
// it gives, pixel for pixel, fog and all, from a camera that sees the
// horizon, the field's edge and the open sky below it.
TEST_F(TerrainDrawTest, TheSkyAfterTheGroundAndTheGroundInViewGiveTheSameFrameAsBefore) {
    ASSERT_TRUE(plix_begin_frame(w));
    ASSERT_TRUE(load(GROUND_FRAMEBUFFER));
    const char* names[5] = {"n", "e", "s", "w", "u"};
    for (int f = 0; f < 5; f++) {
        std::vector<uint8_t> rgb(16 * 16 * 3);
        for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(40 * f + i % 7 + (i / 48) * 3);
        const std::string path = std::string("@sky_") + names[f] + ".png";
        ASSERT_TRUE(png_write_rgb(path.c_str(), rgb.data(), 16, 16));
        data_free();
        sky.faces[f] = texture_load(path.c_str());
        ASSERT_NE(sky.faces[f], 0u);
    }
    const float fog[4] = {0.9f, 0.6f, 0.3f, 1};
    std::memcpy(sky.fog_colour, fog, sizeof fog);
    const float fs = terrain.field_size;
    // From over the field, seeing past its edge, in thick fog; and from far
    // off with a narrow view, the ground farther away than the sky box's
    // faces, in thin fog.
    struct Case {
        const char* name;
        float x, z, above, yaw, pitch, fov, fog;
        bool field_wider_than_view;
    } cases[] = {
        {"over the field", fs * 0.5f, fs * 0.8f, 25, float(M_PI) + 0.4f, -0.25f, 90, 0.004f, true},
        {"beyond the sky box", fs * 0.5f, fs * 0.5f + 3500, 900, float(M_PI), -0.2517f, 2, 0.0001f, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sky.fog_density = k.fog;
        const float eye[3] = {k.x, terrain_height_at(fs * 0.5f, fs * 0.5f) + k.above, k.z};
        const SceneCamera cam = camera_from_angles(eye, k.yaw, k.pitch, k.fov);
        const float view[3] = {-cam.rot[2], -cam.rot[5], -cam.rot[8]};
        terrain_set_view(cam.eye, view);
        settle();
        scene_set_frame(VIEW, VIEW);
        auto read = [] {
            std::vector<uint8_t> rgb(size_t(VIEW) * VIEW * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, VIEW, VIEW, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            return rgb;
        };
        world_draw(cam, 0);
        const int drawn = render_stats.ground_triangles;
        const std::vector<uint8_t> now = read();
        std::vector<float> depth(size_t(VIEW) * VIEW);
        glReadPixels(0, 0, VIEW, VIEW, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        const long open = std::count(depth.begin(), depth.end(), 1.0f);

        // The same frame with the sky painted first and the whole ground
        // (the view without its sides) over it.
        terrain_set_view(cam.eye, view);
        projection_set(VIEW, VIEW, cam.fov);
        load_rotation(cam);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        sky_clear();
        sky_draw();
        glFogi(GL_FOG_MODE, GL_EXP);
        glFogf(GL_FOG_DENSITY, sky.fog_density);
        glFogfv(GL_FOG_COLOR, sky.fog_colour);
        glEnable(GL_FOG);
        glTranslatef(-cam.eye[0], -cam.eye[1], -cam.eye[2]);
        render_stats.ground_triangles = 0;
        terrain_draw();
        const int whole = render_stats.ground_triangles;
        glDisable(GL_FOG);
        glDisable(GL_DEPTH_TEST);
        const std::vector<uint8_t> before = read();
        if (k.field_wider_than_view) {
            EXPECT_LT(drawn, whole) << "no ground left out beside the view";
        }
        EXPECT_LE(drawn, whole);
        EXPECT_GT(drawn, 0);

        int differ = 0;
        for (size_t i = 0; i < now.size(); i += 3) differ += std::memcmp(&now[i], &before[i], 3) != 0;
        EXPECT_EQ(differ, 0) << "pixels unlike the sky-first frame";
        // Both must be in view for the comparison to mean anything.
        EXPECT_GT(open, VIEW * VIEW / 10) << "too little sky in view";
        EXPECT_LT(open, VIEW * VIEW * 9 / 10) << "too little ground in view";
    }
    sky = Sky{};
    plix_end_frame(w);
}

// Without shader ground the unlit ground is drawn by a small program of its
// own when shader programs are built (the texel as it is, and the scene's
// exponential fog when fog is on): from a low camera that sees near ground
// and ground far into the fog, it must draw what the fixed pipeline draws,
// within a level of rounding on a few pixels, in thick fog, thin fog and
// none; and the fog must show, so the fogged program is really put to work.
TEST_F(TerrainDrawTest, TheUnlitGroundProgramDrawsWhatTheFixedPipelineDraws) {
    ASSERT_TRUE(plix_begin_frame(w));
    ASSERT_TRUE(load(GROUND_FRAMEBUFFER));
    ASSERT_FALSE(terrain.shader_ground);
    const float fs = terrain.field_size;
    const float eye[3] = {fs * 0.5f, terrain_height_at(fs * 0.5f, fs * 0.9f) + 12, fs * 0.9f};
    const SceneCamera cam = camera_from_angles(eye, float(M_PI) + 0.3f, -0.2f, 80);
    const float view[3] = {-cam.rot[2], -cam.rot[5], -cam.rot[8]};
    terrain_set_view(cam.eye, view);
    settle();
    // The ground from the camera over magenta, fogged by `density` (none at 0).
    auto draw = [&](float density) {
        glViewport(0, 0, VIEW, VIEW);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        projection_set(VIEW, VIEW, cam.fov);
        load_rotation(cam);
        glTranslatef(-cam.eye[0], -cam.eye[1], -cam.eye[2]);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        const float colour[4] = {0.7f, 0.75f, 0.8f, 1};
        glFogi(GL_FOG_MODE, GL_EXP);
        glFogf(GL_FOG_DENSITY, density);
        glFogfv(GL_FOG_COLOR, colour);
        if (density > 0) glEnable(GL_FOG);
        terrain_draw();
        glDisable(GL_FOG);
        glDisable(GL_DEPTH_TEST);
        std::vector<uint8_t> rgb(size_t(VIEW) * VIEW * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, VIEW, VIEW, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    };
    struct Case {
        const char* name;
        float density;
    } cases[] = {{"thick fog", 0.02f}, {"thin fog", 0.002f}, {"no fog", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        shader_programs_free();
        const std::vector<uint8_t> fixed = draw(k.density);
        ASSERT_TRUE(shader_programs_build());
        const int switches = shader_switches();
        const std::vector<uint8_t> program = draw(k.density);
        EXPECT_EQ(shader_switches() - switches, 2) << "the ground program was not used (and left)";
        EXPECT_EQ(shader_current(), SHADER_NONE);
        save(fixed, std::string("unlit-fixed-") + k.name);
        save(program, std::string("unlit-program-") + k.name);
        int differ = 0, most = 0;
        for (size_t i = 0; i < fixed.size(); i += 3) {
            int d = 0;
            for (size_t c = 0; c < 3; c++) d = std::max(d, std::abs(int(fixed[i + c]) - int(program[i + c])));
            differ += d > 0;
            most = std::max(most, d);
        }
        EXPECT_LE(most, 1) << differ << " pixels differ";
        EXPECT_LT(differ, VIEW * VIEW / 100);
        const int open = magenta(program);
        EXPECT_GT(open, 0) << "no sky left open: the far ground is not in view";
        EXPECT_LT(open, VIEW * VIEW / 2) << "too little ground in view";
        EXPECT_EQ(open, magenta(fixed));
        RecordProperty(std::string(k.density > 0.01f ? "thick" : k.density > 0 ? "thin" : "none") + "_differ", differ);
        // In thick fog the far ground is all but the fog's colour.
        if (k.density > 0.01f) {
            EXPECT_GT(mean_difference(program, draw(0)), 10) << "the fog does not show";
        }
    }
    terrain_free();
    plix_end_frame(w);
}

}  // namespace
