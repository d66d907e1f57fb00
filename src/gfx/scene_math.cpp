// Camera arithmetic of the scene: look-at and yaw/pitch cameras, projection
// extents, the keyframe path, ghost opacity and the model detail choice.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx/model.h"
#include "gfx/scene.h"

namespace gr {

// Kept in tick order when it is filled only through keyframe_add, which keyframe_camera_at relies
// on for its forward scan.
std::vector<CameraKeyframe> camera_keyframes;

namespace {

// Each axis becomes a column of the row-major matrix: row i holds the i-th component of x, y and z
// in turn.
void set_columns(SceneCamera* c, const double x[3], const double y[3], const double z[3]) {
    for (int i = 0; i < 3; i++) {
        c->rot[i * 3 + 0] = float(x[i]);
        c->rot[i * 3 + 1] = float(y[i]);
        c->rot[i * 3 + 2] = float(z[i]);
    }
}

// Vectors shorter than 1e-12 are left as they are, so a zero vector stays zero instead of being
// divided by zero.
void normalise(double v[3]) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 1e-12)
        for (int i = 0; i < 3; i++) v[i] /= l;
}

// out must not be a or b: out[0] is written before a[0] and b[0] are read again for out[1].
void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Rotation matrix (row-major, columns = axes) of a unit quaternion (w, x, y, z).
void quaternion_matrix(const double q[4], float m[9]) {
    // Assumes a unit quaternion; a longer one would scale the matrix as well as rotate it.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = float(1 - 2 * (y * y + z * z)), m[1] = float(2 * (x * y - w * z)), m[2] = float(2 * (x * z + w * y));
    m[3] = float(2 * (x * y + w * z)), m[4] = float(1 - 2 * (x * x + z * z)), m[5] = float(2 * (y * z - w * x));
    m[6] = float(2 * (x * z - w * y)), m[7] = float(2 * (y * z + w * x)), m[8] = float(1 - 2 * (x * x + y * y));
}

// One coordinate on a Hermite segment with tangents scaled to its duration.
double hermite(double p0, double p1, double p2, double p3, double t0, double t1, double t2, double t3, bool has_prev,
               bool has_next, double u) {
    // Each tangent averages this segment's change with the neighbouring segment's change rescaled
    // by d over that segment's length, so both tangents are per this segment's duration. A missing
    // neighbour, or one with no time before or after it, gives a zero tangent.
    const double d = t2 - t1;
    const double m1 = has_prev && t1 > t0 ? ((p2 - p1) + (p1 - p0) * d / (t1 - t0)) / 2 : 0;
    const double m2 = has_next && t3 > t2 ? ((p3 - p2) * d / (t3 - t2) + (p2 - p1)) / 2 : 0;
    // Cubic Hermite in power form: u = 0 gives p1 and u = 1 gives p2. Example with p1 = 0, p2 =
    // 10, zero tangents and u = 0.5: 0 + 30 * 0.25 - 20 * 0.125 = 5.
    return p1 + m1 * u + (3 * (p2 - p1) - 2 * m1 - m2) * u * u + (m1 + m2 + 2 * (p1 - p2)) * u * u * u;
}

}  // namespace

