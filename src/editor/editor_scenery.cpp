// The scenery tools: billboards, statues and decals placed, copied and
// removed, and the timing gates' switch points for the robot riders.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/editor.h"
#include "editor/editor_local.h"

namespace gr {

namespace {

const float PI = 3.14159265f;

// The scenery edits below call this after changing anything. It marks the editor both dirty and
// unsaved and puts the update notice in the status line.
void scenery_changed() {
    editor->dirty = editor->unsaved = true;
    editor->status = "Update needed!";
}

// Only entries from index `first` to the end are searched, so n is how many there are. When n is 0
// the loop never runs and the result is -1, so the modulo never sees zero.
template <typename List, typename Pos>
int nearest(const List& list, int first, int after, float x, float z, float radius, Pos pos) {
    // From the entry after `after`, cycling, the nearest within the radius.
    const int n = int(list.size()) - first;
    int best = -1;
    float best_d = radius;
    for (int k = 1; k <= n; k++) {
        // The double modulo keeps i within first..size-1 even when `after` is first - 1 (nothing
        // selected). For example, with first 2 and 5 entries (n 3), after 1 visits 2, 3, 4 and
        // after 3 visits 4, 2, 3.
        const int i = first + ((after - first + k) % n + n) % n;
        float px, pz;
        pos(list[size_t(i)], &px, &pz);
        const float d = std::hypot(px - x, pz - z);
        // The first entry within the radius is taken even at exactly the radius; later ones must
        // be strictly closer. Among equally near entries the first after `after` therefore wins,
        // so with the selection passed as `after`, pressing again on stacked objects steps to the
        // next one.
        if (d <= best_d && (best < 0 || d < best_d)) best = i, best_d = d;
    }
    return best;
}

void billboard_pos(const Billboard& b, float* x, float* z) { *x = b.x, *z = b.z; }
void statue_pos(const Statue& s, float* x, float* z) { *x = s.x, *z = s.z; }
void decal_pos(const Decal& d, float* x, float* z) { *x = d.x, *z = d.z; }

// Billboards and statues below first_file_billboard / first_file_statue never count as valid here,
// so these tools never pick, copy or remove them.
bool billboard_valid(int i) { return i >= scenery.first_file_billboard && i < int(scenery.billboards.size()); }
bool statue_valid(int i) { return i >= scenery.first_file_statue && i < int(scenery.statues.size()); }
bool decal_valid(int i) { return i >= 0 && i < int(editor->terrain->decals.size()); }

int billboard_copy_at(int from, float x, float z) {
    const Billboard src = scenery.billboards[size_t(from)];
    std::string tex = src.texture_name;
    // A tint other than white travels in the texture name as a "#rrggbb#" prefix. For example,
    // colour (255, 128, 0) with "tree" gives "#ff8000#tree".
    if (src.colour[0] != 255 || src.colour[1] != 255 || src.colour[2] != 255) {
        char prefix[16];
        snprintf(prefix, sizeof prefix, "#%02x%02x%02x#", src.colour[0], src.colour[1], src.colour[2]);
        tex = prefix + tex;
    }
    // A positive "Height" setting overrides the source's height; zero or less keeps the source's
    // own.
    const float height = editor->s.height.value > 0 ? float(editor->s.height.value) : src.height;
    return billboard_add(x, src.above_ground, z, height, src.width_factor, tex.c_str());
}

// A statue's angle for a new copy at (x, z) by the "Orientation" choice.
float new_statue_angle(const Statue& src, float x, float z) {
    float dx, dz;
    gradient_direction(editor->selected_gradient, &dx, &dz);
    switch (editor->s.orientation.index) {
    // A random 16-bit fraction of a turn, spread over -PI..PI: 0 gives -PI and 32768 gives 0.
    case 1: return float(editor_random() % 65536) / 65536.0f * 2 * PI - PI;
    // Cases 2 and 3 face along the gradient's axis and across it. For an east axis (1, 0), case 2
    // gives atan2(1, 0) = PI/2 and case 3 gives atan2(0, 1) = 0.
    case 2: return std::atan2(dx, dz);
    case 3: return std::atan2(-dz, dx);
    case 4: {
        float n[3];
        terrain_normal_at(x, z, n);
        // The ground falls along the normal's level part: face the other way.
        if (n[0] == 0 && n[2] == 0) return src.angle;
        return std::atan2(-n[0], -n[2]);
    }
    default: return src.angle < 3.25f ? src.angle : 0;
    }
}

// Insert and snap pass keep_angle false and so take the angle from "Orientation"; duplicate keeps
// the source's angle. Empty names go to statue_add as null. The bins are rebuilt after every
// single add, including each copy of a snap.
int statue_copy_at(int from, float x, float z, bool keep_angle) {
    const Statue src = scenery.statues[size_t(from)];
    auto name = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const float angle = keep_angle ? src.angle : new_statue_angle(src, x, z);
    const int i = statue_add(x, src.above_ground, z, angle, name(src.model_name), name(src.texture_name),
                             name(src.shape_name));
    statue_bins_build();
    return i;
}

// The statue the insert and snap tools copy: the selected one, else the
// first statue of the file.
int statue_source() {
    if (statue_valid(editor->selected_statue)) return editor->selected_statue;
    return statue_valid(scenery.first_file_statue) ? scenery.first_file_statue : -1;
}

// Removes the billboard nearest the pointer, searching from after the selection as a press does.
// The selection moves to the entry before it, or to none when the removed one was at
// first_file_billboard. For example, with first 3, removing 5 selects 4 and removing 3 selects
// nothing.
void billboard_remove_at_pointer() {
    EditorState& e = *editor;
    float x, z;
    editor_world_at(e.pointer[0], e.pointer[1], &x, &z);
    const int first = scenery.first_file_billboard;
    const int i = nearest(scenery.billboards, first, std::max(e.selected_billboard, first - 1), x, z,
                          editor_pick_radius(), billboard_pos);
    if (i < 0) return;
    scenery.billboards.erase(scenery.billboards.begin() + i);
    e.selected_billboard = i - 1 >= first ? i - 1 : -1;
    scenery_changed();
}

// Statues are only dropped from the end, so those after the selected one are recorded first, then
// the list is cut at the selection, then they are added back in order. Each of them ends one index
// lower. The records must be taken before the truncation, which drops those statues.
void statue_remove_selected() {
    EditorState& e = *editor;
    if (!statue_valid(e.selected_statue)) return;
    std::vector<StatueRecord> keep;
    for (size_t i = size_t(e.selected_statue) + 1; i < scenery.statues.size(); i++) {
        const Statue& s = scenery.statues[i];
        keep.push_back({s.x, s.above_ground, s.z, s.angle, s.model_name, s.texture_name, s.shape_name});
    }
    editor_statues_truncate(size_t(e.selected_statue));
    auto name = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    for (const StatueRecord& r : keep)
        statue_add(r.x, r.above_ground, r.z, r.angle, name(r.model), name(r.texture), name(r.shape));
    statue_bins_build();
    e.selected_statue = -1;
    scenery_changed();
}

bool decal_key(uint32_t code) {
    EditorState& e = *editor;
    Terrain& t = *e.terrain;
    // With no valid decal selected, the decal keys are still reported as handled although nothing
    // happens.
    if (!decal_valid(e.selected_decal)) return code == 'd' || code == '{' || code == '}' || code == 'M' ||
                                                   code == 'X' || code == 'm';
    Decal& d = t.decals[size_t(e.selected_decal)];
    float x, z;
    editor_world_at(e.pointer[0], e.pointer[1], &x, &z);
    switch (code) {
    case 'd': {
        // The copy is taken before push_back, which may reallocate the vector; `d` is not touched
        // after it.
        Decal c = d;
        c.x = x, c.z = z;
        t.decals.push_back(c);
        e.selected_decal = int(t.decals.size()) - 1;
        break;
    }
    // 0.9375 is 15/16, so one '{' and one '}' give back the size up to rounding.
    case '{': d.size *= 0.9375f; break;
    case '}': d.size *= 16.0f / 15.0f; break;
    case 'M':  // a sixteenth of a turn
        // remainder keeps the angle within -PI..PI however many turns are made. The cached sine
        // and cosine must be refreshed with it.
        d.angle = std::remainder(d.angle + PI / 8, 2 * PI);
        d.sin_angle = std::sin(d.angle), d.cos_angle = std::cos(d.angle);
        break;
    case 'm':  // move it under the pointer
        d.x = x, d.z = z;
        break;
    case 'X':
        t.decals.erase(t.decals.begin() + e.selected_decal);
        e.selected_decal = -1;
        break;
    default: return false;
    }
    // Every change re-bins the decals and asks the ground renderer, when it has the hook, to redo
    // the whole terrain (0..dim-1 on both axes), since a decal may have moved anywhere.
    t.decal_list = true;
    decals_bin(&t);
    if (ground_renderer && ground_renderer->region_changed)
        ground_renderer->region_changed(&t, 0, 0, t.dim - 1, t.dim - 1);
    scenery_changed();
    return true;
}

}  // namespace

bool scenery_key(uint32_t code) {
    EditorState& e = *editor;
    float x, z;
    // The pointer's ground position is read up front for the copy keys.
    editor_world_at(e.pointer[0], e.pointer[1], &x, &z);
    if (e.mode == MODE_BILLBOARDS && (code == 127 || code == 'x')) {
        billboard_remove_at_pointer();
        return true;
    }
    if (e.mode == MODE_STATUES) {
        if (code == 127 || code == 'x') {
            statue_remove_selected();
            return true;
        }
        if (code == 'i' || code == 'd') {
            // 'i' copies statue_source() with the "Orientation" angle; 'd' copies only a selected
            // statue and keeps its angle. The new statue becomes the selection. With nothing to
            // copy, the key is still taken.
            const int src = code == 'd' ? (statue_valid(e.selected_statue) ? e.selected_statue : -1) : statue_source();
            if (src < 0) return true;
            e.selected_statue = statue_copy_at(src, x, z, code == 'd');
            scenery_changed();
            return true;
        }
    }
    // In decal mode every key goes to decal_key, which claims only its own.
    if (e.mode == MODE_DECALS) return decal_key(code);
    return false;
}

// A press near a billboard selects it, cycling through stacked ones, and loads its height into the
// setting. A press elsewhere copies the selected billboard there and selects the copy.
void billboard_press(float x, float z) {
    EditorState& e = *editor;
    const int first = scenery.first_file_billboard;
    const int i = nearest(scenery.billboards, first, std::max(e.selected_billboard, first - 1), x, z,
                          editor_pick_radius(), billboard_pos);
    if (i >= 0) {
        e.selected_billboard = i;
        setting_set_number(&e.s.height, scenery.billboards[size_t(i)].height);
        return;
    }
    if (!billboard_valid(e.selected_billboard)) return;
    e.selected_billboard = billboard_copy_at(e.selected_billboard, x, z);
    scenery_changed();
}

void billboard_height_changed() {
    EditorState& e = *editor;
    // Applies only to a valid selection and a positive height; zero or less leaves the billboard
    // as it is.
    if (!billboard_valid(e.selected_billboard) || e.s.height.value <= 0) return;
    scenery.billboards[size_t(e.selected_billboard)].height = float(e.s.height.value);
    scenery_changed();
}

void statue_select(float x, float z) {
    EditorState& e = *editor;
    const int first = scenery.first_file_statue;
    // The radius is never below 2, and a press that hits nothing clears the selection.
    const int i = nearest(scenery.statues, first, std::max(e.selected_statue, first - 1), x, z,
                          std::max(editor_pick_radius(), 2.0f), statue_pos);
    e.selected_statue = i;
}

void decal_select(float x, float z) {
    EditorState& e = *editor;
    const std::vector<Decal>& list = e.terrain->decals;
    int best = -1;
    float best_d = 0;
    for (size_t i = 0; i < list.size(); i++) {
        const float d = std::hypot(list[i].x - x, list[i].z - z);
        // No cycling here. A decal is reachable within half its size when that exceeds the pick
        // radius (size 40 gives 20), ties keep the lower index, and a miss clears the selection.
        if (d <= std::max(editor_pick_radius(), list[i].size * 0.5f) && (best < 0 || d < best_d)) best = int(i), best_d = d;
    }
    e.selected_decal = best;
    (void)decal_pos;
}

void gate_select(float x, float z) {
    EditorState& e = *editor;
    int best = -1;
    float best_d = 0;
    for (size_t i = 0; i < track_gates.gates.size(); i++) {
        const TimingGate& g = track_gates.gates[i];
        const float d = std::hypot(g.point[0] - x, g.point[2] - z);
        // Same as decal picking, using the gate's point (x and z as point[0] and point[2]) and its
        // radius.
        if (d <= std::max(editor_pick_radius(), g.radius) && (best < 0 || d < best_d)) best = int(i), best_d = d;
    }
    e.selected_gate = best;
}

// Copies of the selected statue or billboard along the selected gradient's
// axis, "Spacing" times the object's size apart.
void scenery_snap_to_gradient() {
    EditorState& e = *editor;
    if (e.selected_gradient < 0 || e.selected_gradient >= int(e.gradients.size())) {
        e.status = "No gradient selected";
        return;
    }
    // Statues use a fixed size of 8; a billboard uses height times width factor, at least 1. The
    // step is at least 0.5. Copies start at (x0, z0) and are capped at 1000.
    const Gradient g = e.gradients[size_t(e.selected_gradient)];
    const float L = gradient_length(g);
    float size;
    if (e.mode == MODE_STATUES) {
        if (statue_source() < 0) return;
        size = 8;
    } else {
        if (!billboard_valid(e.selected_billboard)) return;
        const Billboard& b = scenery.billboards[size_t(e.selected_billboard)];
        size = std::max(b.height * b.width_factor, 1.0f);
    }
    const float step = std::max(float(e.s.spacing.value) * size, 0.5f);
    const int src = e.mode == MODE_STATUES ? statue_source() : e.selected_billboard;
    int placed = 0;
    // For example, spacing 2 with a billboard of height 10 and width factor 0.5 gives size 5 and
    // step 10. A length of 35 then places copies at u = 0, 10, 20 and 30. A zero length places one
    // copy at the start, since t stays 0.
    for (float u = 0; u <= L && placed < 1000; u += step, placed++) {
        const float t = L > 0 ? u / L : 0;
        const float x = g.x0 + (g.x1 - g.x0) * t, z = g.z0 + (g.z1 - g.z0) * t;
        if (e.mode == MODE_STATUES) statue_copy_at(src, x, z, false);
        else billboard_copy_at(src, x, z);
    }
    if (placed) scenery_changed();
}

// ---------------------------------------------------------------------------
// Switch points: a lap entry below GATE_FLAG ends a racing-line segment.

const char* switch_point_text(int gate) {
    // A gate can stand in the sequence several times. Plain entries make it a switch point and
    // flagged ones (gate + GATE_FLAG) do not, hence "Mixed".
    bool plain = false, flagged = false;
    for (int v : track_gates.sequence) {
        const int g = v >= GATE_FLAG ? v - GATE_FLAG : v;
        if (g != gate) continue;
        if (v >= GATE_FLAG) flagged = true;
        else plain = true;
    }
    if (plain && flagged) return "Switch Point: Mixed";
    if (plain) return "Switch Point: Yes";
    if (flagged) return "Switch Point: No";
    return "Gate not referenced";
}

bool switch_point_set(int gate, bool on) {
    TrackGates& tg = track_gates;
    // Each lap keeps one switch point at least: a lap plan without one is
    // refused when the track loads, and the gates would be lost.
    if (!on) {
        // Counts the plain entries of other gates. Indices below tg.first fall in the first part
        // and the rest in the normal part. A part counts as having entries when tg.first or
        // tg.normal is above 0, and such a part must keep a plain entry.
        int first = 0, normal = 0;
        for (int i = 0; i < int(tg.sequence.size()); i++) {
            const int v = tg.sequence[size_t(i)];
            if (v < GATE_FLAG && v != gate) (i < tg.first ? first : normal)++;
        }
        if ((tg.first > 0 && first == 0) || (tg.normal > 0 && normal == 0)) return false;
    }
    // Every entry of the gate is set alike, so a Mixed gate becomes uniform.
    for (size_t i = 0; i < tg.sequence.size(); i++) {
        int& v = tg.sequence[i];
        const int g = v >= GATE_FLAG ? v - GATE_FLAG : v;
        if (g == gate) v = on ? g : g + GATE_FLAG;
    }
    // first_real and normal_real are recounted from scratch as the plain entries of each part.
    tg.first_real = tg.normal_real = 0;
    for (int i = 0; i < int(tg.sequence.size()); i++)
        if (tg.sequence[size_t(i)] < GATE_FLAG) (i < tg.first ? tg.first_real : tg.normal_real)++;
    return true;
}

}  // namespace gr
