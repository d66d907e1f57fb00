// Drawing the world for one camera, in its fixed order: clear, fog, light,
// ground, sky, bikes, scenery, billboards, ghosts, flares; and the projection and
// the on-board and keyframe cameras that lead to it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/scene.h"
#include "net/net.h"
#include "replay/replay.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

float projection_half[2] = {1, 0.75f};

namespace {

int frame_width = 640, frame_height = 480;
SceneCamera last_camera;

// Online, a remote rider whose newest state is a second old or more raises
// no marshal's flag.
bool rider_stale(int slot) {
    if (!net_race.online || slot < 0 || slot >= RACE_SLOTS) return false;
    const RiderSlot& s = race.slots[slot];
    return s.mode == BIKE_REPLAYED && race.tick - net_race.newest_state_tick[slot] >= 128;
}

void apply_fog(const Sky* s) {
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, s->fog_density);
    glFogfv(GL_FOG_COLOR, s->fog_colour);
}

// The camera's rotation as the view matrix (its transpose), column-major.
void load_rotation(const SceneCamera& c) {
    float m[16] = {};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i * 4 + j] = c.rot[i * 3 + j];
    m[15] = 1;
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m);
}

void light_zero() {
    const float pos[4] = {lighting.sun_vector[0], lighting.sun_vector[1], lighting.sun_vector[2], 0};
    const float amb[4] = {lighting.ambient[0], lighting.ambient[1], lighting.ambient[2], 1};
    const float sun[4] = {lighting.sun_color[0], lighting.sun_color[1], lighting.sun_color[2], 1};
    const float global[4] = {lighting.global_ambient[0], lighting.global_ambient[1], lighting.global_ambient[2], 1};
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glEnable(GL_LIGHT0);
}

const Bike* first_live_bike() {
    for (const RiderSlot& s : race.slots)
        if (s.bike && s.mode == BIKE_LOCAL) return s.bike;
    return nullptr;
}

double bike_distance(const Bike* a, const Bike* b) {
    const dReal* p = dBodyGetPosition(a->frame);
    const dReal* q = dBodyGetPosition(b->frame);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// Steps 9 and 12: the bikes of the race, opaque ones or ghosts.
void draw_bikes(bool ghosts, int flags) {
    const Bike* live = net_race.online ? nullptr : first_live_bike();
    glEnable(GL_LIGHTING);
    if (shaders_in_use()) shader_use(SHADER_LIT);
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        RiderSlot& s = race.slots[slot];
        if (!s.bike || bike_hidden(slot)) continue;
        float alpha = 1;
        if (live && s.mode == BIKE_REPLAYED) alpha = ghost_alpha(bike_distance(live, s.bike), settings.ghost_fade_distance.value);
        if (ghosts != (alpha < 1) || alpha <= 0) continue;
        const bool viewed = slot == race.viewed_slot;
        const bool hide = viewed && (flags & WORLD_HIDE_VIEWED_RIDER);
        bike_draw(s.bike, alpha, hide, viewed && (flags & WORLD_ONBOARD));
    }
    shader_use(SHADER_NONE);
    glDisable(GL_LIGHTING);
}

// Step 11: billboards facing the camera, far to near, blended.
void draw_billboards(const SceneCamera& c) {
    roost_billboards_update();
    const std::vector<Billboard>& list = scenery.billboards;
    if (list.empty()) return;
    const float x[3] = {c.rot[0], c.rot[3], c.rot[6]}, y[3] = {c.rot[1], c.rot[4], c.rot[7]},
                z[3] = {c.rot[2], c.rot[5], c.rot[8]};
    static std::vector<int> order;
    billboards_order(list, c.eye, x, y, z, settings.billboard_optimize_lookahead, &order);
    // Horizontal facing: the camera's x axis flattened.
    float hx = x[0], hz = x[2];
    const float hl = std::sqrt(hx * hx + hz * hz);
    if (hl > 1e-6f) hx /= hl, hz /= hl;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDepthMask(GL_FALSE);
    uint32_t bound = 0;
    glBegin(GL_QUADS);
    for (int i : order) {
        const Billboard& b = list[size_t(i)];
        if (b.texture != bound) {
            glEnd();
            glBindTexture(GL_TEXTURE_2D, b.texture);
            bound = b.texture;
            render_stats.texture_changes++;
            glBegin(GL_QUADS);
        }
        const float half = b.width_factor * b.height / 2;
        glColor4ubv(b.colour);
        glTexCoord2f(0, 1), glVertex3f(b.x - hx * half, b.y, b.z - hz * half);
        glTexCoord2f(1, 1), glVertex3f(b.x + hx * half, b.y, b.z + hz * half);
        glTexCoord2f(1, 0), glVertex3f(b.x + hx * half, b.y + b.height, b.z + hz * half);
        glTexCoord2f(0, 0), glVertex3f(b.x - hx * half, b.y + b.height, b.z - hz * half);
        render_stats.billboards++;
    }
    glEnd();
    glDepthMask(GL_TRUE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

}  // namespace

void scene_set_frame(int width, int height) {
    frame_width = std::max(1, width);
    frame_height = std::max(1, height);
}

void projection_set(int width, int height, float fov) {
    glViewport(0, 0, width, height);
    float h, v;
    projection_extents(width, height, fov, &h, &v);
    projection_half[0] = h;
    projection_half[1] = v;
    const double n = lighting.near_plane > 0 ? lighting.near_plane : 0.25, f = std::max<double>(lighting.far_plane, n * 2);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-h * n, h * n, -v * n, v * n, n, f);
    glMatrixMode(GL_MODELVIEW);
}

