// The editor's state, its view arithmetic, the undo ring and the input
// rules: keys, the pointer and the widgets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "data/data.h"
#include "editor/editor.h"
#include "editor/editor_local.h"
#include "plix/plix.h"

namespace gr {

// The one editor, null until editor_load succeeds; functions here that do not test it assume it
// exists.
EditorState* editor = nullptr;
// Hook that changes a number or choice row from a key code and pointer position; while null,
// operating such a row changes nothing.
void (*editor_row_operate)(MenuRow& row, uint32_t code, int x, int y) = nullptr;

// Indexed by mode number: mode_under hands back the left-panel row index and select_mode uses it
// as the mode, so row k selects the mode named k-th here.
const char* const editor_mode_names[EDITOR_MODES] = {
    "Raise", "Lower", "Smooth", "Smudge", "Snap", "Gradient Linear Paint", "Gradient Linear Add",
    "Gradient Radial Paint", "Gradient Radial Add", "Gradient Placement", "Gradient Edit", "Timing Gate",
    "Billboards", "Statues", "Tilemap Edit", "Decals"};

namespace {

// Plain characters arrive as their own values, named keys as PLIX_KEY_BASE plus an offset;
// editor_key tells them apart by these values.
enum {
    CHAR_BACKSPACE = 8,
    CHAR_TAB = 9,
    CHAR_DELETE = 127,
    KEY_TAB = PLIX_KEY_BASE + 0x0F,
    KEY_UP = PLIX_KEY_BASE + 0x148,
    KEY_DOWN = PLIX_KEY_BASE + 0x150,
    KEY_LEFT = PLIX_KEY_BASE + 0x14B,
    KEY_RIGHT = PLIX_KEY_BASE + 0x14D,
    KEY_DELETE = PLIX_KEY_BASE + 0x153,
};

Setting number(const char* label, double value, double lo, double hi, double step) {
    Setting s;
    s.kind = SETTING_NUMBER;
    s.label = label;
    s.value = value;
    s.minimum = lo;
    s.maximum = hi;
    s.step = step;
    return s;
}

Setting choice(const char* label, std::vector<std::string> names, int index) {
    Setting s;
    s.kind = SETTING_CHOICE;
    s.label = label;
    s.choices = std::move(names);
    s.index = index;
    return s;
}

// Zoom is a power of two: the view spans field_size / 2^zoom, so zoom 1 shows half the field.
// Strength is likewise shown as 2^strength.
void settings_defaults(EditorSettings* s) {
    s->tile = number("Tile", 0, 0, 255, 1);
    s->zoom = number("Zoom", 1, -3, 8, 0.125);
    s->level = choice("Level", {"Top", "Under Current", "Over Current", "Bottom"}, 2);
    s->hide_different = choice("Hide different", {"No", "Yes"}, 0);
    s->orientation = choice("Orientation", {"Copy", "Random", "Flow", "Flow2", "Uphill"}, 2);
    s->spacing = number("Spacing", 0.75, 0.25, 4, 0.0625);
    s->show_collidable = choice("Show Collidable", {"No", "Yes"}, 0);
    s->granularity = number("Granularity", 0, 0, 1, 0.0625);
    s->segment_type = choice("Segment Type", {"Line", "Curve"}, 0);
    s->height = number("Height", 0, -50, 50, 0.25);
    s->point_spacing = number("Spacing", 1, 0.25, 1000, 0.25);
    s->radius = number("Radius", 64, 1, 128, 1);
    s->focus = number("Focus", 0.5, 0, 1, 0.03125);
    s->strength = number("Strength", 3, -5, 5, 0.25);
    s->sub_mode = choice("SubMode", {"Assign", "Raise Only", "Lower Only"}, 0);
}

// Brush modes are the contiguous run from Raise to Gradient Radial Add, plus Tilemap Edit.
bool is_brush_mode(int m) { return (m >= MODE_RAISE && m <= MODE_GRADIENT_RADIAL_ADD) || m == MODE_TILEMAP; }

// "l" works in these modes.
bool anchor_mode(int m) { return (m >= 0 && m <= 3) || (m >= 5 && m <= 10) || m == MODE_TILEMAP; }

}  // namespace

// ---------------------------------------------------------------------------
// The view

float editor_view_span() {
    // The world width the window shows: a field of 1024 at zoom 2 gives 1024 / 4 = 256.
    const EditorState& e = *editor;
    return e.terrain->field_size / float(std::exp2(e.s.zoom.value));
}

// Half of one percent of the span, but never below 0.5: a span of 256 gives 1.28, a span of 50
// gives 0.5.
float editor_pick_radius() { return std::max(editor_view_span() * 0.01f, 1.0f) * 0.5f; }

void editor_world_at(int x, int y, float* wx, float* wz) {
    const EditorState& e = *editor;
    // Both axes use the width-based scale so pixels stay square; the window centre maps to view_x,
    // view_z, and the width floor of 1 keeps the division defined.
    const float scale = editor_view_span() / float(std::max(1, e.width));
    *wx = e.view_x + (float(x) - e.width * 0.5f) * scale;
    *wz = e.view_z + (float(y) - e.height * 0.5f) * scale;
}

// The inverse of editor_world_at, with the same centre and scale.
void editor_screen_at(float wx, float wz, float* x, float* y) {
    const EditorState& e = *editor;
    const float scale = float(std::max(1, e.width)) / editor_view_span();
    *x = (wx - e.view_x) * scale + e.width * 0.5f;
    *y = (wz - e.view_z) * scale + e.height * 0.5f;
}

void editor_pointer(int x, int y) {
    if (!editor) return;
    EditorState& e = *editor;
    e.pointer[0] = x;
    e.pointer[1] = y;
    // The view is recomputed from where the drag began rather than stepped per move, so error does
    // not build up; dragging right moves the view left, so the ground follows the pointer.
    if (e.panning) {
        const float scale = editor_view_span() / float(std::max(1, e.width));
        e.view_x = e.pan_view[0] - float(x - e.pan_from[0]) * scale;
        e.view_z = e.pan_view[1] - float(y - e.pan_from[1]) * scale;
    }
}

void editor_set_window(int width, int height) {
    if (!editor) return;
    // An empty widget list forces the first layout even when the size is unchanged.
    if (width == editor->width && height == editor->height && !editor->widgets.empty()) return;
    editor->width = std::max(1, width);
    editor->height = std::max(1, height);
    editor_layout();
}

// ---------------------------------------------------------------------------
// Undo

namespace {

// Only billboards from first_file_billboard on go into snapshots; the min keeps an index past the
// end from overrunning.
std::vector<Billboard> file_billboards() {
    const int first = std::min(scenery.first_file_billboard, int(scenery.billboards.size()));
    return std::vector<Billboard>(scenery.billboards.begin() + first, scenery.billboards.end());
}

std::vector<StatueRecord> file_statues() {
    std::vector<StatueRecord> out;
    const int first = std::min(scenery.first_file_statue, int(scenery.statues.size()));
    for (size_t i = size_t(first); i < scenery.statues.size(); i++) {
        const Statue& s = scenery.statues[i];
        out.push_back({s.x, s.above_ground, s.z, s.angle, s.model_name, s.texture_name, s.shape_name});
    }
    return out;
}

// Returns early when the list matches the current statues field by field, which spares freeing
// their collision shapes and rebuilding the bins.
void restore_statues(const std::vector<StatueRecord>& list) {
    const size_t first = size_t(std::min(scenery.first_file_statue, int(scenery.statues.size())));
    bool same = list.size() == scenery.statues.size() - first;
    for (size_t i = 0; same && i < list.size(); i++) {
        const Statue& s = scenery.statues[first + i];
        const StatueRecord& r = list[i];
        same = s.x == r.x && s.z == r.z && s.angle == r.angle && s.above_ground == r.above_ground &&
               s.model_name == r.model && s.texture_name == r.texture && s.shape_name == r.shape;
    }
    if (same) return;
    editor_statues_truncate(first);
    // Empty names are passed as null.
    auto name = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    for (const StatueRecord& r : list)
        statue_add(r.x, r.above_ground, r.z, r.angle, name(r.model), name(r.texture), name(r.shape));
    statue_bins_build();
}

// Billboards are always replaced from first on; the earlier ones are kept.
void restore_billboards(const std::vector<Billboard>& list) {
    const size_t first = size_t(std::min(scenery.first_file_billboard, int(scenery.billboards.size())));
    scenery.billboards.resize(first);
    scenery.billboards.insert(scenery.billboards.end(), list.begin(), list.end());
    // The heights follow the ground as it is now.
    for (size_t i = first; i < scenery.billboards.size(); i++) {
        Billboard& b = scenery.billboards[i];
        b.y = terrain_height_at(b.x, b.z) + b.above_ground;
    }
}

}  // namespace

// Frees the collision shapes of the statues being dropped before shrinking; a count at or above
// the size changes nothing.
void editor_statues_truncate(size_t count) {
    for (size_t i = count; i < scenery.statues.size(); i++) collision_shape_free(scenery.statues[i].shape);
    scenery.statues.resize(std::min(count, scenery.statues.size()));
}

// Fills the slot at undo_next and advances it, overwriting the oldest level once the ring is full.
// Pending shading is flushed first so the shading copy matches the heights.
void editor_snapshot() {
    editor_shade_flush();
    EditorState& e = *editor;
    Terrain& t = *e.terrain;
    const size_t D = size_t(t.dim), S = size_t(t.half_size);
    EditorSnapshot& s = e.undo[e.undo_next];
    if (&t == &terrain) terrain_shading_catch_up(0, 0, -1, -1);  // the ruts' shading goes in too
    s.heights.assign(t.heights, t.heights + D * D);  // the new working heights
    // The working heights have just changed, so whatever prefix_valid marks is rebuilt.
    e.prefix_valid = false;
    s.shading.assign(t.shading, t.shading + D * D * 3);
    // Clearing an absent normal map makes restore skip it through the size check.
    if (t.normal_map) s.normal_map.assign(t.normal_map, t.normal_map + D * D * 3);
    else s.normal_map.clear();
    s.tilemap.assign(t.tilemap, t.tilemap + S * S);
    s.billboards = file_billboards();
    s.statues = file_statues();
    s.decals = t.decals;
    e.undo_next = (e.undo_next + 1) % EDITOR_UNDO_LEVELS;
    // undo_count saturates at EDITOR_UNDO_LEVELS.
    e.undo_count = std::min(e.undo_count + 1, int(EDITOR_UNDO_LEVELS));
    e.dirty = false;
    e.status = "OK";
}

// The newest snapshot sits one slot behind undo_next: with undo_next at 0 it is slot
// EDITOR_UNDO_LEVELS - 1.
const float* editor_working() {
    const EditorState& e = *editor;
    return e.undo[(e.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS].heights.data();
}

namespace {

void snapshot_if_dirty() {
    if (editor->dirty) editor_snapshot();
}

// Puts a snapshot back into the terrain and the scenery.
void restore(const EditorSnapshot& s) {
    EditorState& e = *editor;
    Terrain& t = *e.terrain;
    const size_t D = size_t(t.dim), S = size_t(t.half_size);
    // Shading still owed to the ground being replaced is settled first, so
    // none of it lands on the restored ground later.
    if (&t == &terrain) terrain_shading_catch_up(0, 0, -1, -1);
    std::copy(s.heights.begin(), s.heights.end(), t.heights);
    e.prefix_valid = false;  // s is the newest snapshot: the working heights
    std::copy(s.shading.begin(), s.shading.end(), t.shading);
    e.shade_pending = false;  // the shading goes with the heights
    // Copies only when the sizes match D*D*3 and S*S, so a snapshot without a normal map leaves
    // the terrain's as it is.
    if (t.normal_map && s.normal_map.size() == D * D * 3) std::copy(s.normal_map.begin(), s.normal_map.end(), t.normal_map);
    if (s.tilemap.size() == S * S) std::copy(s.tilemap.begin(), s.tilemap.end(), t.tilemap);
    // low and high only widen here; they never shrink back.
    for (float h : s.heights) {
        t.low = std::min(t.low, h);
        t.high = std::max(t.high, h);
    }
    restore_billboards(s.billboards);
    restore_statues(s.statues);
    t.decals = s.decals;
    decals_bin(&t);
    // Selections are cleared because their indices may name items the restore removed.
    e.selected_billboard = e.selected_statue = e.selected_decal = -1;
}

}  // namespace

// Unsaved changes become a level first so they can be undone too. Two levels are needed because
// the newest is the current state: with A, B, C stored, undo_next steps back onto C's slot, the
// count drops to 2 and B is restored; C's slot is reused by the next snapshot.
void editor_undo() {
    EditorState& e = *editor;
    snapshot_if_dirty();
    if (e.undo_count < 2) {
        e.status = "No more undo levels!";
        return;
    }
    e.undo_next = (e.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS;
    e.undo_count--;
    restore(e.undo[(e.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS]);
    Terrain& t = *e.terrain;
    // The whole field is reported changed.
    if (ground_renderer && ground_renderer->region_changed) ground_renderer->region_changed(&t, 0, 0, t.dim - 1, t.dim - 1);
    t.change_counter++;
    e.unsaved = true;
    e.status = "Undo!";
}

// ---------------------------------------------------------------------------
// Life

bool editor_load(Terrain* t, const char* track_path) {
    // The first snapshot is the bottom undo level, below which editor_undo never goes.
    editor_free();
    if (!t || !t->heights) return false;
    editor = new EditorState;
    EditorState& e = *editor;
    e.terrain = t;
    e.track_path = track_path ? track_path : "";
    settings_defaults(&e.s);
    // The view starts centred on the field.
    e.view_x = e.view_z = t->field_size / 2;
    editor_snapshot();
    edinfo_read();
    editor_layout();
    return true;
}

void editor_free() {
    delete editor;
    editor = nullptr;
}

void editor_enter() {
    if (!editor) return;
    EditorState& e = *editor;
    Terrain& t = *e.terrain;
    // Ruts are never saved: the ground the wheels wore goes back to the
    // edited one (the newest snapshot, taken when the view was left).
    if (t.modified && e.undo_count > 0 && !e.dirty) {
        restore(e.undo[(e.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS]);
        terrain_mark_changed(0, 0, t.dim - 1, t.dim - 1);
        t.modified = 0;
    }
    editor_layout();
}

void editor_leave_view() {
    if (!editor) return;
    // Flushing before the snapshot puts settled shading into it; clearing stroking and panning
    // keeps a release missed while away from leaving them on.
    editor_shade_flush();
    snapshot_if_dirty();
    editor->stroking = editor->panning = false;
}

// ---------------------------------------------------------------------------
// Widgets

namespace {

// Either a setting row (label taken from the setting) or a button row with its own label and
// button code.
struct WidgetSpec {
    Setting* setting;
    const char* label;
    int button;
};

// Push order is top-to-bottom order: Zoom always first, Save always last, the mode's rows between.
std::vector<WidgetSpec> widgets_for_mode(EditorState& e) {
    EditorSettings& s = e.s;
    std::vector<WidgetSpec> w;
    const int m = e.mode;
    w.push_back({&s.zoom, nullptr, BUTTON_NONE});
    if (m == MODE_TILEMAP) {
        w.push_back({&s.tile, nullptr, BUTTON_NONE});
        w.push_back({&s.hide_different, nullptr, BUTTON_NONE});
    }
    if (m == MODE_SNAP) w.push_back({&s.level, nullptr, BUTTON_NONE});
    if (m == MODE_SMOOTH) w.push_back({&s.granularity, nullptr, BUTTON_NONE});
    if (m == MODE_STATUES) {
        w.push_back({&s.orientation, nullptr, BUTTON_NONE});
        w.push_back({&s.show_collidable, nullptr, BUTTON_NONE});
    }
    if (m == MODE_STATUES || m == MODE_BILLBOARDS) {
        w.push_back({&s.spacing, nullptr, BUTTON_NONE});
        w.push_back({nullptr, "Snap to Gradient", BUTTON_SNAP_TO_GRADIENT});
    }
    if (m == MODE_BILLBOARDS) w.push_back({&s.height, nullptr, BUTTON_NONE});
    if (m == MODE_TIMING_GATE) {
        w.push_back({nullptr, "Clear AI Switch Point", BUTTON_CLEAR_SWITCH});
        w.push_back({nullptr, "Set AI Switch Point", BUTTON_SET_SWITCH});
    }
    if (m == MODE_GRADIENT_EDIT) {
        w.push_back({nullptr, "Flatten", BUTTON_FLATTEN});
        w.push_back({nullptr, "Set From Terrain", BUTTON_SET_FROM_TERRAIN});
        w.push_back({&s.height, nullptr, BUTTON_NONE});
        w.push_back({&s.point_spacing, nullptr, BUTTON_NONE});
    }
    if (m == MODE_GRADIENT_PLACEMENT || m == MODE_GRADIENT_EDIT) {
        w.push_back({&s.segment_type, nullptr, BUTTON_NONE});
        w.push_back({nullptr, "Copy Gradient", BUTTON_COPY_GRADIENT});
        w.push_back({nullptr, "New Gradient", BUTTON_NEW_GRADIENT});
    }
    if (is_brush_mode(m)) {
        w.push_back({&s.radius, nullptr, BUTTON_NONE});
        w.push_back({&s.focus, nullptr, BUTTON_NONE});
        if (m != MODE_TILEMAP) {
            w.push_back({&s.strength, nullptr, BUTTON_NONE});
            w.push_back({&s.sub_mode, nullptr, BUTTON_NONE});
        }
    }
    w.push_back({nullptr, "Save", BUTTON_SAVE});
    return w;
}

}  // namespace

void editor_layout() {
    EditorState& e = *editor;
    const std::vector<WidgetSpec> specs = widgets_for_mode(e);
    // Sizes scale from a 480-pixel-high reference: at 960 high u is 2, rows are 32 pixels and the
    // first starts at 16; rows never go below 8.
    const float u = e.height / 480.0f;
    const int row_h = std::max(8, int(16 * u));
    // The right panel runs from width * (1 - EDITOR_RIGHT_PANEL) to two pixels short of the right
    // edge.
    const int x0 = int(e.width * (1 - EDITOR_RIGHT_PANEL)), x1 = e.width - 2;
    e.widgets.clear();
    e.widget_buttons.clear();
    int y = int(8 * u);
    for (const WidgetSpec& w : specs) {
        MenuRow r;
        if (w.setting) {
            r.kind = w.setting->kind == SETTING_NUMBER ? ROW_NUMBER : ROW_CHOICE;
            r.setting = w.setting;
            r.label = w.setting->label;
        } else {
            r.kind = ROW_BUTTON;
            r.label = w.label;
        }
        r.rect[0] = x0;
        r.rect[1] = y;
        r.rect[2] = x1;
        r.rect[3] = y + row_h;
        // Sliders in the middle with the value after them; a choice's value
        // right of the longest label.
        const int width = x1 - x0;
        // For a 200-pixel panel a choice's value starts 112 in and a slider 84 in; the second mark
        // sits 156 in for both.
        r.scale[0] = x0 + int(width * (r.kind == ROW_CHOICE ? 0.56f : 0.42f));
        r.scale[1] = x0 + int(width * 0.78f);
        e.widgets.push_back(r);
        // widget_buttons runs parallel to widgets, so an index into one is valid in the other.
        e.widget_buttons.push_back(w.button);
        y += row_h;
    }
}

namespace {

// Rectangles are half-open; the first row hit wins.
int widget_under(int x, int y) {
    const EditorState& e = *editor;
    for (size_t i = 0; i < e.widgets.size(); i++) {
        const MenuRow& r = e.widgets[i];
        if (x >= r.rect[0] && x < r.rect[2] && y >= r.rect[1] && y < r.rect[3]) return int(i);
    }
    return -1;
}

// The left panel uses the same top margin and row height as the layout, one row per mode: at 480
// high, y = 40 gives (40 - 8) / 16 = 2.
int mode_under(int x, int y) {
    const EditorState& e = *editor;
    const float u = e.height / 480.0f;
    const int row_h = std::max(8, int(16 * u));
    if (x < 0 || x >= int(e.width * EDITOR_LEFT_PANEL)) return -1;
    const int k = (y - int(8 * u)) / row_h;
    // The y test is needed because integer division truncates toward zero, so y from 1 to 7 would
    // otherwise give row 0.
    return y >= int(8 * u) && k < EDITOR_MODES ? k : -1;
}

// What a changed widget does beyond holding its value.
void widget_changed(Setting* s) {
    EditorState& e = *editor;
    if (s == &e.s.height) {
        if (e.mode == MODE_GRADIENT_EDIT) gradient_point_height_changed();
        if (e.mode == MODE_BILLBOARDS) billboard_height_changed();
    }
    if (s == &e.s.segment_type) gradient_point_kind_changed();
}

// A failed switch-point change sets a status and leaves unsaved as it was.
void button_pressed(int button) {
    switch (button) {
    case BUTTON_SNAP_TO_GRADIENT: scenery_snap_to_gradient(); break;
    case BUTTON_CLEAR_SWITCH:
    case BUTTON_SET_SWITCH:
        if (editor->selected_gate < 0) {
            editor->status = "No gate selected";
            break;
        }
        if (!switch_point_set(editor->selected_gate, button == BUTTON_SET_SWITCH)) {
            editor->status = "A lap needs a switch point";
            break;
        }
        editor->unsaved = true;
        break;
    case BUTTON_FLATTEN: gradient_flatten(); break;
    case BUTTON_SET_FROM_TERRAIN: gradient_from_terrain(); break;
    case BUTTON_COPY_GRADIENT: gradient_copy(); break;
    case BUTTON_NEW_GRADIENT: gradient_new(); break;
    case BUTTON_SAVE: editor_save(); break;
    default: break;
    }
}

bool operate_widget(int index, uint32_t code) {
    EditorState& e = *editor;
    e.widget_selected = index;
    MenuRow& row = e.widgets[size_t(index)];
    if (row.kind == ROW_BUTTON) {
        button_pressed(e.widget_buttons[size_t(index)]);
        return true;
    }
    // Value and index are compared before and after the hook so widget_changed runs only on a real
    // change.
    const double before = row.setting->value;
    const int before_index = row.setting->index;
    if (editor_row_operate) editor_row_operate(row, code, e.pointer[0], e.pointer[1]);
    if (row.setting->value != before || row.setting->index != before_index) widget_changed(row.setting);
    return true;
}

// Pending edits are snapshotted under the old mode; the anchor is cleared since it belongs to that
// mode.
void select_mode(int mode) {
    EditorState& e = *editor;
    snapshot_if_dirty();
    e.mode = mode;
    e.anchor_x = e.anchor_z = -1;
    e.widget_selected = -1;  // the rows are another mode's now
    editor_layout();
}

// Keys whose character event follows their key event: the character is
// what the editor reads (or reports).
bool sends_character(uint32_t code) {
    // status_pressed stays silent for these codes, as the character event that follows is what
    // gets handled.
    if (code < PLIX_KEY_BASE || code > PLIX_KEY_BASE + 0x1FF) return false;
    const uint32_t sc = code - PLIX_KEY_BASE;
    return (sc >= 0x01 && sc <= 0x1C) || (sc >= 0x1E && sc <= 0x29) || (sc >= 0x2B && sc <= 0x35) || sc == 0x39 ||
           sc == 0x153;
}

void status_pressed(uint32_t code) {
    if (sends_character(code)) return;
    char text[64];
    // Printable ASCII is shown with its character as well as its code.
    if (code >= 32 && code < 127) snprintf(text, sizeof text, "Pressed 0x%02x ('%c')", code, int(code));
    else snprintf(text, sizeof text, "Pressed 0x%02x", code);
    editor->status = text;
}

void toggle_anchor() {
    EditorState& e = *editor;
    if (!anchor_mode(e.mode)) return;
    // An anchor of -1, -1 means none; otherwise one is set at the world point under the pointer.
    if (e.anchor_x != -1 || e.anchor_z != -1) {
        e.anchor_x = e.anchor_z = -1;
    } else {
        editor_world_at(e.pointer[0], e.pointer[1], &e.anchor_x, &e.anchor_z);
    }
}

void move_view(float dx, float dz) {
    EditorState& e = *editor;
    // A quarter of the span per key press, so the screen distance moved is the same at every zoom.
    const float step = editor_view_span() * 0.25f;
    e.view_x += dx * step;
    e.view_z += dz * step;
}

void zoom_by(double by) {
    // Half a zoom unit changes the span by a factor of 2^0.5, about 1.41.
    Setting& z = editor->s.zoom;
    setting_set_number(&z, z.value + by);
}

bool character_key(uint32_t code) {
    EditorState& e = *editor;
    Setting& st = e.s.strength;
    switch (code) {
    case CHAR_BACKSPACE: editor_undo(); return true;
    case '-': zoom_by(-0.5); return true;
    case '=': zoom_by(0.5); return true;
    case '[': setting_set_number(&st, st.value - st.step); return true;
    case ']': setting_set_number(&st, st.value + st.step); return true;
    case 'u': editor_snapshot(); return true;
    case 'f': gradient_rebuild_selected(); return true;
    case 'l': toggle_anchor(); return true;
    case 's': editor_save(); return true;
    case 'p': editor_export_pov(); return true;
    default: break;
    }
    if (code >= '1' && code <= '9') {
        // The keys 1 to 9 map in order, so 1 is Smooth and 9 is Timing Gate; the other modes have
        // no digit.
        static const int modes[9] = {MODE_SMOOTH, MODE_SNAP, MODE_GRADIENT_LINEAR_PAINT, MODE_GRADIENT_LINEAR_ADD,
                                     MODE_GRADIENT_RADIAL_PAINT, MODE_GRADIENT_RADIAL_ADD, MODE_GRADIENT_PLACEMENT,
                                     MODE_GRADIENT_EDIT, MODE_TIMING_GATE};
        select_mode(modes[code - '1']);
        return true;
    }
    // Keys passed on to scenery_key that edit start their own undo level when something changed
    // before them.
    if (editor->dirty && (code == 'x' || code == 'd' || code == 'i' || code == 127 || code == '{' || code == '}' ||
                          code == 'M' || code == 'X' || code == 'm'))
        snapshot_if_dirty();
    return scenery_key(code);
}

// Widgets take the click first, then the mode panel, and only then the ground.
void left_pressed() {
    EditorState& e = *editor;
    const int w = widget_under(e.pointer[0], e.pointer[1]);
    if (w >= 0) {
        operate_widget(w, PLIX_MOUSE_LEFT);
        return;
    }
    const int m = mode_under(e.pointer[0], e.pointer[1]);
    if (m >= 0) {
        select_mode(m);
        return;
    }
    float x, z;
    editor_world_at(e.pointer[0], e.pointer[1], &x, &z);
    // Every action starts a new undo level when something changed before it.
    snapshot_if_dirty();
    if (is_brush_mode(e.mode)) {
        brush_stroke_begin(x, z);
        return;
    }
    switch (e.mode) {
    case MODE_GRADIENT_PLACEMENT: gradient_placement_press(x, z); break;
    case MODE_GRADIENT_EDIT: gradient_edit_press(x, z); break;
    case MODE_TIMING_GATE: gate_select(x, z); break;
    case MODE_BILLBOARDS: billboard_press(x, z); break;
    case MODE_STATUES: statue_select(x, z); break;
    case MODE_DECALS: decal_select(x, z); break;
    default: break;
    }
}

// Ending the stroke flushes its shading.
void left_released() {
    EditorState& e = *editor;
    e.stroking = false;
    editor_shade_flush();
    if (e.mode == MODE_GRADIENT_PLACEMENT) gradient_placement_release();
    e.selected_end = 0;
}

}  // namespace

bool editor_key(uint32_t code, bool pressed) {
    // Tab is left unhandled so the caller can act on it.
    if (!editor || code == CHAR_TAB || code == KEY_TAB) return false;
    EditorState& e = *editor;
    if (code == PLIX_MOUSE_LEFT) {
        if (pressed) left_pressed();
        else left_released();
        return true;
    }
    if (code == PLIX_MOUSE_RIGHT) {
        // The start point is also recorded on release, where panning is false and it goes unused.
        e.panning = pressed;
        e.pan_from[0] = e.pointer[0];
        e.pan_from[1] = e.pointer[1];
        e.pan_view[0] = e.view_x;
        e.pan_view[1] = e.view_z;
        return true;
    }
    // Other keys act only on press; their releases are swallowed.
    if (!pressed) return true;
    switch (code) {
    case KEY_UP: move_view(0, -1); return true;
    case KEY_DOWN: move_view(0, 1); return true;
    case KEY_LEFT: move_view(-1, 0); return true;
    case KEY_RIGHT: move_view(1, 0); return true;
    // Delete is consumed here because its character, 127, follows and goes through character_key.
    case KEY_DELETE: return true;  // its character follows
    // The wheel zooms as "=" and "-" do.
    case PLIX_WHEEL_UP:
    case PLIX_WHEEL_DOWN:
        zoom_by(code == PLIX_WHEEL_UP ? 0.5 : -0.5);
        editor_layout();
        return true;
    default: break;
    }
    // Layout is redone after any handled character, since a mode or setting change may change the
    // rows.
    if (code < 256 && character_key(code)) {
        editor_layout();
        return true;
    }
    status_pressed(code);
    return true;
}

// ---------------------------------------------------------------------------
// Information lines

std::vector<std::string> editor_info_lines() {
    EditorState& e = *editor;
    const Terrain& t = *e.terrain;
    std::vector<std::string> lines;
    char text[160];
    // Outer radius in world units is the Radius setting times the grid spacing, inner is that
    // times Focus: radius 64, spacing 0.5 and focus 0.5 read 32.00 (16.00).
    const float outer = float(e.s.radius.value) * t.spacing;
    snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", outer, outer * float(e.s.focus.value));
    lines.push_back(text);
    snprintf(text, sizeof text, "Actual Strength: %.3f", std::exp2(e.s.strength.value));
    lines.push_back(text);
    gradient_info_lines(&lines);
    if (e.mode == MODE_TIMING_GATE) lines.push_back(e.selected_gate >= 0 ? switch_point_text(e.selected_gate) : "[none]");
    float x, z;
    editor_world_at(e.pointer[0], e.pointer[1], &x, &z);
    // The pointer's world position, with the ground height between x and z.
    snprintf(text, sizeof text, "%.2f %.2f %.2f", x, terrain_height_at(x, z), z);
    lines.push_back(text);
    lines.push_back(e.status);
    if (e.unsaved) lines.push_back("Track modified");
    return lines;
}

// A 32-bit xorshift with shifts 13, 17 and 5; a state of zero stays zero.
uint32_t editor_random() {
    uint32_t& s = editor->random_state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace gr
