// The GL extension check and the shader programs on Mesa's llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "plix/plix.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

TEST(GlExtensions, NamesCountOnlyAsWholeWords) {
    struct Case {
        const char* list;
        bool listed;
    } cases[] = {
        {"GL_ARB_multitexture", true},
        {"GL_A GL_ARB_multitexture GL_B", true},
        {"GL_A GL_ARB_multitexture", true},
        {"GL_ARB_multitexture_plus GL_B", false},
        {"GL_XGL_ARB_multitexture", false},
        {"GL_ARB_multitexturex GL_ARB_multitexture", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(gl_extension_listed(c.list, "GL_ARB_multitexture"), c.listed) << c.list;
}

class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        w = plix_open_gl_window("shaders", 64, 64, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
        gl_extensions_load();
    }
    void TearDown() override {
        shader_programs_free();
        gl_extensions_free();
        if (w) plix_close_window(w);
        grtest::remove_test_dirs(dirs);
    }
    grtest::TestDirs dirs;
    PlixWindow* w = nullptr;
};

TEST_F(ShaderTest, EveryProgramBuildsAndSwitchesAreCounted) {
    ASSERT_TRUE(gl_ext.multitexture && gl_ext.vertex_shader && gl_ext.fragment_shader && gl_ext.framebuffer_object);
    std::string why;
    ASSERT_TRUE(shaders_wanted(true, &why)) << why;
    EXPECT_FALSE(shaders_wanted(false, &why));
    ASSERT_TRUE(shader_programs_build());
    for (int slot = 1; slot < SHADER_SLOTS; slot++) {
        EXPECT_NE(shader_program(slot), 0u) << slot;
        EXPECT_EQ(std::string(shader_vertex_source(slot)).rfind("#define MAX_BONE 10\n", 0), 0u);
    }
    EXPECT_EQ(shader_program(0), 0u);
    EXPECT_EQ(shader_program(SHADER_SLOTS), 0u);
    const int before = shader_switches();
    shader_use(3);
    shader_use(3);  // already current: no switch
    shader_use(SHADER_SLOTS);  // not a slot: ignored
    shader_use(0);
    EXPECT_EQ(shader_switches() - before, 2);
    EXPECT_EQ(shader_current(), 0);
}

TEST_F(ShaderTest, BonesOnlyCountWhenThereAreNone) {
    ASSERT_TRUE(shader_programs_build());
    shader_use(SHADER_LIT);
    const float c[3] = {1, 2, 3}, t[3] = {4, 5, 6}, r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    shader_set_bones(1, c, t, r);
    const GLhandleARB p = shader_program(SHADER_LIT);
    GLint n = -1;
    gl_ext.GetUniformiv(p, gl_ext.GetUniformLocation(p, "nbones"), &n);
    EXPECT_EQ(n, 1);
    const float c2[3] = {7, 8, 9};
    shader_set_bones(0, c2, t, r);
    gl_ext.GetUniformiv(p, gl_ext.GetUniformLocation(p, "nbones"), &n);
    EXPECT_EQ(n, 0);
    float got[3] = {};
    gl_ext.GetUniformfv(p, gl_ext.GetUniformLocation(p, "bone_c"), got);
    EXPECT_EQ(got[0], 1.0f);  // untouched by a count of 0
    shader_use(0);
}

GLint current_program() {
    GLint p = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &p);
    return p;
}

