// The sky box, the lens flares and the statues, drawn on Mesa's llvmpipe and
// read back from the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/app.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "support/test_dirs.h"
#include "track/track.h"

using namespace gr;

namespace {

const int SIZE = 64;

class SceneryDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        w = plix_open_gl_window("scenery", SIZE, SIZE, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
        gl_extensions_load();
        gl_renderer_install();
        settings_reset();
        lighting = Lighting{};
        sky = Sky{};
        scenery.statues.clear();
        scene_set_frame(SIZE, SIZE);
    }
    void TearDown() override {
        sky = Sky{};
        scenery.statues.clear();
        texture_free_stale(true);
        gl_renderer_remove();
        gl_extensions_free();
        if (w) plix_close_window(w);
        grtest::remove_test_dirs(dirs);
    }
    // A one-colour texture on the GL.
    unsigned solid(const char* name, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> rgb(8 * 8 * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
        const std::string path = std::string("@") + name + ".png";
        EXPECT_TRUE(png_write_rgb(path.c_str(), rgb.data(), 8, 8));
        data_free();
        const unsigned id = texture_load(path.c_str());
        EXPECT_NE(id, 0u) << name;
        return id;
    }
    void pixel(int x, int y, uint8_t out[3]) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
    }
    grtest::TestDirs dirs;
    PlixWindow* w = nullptr;
};

// ---------------------------------------------------------------------------
// The sky

TEST_F(SceneryDrawTest, EachSkyFaceShowsWhereItBelongs) {
    const uint8_t colours[5][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}, {0, 200, 200}};
    const char* names[5] = {"north", "east", "south", "west", "up"};
    for (int f = 0; f < 5; f++) sky.faces[f] = solid(names[f], colours[f][0], colours[f][1], colours[f][2]);
    const float eye[3] = {10, 5, -30};
    struct Case {
        const char* name;
        float yaw, pitch;
        int face;
    } cases[] = {
        {"north (-z)", float(M_PI), 0, 0},
        {"east (+x)", float(M_PI / 2), 0, 1},
        {"south (+z)", 0, 0, 2},
        {"west (-x)", float(-M_PI / 2), 0, 3},
        {"overhead", 0.3f, 1.5f, 4},
    };
    for (const Case& c : cases) {
        world_draw(camera_from_angles(eye, c.yaw, c.pitch, 60), 0);
        uint8_t px[3];
        pixel(SIZE / 2, SIZE / 2, px);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(px[k], colours[c.face][k], 3) << c.name << " channel " << k;
    }
    // A face that is missing leaves the clear colour; nothing else breaks.
    sky.faces[0] = 0;
    world_draw(SceneCamera{}, 0);
    uint8_t px[3];
    pixel(SIZE / 2, SIZE / 2, px);
    EXPECT_NEAR(px[2], 204, 3);
}

TEST_F(SceneryDrawTest, TheSkyLeavesTheDepthBufferClearAndIgnoresFog) {
    for (int f = 0; f < 5; f++) sky.faces[f] = solid("grey", 100, 100, 100);
    sky.fog_density = 0.5f;
    sky.fog_colour[0] = 1, sky.fog_colour[1] = 0, sky.fog_colour[2] = 0;
    world_draw(SceneCamera{}, 0);
    uint8_t px[3];
    pixel(SIZE / 2, SIZE / 2, px);
    EXPECT_NEAR(px[0], 100, 3);
    EXPECT_NEAR(px[1], 100, 3);
    float depth = 0;
    glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);
}

// ---------------------------------------------------------------------------
// Lens flares