const SceneCamera& scene_last_camera() { return last_camera; }

void (*world_draw_part_done)(int part) = nullptr;

namespace {
inline void part_done(int part) {
    if (world_draw_part_done) world_draw_part_done(part);
}
}  // namespace

void world_draw(const SceneCamera& c, int flags) {
    // 1. Statistics, scenery animation, animated textures.
    render_stats_begin_frame();
    const int switches_before = shader_switches();
    scenery_update(race.tick, rider_stale);
    texture_animate(race.tick);
    // 2. The camera; the ground learns where it is seen from.
    last_camera = c;
    for (int i = 0; i < 3; i++) scene_eye[i] = c.eye[i];
    const float view[3] = {-c.rot[2], -c.rot[5], -c.rot[8]};
    terrain_set_view(c.eye, view);
    const float right[3] = {c.rot[0], c.rot[3], c.rot[6]}, up[3] = {c.rot[1], c.rot[4], c.rot[7]};
    float half_width, half_height;
    projection_extents(frame_width, frame_height, c.fov, &half_width, &half_height);
    terrain_set_view_sides(right, up, half_width, half_height);
    part_done(DRAW_PART_SETUP);
    // 3. Ground textures, projection, camera rotation, environment matrix.
    ground_textures_update();
    part_done(DRAW_PART_GROUND_TEXTURES);
    projection_set(frame_width, frame_height, c.fov);
    load_rotation(c);
    if (shaders_in_use()) shader_set_envmat(c.rot);
    // 4. The frame cleared; the sky box follows the ground (7), so that it
    // fills only what the ground leaves instead of being painted over.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    sky_clear();
    // 5. Fog, and the eye to the origin.
    // The shader programs read the fog density whether fog is on or not.
    apply_fog(&sky);
    if (sky.fog_density > 0) glEnable(GL_FOG);
    glTranslatef(-c.eye[0], -c.eye[1], -c.eye[2]);
    // 6. The sun.
    light_zero();
    part_done(DRAW_PART_LIGHT);
    // 7. The ground, then the sky where it left the view open.
    terrain_draw();
    part_done(DRAW_PART_TERRAIN);
    if (!settings.flat_shading) {
        glPushMatrix();
        load_rotation(c);
        sky_draw();
        glPopMatrix();
    }
    part_done(DRAW_PART_SKY);
    // 8. Depth and alpha tests for what stands on it.
    glDepthFunc(GL_LEQUAL);
    glAlphaFunc(GL_GEQUAL, 0.75f);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_NORMALIZE);
    // 9 to 12. Bikes, scenery, billboards, ghosts.
    draw_bikes(false, flags);
    part_done(DRAW_PART_BIKES);
    statues_draw(c.eye);
    part_done(DRAW_PART_STATUES);
    glDisable(GL_ALPHA_TEST);
    draw_billboards(c);
    part_done(DRAW_PART_BILLBOARDS);
    draw_bikes(true, flags);
    part_done(DRAW_PART_GHOSTS);
    // 13 and 14. Plain pipeline again, fog off, flares over the image.
    shader_use(SHADER_NONE);
    glDisable(GL_FOG);
    glLoadIdentity();
    lens_flares_draw(c.eye, c.rot);
    glDisable(GL_DEPTH_TEST);
    render_stats.shader_changes = shader_switches() - switches_before;
    part_done(DRAW_PART_FLARES);
}

void onboard_camera_draw(const Bike* bike, int flags) {
    if (!bike || !bike->rider) return;
    // Between a low and a high eye point of the rider's head.
    const float low[3] = {0, 0.55f, -0.35f}, high[3] = {0, 1.15f, -0.25f};
    const float t = std::clamp(float(settings.first_person_height.value), 0.0f, 1.0f);
    float local[3];
    for (int i = 0; i < 3; i++) local[i] = low[i] + (high[i] - low[i]) * t;
    dVector3 eye;
    dBodyGetRelPointPos(bike->rider, local[0], local[1], local[2], eye);
    const dReal* r = dBodyGetRotation(bike->rider);
    // The body's axes, pitched down about its x axis.
    const double a = settings.first_person_angle.value * M_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
    SceneCamera c;
    c.fov = float(settings.fov.value);
    for (int i = 0; i < 3; i++) {
        const double bx = r[i * 4 + 0], by = r[i * 4 + 1], bz = r[i * 4 + 2];
        c.eye[i] = float(eye[i]);
        c.rot[i * 3 + 0] = float(bx);
        c.rot[i * 3 + 1] = float(by * ca - bz * sa);
        c.rot[i * 3 + 2] = float(by * sa + bz * ca);
    }
    if (settings.print_orientation) {
        // Standard output may carry video frames; the orientation goes beside them.
        FILE* out = launch.record_video ? stderr : stdout;
        fprintf(out, "t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", race.tick / 128.0, c.eye[0],
                c.eye[1], c.eye[2], c.rot[0], c.rot[3], c.rot[6], c.rot[2], c.rot[5], c.rot[8]);
    }
    world_draw(c, flags | WORLD_ONBOARD);
}

bool keyframe_camera_draw(int flags) {
    SceneCamera c;
    if (!keyframe_camera_on) return false;
    if (!keyframe_camera_at(camera_keyframes, race.tick, float(settings.fov.value), &c)) return false;
    world_draw(c, flags);
    return true;
}

void scene_install() { fog_apply = apply_fog; }
void scene_remove() { fog_apply = nullptr; }

}  // namespace gr