SceneCamera camera_look_at(const double eye[3], const double target[3], float fov) {
    SceneCamera c;
    c.fov = fov;
    for (int i = 0; i < 3; i++) c.eye[i] = float(eye[i]);
    // z points from the target back to the eye, so the camera looks along -z; it stays zero when
    // eye equals target.
    double z[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    normalise(z);
    const double up[3] = {0, 1, 0};
    double x[3], y[3];
    // x = up × z is zero when the view is straight up or down, so it falls back to the world x
    // axis there.
    cross(up, z, x);
    if (x[0] * x[0] + x[1] * x[1] + x[2] * x[2] < 1e-12) x[0] = 1, x[1] = 0, x[2] = 0;
    normalise(x);
    // z and x are unit and perpendicular, so y = z × x is unit and completes the right-handed
    // frame.
    cross(z, x, y);
    set_columns(&c, x, y, z);
    return c;
}

SceneCamera camera_from_angles(const float eye[3], float yaw, float pitch, float fov) {
    // The view along (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
    const double sy = std::sin(yaw), cy = std::cos(yaw), sp = std::sin(pitch), cp = std::cos(pitch);
    // z is the negated view direction. Example: yaw = pitch = 0 gives x = (-1, 0, 0), y = (0, 1,
    // 0), z = (0, 0, -1), a camera looking along +z.
    const double x[3] = {-cy, 0, sy}, y[3] = {-sp * sy, cp, -sp * cy}, z[3] = {-sy * cp, -sp, -cy * cp};
    SceneCamera c;
    c.fov = fov;
    for (int i = 0; i < 3; i++) c.eye[i] = eye[i];
    set_columns(&c, x, y, z);
    return c;
}

void projection_extents(int width, int height, float fov, float* horizontal, float* vertical) {
    // Tangent of half the field of view, which is given in degrees.
    const double t = std::tan(double(fov) * 0.5 * M_PI / 180.0);
    // A zero or negative height falls back to the 4:3 aspect.
    const double aspect = height > 0 ? double(width) / height : 4.0 / 3.0;
    // Wider than 4:3 keeps the vertical extent at 0.75 t and widens the horizontal one; narrower
    // keeps the horizontal at t. Example: 1920 x 1080 with fov 90 gives t = 1, vertical 0.75,
    // horizontal 1.333. At exactly 4:3 both ways agree.
    if (aspect > 4.0 / 3.0) {
        *vertical = float(0.75 * t);
        *horizontal = float(0.75 * t * aspect);
    } else {
        *horizontal = float(t);
        *vertical = float(t / aspect);
    }
}

// Returns false only for an empty list. keys must be sorted by tick.
bool keyframe_camera_at(const std::vector<CameraKeyframe>& keys, int32_t tick, float fov, SceneCamera* out) {
    if (keys.empty()) return false;
    const int n = int(keys.size());
    int i = 0;
    while (i + 1 < n && keys[size_t(i + 1)].tick <= tick) i++;
    // On the last key, or with a single key, a and b are the same key and u is 0, so the camera
    // holds there.
    const int j = std::min(i + 1, n - 1);
    const CameraKeyframe& a = keys[size_t(i)];
    const CameraKeyframe& b = keys[size_t(j)];
    const CameraKeyframe& prev = keys[size_t(std::max(i - 1, 0))];
    const CameraKeyframe& next = keys[size_t(std::min(j + 1, n - 1))];
    // Example: a.tick = 100, b.tick = 300 and tick = 150 give u = 0.25. The clamp holds ticks
    // before the first key at that key.
    double u = b.tick > a.tick ? double(tick - a.tick) / double(b.tick - a.tick) : 0;
    u = std::clamp(u, 0.0, 1.0);
    // No neighbour on a side gives a zero tangent on that side, so the path eases in and out at
    // its ends.
    const bool has_prev = i > 0, has_next = j + 1 < n;
    out->fov = fov;
    for (int k = 0; k < 3; k++)
        out->eye[k] = float(hermite(prev.position[k], a.position[k], b.position[k], next.position[k], prev.tick,
                                    a.tick, b.tick, next.tick, has_prev, has_next, u));
    // Neighbouring quaternions on the same side, then the same curve per component.
    double q[4][4];
    const CameraKeyframe* ks[4] = {&prev, &a, &b, &next};
    for (int k = 0; k < 4; k++)
        for (int c = 0; c < 4; c++) q[k][c] = ks[k]->rotation[c];
    // q and -q are the same rotation; flipping each quaternion onto the side of the one before
    // stops the per-component curve from swinging the long way round.
    for (int k = 1; k < 4; k++) {
        double dot = 0;
        for (int c = 0; c < 4; c++) dot += q[k - 1][c] * q[k][c];
        if (dot < 0)
            for (int c = 0; c < 4; c++) q[k][c] = -q[k][c];
    }
    double r[4], len = 0;
    for (int c = 0; c < 4; c++) {
        r[c] = hermite(q[0][c], q[1][c], q[2][c], q[3][c], prev.tick, a.tick, b.tick, next.tick, has_prev, has_next, u);
        len += r[c] * r[c];
    }
    // Per-component interpolation leaves a quaternion that is not unit, so it is renormalised; a
    // near-zero result falls back to the identity.
    len = std::sqrt(len);
    if (len < 1e-12) r[0] = 1, r[1] = r[2] = r[3] = 0, len = 1;
    for (double& c : r) c /= len;
    quaternion_matrix(r, out->rot);
    return true;
}

// The unit quaternion (w, x, y, z) of a rotation matrix.
void matrix_quaternion(const float m[9], float q[4]) {
    // The branch goes by the largest of the trace and the diagonal entries, which keeps s well
    // away from zero.
    const double trace = double(m[0]) + m[4] + m[8];
    double w, x, y, z;
    if (trace > 0) {
        const double s = std::sqrt(trace + 1) * 2;
        w = s / 4, x = (m[7] - m[5]) / s, y = (m[2] - m[6]) / s, z = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2;
        w = (m[7] - m[5]) / s, x = s / 4, y = (m[1] + m[3]) / s, z = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2;
        w = (m[2] - m[6]) / s, x = (m[1] + m[3]) / s, y = s / 4, z = (m[5] + m[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2;
        w = (m[3] - m[1]) / s, x = (m[2] + m[6]) / s, y = (m[5] + m[7]) / s, z = s / 4;
    }
    // Renormalises against rounding in the float matrix.
    const double len = std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = float(w / len), q[1] = float(x / len), q[2] = float(y / len), q[3] = float(z / len);
}

// upper_bound puts the key after any with the same tick, so the list stays sorted and duplicates
// keep the order they were added in.
void keyframe_add(std::vector<CameraKeyframe>* keys, const SceneCamera& camera, int32_t tick) {
    CameraKeyframe k;
    for (int i = 0; i < 3; i++) k.position[i] = camera.eye[i];
    matrix_quaternion(camera.rot, k.rotation);
    k.tick = tick;
    auto at = std::upper_bound(keys->begin(), keys->end(), tick,
                               [](int32_t t, const CameraKeyframe& e) { return t < e.tick; });
    keys->insert(at, k);
}

void keyframe_delete_nearest(std::vector<CameraKeyframe>* keys, int32_t tick) {
    // With one key or none the list is emptied whatever the tick.
    if (keys->size() < 2) {
        keys->clear();
        return;
    }
    size_t nearest = 0;
    // The differences are taken in 64 bits so distant 32-bit ticks cannot overflow; the strict <
    // keeps the earliest of equally near keys.
    for (size_t i = 1; i < keys->size(); i++)
        if (std::abs(int64_t((*keys)[i].tick) - tick) < std::abs(int64_t((*keys)[nearest].tick) - tick)) nearest = i;
    keys->erase(keys->begin() + std::ptrdiff_t(nearest));
}

std::string keyframe_line(const CameraKeyframe& k) {
    char line[200];
    // Time is printed as the tick divided by 128; snprintf cuts the text to fit the 200-byte
    // buffer.
    snprintf(line, sizeof line, "pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f",
             k.position[0], k.position[1], k.position[2], k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3],
             double(k.tick) / 128.0);
    return line;
}

bool keyframe_camera_on = false;

// A non-positive g gives full opacity. Otherwise alpha is 0 up to d = g / 2 and rises linearly to
// 1 at d = g; example: g = 10, d = 7.5 gives 0.5.
float ghost_alpha(double d, double g) {
    if (g <= 0) return 1;
    return float(std::clamp((d - g / 2) / (g - g / 2), 0.0, 1.0));
}

// Walks the lod_next chain, taking each level whose factor minus lod_bias is at most distance
// times lod_scale (compared squared, so the product's sign does not matter). It stops at the first
// level that fails, and a factor at or below the bias always passes. Example: factors 10 and 20,
// bias 0, scale 1, distance 15 choose the first level. A null model gives null.
Model* model_for_distance(Model* model, double distance, float lod_scale, float lod_bias) {
    if (!model) return nullptr;
    Model* chosen = model;
    for (Model* v = model->lod_next; v; v = v->lod_next) {
        const double f = double(v->lod_factor) - lod_bias;
        if (f <= 0 || f * f <= (distance * lod_scale) * (distance * lod_scale)) chosen = v;
        else break;
    }
    return chosen;
}

}  // namespace gr
