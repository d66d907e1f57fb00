// The rider posed for drawing: skinned through the real skinning code, the
// hands land on the grips and the feet on the pegs wherever the bars turn
// and the rider moves on the bike, and the limbs keep their lengths.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "gfx/model.h"
#include "rider_test_util.h"

namespace {

using biketest::RideWorld;

// The grips and pegs as vertices of a rider mesh (bind pose = the model
// frame as built), each weighted wholly to the forearm or shin that holds it.
struct EndPoints {
    gr::Mesh mesh;
    explicit EndPoints(const gr::BikeModel& m) {
        const float* points[4] = {m.grip_pos[0], m.grip_pos[1], m.peg_pos[0], m.peg_pos[1]};
        const int bones[4] = {3, 5, 7, 9};
        mesh.vertex_count = 4;
        mesh.bone_count = gr::RIDER_BONE_COUNT;
        mesh.positions.assign(4 * 3 * 2, 0);
        mesh.normals.assign(4 * 3 * 2, 0);
        mesh.tangents.assign(4 * 3 * 2, 0);
        mesh.bone_weights.assign(4 * 4, 0);
        mesh.bone_indices.assign(4 * 4, 0);
        for (int v = 0; v < 4; v++) {
            for (int i = 0; i < 3; i++) mesh.positions[v * 3 + i] = points[v][i];
            mesh.normals[v * 3 + 1] = 1;
            mesh.bone_weights[v * 4] = 1;
            mesh.bone_indices[v * 4] = bones[v];
        }
    }
    // Vertex v as drawn: skinned, then carried by the rider body.
    void drawn(const gr::Bike* b, int v, double out[3]) const {
        const float* p = mesh_draw_positions(&mesh) + v * 3;
        const float* at = b->model.rider_pos;
        dVector3 w;
        dBodyGetRelPointPos(b->rider, p[0] - at[0], p[1] - at[1], p[2] - at[2], w);
        for (int i = 0; i < 3; i++) out[i] = w[i];
    }
};

double distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
float distance(const float a[3], const float b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

gr::BonePose bone_pose(const gr::RiderPose& r) {
    gr::BonePose p;
    p.bone_count = gr::RIDER_BONE_COUNT;
    p.rest = &r.rest[0][0], p.current = &r.current[0][0], p.rotations = &r.rotation[0][0];
    return p;
}

// Worst miss of the hands from the grips and the feet from the pegs (feet).
double worst_miss(const gr::Bike* b, EndPoints* ends) {
    gr::RiderPose pose;
    gr::rider_pose(b, &pose);
    const gr::BonePose bp = bone_pose(pose);
    EXPECT_TRUE(gr::mesh_skin(&ends->mesh, &bp));
    const gr::BikeModel& m = b->model;
    double worst = 0;
    for (int v = 0; v < 4; v++) {
        double want[3], got[3];
        if (v < 2) gr::bike_fork_point_world(b, m.grip_pos[v], want);
        else gr::bike_frame_point_world(b, m.peg_pos[v - 2], want);
        ends->drawn(b, v, got);
        worst = std::fmax(worst, distance(want, got));
    }
    return worst;
}

// Turns a body about a world axis through a world point.
void turn_body(dBodyID body, const double anchor[3], const double axis[3], double angle) {
    dQuaternion q, now, out;
    dQFromAxisAndAngle(q, axis[0], axis[1], axis[2], angle);
    dMatrix3 R;
    dQtoR(q, R);
    const dReal* p = dBodyGetPosition(body);
    dVector3 d = {p[0] - anchor[0], p[1] - anchor[1], p[2] - anchor[2]}, r;
    dMultiply0_331(r, R, d);
    dBodySetPosition(body, anchor[0] + r[0], anchor[1] + r[1], anchor[2] + r[2]);
    const dReal* q0 = dBodyGetQuaternion(body);
    for (int i = 0; i < 4; i++) now[i] = q0[i];
    dQMultiply0(out, q, now);
    dBodySetQuaternion(body, out);
}

class RiderPoseTest : public RideWorld {
protected:
    // The bars turned by `angle` about the steering axis.
    void steer(gr::Bike* b, double angle) {
        const gr::BikeModel& m = b->model;
        double head[3], lower[3];
        gr::bike_frame_point_world(b, m.steering_head_pos, head);
        gr::bike_frame_point_world(b, m.lower_fork_pos, lower);
        const double axis[3] = {head[0] - lower[0], head[1] - lower[1], head[2] - lower[2]};
        turn_body(b->fork_upper, head, axis, angle);
    }
};

// Bars from lock to lock, the rider up, down, forward, back and pitched on
// the bike, the whole bike leant over and turned: hands and feet stay put.
TEST_F(RiderPoseTest, HandsStayOnTheGripsAndFeetOnThePegs) {
    struct Case {
        double steer;             // radians about the steering axis
        double rider_move[3];     // rider body offset in the frame's axes
        double rider_pitch;       // radians about the frame's x axis
        double bike_roll;         // whole bike about the world z axis
        double bike_yaw;          // whole bike about the world y axis
    };
    const Case cases[] = {
        {0, {0, 0, 0}, 0, 0, 0},
        {M_PI / 4, {0, 0, 0}, 0, 0, 0},
        {-M_PI / 4, {0, 0, 0}, 0, 0, 0},
        {0.3, {0, 0.35, 0}, 0, 0, 0},        // standing up
        {-0.2, {0, -0.4, 0.2}, 0, 0, 0},     // sunk into the seat, back
        {0.1, {0.15, 0.1, -0.3}, 0.25, 0, 0},  // forward over the bars, pitched
        {-0.35, {0, 0, 0}, -0.3, 0.7, 2.0},  // leant over and heading elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "steer " << c.steer << " pitch " << c.rider_pitch << " roll " << c.bike_roll);
        gr::Bike* b = make();
        place(b, 1024, 1024, 0);
        steer(b, c.steer);
        dVector3 move;
        dBodyVectorToWorld(b->frame, c.rider_move[0], c.rider_move[1], c.rider_move[2], move);
        const dReal* rp = dBodyGetPosition(b->rider);
        dBodySetPosition(b->rider, rp[0] + move[0], rp[1] + move[1], rp[2] + move[2]);
        dVector3 x;
        dBodyVectorToWorld(b->frame, 1, 0, 0, x);
        const double x_axis[3] = {x[0], x[1], x[2]};
        const dReal* centre = dBodyGetPosition(b->rider);
        const double rider_centre[3] = {centre[0], centre[1], centre[2]};
        turn_body(b->rider, rider_centre, x_axis, c.rider_pitch);
        const double z_axis[3] = {0, 0, 1}, y_axis[3] = {0, 1, 0};
        gr::rotate_bike(b, z_axis, c.bike_roll);
        gr::rotate_bike(b, y_axis, c.bike_yaw);

        EndPoints ends(b->model);
        EXPECT_LT(worst_miss(b, &ends), 1e-3);
    }
}

// Within reach the limbs keep their lengths from joint to joint, elbows
// bend outward and knees forward.
TEST_F(RiderPoseTest, LimbsKeepTheirLengthsAndBendTheNaturalWay) {
    gr::Bike* b = make();
    place(b, 1024, 1024, 0);
    steer(b, 0.2);
    gr::RiderPose p;
    gr::rider_pose(b, &p);
    const gr::BikeModel& m = b->model;
    const float* len = m.limb_length;
    for (int s = 0; s < 2; s++) {
        const int arm = s == 0 ? 2 : 4, leg = s == 0 ? 6 : 8;
        EXPECT_NEAR(distance(p.current[arm], p.current[arm + 1]), len[0], 1e-3) << s;
        EXPECT_NEAR(distance(p.current[leg], p.current[leg + 1]), len[2], 1e-3) << s;
        // Shoulders and hips stay where the rider body holds them.
        EXPECT_NEAR(distance(p.current[arm], m.shoulder_pos[s]), 0, 1e-5);
        EXPECT_NEAR(distance(p.current[leg], m.hip_pos[s]), 0, 1e-5);
        const float out = s == 0 ? -1.0f : 1.0f;
        const float elbow_out = (p.current[arm + 1][0] - (m.shoulder_pos[s][0] + m.grip_pos[s][0]) / 2) * out;
        EXPECT_GT(elbow_out, 0.05f) << s;
        EXPECT_LT(p.current[leg + 1][2], (m.hip_pos[s][2] + m.peg_pos[s][2]) / 2 - 0.2f) << s;
    }
    // At rest (bars straight, rider where he was built) the pose is the
    // modelled one: every bone where it rests, unturned.
    gr::Bike* still = make();
    gr::rider_pose(still, &p);
    for (int k = 0; k < gr::RIDER_BONE_COUNT; k++) {
        EXPECT_NEAR(distance(p.current[k], p.rest[k]), 0, 1e-4) << k;
        for (int i = 0; i < 9; i++) EXPECT_NEAR(p.rotation[k][i], i % 4 == 0 ? 1 : 0, 1e-4) << k;
    }
}

// Riding: the bars swing through the steering and the rider bobs on his
// seat springs over bumps; every tick the hands are on the grips and the
// feet on the pegs.
TEST_F(RiderPoseTest, HandsAndFeetFollowARiddenBike) {
    biketest::make_terrain(8, 4, [](double x, double z) { return 0.4 * std::sin(x * 0.3) * std::sin(z * 0.25); });
    gr::Bike* b = make_ridden(gr::BikeSetup{});
    roll(b, 25);
    EndPoints ends(b->model);
    gr::ControlRecord c;
    double worst = 0, rider_travel = 0, steer_range[2] = {0, 0};
    const double y0 = dBodyGetPosition(b->rider)[1] - dBodyGetPosition(b->frame)[1];
    for (int t = 0; t < 512; t++) {
        c.v[0] = float(std::sin(t * 0.03));
        ride(b, c, 1);
        ASSERT_FALSE(gr::bike_crashed(b)) << "tick " << t;
        worst = std::fmax(worst, worst_miss(b, &ends));
        const double y = dBodyGetPosition(b->rider)[1] - dBodyGetPosition(b->frame)[1];
        rider_travel = std::fmax(rider_travel, std::fabs(y - y0));
        const double a = gr::bike_steering_angle(b);
        steer_range[0] = std::fmin(steer_range[0], a), steer_range[1] = std::fmax(steer_range[1], a);
    }
    EXPECT_LT(worst, 1e-3);
    // The ride really moved the bars and the rider.
    EXPECT_GT(steer_range[1] - steer_range[0], 0.05);
    EXPECT_GT(rider_travel, 0.01);
}

// Thrown off: the legs reach for the crash's simulated feet, and hands far
// from the bars keep the arms as modelled.
TEST_F(RiderPoseTest, ACrashedRiderLetsGoOfBarsOutOfReach) {
    gr::Bike* b = make();
    place(b, 1024, 1024, 0);
    gr::eject_rider(b);
    const dReal* rp = dBodyGetPosition(b->rider);
    dBodySetPosition(b->rider, rp[0] + 4, rp[1] + 1, rp[2]);  // well clear of the bike
    const gr::BikeModel& m = b->model;
    for (int s = 0; s < 2; s++) {
        // Feet just below the hips, a little forward.
        dVector3 w;
        dBodyGetRelPointPos(b->rider, m.hip_pos[s][0] - m.rider_pos[0], m.hip_pos[s][1] - m.rider_pos[1] - 2.2,
                            m.hip_pos[s][2] - m.rider_pos[2] - 0.5, w);
        for (int i = 0; i < 3; i++) b->feet[s].position[i] = w[i];
    }
    gr::RiderPose p;
    gr::rider_pose(b, &p);
    const gr::BonePose bp = bone_pose(p);
    EndPoints ends(m);
    ASSERT_TRUE(gr::mesh_skin(&ends.mesh, &bp));
    for (int s = 0; s < 2; s++) {
        const int arm = s == 0 ? 2 : 4;
        for (int k : {arm, arm + 1}) {
            EXPECT_NEAR(distance(p.current[k], p.rest[k]), 0, 1e-5) << k;
            for (int i = 0; i < 9; i++) EXPECT_NEAR(p.rotation[k][i], i % 4 == 0 ? 1 : 0, 1e-5) << k;
        }
        double foot[3];
        ends.drawn(b, 2 + s, foot);
        EXPECT_LT(distance(foot, b->feet[s].position), 1e-3) << s;
    }
}

}  // namespace