class LensFlareTest : public SceneryDrawTest {
protected:
    void SetUp() override {
        SceneryDrawTest::SetUp();
        white = solid("white", 255, 255, 255);
        projection_set(SIZE, SIZE, 90);  // half extents 1 and 1
        ASSERT_FLOAT_EQ(projection_half[0], 1);
        ASSERT_FLOAT_EQ(projection_half[1], 1);
    }
    // The frame: black, with a near-white square around (sx, sy) on the view
    // plane, either far (depth untouched, like the sky) or near (depth written).
    void backdrop(float sx, float sy, bool near) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(near ? GL_TRUE : GL_FALSE);
        glColor3ub(240, 240, 240);
        glBegin(GL_QUADS);
        glVertex3f(sx - 0.2f, sy - 0.2f, -1), glVertex3f(sx + 0.2f, sy - 0.2f, -1);
        glVertex3f(sx + 0.2f, sy + 0.2f, -1), glVertex3f(sx - 0.2f, sy + 0.2f, -1);
        glEnd();
        glDepthMask(GL_TRUE);
    }
    // A direction flare at (sx, sy) seen by the unturned camera, with one
    // blue element on its mirror point.
    void one_flare(float sx, float sy) {
        sky.flares.clear();
        LensFlare f;
        f.kind = 1;
        f.source[0] = sx, f.source[1] = sy, f.source[2] = -1;
        f.elements = 1;
        f.offset[0][0] = 0, f.offset[0][1] = -1;
        f.colour[0][0] = 0, f.colour[0][1] = 0, f.colour[0][2] = 1;
        f.size[0] = 0.15f;
        f.texture[0] = white;
        sky.flares.push_back(f);
    }
    // The blue at a view-plane point.
    int blue_at(float sx, float sy) {
        uint8_t px[3];
        pixel(int((sx + 1) / 2 * SIZE), int((sy + 1) / 2 * SIZE), px);
        return px[2];
    }
    const float eye[3] = {0, 0, 0};
    const float rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    unsigned white = 0;
};

TEST_F(LensFlareTest, AFlareShowsOnlyOverFarNearWhitePixels) {
    struct Case {
        const char* name;
        bool backdrop, near;
        bool shown;
    } cases[] = {
        {"over the sky", true, false, true},
        {"behind near geometry", true, true, false},
        {"over a dark pixel", false, false, false},
    };
    for (const Case& c : cases) {
        one_flare(0.5f, 0.3f);
        if (c.backdrop) backdrop(0.5f, 0.3f, c.near);
        else backdrop(-0.9f, -0.9f, false);
        lens_flares_draw(eye, rot);
        EXPECT_EQ(sky.flares[0].visibility > 0, c.shown) << c.name;
        EXPECT_EQ(blue_at(-0.5f, -0.3f) > 200, c.shown) << c.name;
    }
    // Switched off in the settings, nothing is read or drawn.
    setting_set_choice(&settings.lens_flare, "No");
    one_flare(0.5f, 0.3f);
    backdrop(0.5f, 0.3f, false);
    lens_flares_draw(eye, rot);
    EXPECT_EQ(blue_at(-0.5f, -0.3f), 0);
}

TEST_F(LensFlareTest, NearTheEdgeAFlareIsDimmedAndBehindTheCameraItIsNot) {
    // The margin is 1/32: a source 1/128 inside the left edge shows at a quarter.
    one_flare(-1 + 1.0f / 128, 0);
    backdrop(-1 + 1.0f / 128, 0, false);
    lens_flares_draw(eye, rot);
    EXPECT_NEAR(sky.flares[0].visibility, 0.25f, 0.01f);
    EXPECT_NEAR(blue_at(0.9f, 0), 64, 10);
    // The same direction behind the viewer is not in the view.
    one_flare(0, 0);
    sky.flares[0].source[2] = 1;
    backdrop(0, 0, false);
    lens_flares_draw(eye, rot);
    EXPECT_EQ(sky.flares[0].visibility, 0.0f);
}

