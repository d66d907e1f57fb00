// The chase and free cameras: how the controls move them per tick, and where
// the chase view stands for the renderer.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/game.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

namespace {

constexpr float pi = 3.14159265358979f;

// Brings an angle into [-pi, pi] by whole turns; for example 3.5 becomes 3.5 - 6.283 = -2.783.
float wrap_angle(float a) {
    while (a > pi) a -= 2 * pi;
    while (a < -pi) a += 2 * pi;
    return a;
}

}  // namespace

// Runs once per tick. Steering turns the orbit by pi/512 times its value. Throttle pulls the
// camera in by 1/64 down to a floor of 0.25. Front brake pushes it out with no ceiling, so holding
// both cancels out. Shift raises the height at its value per second.
void chase_camera_controls(ChaseCamera* c, const ControlRecord& in) {
    c->yaw = wrap_angle(c->yaw + in.v[CONTROL_STEERING] * pi / 512);
    if (in.v[CONTROL_THROTTLE] > 0.5f) c->distance = std::max(0.25f, c->distance - 1.0f / 64);
    if (in.v[CONTROL_FRONT_BRAKE] > 0.5f) c->distance += 1.0f / 64;
    c->height += float(TICK_SECONDS) * in.v[CONTROL_SHIFT];
}

// The target is the frame's position plus chase_center turned into world axes. ODE's rotation has
// rows of four, and the fourth column is not used.
void chase_camera_place(const Bike* bike, bool live, const ChaseCamera& c, ViewCamera* out) {
    const dReal* p = dBodyGetPosition(bike->frame);
    const dReal* r = dBodyGetRotation(bike->frame);  // 3 x 4, row major
    const float* cc = launch.chase_center;
    for (int i = 0; i < 3; i++) out->target[i] = p[i] + r[i * 4 + 0] * cc[0] + r[i * 4 + 1] * cc[1] + r[i * 4 + 2] * cc[2];

    double dir[3], distance, height;
    // Only horizontal speed counts. Below 10 the view follows the bike's facing. The blend then
    // rises 0.05 per unit, so a speed of 20 gives 0.5, and it is full from 30. A rigid camera
    // keeps the facing.
    if (live) {
        // The bike faces -z in its own frame.
        double fwd[3] = {-r[2], -r[6], -r[10]};
        const dReal* v = dBodyGetLinearVel(bike->frame);
        const double speed = std::hypot(v[0], v[2]);
        double blend = settings.rigid_camera.index ? 0.0 : std::clamp((speed - 10) * 0.05, 0.0, 1.0);
        if (!settings.rigid_camera.index && speed >= 30) blend = 1;
        // At a standstill the velocity term is zero rather than a division by zero.
        const double vx = speed > 1e-6 ? v[0] / speed : 0, vz = speed > 1e-6 ? v[2] / speed : 0;
        dir[0] = fwd[0] * (1 - blend) + vx * blend;
        dir[1] = fwd[1] * (1 - blend);
        dir[2] = fwd[2] * (1 - blend) + vz * blend;
        distance = settings.third_person_distance.value;
        height = settings.third_person_height.value;
    } else {
        // With yaw 0 the camera looks along +z.
        dir[0] = std::sin(c.yaw);
        dir[1] = 0;
        dir[2] = std::cos(c.yaw);
        distance = c.distance;
        height = c.height;
    }
    // A zero-length direction falls back to -z.
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (len < 1e-9) {
        dir[0] = 0, dir[1] = 0, dir[2] = -1;
    } else {
        for (double& d : dir) d /= len;
    }
    // The eye stands back only horizontally, and the height is added straight up.
    out->eye[0] = out->target[0] - dir[0] * distance;
    out->eye[2] = out->target[2] - dir[2] * distance;
    out->eye[1] = out->target[1] + height;
    // The eye is kept at least 5 units above the terrain under it.
    if (terrain.heights) {
        const double ground = terrain_height_at(float(out->eye[0]), float(out->eye[2])) + 5.0;
        out->eye[1] = std::max(out->eye[1], ground);
    }
}

void free_camera_controls(float* speed, const ControlRecord& in) {
    const float dt = float(TICK_SECONDS);
    // Throttle wins over brake. Each accelerates at 80 per second up to ±100. With neither
    // pressed, the speed decays toward zero at 60 per second.
    if (in.v[CONTROL_THROTTLE] > 0.5f) {
        *speed = std::min(100.0f, *speed + 80 * dt);
    } else if (in.v[CONTROL_FRONT_BRAKE] > 0.5f) {
        *speed = std::max(-100.0f, *speed - 80 * dt);
    } else if (*speed > 0) {
        *speed = std::max(0.0f, *speed - 60 * dt);
    } else {
        *speed = std::min(0.0f, *speed + 60 * dt);
    }
    if (std::fabs(*speed) <= 0.0001f) return;
    TrackCamera& cam = track_cameras.free_camera;
    float view[3], right[3], up[3];
    camera_orientation(cam.yaw, cam.pitch, view, right, up);
    // The camera moves along the full view direction, pitch included, and is then held 2 units
    // above the ground.
    for (int i = 0; i < 3; i++) cam.position[i] += view[i] * *speed * dt;
    if (terrain.heights) {
        const float ground = terrain_height_at(cam.position[0], cam.position[2]) + 2;
        cam.position[1] = std::max(cam.position[1], ground);
    }
}

}  // namespace gr
