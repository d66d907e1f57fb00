// Aiming a track camera: with the automatic flag it leads the rider it
// follows, turning no faster than its angular acceleration allows, and zooms
// to keep a fixed width of the world around him; a cut points and zooms at
// once. Without the flag the controls turn it.
#include <algorithm>
#include <cmath>

#include "track/track.h"

namespace gr {

namespace {

const float DT = 1.0f / 128;
const float PI = float(M_PI);

float wrap(float a) {
    while (a > PI) a -= 2 * PI;
    while (a <= -PI) a += 2 * PI;
    return a;
}

// The lead rate is dropped when it pulls against the error.
float lead_with_error(float lead, float error) { return (lead < 0) != (error < 0) ? 0 : lead; }

// A rate moves toward the wanted rate by at most pi * dt per tick.
float accelerate(float rate, float wanted) {
    const float step = PI * DT;
    return rate + std::clamp(wanted - rate, -step, step);
}

void zoom(TrackCamera* cam, float distance, bool cut) {
    if (!(cam->autofovsize > 0)) return;
    const float target = 2 * std::atan2(cam->autofovsize, distance) * 180 / PI;
    if (cut) {
        cam->fov = target;
        return;
    }
    const float delta = cam->fov - target, step = (2 * std::fabs(delta) + 1) * DT;
    cam->fov = delta >= 0 ? target + std::max(delta - step, 0.0f) : target + std::min(delta + step, 0.0f);
}

}  // namespace

void camera_aim_update(TrackCamera* cam, const CameraAim& aim) {
    float want_yaw_rate, want_pitch_rate;
    if (aim.automatic) {
        float d[3], d1[3];
        for (int i = 0; i < 3; i++) {
            d[i] = aim.target[i] - cam->position[i];
            d1[i] = d[i] + aim.velocity[i] * DT;
        }
        const float y0 = std::atan2(d[0], d[2]), y1 = std::atan2(d1[0], d1[2]);
        float w = std::clamp(wrap(y1 - y0) / DT, -2 * PI, 2 * PI);
        if (aim.cut) cam->yaw = y0;
        const float e = wrap(y0 - cam->yaw);
        w = lead_with_error(w, e);
        want_yaw_rate = std::clamp(e, -PI / 2, PI / 2) + w;

        const float p0 = std::atan2(d[1], std::hypot(d[0], d[2])), p1 = std::atan2(d1[1], std::hypot(d1[0], d1[2]));
        float wp = std::clamp((p1 - p0) / DT, -2 * PI, 2 * PI);
        if (aim.cut) cam->pitch = p0;
        const float ep = p0 - cam->pitch;
        wp = lead_with_error(wp, ep);
        want_pitch_rate = wp + PI / 4 * ep;

        if (aim.cut) cam->yaw_rate = want_yaw_rate, cam->pitch_rate = want_pitch_rate;
        zoom(cam, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), aim.cut);
    } else {
        want_yaw_rate = aim.steering * 3 * PI / 8;
        want_pitch_rate = aim.shift * PI / 4;
    }
    cam->yaw_rate = accelerate(cam->yaw_rate, want_yaw_rate);
    cam->yaw = cam->yaw + cam->yaw_rate * DT;
    if (cam->yaw > PI) cam->yaw -= 2 * PI;
    if (cam->yaw < -PI) cam->yaw += 2 * PI;
    cam->pitch_rate = accelerate(cam->pitch_rate, want_pitch_rate);
    cam->pitch = std::clamp(cam->pitch + cam->pitch_rate * DT, -PI / 2, PI / 2);
}

}  // namespace gr
