// The 3-D scene: cameras (on board, chase, track cameras, keyframes), the
// projection, and drawing the world for one camera in its fixed order with
// bikes, riders, billboards and ghosts. The camera arithmetic is plain code
// in the core library; drawing is the windowed game's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gr {

struct Bike;
struct Model;

// A camera: eye and a rotation whose columns are the camera's x, y and z axes
// in world coordinates (row-major: rot[row * 3 + column]); the view looks
// along -z. Field of view in degrees (the horizontal one of a 4:3 screen).
struct SceneCamera {
    float eye[3] = {0, 0, 0};
    float rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float fov = 90;
};

// The camera looking from `eye` at `target`, upright.
SceneCamera camera_look_at(const double eye[3], const double target[3], float fov);
// The camera of a yaw and pitch (track and free cameras).
SceneCamera camera_from_angles(const float eye[3], float yaw, float pitch, float fov);

// Half extents of the view at distance 1 for a window and field of view:
// wider than 4:3 sees more at the sides, never less above and below.
void projection_extents(int width, int height, float fov, float* horizontal, float* vertical);

// A point of a camera path.
struct CameraKeyframe {
    float position[3] = {0, 0, 0};
    float rotation[4] = {1, 0, 0, 0};  // unit quaternion (w, x, y, z)
    int32_t tick = 0;
};
// The keyframe list the console edits ("addkey", "rmkey", "clearkeys").
extern std::vector<CameraKeyframe> camera_keyframes;
// The camera on the keyframe path at a tick (cubic Hermite through the keys);
// false when there are no keys.
bool keyframe_camera_at(const std::vector<CameraKeyframe>& keys, int32_t tick, float fov, SceneCamera* out);
// The console's keyframe edits: a key for a camera at a tick, kept in time
// order; the key nearest in time removed (every key when fewer than two);
// one key as "listkeys" shows it.
void keyframe_add(std::vector<CameraKeyframe>* keys, const SceneCamera& camera, int32_t tick);
void keyframe_delete_nearest(std::vector<CameraKeyframe>* keys, int32_t tick);
std::string keyframe_line(const CameraKeyframe& key);
// The keyframe camera replaces the free track camera while this is on ("togglekeycam").
extern bool keyframe_camera_on;


// A replayed rider's opacity at distance d from the live rider, for the
// ghost fade distance g: invisible within g/2, opaque from g on.
float ghost_alpha(double d, double g);

// The detail variant of a model for a distance from the eye.
Model* model_for_distance(Model* model, double distance, float lod_scale, float lod_bias);

// ---------------------------------------------------------------------------
// Drawing (the windowed game)

enum {
    WORLD_HIDE_VIEWED_RIDER = 1,  // the viewed rider's body is left out
    WORLD_ONBOARD = 2,            // the viewed rider wears the headless body
};

// The frame the world is drawn into (the main loop sets it each frame).
void scene_set_frame(int width, int height);

// The half extents of the projection last set, for overlays and flares.
extern float projection_half[2];
// Viewport and projection, with the near and far planes of the track.
void projection_set(int width, int height, float fov);
// The whole world for one camera, in its fixed order.
void world_draw(const SceneCamera& camera, int flags);
// The parts of a world draw, in drawing order, as a frame profiler sees
// them; the end of each is reported to `world_draw_part_done` when set
// (nobody sets it in the game; the frame benchmark finishes the GL work and
// reads its clock there).
enum WorldDrawPart {
    DRAW_PART_SETUP,            // statistics, scenery animation, the view
    DRAW_PART_GROUND_TEXTURES,  // ground textures brought up to date
    DRAW_PART_LIGHT,            // projection, the clear, fog and the sun
    DRAW_PART_TERRAIN,
    DRAW_PART_SKY,              // the sky box where the ground left the view open
    DRAW_PART_BIKES,            // opaque bikes and riders
    DRAW_PART_STATUES,
    DRAW_PART_BILLBOARDS,       // trees, flaggers and roost, sorted together
    DRAW_PART_GHOSTS,
    DRAW_PART_FLARES,           // racing lines and lens flares
    DRAW_PART_COUNT
};
extern void (*world_draw_part_done)(int part);
// The camera the world was last drawn from (the listener of the engine
// sounds, the console's "addkey").
const SceneCamera& scene_last_camera();
// The on-board camera of a bike's rider; draws the world from it.
void onboard_camera_draw(const Bike* bike, int flags);
// The camera on the keyframe path at the race's tick; draws the world.
bool keyframe_camera_draw(int flags);
// One bike with its rider; alpha below 1 draws a ghost. `hide_rider` leaves
// the rider out; `onboard` puts the headless body on (one's own rider seen
// from the on-board camera).
void bike_draw(Bike* bike, float alpha, bool hide_rider, bool onboard);
// The eye of the camera being drawn (for detail levels).
extern float scene_eye[3];

// The GL fog state for the track's sky (installed as the track's fog hook).
void scene_install();
void scene_remove();

}  // namespace gr
