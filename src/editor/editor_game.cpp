// The editor's place in the windowed game: made and freed with each track
// ("--editor"), its widgets worked by the menus' row code, the quit screen's
// warning, and the main loop's calls on entering and leaving the view.
#include "app/app.h"
#include "app/game_local.h"
#include "app/race.h"
#include "bike/bike.h"
#include "editor/editor.h"
#include "editor/editor_local.h"

#include <ode/ode.h>

namespace gr {

namespace {

void load_hook(const char* track_path) { editor_load(&terrain, track_path); }
bool track_modified() { return editor && editor->unsaved; }

void bike_shift(Bike* b, double dy) {
    for (dBodyID body : {b->frame, b->front_wheel, b->rear_wheel, b->fork_upper, b->fork_lower, b->swingarm, b->rider}) {
        if (!body) continue;
        const dReal* p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0], p[1] + dy, p[2]);
    }
}

// Every bike clear of the reshaped ground: up a little, then further while
// it still touches, then back down a little.
void bikes_lift() {
    for (int i = 0; i < RACE_SLOTS; i++) {
        Bike* b = race.slots[i].bike;
        if (!b) continue;
        bike_shift(b, 0.125);
        for (int k = 0; k < 4096 && collide_bike_with_ground(b); k++) {
            dJointGroupEmpty(physics.contacts);
            bike_shift(b, 0.25);
        }
        dJointGroupEmpty(physics.contacts);
        bike_shift(b, -0.125);
    }
}

}  // namespace

void editor_install() {
    track_editor_load = load_hook;
    track_editor_free = editor_free;
    editor_row_operate = menu_row_operate;
    quit_screen_track_modified = track_modified;
}

void editor_uninstall() {
    track_editor_load = nullptr;
    track_editor_free = nullptr;
    editor_row_operate = nullptr;
    quit_screen_track_modified = nullptr;
}

// The main loop's calls.
bool editor_key(uint32_t code) { return editor_key(code, true); }

void editor_leave() {
    editor_leave_view();
    bikes_lift();
    if (terrain.heights) terrain_mark_changed(0, 0, terrain.dim - 1, terrain.dim - 1);
}

}  // namespace gr