TEST_F(LensFlareTest, APointFlareHidesBehindWhatIsNearerThanItself) {
    // A point 2 units ahead: the backdrop written at distance 1 hides it;
    // with the depth left clear it shows.
    for (bool near : {true, false}) {
        one_flare(0.25f, 0.25f);
        sky.flares[0].kind = 0;
        sky.flares[0].source[0] = 0.5f, sky.flares[0].source[1] = 0.5f, sky.flares[0].source[2] = -2;
        backdrop(0.25f, 0.25f, near);
        lens_flares_draw(eye, rot);
        EXPECT_EQ(sky.flares[0].visibility > 0, !near) << near;
    }
}

// ---------------------------------------------------------------------------
// Statues

class StatueDrawTest : public SceneryDrawTest {
protected:
    void SetUp() override {
        SceneryDrawTest::SetUp();
        // A square 200 x 200 in the model's x-y plane.
        mesh.vertex_count = 4;
        mesh.triangle_count = 2;
        mesh.positions = {-100, 0, 0, 100, 0, 0, 100, 200, 0, -100, 200, 0};
        mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        mesh.tangents = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
        mesh.texcoords = {0, 0, 1, 0, 1, 1, 0, 1};
        mesh.triangles = {0, 1, 2, 0, 2, 3};
        model.meshes = &mesh;
        Statue s;
        s.model = &model;
        s.texture = solid("statue", 255, 255, 255);
        scenery.statues.push_back(s);
    }
    void TearDown() override {
        model.meshes = nullptr;
        SceneryDrawTest::TearDown();
    }
    // Pixels the statues cover seen from `eye` looking at the statue's middle.
    int covered_from(const double eye[3]) {
        const double target[3] = {scenery.statues[0].x, 10, scenery.statues[0].z};
        const SceneCamera c = camera_look_at(eye, target, 60);
        projection_set(SIZE, SIZE, c.fov);
        glMatrixMode(GL_MODELVIEW);
        float m[16] = {};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) m[i * 4 + j] = c.rot[i * 3 + j];
        m[15] = 1;
        glLoadMatrixf(m);
        glTranslatef(-c.eye[0], -c.eye[1], -c.eye[2]);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        statues_draw(c.eye);
        std::vector<float> depth(SIZE * SIZE);
        glReadPixels(0, 0, SIZE, SIZE, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glDisable(GL_DEPTH_TEST);
        int n = 0;
        for (float d : depth) n += d < 1.0f;
        return n;
    }
    Mesh mesh;
    Model model;
};

TEST_F(StatueDrawTest, ModelDetailSkipsFarStatuesUpToTenAndNoneAbove) {
    const double eye[3] = {0, 10, 501};
    struct Case {
        double detail, distance;
        bool drawn;
    } cases[] = {{5, 501, false}, {5, 499, true}, {11, 501, true}, {11, 3000, true}};
    for (const Case& c : cases) {
        settings.model_detail.value = c.detail;
        const double e[3] = {eye[0], eye[1], c.distance};
        EXPECT_EQ(covered_from(e) > 0, c.drawn) << c.detail << " at " << c.distance;
    }
}

TEST_F(StatueDrawTest, AFacingStatueTurnsToTheViewerBeyondItsDistance) {
    settings.model_detail.value = 50;
    settings.lod_scale = 1, settings.lod_bias = 0;
    Statue& s = scenery.statues[0];
    s.facing_distance = 16;  // angle value 4
    // Seen edge-on from the side at 10 units it stays as it stands.
    const double close[3] = {10, 10, 0};
    EXPECT_EQ(covered_from(close), 0);
    EXPECT_FLOAT_EQ(s.orientation[0], 1);
    // From 30 units it turns its face (z axis) toward the viewer and stays so.
    const double far[3] = {30, 10, 0};
    EXPECT_GT(covered_from(far), 100);
    EXPECT_NEAR(s.orientation[2], 1, 1e-5);   // z axis x component
    EXPECT_NEAR(s.orientation[8], 0, 1e-5);   // z axis z component
    const double closer_again[3] = {10, 10, 0.5};
    EXPECT_GT(covered_from(closer_again), 100);
}

}  // namespace
