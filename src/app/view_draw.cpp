// The world of each view mode from its camera: on board, chase, the track
// cameras (or the keyframe path, or the free camera); the title and the
// editor draw elsewhere.
#include <GL/gl.h>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "gfx/scene.h"
#include "plix/plix.h"
#include "track/track.h"

namespace gr {

namespace {

void clear_frame() {
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

const Bike* viewed_bike() {
    const int v = race.viewed_slot;
    return v >= 0 && v < RACE_SLOTS ? race.slots[v].bike : nullptr;
}

void track_camera_draw() {
    if (track_cameras.current < 0 && keyframe_camera_draw(0)) return;
    const int n = int(track_cameras.cameras.size());
    const TrackCamera& cam = track_cameras.current >= 0 && track_cameras.current < n
                                 ? track_cameras.cameras[size_t(track_cameras.current)]
                                 : track_cameras.free_camera;
    world_draw(camera_from_angles(cam.position, cam.yaw, cam.pitch, cam.fov), 0);
}

}  // namespace

void view_draw(int view_mode, const PlixFrameInfo& frame) {
    scene_set_frame(frame.width, frame.height);
    const Bike* bike = viewed_bike();
    switch (view_mode) {
    case VIEW_ON_BOARD:
        if (!bike) break;
        onboard_camera_draw(bike, settings.hide_rider.index == 1 ? WORLD_HIDE_VIEWED_RIDER : 0);
        return;
    case VIEW_CHASE:
        if (!bike) break;
        world_draw(camera_look_at(game_loop.camera.eye, game_loop.camera.target, float(settings.fov.value)), 0);
        return;
    case VIEW_TRACK_CAMERA:
        if (!current_track.loaded) break;
        track_camera_draw();
        return;
    default: break;
    }
    clear_frame();
}

}  // namespace gr
