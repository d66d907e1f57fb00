// The rider's limbs posed for drawing: hands on the grips, feet on the pegs,
// elbows and knees bent by the limb lengths of the bike model.
#include <cmath>

#include "bike/bike.h"

namespace gr {

namespace {

void sub(const float a[3], const float b[3], float out[3]) {
    for (int i = 0; i < 3; i++) out[i] = a[i] - b[i];
}
float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
float distance(const float a[3], const float b[3]) {
    float d[3];
    sub(a, b, d);
    return std::sqrt(dot(d, d));
}
// Normalises v in place; false (v untouched) when it has no length.
bool normalise(float v[3]) {
    float l = std::sqrt(dot(v, v));
    if (!(l > 1e-9f)) return false;
    for (int i = 0; i < 3; i++) v[i] /= l;
    return true;
}

// A point of the bike's model frame carried by `body`, which was built at
// `built` (model frame) without rotation.
void body_point_world(dBodyID body, const float built[3], const float p[3], double out[3]) {
    dVector3 w;
    dBodyGetRelPointPos(body, p[0] - built[0], p[1] - built[1], p[2] - built[2], w);
    out[0] = w[0], out[1] = w[1], out[2] = w[2];
}

// A world point in the rider models' frame as the rider body carries it.
void rider_frame_point(const Bike* b, const double world[3], float out[3]) {
    dVector3 local;
    dBodyGetPosRelPoint(b->rider, world[0], world[1], world[2], local);
    for (int i = 0; i < 3; i++) out[i] = float(local[i]) + b->model.rider_pos[i];
}

// Orthonormal frame of one limb segment (columns: along the segment, across
// it in the limb's plane, the plane's normal).
void segment_frame(const float along[3], const float normal[3], float f[9]) {
    float a[3] = {along[0], along[1], along[2]};
    if (!normalise(a)) a[0] = 1, a[1] = a[2] = 0;
    float c[3];
    cross(normal, a, c);
    normalise(c);
    for (int i = 0; i < 3; i++) f[i * 3 + 0] = a[i], f[i * 3 + 1] = c[i], f[i * 3 + 2] = normal[i];
}

// The rotation turning segment frame `from` into `to`: to * from^T.
void frame_rotation(const float to[9], const float from[9], float r[9]) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            float s = 0;
            for (int k = 0; k < 3; k++) s += to[i * 3 + k] * from[j * 3 + k];
            r[i * 3 + j] = s;
        }
}

// The normal of the plane a limb from `root` to `end` bends in, given its
// bend hint; any normal across the limb when the hint lies along it.
void limb_normal(const float root[3], const float end[3], const float hint[3], float n[3]) {
    float u[3];
    sub(end, root, u);
    if (!normalise(u)) u[0] = 0, u[1] = -1, u[2] = 0;
    cross(u, hint, n);
    if (normalise(n)) return;
    const float x[3] = {1, 0, 0};
    cross(u, x, n);
    if (!normalise(n)) n[0] = 0, n[1] = 0, n[2] = 1;
}

// The bend of a limb whose end may be out of reach: past reach the limb
// lies straight along the line and its root moves out by the excess, so the
// end still lands on its target.
void limb_joints(const float root[3], const float end[3], float la, float lb, const float hint[3], float moved_root[3],
                 float bend[3]) {
    float d[3];
    sub(end, root, d);
    const float len = std::sqrt(dot(d, d));
    if (len <= la + lb || !(len > 0)) {
        for (int i = 0; i < 3; i++) moved_root[i] = root[i];
        rider_limb_bend(root, end, la, lb, hint, bend);
        return;
    }
    const float excess = len - la - lb;
    for (int i = 0; i < 3; i++) {
        moved_root[i] = root[i] + d[i] / len * excess;
        bend[i] = root[i] + d[i] / len * (excess + la);
    }
}

// Poses one limb: bone `upper` turns at `root`, bone `upper + 1` at the bend.
void pose_limb(RiderPose* p, int upper, RiderJoint bend_joint, int side, const float root[3], const float end_rest[3],
               const float end_now[3], float la, float lb) {
    const int lower = upper + 1;
    float hint[3];
    rider_bend_hint(bend_joint, side, hint);

    float moved_root[3], bend[3];
    limb_joints(root, end_now, la, lb, hint, moved_root, bend);

    float n_rest[3], n_now[3];
    limb_normal(root, end_rest, hint, n_rest);
    limb_normal(root, end_now, hint, n_now);

    float along_rest[3], along_now[3], from[9], to[9];
    sub(p->rest[lower], p->rest[upper], along_rest);
    sub(bend, moved_root, along_now);
    segment_frame(along_rest, n_rest, from);
    segment_frame(along_now, n_now, to);
    frame_rotation(to, from, p->rotation[upper]);
    sub(end_rest, p->rest[lower], along_rest);
    sub(end_now, bend, along_now);
    segment_frame(along_rest, n_rest, from);
    segment_frame(along_now, n_now, to);
    frame_rotation(to, from, p->rotation[lower]);

    for (int i = 0; i < 3; i++) p->current[upper][i] = moved_root[i], p->current[lower][i] = bend[i];
}

}  // namespace

void bike_fork_point_world(const Bike* b, const float model_point[3], double out[3]) {
    body_point_world(b->fork_upper, b->model.steering_head_pos, model_point, out);
}

void bike_frame_point_world(const Bike* b, const float model_point[3], double out[3]) {
    body_point_world(b->frame, b->model.frame_pos, model_point, out);
}

void rider_pose(const Bike* b, RiderPose* p) {
    const BikeModel& m = b->model;
    rider_bone_rest(m, p->rest);
    for (int k = 0; k < RIDER_BONE_COUNT; k++) {
        for (int i = 0; i < 3; i++) p->current[k][i] = p->rest[k][i];
        for (int i = 0; i < 9; i++) p->rotation[k][i] = i % 4 == 0 ? 1.0f : 0.0f;
    }
    for (int s = 0; s < 2; s++) {
        double world[3];
        float grip[3], peg[3];
        bike_fork_point_world(b, m.grip_pos[s], world);
        rider_frame_point(b, world, grip);
        bike_frame_point_world(b, m.peg_pos[s], world);
        rider_frame_point(b, world, peg);
        if (bike_crashed(b)) {
            // Off the bike: the feet are where the crash put them, and the
            // hands hold the bars only while they are within reach.
            const double* foot = b->feet[s].position;
            rider_frame_point(b, foot, peg);
            if (distance(m.shoulder_pos[s], grip) > m.limb_length[0] + m.limb_length[1]) {
                for (int i = 0; i < 3; i++) grip[i] = m.grip_pos[s][i];
            }
        }
        const int arm = s == 0 ? 2 : 4, leg = s == 0 ? 6 : 8;
        pose_limb(p, arm, JOINT_ELBOW, s, m.shoulder_pos[s], m.grip_pos[s], grip, m.limb_length[0], m.limb_length[1]);
        pose_limb(p, leg, JOINT_KNEE, s, m.hip_pos[s], m.peg_pos[s], peg, m.limb_length[2], m.limb_length[3]);
    }
}

}  // namespace gr
