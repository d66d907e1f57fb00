// Aiming the track cameras: following a rider within the angular
// acceleration limit, cuts, zoom to a fixed width, and manual turning.
#include <gtest/gtest.h>

#include <cmath>

#include "track/track.h"

using namespace gr;

namespace {

const float DT = 1.0f / 128;

CameraAim follow(float x, float y, float z, float vx = 0, float vz = 0, bool cut = false) {
    CameraAim a;
    a.automatic = true;
    a.cut = cut;
    a.target[0] = x, a.target[1] = y, a.target[2] = z;
    a.velocity[0] = vx, a.velocity[2] = vz;
    return a;
}

TEST(CameraAim, FollowingNeverTurnsFasterThanTheAccelerationLimit) {
    TrackCamera cam;
    cam.position[1] = 5;
    // A rider off to the side, riding past the camera.
    float x = 80, z = -60;
    double settled = 1e9;
    for (int tick = 0; tick < 128 * 6; tick++) {
        const float yaw_rate = cam.yaw_rate, pitch_rate = cam.pitch_rate;
        camera_aim_update(&cam, follow(x, 0, z, 0, 30));
        ASSERT_LE(std::fabs(cam.yaw_rate - yaw_rate), float(M_PI) * DT * 1.0001f) << tick;
        ASSERT_LE(std::fabs(cam.pitch_rate - pitch_rate), float(M_PI) * DT * 1.0001f) << tick;
        ASSERT_LE(std::fabs(cam.pitch), float(M_PI / 2));
        z += 30 * DT;
        const double err = std::fabs(std::remainder(std::atan2(x, z) - cam.yaw, 2 * M_PI));
        if (tick > 128 * 5) settled = std::min(settled, err);
    }
    EXPECT_LT(settled, 0.05) << "the camera catches up with the rider";
}

TEST(CameraAim, ACutPointsAndZoomsAtTheRiderAtOnce) {
    TrackCamera cam;
    cam.autofovsize = 10;
    cam.yaw = 2, cam.pitch = -0.5f, cam.fov = 90;
    camera_aim_update(&cam, follow(-30, 40, 0, 0, 0, true));
    EXPECT_NEAR(cam.yaw, std::atan2(-30.0, 0.0), 1e-5);
    EXPECT_NEAR(cam.pitch, std::atan2(40.0, 30.0), 1e-5);
    // The fov shows 2 x autofovsize at the rider's distance (50).
    EXPECT_NEAR(2 * 50 * std::tan(cam.fov / 2 * M_PI / 180), 20, 1e-3);
    // Without a cut the zoom walks toward its target without passing it.
    cam.fov = 60;
    const float target = float(2 * std::atan2(10.0, 50.0) * 180 / M_PI);
    float last = cam.fov;
    for (int tick = 0; tick < 128 * 5; tick++) {
        camera_aim_update(&cam, follow(-30, 40, 0));
        ASSERT_LE(cam.fov, last);
        ASSERT_GE(cam.fov, target - 1e-4f);
        last = cam.fov;
    }
    EXPECT_NEAR(cam.fov, target, 1e-3);
}

TEST(CameraAim, WithoutTheAutomaticFlagTheControlsTurnIt) {
    TrackCamera cam;
    CameraAim a;
    a.steering = 1;
    a.shift = -1;
    for (int tick = 0; tick < 256; tick++) camera_aim_update(&cam, a);
    EXPECT_NEAR(cam.yaw_rate, 3 * M_PI / 8, 1e-4);
    EXPECT_NEAR(cam.pitch_rate, -M_PI / 4, 1e-4);
    // The pitch stops at straight down; the yaw stays within (-pi, pi].
    for (int tick = 0; tick < 128 * 10; tick++) camera_aim_update(&cam, a);
    EXPECT_FLOAT_EQ(cam.pitch, float(-M_PI / 2));
    EXPECT_LE(std::fabs(cam.yaw), float(M_PI) + 1e-5f);
}

}  // namespace