// Meshes without bones are drawn by each skinning slot's program without the
// bone lookups: bones switch to the skinning program and a count of 0 back,
// and the frame is the one the skinning program draws with no bones, byte
// for byte, in every slot that skins (the environment matrix reaching both).
TEST_F(ShaderTest, ProgramsWithoutBonesDrawWhatTheSkinningProgramsDrawWithNone) {
    ASSERT_TRUE(shader_programs_build());
    const float c[3] = {0, 0, 0}, t[3] = {0, 0, 0}, r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    shader_use(SHADER_LIT);
    const GLint without = current_program();
    EXPECT_NE(without, GLint(shader_program(SHADER_LIT)));
    shader_set_bones(1, c, t, r);
    EXPECT_EQ(current_program(), GLint(shader_program(SHADER_LIT)));
    shader_set_bones(0, c, t, r);
    EXPECT_EQ(current_program(), without);
    shader_use(SHADER_TERRAIN);  // no bones there: one program
    EXPECT_EQ(current_program(), GLint(shader_program(SHADER_TERRAIN)));
    shader_use(0);

    // A 2 x 2 texture on units 0 to 2 (colour, normal and specular maps).
    const uint8_t texels[16] = {200, 40, 40, 255, 40, 200, 40, 128, 128, 128, 255, 200, 250, 250, 250, 30};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    for (int unit = 2; unit >= 0; unit--) {
        gl_ext.ActiveTexture(GL_TEXTURE0_ARB + GLenum(unit));
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    const float rot[9] = {0.8f, 0, 0.6f, 0, 1, 0, -0.6f, 0, 0.8f};
    shader_set_envmat(rot);
    auto frame = [] {
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.5, 0.5, -0.5, 0.5, 1, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const float light[4] = {0.3f, 0.8f, 0.5f, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glFogf(GL_FOG_DENSITY, 0.1f);
        glColor4f(0.9f, 0.8f, 0.7f, 1);
        glBegin(GL_TRIANGLES);
        gl_ext.MultiTexCoord3f(GL_TEXTURE1_ARB, 1, 0, 0);
        glNormal3f(-0.3f, 0.2f, 1), glTexCoord2f(0, 0), glVertex3f(-1, -1, -2);
        glNormal3f(0.3f, 0.1f, 1), glTexCoord2f(1, 0), glVertex3f(1, -1, -3);
        glNormal3f(0, -0.2f, 1), glTexCoord2f(0.5f, 1), glVertex3f(0, 1, -2.5f);
        glEnd();
        std::vector<uint8_t> rgb(64 * 64 * 3);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    };
    glEnable(GL_DEPTH_TEST);
    for (int slot = SHADER_LIT; slot <= SHADER_NORM_SPEC_LIT; slot++) {
        shader_use(slot);
        EXPECT_NE(current_program(), GLint(shader_program(slot))) << slot;
        const std::vector<uint8_t> without_bones = frame();
        gl_ext.UseProgramObject(shader_program(slot));  // the skinning program, its count 0
        const std::vector<uint8_t> skinning = frame();
        shader_use(0);
        int lit = 0;
        for (uint8_t v : skinning) lit += v > 10;
        EXPECT_GT(lit, 500) << slot;
        EXPECT_TRUE(without_bones == skinning) << "slot " << slot;
    }
    glDisable(GL_DEPTH_TEST);
    for (int unit = 2; unit >= 0; unit--) {
        gl_ext.ActiveTexture(GL_TEXTURE0_ARB + GLenum(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glDeleteTextures(1, &texture);
}

TEST_F(ShaderTest, OneBrokenSourceLeavesEverySlotEmpty) {
    std::string vertex[SHADER_SLOTS], fragment[SHADER_SLOTS];
    for (int slot = 1; slot < SHADER_SLOTS; slot++) {
        vertex[slot] = shader_vertex_source(slot);
        fragment[slot] = shader_fragment_source(slot);
    }
    fragment[5] += "this is not a shader";
    EXPECT_FALSE(shader_programs_build_from(vertex, fragment));
    for (int slot = 0; slot < SHADER_SLOTS; slot++) EXPECT_EQ(shader_program(slot), 0u) << slot;
    EXPECT_FALSE(shaders_in_use());
    EXPECT_EQ(shader_current(), 0);
}

}  // namespace

namespace {

// Textures go up to the GL and show their pixels; models draw.
class GlDrawTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        gl_renderer_install();
    }
    void TearDown() override {
        texture_free_stale(true);
        model_free_stale(true);
        gl_renderer_remove();
        ShaderTest::TearDown();
    }
    // Draws a textured quad over the whole 64 x 64 frame and reads its centre.
    void centre_of_textured_quad(unsigned id, uint8_t out[3]) {
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, id);
        glColor3f(1, 1, 1);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0), glVertex2f(-1, -1);
        glTexCoord2f(1, 0), glVertex2f(1, -1);
        glTexCoord2f(1, 1), glVertex2f(1, 1);
        glTexCoord2f(0, 1), glVertex2f(-1, 1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glReadPixels(32, 32, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
    }
};

TEST_F(GlDrawTest, ATextureLoadsOntoTheGlWithItsPixels) {
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200, rgb[i + 1] = 40, rgb[i + 2] = 90;
    ASSERT_TRUE(png_write_rgb("@orange.png", rgb.data(), 16, 16));
    data_free();
    const unsigned id = texture_load("@orange.png");
    ASSERT_NE(id, 0u);
    uint8_t px[3];
    centre_of_textured_quad(id, px);
    EXPECT_NEAR(px[0], 200, 2);
    EXPECT_NEAR(px[1], 40, 2);
    EXPECT_NEAR(px[2], 90, 2);
    EXPECT_EQ(texture_load("@no-such-texture.png"), 0u);
}

}  // namespace

namespace {

// Pixels a posed model covers, from the depth buffer (1 where drawn), seen
// along -z over the square of half size `half` around (cx, cy).
std::vector<uint8_t> coverage_of(Model* m, const BonePose& pose, float cx = 0, float cy = 0, float half = 2) {
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(cx - half, cx + half, cy - half, cy + half, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    model_draw_posed(m, &pose, 1);
    std::vector<float> depth(64 * 64);
    glReadPixels(0, 0, 64, 64, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glDisable(GL_DEPTH_TEST);
    std::vector<uint8_t> covered(depth.size());
    for (size_t i = 0; i < depth.size(); i++) covered[i] = depth[i] < 1.0f;
    return covered;
}

TEST_F(GlDrawTest, ASkinnedModelCoversTheSamePixelsOnTheCpuAndInTheShader) {
    // Two bones; the far corner belongs to bone 1, which turns 45 degrees about z.
    const std::string jm = "JM2\n2 s\n32 1 1 1 1 3 1\n"
                           "-1 -1 0  0 0 1  0 0  1 0\n"
                           " 1 -1 0  0 0 1  1 0  0.5 0.5\n"
                           " 1  1 0  0 0 1  1 1  0 1\n"
                           "0 1 2\n";
    grtest::write_file(dirs.home + "cpu.jm", jm);
    grtest::write_file(dirs.home + "gpu.jm", jm);
    data_free();
    const float rest[] = {0, 0, 0, 1, -1, 0};
    const float current[] = {0, 0, 0, 1, -1, 0};
    float rot[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float q[4] = {std::cos(float(M_PI) / 8), 0, 0, std::sin(float(M_PI) / 8)};
    bone_rotation_from_quaternion(q, rot + 9);
    BonePose pose;
    pose.bone_count = 2, pose.rest = rest, pose.current = current, pose.rotations = rot;

    gfx_options.shaders = false;
    Model* cpu = model_load("@cpu.jm");
    ASSERT_NE(cpu, nullptr);
    const std::vector<uint8_t> on_cpu = coverage_of(cpu, pose);

    ASSERT_TRUE(shader_programs_build());
    gfx_options.shaders = true;
    Model* gpu = model_load("@gpu.jm");
    ASSERT_NE(gpu, nullptr);
    EXPECT_NE(gpu->meshes->display_list, 0u);  // with shaders every mesh is a list
    shader_use(SHADER_LIT);
    const std::vector<uint8_t> on_gpu = coverage_of(gpu, pose);
    shader_use(SHADER_NONE);
    gfx_options.shaders = false;

    int covered = 0, differ = 0;
    for (size_t i = 0; i < on_cpu.size(); i++) {
        covered += on_cpu[i];
        differ += on_cpu[i] != on_gpu[i];
    }
    EXPECT_GT(covered, 200);
    EXPECT_LE(differ, 8) << "of " << covered;
}

}  // namespace

namespace {

// A 64 x 64 view looking down -z at the square from (-2, -2) to (2, 2).
void square_view() {
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2, 2, -2, 2, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Meshes with a vertex on a hidden bone are left out, even when that vertex
// only leans on the bone (as a forearm's does at the elbow); the others draw.
TEST_F(GlDrawTest, MeshesOnHiddenBonesAreLeftOut) {
    // Left triangle on bone 0 alone; right one on bone 0 with a vertex that
    // leans a tenth on bone 1.
    grtest::write_file(dirs.home + "two.jm", "JM2\n2 s\n"
                                             "32 1 1 1 1 3 1\n"
                                             "-1.8 -1 0  0 0 1  0 0  1 0\n"
                                             "-0.2 -1 0  0 0 1  1 0  1 0\n"
                                             "-1.0  1 0  0 0 1  1 1  1 0\n"
                                             "0 1 2\n"
                                             "32 1 1 1 1 3 1\n"
                                             " 0.2 -1 0  0 0 1  0 0  1 0\n"
                                             " 1.8 -1 0  0 0 1  1 0  1 0\n"
                                             " 1.0  1 0  0 0 1  1 1  0.9 0.1\n"
                                             "0 1 2\n");
    data_free();
    Model* m = model_load("@two.jm");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->meshes, nullptr);
    ASSERT_NE(m->meshes->next, nullptr);
    const float rest[] = {0, 0, 0, 0, 0, 0};
    const float rot[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    BonePose pose;
    pose.bone_count = 2, pose.rest = rest, pose.current = rest, pose.rotations = rot;
    struct Case {
        uint32_t hidden;
        bool left, right;
    } cases[] = {{0, true, true}, {1u << 1, true, false}, {1u << 0, false, false}, {1u << 7, true, true}};
    for (const Case& c : cases) {
        square_view();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        model_draw_posed(m, &pose, 1, c.hidden);
        float left = 1, right = 1;
        glReadPixels(16, 24, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &left);
        glReadPixels(48, 24, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &right);
        glDisable(GL_DEPTH_TEST);
        EXPECT_EQ(left < 1, c.left) << "hidden bones " << c.hidden;
        EXPECT_EQ(right < 1, c.right) << "hidden bones " << c.hidden;
    }
}

// A posed model drawn by its joined chain gives the frame its meshes give one
// by one (a hidden bone no mesh uses draws them singly), colour for colour,
// skinned on the CPU and by the shader: the two red meshes overlap in one
// plane, so their order shows.
TEST_F(GlDrawTest, JoinedMeshesDrawTheFrameTheirMeshesDraw) {
    grtest::write_file(dirs.home + "joined.jm", "JM2\n2 s\n"
                                                "32 1 0.9 0.1 0.1 3 1\n"
                                                "-1.5 -1 0  0 0 1  0.25 0.5  1 0\n"
                                                " 0.5 -1 0  0 0 1  0.25 0.5  1 0\n"
                                                "-0.5  1 0  0 0 1  0.25 0.5  0.5 0.5\n"
                                                "0 1 2\n"
                                                "32 1 0.9 0.1 0.1 3 1\n"
                                                "-0.5 -1.5 0  0 0 1  0.75 0.5  0 1\n"
                                                " 1.5 -1.5 0  0 0 1  0.75 0.5  0 1\n"
                                                " 0.5  0.5 0  0 0 1  0.75 0.5  0 1\n"
                                                "0 1 2\n"
                                                "32 1 0.1 0.2 0.9 3 1\n"
                                                "-1.8 0.5 0.5  0 0 1  0 0  1 0\n"
                                                " 0.0 0.5 0.5  0 0 1  1 0  1 0\n"
                                                "-0.9 1.8 0.5  0 0 1  1 1  0 1\n"
                                                "0 1 2\n");
    data_free();
    const float rest[] = {0, 0, 0, 1, 0, 0};
    const float current[] = {0.1f, 0, 0, 1, 0.2f, 0};
    float rot[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float q[4] = {std::cos(0.2f), 0, 0, std::sin(0.2f)};
    bone_rotation_from_quaternion(q, rot + 9);
    BonePose pose;
    pose.bone_count = 2, pose.rest = rest, pose.current = current, pose.rotations = rot;
    // The programs multiply by the texture: white on the left, grey on the
    // right, the first red mesh on the white and the second on the grey.
    const uint8_t texels[8] = {255, 255, 255, 255, 128, 128, 128, 255};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glFogf(GL_FOG_DENSITY, 0);
    auto frame = [&](Model* m, uint32_t hidden) {
        square_view();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDisable(GL_CULL_FACE);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_TEXTURE_2D);
        model_draw_posed(m, &pose, 1, hidden);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        std::vector<uint8_t> rgb(64 * 64 * 3);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    };
    for (bool shaders : {false, true}) {
        if (shaders) {
            model_free_stale(true);  // loaded again, so every mesh gets its list
            ASSERT_TRUE(shader_programs_build());
        }
        gfx_options.shaders = shaders;
        Model* m = model_load("@joined.jm");
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->joined, nullptr);
        ASSERT_NE(m->joined->next, nullptr);
        EXPECT_EQ(m->joined->next->next, nullptr) << "two red meshes joined, the blue one apart";
        if (shaders) shader_use(SHADER_LIT);
        const std::vector<uint8_t> joined = frame(m, 0), single = frame(m, 1u << 9);
        shader_use(SHADER_NONE);
        if (!shaders) {
            // Immediate mode ("--novertexarrays") draws the joined meshes alike.
            gl_draw_options.no_vertex_arrays = true;
            EXPECT_TRUE(frame(m, 0) == single) << "immediate mode";
            gl_draw_options.no_vertex_arrays = false;
        }
        int red = 0, blue = 0;
        for (size_t i = 0; i < joined.size(); i += 3) {
            red += joined[i] > 2 * joined[i + 2];
            blue += joined[i + 2] > 2 * joined[i];
        }
        EXPECT_GT(red, 300) << "shaders " << shaders;
        EXPECT_GT(blue, 100) << "shaders " << shaders;
        EXPECT_TRUE(joined == single) << "shaders " << shaders;
    }
    gfx_options.shaders = false;
    glDeleteTextures(1, &texture);
}

}  // namespace

namespace {

// A stick rider on the ten-bone skeleton: per bone a triangle from its joint
// toward its child's (or out from the joint for the head and torso), the
// hands and feet reaching the grips and pegs. The numbers in the file are the
// model frame's, as the game's rider models are made.
std::string stick_rider_jm(const BikeModel& m) {
    float rest[RIDER_BONE_COUNT][3];
    rider_bone_rest(m, rest);
    auto vertex = [](std::string* out, const float p[3], int bone) {
        char line[256];
        snprintf(line, sizeof line, "%g %g %g  0 0 1  0 0 ", p[0], p[1], p[2]);
        *out += line;
        for (int b = 0; b < RIDER_BONE_COUNT; b++) *out += b == bone ? " 1" : " 0";
        *out += "\n";
    };
    std::string vertices, triangles;
    for (int b = 0; b < RIDER_BONE_COUNT; b++) {
        const float* a = rest[b];
        float end[3] = {a[0], a[1] + 0.6f, a[2]};
        const int side = rider_skeleton[b].side;
        if (b == 3 || b == 5) std::copy(m.grip_pos[side], m.grip_pos[side] + 3, end);
        if (b == 7 || b == 9) std::copy(m.peg_pos[side], m.peg_pos[side] + 3, end);
        if (b == 2 || b == 4 || b == 6 || b == 8) std::copy(rest[b + 1], rest[b + 1] + 3, end);
        const float wide[3] = {a[0] + 0.25f, a[1] + 0.1f, a[2]};
        vertex(&vertices, a, b), vertex(&vertices, end, b), vertex(&vertices, wide, b);
        triangles += std::to_string(b * 3) + " " + std::to_string(b * 3 + 1) + " " + std::to_string(b * 3 + 2) + "\n";
    }
    return "JM2\n10 rider10\n32 1 1 1 1 " + std::to_string(RIDER_BONE_COUNT * 3) + " " +
           std::to_string(RIDER_BONE_COUNT) + "\n" + vertices + triangles;
}

// A rider posed by a bike whose bars are turned and whose rider has risen
// from the seat covers the same pixels skinned on the CPU as in the shader,
// and not the pixels of the modelled pose.
TEST_F(GlDrawTest, ARiderPosedToTheBarsCoversTheSamePixelsOnTheCpuAndInTheShader) {
    dInitODE2(0);
    physics_world_create();
    Bike* bike = build_bike("crf450(2016)", 1, "7", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bike, nullptr);
    const BikeModel bm = bike->model;
    dQuaternion q;
    dQFromAxisAndAngle(q, 0, 1, 0, 0.6);
    dBodySetQuaternion(bike->fork_upper, q);  // bars turned about the vertical
    const dReal* p = dBodyGetPosition(bike->rider);
    dBodySetPosition(bike->rider, p[0], p[1] + 0.3, p[2]);
    RiderPose rider;
    rider_pose(bike, &rider);
    free_bike(bike);
    physics_world_destroy();
    collision_shape_cache_clear();
    dCloseODE();
    BonePose pose;
    pose.bone_count = RIDER_BONE_COUNT;
    pose.rest = &rider.rest[0][0], pose.current = &rider.current[0][0], pose.rotations = &rider.rotation[0][0];
    BonePose modelled = pose;
    modelled.current = &rider.rest[0][0];
    std::vector<float> unturned(RIDER_BONE_COUNT * 9, 0.0f);
    for (int b = 0; b < RIDER_BONE_COUNT; b++) unturned[b * 9] = unturned[b * 9 + 4] = unturned[b * 9 + 8] = 1;
    modelled.rotations = unturned.data();

    const std::string jm = stick_rider_jm(bm);
    grtest::write_file(dirs.home + "cpu.jm", jm);
    grtest::write_file(dirs.home + "gpu.jm", jm);
    data_free();
    const float cx = 0, cy = 3.5f, half = 2.5f;
    gfx_options.shaders = false;
    Model* cpu = model_load("@cpu.jm");
    ASSERT_NE(cpu, nullptr);
    ASSERT_EQ(cpu->bone_count, RIDER_BONE_COUNT);
    const std::vector<uint8_t> as_modelled = coverage_of(cpu, modelled, cx, cy, half);
    const std::vector<uint8_t> on_cpu = coverage_of(cpu, pose, cx, cy, half);

    ASSERT_TRUE(shader_programs_build());
    gfx_options.shaders = true;
    Model* gpu = model_load("@gpu.jm");
    ASSERT_NE(gpu, nullptr);
    shader_use(SHADER_LIT);
    const std::vector<uint8_t> on_gpu = coverage_of(gpu, pose, cx, cy, half);
    shader_use(SHADER_NONE);
    gfx_options.shaders = false;

    int covered = 0, differ = 0, moved = 0;
    for (size_t i = 0; i < on_cpu.size(); i++) {
        covered += on_cpu[i];
        differ += on_cpu[i] != on_gpu[i];
        moved += on_cpu[i] != as_modelled[i];
    }
    EXPECT_GT(covered, 150);
    EXPECT_LE(differ, 8) << "of " << covered;
    EXPECT_GT(moved, 20) << "the pose hardly moved the rider";
}

}  // namespace
