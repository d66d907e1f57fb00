// The track editor: a top-down view of the loaded track that reshapes the
// height field with brushes and gradients (height profiles laid along a
// line), paints the surface map, places and removes scenery, marks the
// timing-gate references the robots switch lines at, keeps eight levels of
// undo, saves the track files and exports the scene for a ray tracer.
//
// Everything but editor_draw works without a GL context. The game installs
// the editor into the track loader (editor_install) when "--editor" is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "ui/ui.h"

namespace gr {

enum EditorMode {
    MODE_RAISE,
    MODE_LOWER,
    MODE_SMOOTH,
    MODE_SMUDGE,
    MODE_SNAP,
    MODE_GRADIENT_LINEAR_PAINT,
    MODE_GRADIENT_LINEAR_ADD,
    MODE_GRADIENT_RADIAL_PAINT,
    MODE_GRADIENT_RADIAL_ADD,
    MODE_GRADIENT_PLACEMENT,
    MODE_GRADIENT_EDIT,
    MODE_TIMING_GATE,
    MODE_BILLBOARDS,
    MODE_STATUES,
    MODE_TILEMAP,
    MODE_DECALS,
    EDITOR_MODES
};
extern const char* const editor_mode_names[EDITOR_MODES];

// A height profile laid along a line on the ground. A point is (distance
// along the axis from its start, height); kind 1 makes the segment the point
// starts a curve (smoothstep), anything else a straight line.
struct Gradient {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    std::vector<float> points;  // pairs: distance, height
    std::vector<uint8_t> kinds;  // one per point
    int point_count() const { return int(kinds.size()); }
};

// The profile height at `distance` along the axis: ends held flat beyond the
// first and last point; 0 without points.
float gradient_profile(const Gradient& g, float distance);
float gradient_length(const Gradient& g);

// What a statue is made from, kept by the undo ring.
struct StatueRecord {
    float x = 0, above_ground = 0, z = 0, angle = 0;
    std::string model, texture, shape;
};

// One undo level.
struct EditorSnapshot {
    std::vector<float> heights;
    std::vector<uint8_t> shading, normal_map, tilemap;
    std::vector<Billboard> billboards;  // from the first file billboard on
    std::vector<StatueRecord> statues;  // from the first file statue on
    std::vector<Decal> decals;
};

enum { EDITOR_UNDO_LEVELS = 8 };

// The widget settings.
struct EditorSettings {
    Setting tile, zoom, level, hide_different, orientation, spacing, show_collidable;
    Setting granularity, segment_type, height, point_spacing, radius, focus, strength, sub_mode;
};

// A widget: a settings row of the menus' kind, or one of the editor's buttons.
enum EditorButton {
    BUTTON_NONE,
    BUTTON_SNAP_TO_GRADIENT,
    BUTTON_CLEAR_SWITCH,
    BUTTON_SET_SWITCH,
    BUTTON_FLATTEN,
    BUTTON_SET_FROM_TERRAIN,
    BUTTON_COPY_GRADIENT,
    BUTTON_NEW_GRADIENT,
    BUTTON_SAVE,
};

// The editor's state. Owned here: made by editor_load with each track and
// freed by editor_free (null between).
struct EditorState {
    Terrain* terrain = nullptr;
    std::string track_path;             // "@" + track directory
    // The heights brush strokes read from are the newest undo snapshot's
    // (editor_working): a stroke never feeds on itself.
    std::vector<double> prefix;         // summed working heights ((D+1)^2), for Smooth
    bool prefix_valid = false;
    bool dirty = false;                 // changed since the last undo snapshot
    bool unsaved = false;               // changed since the last successful save
    float view_x = 0, view_z = 0;       // world point at the centre of the view
    int mode = MODE_RAISE;
    float anchor_x = -1, anchor_z = -1;
    float drag_x = 0, drag_z = 0;       // smudge stroke: last sampled point
    bool panning = false;
    int pan_from[2] = {0, 0};
    float pan_view[2] = {0, 0};
    bool stroking = false;              // the left button works the brush
    bool shade_pending = false;         // heights changed since the last re-shading
    int shade_rect[4] = {0, 0, 0, 0};   // vertices to hand the renderer: c0, r0, c1, r1
    std::vector<int> row_spans;         // the brush's scratch: a tick's changed columns per row,
    std::vector<int> stale_spans;       // and the columns whose shading that made stale
    int stroke_tile = -1;               // surface under a tile stroke's start
    int selected_gradient = -1, selected_end = 0;
    int selected_point = -1;            // profile point of the selected gradient
    int selected_billboard = -1, selected_statue = -1, selected_decal = -1, selected_gate = -1;
    std::string status = "OK";
    std::vector<Gradient> gradients;
    EditorSnapshot undo[EDITOR_UNDO_LEVELS];
    int undo_next = 0, undo_count = 0;
    EditorSettings s;
    // The window: size and the pointer in window pixels (y down).
    int width = 640, height = 480;
    int pointer[2] = {320, 240};
    std::vector<MenuRow> widgets;       // laid out for the mode and window
    std::vector<int> widget_buttons;    // EditorButton per widget
    int widget_selected = -1;
    uint32_t random_state = 1;
};
extern EditorState* editor;

// Made with a track (takes the first undo snapshot, reads "edinfo"); freed with it.
bool editor_load(Terrain* t, const char* track_path);
void editor_free();
// One input event; true when the editor used it (Tab never is).
bool editor_key(uint32_t code, bool pressed);
// The held brush, once per simulation tick. It marks the shading around
// the changed vertices stale; editor_shade_flush re-shades them (and hands
// the region to the ground renderer) once per drawn frame rather than per
// tick, and before anything reads the shading (a snapshot, a save, the end
// of a stroke, leaving the view).
void editor_tick();
void editor_shade_flush();
// The pointer moved (window pixels, y down) in a window of this size.
void editor_pointer(int x, int y);
void editor_set_window(int width, int height);
// The top-down view, the widgets and the information lines (GL).
void editor_draw(int width, int height);
// "s": every track file, all or none; false keeps the track unsaved.
bool editor_save();
// "p": "track.pov" in the track directory.
bool editor_export_pov();
// Entering the view: ruts the wheels cut are put back to the edited ground.
void editor_enter();
// Leaving it: the last edits become an undo level.
void editor_leave_view();
// The track loader's hooks.
void editor_install();
void editor_uninstall();

// Pieces the tests and the drawing use.
void editor_world_at(int x, int y, float* wx, float* wz);
void editor_screen_at(float wx, float wz, float* x, float* y);
float editor_view_span();       // field size / 2^zoom
float editor_pick_radius();
float editor_brush_weight(float d, float inner, float outer);
void editor_snapshot();
// The working heights: those of the newest undo snapshot (D x D).
const float* editor_working();
void editor_undo();
// The information lines in drawing order.
std::vector<std::string> editor_info_lines();
// "edinfo": parse one file's text into gradients, and the text written back.
void edinfo_parse(const char* text, std::vector<Gradient>* out);
std::string edinfo_text(const std::vector<Gradient>& gradients);
// The switch-point state of a gate: "Switch Point: Yes" and the rest.
const char* switch_point_text(int gate);
// False (nothing changed) when clearing would leave a lap without a switch point.
bool switch_point_set(int gate, bool on);
// Lays the widgets out for the mode and window.
void editor_layout();
// How a setting widget is operated: installed by the game (the menus' row code).
extern void (*editor_row_operate)(MenuRow& row, uint32_t code, int x, int y);

}  // namespace gr
