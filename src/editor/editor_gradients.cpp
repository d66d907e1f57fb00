// Gradients: height profiles laid along a line, their placement and point
// editing, and the "edinfo" file that keeps them with the track.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/data.h"
#include "editor/editor.h"
#include "editor/editor_local.h"

namespace gr {

namespace {

// Upper bound on the points gradient_from_terrain makes: at most 1024 steps plus the end point.
enum { PROFILE_POINTS_MAX = 1025 };

// Sets a status message when nothing valid is selected.
Gradient* selected() {
    EditorState& e = *editor;
    if (e.selected_gradient < 0 || e.selected_gradient >= int(e.gradients.size())) {
        e.status = "No gradient selected";
        return nullptr;
    }
    return &e.gradients[size_t(e.selected_gradient)];
}

// points holds flat (distance, height) pairs, and kinds holds one entry per point. Any kind other
// than 1 is stored as 0.
void add_point(Gradient* g, int kind, float distance, float height) {
    g->points.push_back(distance);
    g->points.push_back(height);
    g->kinds.push_back(kind == 1 ? 1 : 0);
}

// Marks unsaved edits and resets the status line.
void changed() {
    editor->unsaved = true;
    editor->status = "OK";
}

// The world point of a distance along the axis.
void axis_point(const Gradient& g, float u, float* x, float* z) {
    const float L = gradient_length(g);
    // A zero-length axis maps every distance to the start point.
    const float t = L > 0 ? u / L : 0;
    *x = g.x0 + (g.x1 - g.x0) * t;
    *z = g.z0 + (g.z1 - g.z0) * t;
}

}  // namespace

float gradient_length(const Gradient& g) { return std::hypot(g.x1 - g.x0, g.z1 - g.z0); }

// Piecewise profile over points taken in order of distance, clamped to the first and last heights.
// A kind of 1 on a segment's first point eases it with smoothstep. For example, points (0, 10) and
// (20, 30) with kind 1 at u = 5 give t 0.25, eased to 0.15625, which is 13.125. A straight line
// would give 15. Equal distances jump straight to h1.
float gradient_profile(const Gradient& g, float u) {
    const int n = g.point_count();
    if (n == 0) return 0;
    if (u <= g.points[0]) return g.points[1];
    for (int i = 0; i + 1 < n; i++) {
        const float u0 = g.points[size_t(2 * i)], h0 = g.points[size_t(2 * i + 1)];
        const float u1 = g.points[size_t(2 * i + 2)], h1 = g.points[size_t(2 * i + 3)];
        if (u > u1) continue;
        float t = u1 > u0 ? (u - u0) / (u1 - u0) : 1;
        if (g.kinds[size_t(i)] == 1) t = t * t * (3 - 2 * t);
        return h0 + (h1 - h0) * t;
    }
    return g.points[size_t(2 * n - 1)];
}

// Unit axis direction, or (1, 0) for a bad index, no editor or a zero-length axis.
void gradient_direction(int index, float* dx, float* dz) {
    *dx = 1, *dz = 0;
    if (!editor || index < 0 || index >= int(editor->gradients.size())) return;
    const Gradient& g = editor->gradients[size_t(index)];
    const float L = gradient_length(g);
    if (L > 0) *dx = (g.x1 - g.x0) / L, *dz = (g.z1 - g.z0) / L;
}

// ---------------------------------------------------------------------------
// Buttons and keys

void gradient_new() {
    // A new 50-foot gradient starts at the view centre and points east, with no points and no
    // selected point.
    EditorState& e = *editor;
    Gradient g;
    g.x0 = e.view_x, g.z0 = e.view_z;
    g.x1 = e.view_x + 50, g.z1 = e.view_z;
    e.gradients.push_back(g);
    e.selected_gradient = int(e.gradients.size()) - 1;
    e.selected_point = -1;
    changed();
}

// A copy beside the selected one (10 feet to the south), selected.
void gradient_copy() {
    Gradient* g = selected();
    if (!g) return;
    // The copy keeps the points and kinds. selected_point is left as it was.
    Gradient c = *g;
    c.z0 += 10, c.z1 += 10;
    editor->gradients.push_back(c);
    editor->selected_gradient = int(editor->gradients.size()) - 1;
    changed();
}

// Every point at the first point's height: a level profile.
void gradient_flatten() {
    Gradient* g = selected();
    if (!g || g->point_count() == 0) return;
    // Each height takes the first point's height, points[1].
    for (int i = 0; i < g->point_count(); i++) g->points[size_t(2 * i + 1)] = g->points[1];
    changed();
}

// The ground along the axis now, one point per "Spacing" feet.
void gradient_from_terrain() {
    Gradient* g = selected();
    if (!g) return;
    const float L = gradient_length(*g);
    // The step is at least 0.25 and is widened so the samples never pass the cap. For example, L
    // 2000 at spacing 1 gives a step of 2000 / 1024, about 1.95.
    float step = std::max(float(editor->s.point_spacing.value), 0.25f);
    if (L / step > PROFILE_POINTS_MAX - 1) step = L / (PROFILE_POINTS_MAX - 1);
    g->points.clear();
    g->kinds.clear();
    const int kind = editor->s.segment_type.index;
    for (float u = 0; u < L; u += step) {
        float x, z;
        axis_point(*g, u, &x, &z);
        add_point(g, kind, u, terrain_height_at(x, z));
    }
    // The far end is always added at exactly L, since the loop stops short of it.
    add_point(g, kind, L, terrain_height_at(g->x1, g->z1));
    editor->selected_point = -1;
    changed();
}

// "f": a straight ramp between the ground heights at the two ends.
void gradient_rebuild_selected() {
    Gradient* g = selected();
    if (!g) return;
    g->points.clear();
    g->kinds.clear();
    const int kind = editor->s.segment_type.index;
    add_point(g, kind, 0, terrain_height_at(g->x0, g->z0));
    add_point(g, kind, gradient_length(*g), terrain_height_at(g->x1, g->z1));
    editor->selected_point = -1;
    changed();
}

// ---------------------------------------------------------------------------
// Placement (mode 9)

void gradient_placement_press(float x, float z) {
    // Near the selected gradient's start, selected_end becomes 1, and near its end it becomes 2,
    // with the start checked first. Otherwise the first gradient with either end in reach becomes
    // selected, and selected_end is left unchanged.
    EditorState& e = *editor;
    const float pick = editor_pick_radius();
    if (e.selected_gradient >= 0 && e.selected_gradient < int(e.gradients.size())) {
        const Gradient& g = e.gradients[size_t(e.selected_gradient)];
        if (std::hypot(x - g.x0, z - g.z0) <= pick) {
            e.selected_end = 1;
            return;
        }
        if (std::hypot(x - g.x1, z - g.z1) <= pick) {
            e.selected_end = 2;
            return;
        }
    }
    for (size_t i = 0; i < e.gradients.size(); i++) {
        const Gradient& g = e.gradients[i];
        if (std::hypot(x - g.x0, z - g.z0) <= pick || std::hypot(x - g.x1, z - g.z1) <= pick) {
            e.selected_gradient = int(i);
            e.selected_point = -1;
            return;
        }
    }
}

void gradient_placement_drag(float x, float z) {
    EditorState& e = *editor;
    if (e.selected_gradient < 0 || e.selected_gradient >= int(e.gradients.size())) return;
    Gradient& g = e.gradients[size_t(e.selected_gradient)];
    // selected_end 1 moves the start, and any other value moves the end.
    float& gx = e.selected_end == 1 ? g.x0 : g.x1;
    float& gz = e.selected_end == 1 ? g.z0 : g.z1;
    // Only a real move marks the track unsaved.
    if (gx == x && gz == z) return;
    gx = x, gz = z;
    e.unsaved = true;
}

void gradient_placement_release() {
    EditorState& e = *editor;
    if (e.selected_gradient < 0 || e.selected_gradient >= int(e.gradients.size())) return;
    const Gradient& g = e.gradients[size_t(e.selected_gradient)];
    // Two points or fewer, all at height 0, count as blank. An empty profile is blank too, so a
    // freshly placed gradient gets the ground heights at its ends.
    bool blank = g.point_count() <= 2;
    for (int i = 0; blank && i < g.point_count(); i++) blank = g.points[size_t(2 * i + 1)] == 0;
    if (blank) gradient_rebuild_selected();
}

// ---------------------------------------------------------------------------
// Point editing (mode 10): a press near a point selects it, a press near the
// axis elsewhere inserts one there on the profile.

void gradient_edit_press(float x, float z) {
    EditorState& e = *editor;
    Gradient* g = selected();
    if (!g) return;
    const float pick = editor_pick_radius();
    for (int i = 0; i < g->point_count(); i++) {
        float px, pz;
        axis_point(*g, g->points[size_t(2 * i)], &px, &pz);
        if (std::hypot(x - px, z - pz) <= pick) {
            e.selected_point = i;
            // Height shows relative to the first point, and the kind shows as the "Curve" or
            // "Line" choice.
            setting_set_number(&e.s.height, g->points[size_t(2 * i + 1)] - g->points[1]);
            setting_set_choice(&e.s.segment_type, g->kinds[size_t(i)] == 1 ? "Curve" : "Line");
            return;
        }
    }
    const float L = gradient_length(*g);
    if (L <= 0) return;
    // Projects the press onto the axis, giving its distance from the start. For example, axis (0,
    // 0) to (50, 0) and a press at (20, 3) give u 20 and a miss of 3.
    const float u = ((x - g->x0) * (g->x1 - g->x0) + (z - g->z0) * (g->z1 - g->z0)) / L;
    float ax, az;
    axis_point(*g, u, &ax, &az);
    if (u < 0 || u > L || std::hypot(x - ax, z - az) > pick) return;
    // The new point takes the profile's own height, so the shape stays the same. With no points it
    // takes the ground height.
    const float h = g->point_count() ? gradient_profile(*g, u) : terrain_height_at(ax, az);
    int at = 0;
    while (at < g->point_count() && g->points[size_t(2 * at)] < u) at++;
    g->points.insert(g->points.begin() + 2 * at, {u, h});
    g->kinds.insert(g->kinds.begin() + at, uint8_t(e.s.segment_type.index == 1));
    e.selected_point = at;
    setting_set_number(&e.s.height, h - g->points[1]);
    changed();
}

// "Height" is the selected point's height over the first point's.
void gradient_point_height_changed() {
    EditorState& e = *editor;
    Gradient* g = selected();
    // Index 0 is the reference for "Height", so it can't be edited this way.
    if (!g || e.selected_point <= 0 || e.selected_point >= g->point_count()) return;
    g->points[size_t(2 * e.selected_point + 1)] = g->points[1] + float(e.s.height.value);
    changed();
}

void gradient_point_kind_changed() {
    EditorState& e = *editor;
    if (e.selected_gradient < 0 || e.selected_gradient >= int(e.gradients.size())) return;
    Gradient& g = e.gradients[size_t(e.selected_gradient)];
    if (e.selected_point < 0 || e.selected_point >= g.point_count()) return;
    g.kinds[size_t(e.selected_point)] = uint8_t(e.s.segment_type.index == 1);
    changed();
}

void gradient_info_lines(std::vector<std::string>* lines) {
    const EditorState& e = *editor;
    // Only the gradient modes, from linear paint to point editing, add lines.
    if (e.mode < MODE_GRADIENT_LINEAR_PAINT || e.mode > MODE_GRADIENT_EDIT) return;
    if (e.selected_gradient < 0 || e.selected_gradient >= int(e.gradients.size())) {
        lines->push_back("[none]");
        return;
    }
    const Gradient& g = e.gradients[size_t(e.selected_gradient)];
    // The segment the selected point starts, else the whole profile.
    const int n = g.point_count();
    float u0 = 0, h0 = 0, u1 = gradient_length(g), h1 = 0;
    if (n >= 2) {
        // A selected point that isn't the last one starts a segment. Otherwise the span runs from
        // the first point to the last. For example, (0, 10) to (20, 30) gives Length 20.00, Slope
        // 1.000 and Height 20.00.
        const int i = e.selected_point >= 0 && e.selected_point + 1 < n ? e.selected_point : -1;
        u0 = i >= 0 ? g.points[size_t(2 * i)] : g.points[0];
        h0 = i >= 0 ? g.points[size_t(2 * i + 1)] : g.points[1];
        u1 = i >= 0 ? g.points[size_t(2 * i + 2)] : g.points[size_t(2 * n - 2)];
        h1 = i >= 0 ? g.points[size_t(2 * i + 3)] : g.points[size_t(2 * n - 1)];
    }
    char text[64];
    snprintf(text, sizeof text, "Length: %.2f", u1 - u0);
    lines->push_back(text);
    snprintf(text, sizeof text, "Slope: %.3f", u1 > u0 ? (h1 - h0) / (u1 - u0) : 0.0f);
    lines->push_back(text);
    snprintf(text, sizeof text, "Height: %.2f", h1 - h0);
    lines->push_back(text);
}

// ---------------------------------------------------------------------------
// "edinfo"

namespace {

// The rest of the line after `keyword` when the line starts with it
// followed by white space or the end; null otherwise.
const char* after_keyword(const char* line, const char* keyword) {
    // For example, "add_point 1 2 3" gives " 1 2 3", while "add_points" gives null.
    const size_t n = strlen(keyword);
    if (strncmp(line, keyword, n) != 0) return nullptr;
    const char c = line[n];
    return c == 0 || isspace((unsigned char)c) ? line + n : nullptr;
}

}  // namespace

// Appends to out without clearing it. add_point lines join the last gradient added. Lines with too
// few numbers, add_point lines before any gradient and unknown lines are skipped.
void edinfo_parse(const char* text, std::vector<Gradient>* out) {
    int current = -1;
    const char* p = text;
    while (*p) {
        const char* end = strchr(p, '\n');
        std::string line(p, end ? size_t(end - p) : strlen(p));
        p = end ? end + 1 : p + strlen(p);
        const char* s = line.c_str();
        while (isspace((unsigned char)*s)) s++;
        float a, b, c, d;
        int kind;
        if (const char* rest = after_keyword(s, "add_gradient")) {
            if (sscanf(rest, "%f %f %f %f", &a, &b, &c, &d) != 4) continue;
            Gradient g;
            g.x0 = a, g.z0 = b, g.x1 = c, g.z1 = d;
            out->push_back(g);
            current = int(out->size()) - 1;
        } else if (const char* rest2 = after_keyword(s, "add_point")) {
            if (current < 0 || sscanf(rest2, "%d %f %f", &kind, &a, &b) != 3) continue;
            add_point(&(*out)[size_t(current)], kind, a, b);
        }
    }
}

// The exact form edinfo_parse reads, with kinds written as integers and values at %f precision.
std::string edinfo_text(const std::vector<Gradient>& gradients) {
    std::string out;
    char line[256];
    for (const Gradient& g : gradients) {
        snprintf(line, sizeof line, "add_gradient %f %f %f %f\n", g.x0, g.z0, g.x1, g.z1);
        out += line;
        for (int i = 0; i < g.point_count(); i++) {
            snprintf(line, sizeof line, "add_point %d %f %f\n", int(g.kinds[size_t(i)]), g.points[size_t(2 * i)],
                     g.points[size_t(2 * i + 1)]);
            out += line;
        }
    }
    return out;
}

void edinfo_read() {
    EditorState& e = *editor;
    // A missing file leaves the gradients untouched.
    DataFile* f = file_open((e.track_path + "/edinfo").c_str(), "rb");
    if (!f) return;
    std::string text;
    // NUL bytes become spaces, so c_str() doesn't cut the text short.
    for (int c; (c = file_getc(f)) != -1;) text += char(c ? c : ' ');
    file_close(f);
    edinfo_parse(text.c_str(), &e.gradients);
    // The last gradient read becomes selected, or none when the list is empty.
    e.selected_gradient = e.gradients.empty() ? -1 : int(e.gradients.size()) - 1;
}

}  // namespace gr
