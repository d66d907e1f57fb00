// Camera arithmetic of the scene: projection extents, the keyframe path,
// ghost opacity, detail variants by distance, look-at cameras.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/model.h"
#include "gfx/scene.h"

using namespace gr;

namespace {

TEST(Projection, WideScreensSeeMoreAtTheSidesNotLessAbove) {
    float h43, v43, h169, v169, hnarrow, vnarrow;
    projection_extents(1024, 768, 90, &h43, &v43);
    projection_extents(1366, 768, 90, &h169, &v169);
    projection_extents(768, 1024, 90, &hnarrow, &vnarrow);
    EXPECT_NEAR(h43, 1.0f, 1e-6);  // fov is the horizontal angle of a 4:3 screen
    EXPECT_NEAR(v43, 0.75f, 1e-6);
    EXPECT_NEAR(v169, v43, 1e-6);
    EXPECT_NEAR(h169, 0.75f * 1366 / 768, 1e-5);
    EXPECT_NEAR(hnarrow, 1.0f, 1e-6);
    EXPECT_NEAR(vnarrow, 1024.0f / 768, 1e-5);
}

TEST(Keyframes, OneKeyHoldsAndTheCurvePassesThroughEveryKey) {
    SceneCamera c;
    EXPECT_FALSE(keyframe_camera_at({}, 0, 90, &c));
    CameraKeyframe k;
    k.position[0] = 5, k.position[1] = 6, k.position[2] = 7;
    k.tick = 100;
    for (int32_t t : {0, 100, 5000}) {
        ASSERT_TRUE(keyframe_camera_at({k}, t, 90, &c));
        EXPECT_FLOAT_EQ(c.eye[0], 5);
        EXPECT_FLOAT_EQ(c.eye[2], 7);
        EXPECT_FLOAT_EQ(c.rot[0], 1);
    }
    std::vector<CameraKeyframe> keys(3, k);
    keys[1].tick = 200, keys[1].position[0] = 15;
    keys[2].tick = 400, keys[2].position[0] = 35;
    // A quarter turn about y, written with the opposite sign: the path takes the short way.
    keys[2].rotation[0] = -std::sqrt(0.5f), keys[2].rotation[2] = -std::sqrt(0.5f);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(keyframe_camera_at(keys, keys[size_t(i)].tick, 90, &c));
        EXPECT_NEAR(c.eye[0], keys[size_t(i)].position[0], 1e-4) << i;
    }
    ASSERT_TRUE(keyframe_camera_at(keys, 300, 90, &c));
    EXPECT_GT(c.eye[0], 15);
    EXPECT_LT(c.eye[0], 35);
    // Halfway between no turn and a quarter turn: about 45 degrees, a proper rotation.
    EXPECT_NEAR(c.rot[0], std::cos(M_PI / 4), 0.1);
    const float det = c.rot[0] * (c.rot[4] * c.rot[8] - c.rot[5] * c.rot[7]) -
                      c.rot[1] * (c.rot[3] * c.rot[8] - c.rot[5] * c.rot[6]) +
                      c.rot[2] * (c.rot[3] * c.rot[7] - c.rot[4] * c.rot[6]);
    EXPECT_NEAR(det, 1, 1e-4);
    ASSERT_TRUE(keyframe_camera_at(keys, 9999, 90, &c));
    EXPECT_NEAR(c.eye[0], 35, 1e-4);
}

TEST(Ghosts, FadeInBetweenHalfAndTheWholeDistance) {
    const double g = 10;
    struct Case {
        double d;
        float alpha;
    } cases[] = {{0, 0}, {5, 0}, {7.5, 0.5f}, {10, 1}, {40, 1}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ghost_alpha(c.d, g), c.alpha) << c.d;
    EXPECT_FLOAT_EQ(ghost_alpha(0, 0), 1);  // no fading asked: always seen
}

TEST(DetailLevels, FartherTakesCoarserVariants) {
    Model base, lod1, lod2;
    base.lod_next = &lod1;
    lod1.lod_factor = 2, lod1.lod_next = &lod2;
    lod2.lod_factor = 4;
    // scale 0.05, bias 0: variant F is taken once d * 0.05 >= F.
    EXPECT_EQ(model_for_distance(&base, 10, 0.05f, 0), &base);
    EXPECT_EQ(model_for_distance(&base, 40, 0.05f, 0), &lod1);
    EXPECT_EQ(model_for_distance(&base, 80, 0.05f, 0), &lod2);
    EXPECT_EQ(model_for_distance(&base, 0, 0.05f, 2), &lod1);  // bias takes the first at any distance
    EXPECT_EQ(model_for_distance(nullptr, 10, 1, 0), nullptr);
}

TEST(Cameras, LookAtIsUprightAndLooksAlongMinusZ) {
    const double eye[3] = {0, 5, 10}, target[3] = {0, 5, 0};
    SceneCamera c = camera_look_at(eye, target, 75);
    EXPECT_NEAR(c.rot[2], 0, 1e-6);  // z axis (0, 0, 1): the view goes to -z
    EXPECT_NEAR(c.rot[8], 1, 1e-6);
    EXPECT_NEAR(c.rot[4], 1, 1e-6);  // y axis up
    EXPECT_FLOAT_EQ(c.fov, 75);
    const float e[3] = {1, 2, 3};
    SceneCamera a = camera_from_angles(e, 0, 0, 90);
    EXPECT_NEAR(a.rot[8], -1, 1e-6);  // yaw 0 looks along +z
}

}  // namespace
