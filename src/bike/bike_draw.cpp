// Drawing a bike: every part's model under the pose of its rigid body, with
// the bike's graphics, the wheels and the rider; ghosts blend by alpha.
#include <cmath>

#include "app/app.h"
#include "bike/bike.h"
#include "gfx/gl.h"
#include "gfx/model.h"
#include "gfx/scene.h"

namespace gr {

namespace {

// The body's pose as a GL matrix (column-major).
void push_body(dBodyID body) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);  // 3 x 4, row-major
    const float m[16] = {float(r[0]), float(r[4]), float(r[8]),  0, float(r[1]), float(r[5]), float(r[9]),  0,
                         float(r[2]), float(r[6]), float(r[10]), 0, float(p[0]), float(p[1]), float(p[2]), 1};
    glPushMatrix();
    glMultMatrixf(m);
}

double eye_distance(dBodyID body, const float eye[3]) {
    const dReal* p = dBodyGetPosition(body);
    return std::sqrt((p[0] - eye[0]) * (p[0] - eye[0]) + (p[1] - eye[1]) * (p[1] - eye[1]) +
                     (p[2] - eye[2]) * (p[2] - eye[2]));
}

void bind(unsigned texture) {
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// The rider's bones as a pose for the skinning.
BonePose bone_pose(const RiderPose& rider) {
    BonePose pose;
    pose.bone_count = RIDER_BONE_COUNT;
    pose.rest = &rider.rest[0][0];
    pose.current = &rider.current[0][0];
    pose.rotations = &rider.rotation[0][0];
    return pose;
}

// Seen from his own eyes the rider's arms would reach past the camera into
// the bottom corners of the picture: in the on-board view whatever hangs on
// an upper arm (upper arm, elbow and the forearm bending from it) is left
// out, and the gloves stay on the grips.
uint32_t onboard_hidden_bones() {
    uint32_t mask = 0;
    for (int b = 0; b < RIDER_BONE_COUNT; b++)
        if (rider_skeleton[b].joint == JOINT_SHOULDER) mask |= 1u << b;
    return mask;
}

// `origin`: where the model's own origin sits in the body (rider models are
// made in the bike's frame as built, the rider body at the model's rider
// place). A skinned part takes `pose` when its skeleton matches, else it is
// drawn as modelled; posed, its meshes on `hidden_bones` are left out.
void draw_part(Model* model, dBodyID body, unsigned texture, float alpha, const float eye[3],
               const float* origin = nullptr, const BonePose* pose = nullptr, uint32_t hidden_bones = 0) {
    if (!model || !body) return;
    Model* m = model_for_distance(model, eye_distance(body, eye), settings.lod_scale, settings.lod_bias);
    bind(texture);
    push_body(body);
    if (origin) glTranslatef(-origin[0], -origin[1], -origin[2]);
    const bool posed = pose && m->bone_count == pose->bone_count;
    model_draw_posed(m, posed ? pose : nullptr, alpha, posed ? hidden_bones : 0);
    glPopMatrix();
}

}  // namespace

float scene_eye[3] = {0, 0, 0};

void bike_draw(Bike* b, float alpha, bool hide_rider, bool onboard) {
    if (!b) return;
    const bool ghost = alpha < 1;
    if (ghost) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // The program in use is left as it was found, so that a run of bikes
    // switches programs once, not twice a bike.
    const int program = shader_current();
    if (shaders_in_use()) shader_use(SHADER_LIT);
    const float* eye = scene_eye;
    draw_part(b->frame_model, b->frame, b->bike_texture, alpha, eye);
    draw_part(b->side_plates_model, b->frame, b->plate_texture ? b->plate_texture : b->bike_texture, alpha, eye);
    draw_part(b->fork_upper_model, b->fork_upper, b->bike_texture, alpha, eye);
    draw_part(b->front_plate_model, b->fork_upper, b->plate_texture ? b->plate_texture : b->bike_texture, alpha, eye);
    draw_part(b->fork_lower_model, b->fork_lower, b->bike_texture, alpha, eye);
    draw_part(b->swingarm_model, b->swingarm, b->bike_texture, alpha, eye);
    draw_part(b->front_wheel_model, b->front_wheel, b->wheel_texture, alpha, eye);
    draw_part(b->rear_wheel_model, b->rear_wheel, b->wheel_texture, alpha, eye);
    if (!hide_rider) {
        // The rider body carries torso and head; the limbs reach for the
        // grips and pegs.
        RiderPose rider;
        rider_pose(b, &rider);
        const BonePose pose = bone_pose(rider);
        const float* at = b->model.rider_pos;
        Model* body = onboard && b->rider_body_fp_model ? b->rider_body_fp_model : b->rider_body_model;
        draw_part(body, b->rider, b->rider_body_texture, alpha, eye, at, &pose, onboard ? onboard_hidden_bones() : 0);
        if (!onboard) draw_part(b->rider_head_model, b->rider, b->rider_head_texture, alpha, eye, at, &pose);
        draw_part(b->rider_plate_model, b->rider, b->plate_texture ? b->plate_texture : b->rider_body_texture, alpha,
                  eye, at, &pose);
    }
    shader_use(program);
    glDisable(GL_TEXTURE_2D);
    if (ghost) glDisable(GL_BLEND);
}

}  // namespace gr
