// The brush: every tick the left button is held, each grid vertex within the
// brush's square moves toward its mode's target by the brush weight. Strokes
// read the working heights, which stay fixed until the next undo snapshot,
// so a stroke never feeds on itself and Smooth can use summed heights.
#include <algorithm>
#include <climits>
#include <cmath>

#include "editor/editor.h"
#include "editor/editor_local.h"

namespace gr {

float editor_brush_weight(float d, float inner, float outer) { return brush_ring_weight(d, brush_ring(inner, outer)); }

namespace {

// The staircase a Smooth disc is summed over: DISC_STEPS nested boxes.
constexpr int DISC_STEPS = 8;

struct Stroke {
    float cx = 0, cz = 0;  // brush centre (world)
    float snap_level = 0;  // Snap's target
    float move_x = 0, move_z = 0;  // Smudge: the pointer's motion this tick
    float amount = 0;      // Raise and Lower: 2^Strength
    int smooth_radius = 1; // Smooth: the disc's radius in samples
    int disc_x[DISC_STEPS] = {}, disc_z[DISC_STEPS] = {};  // Smooth: its boxes' half sizes
};

float working_at(const EditorState& e, int c, int r) {
    const int D = e.terrain->dim;
    c = std::clamp(c, 0, D - 1);
    r = std::clamp(r, 0, D - 1);
    return editor_working()[size_t(r) * size_t(D) + size_t(c)];
}

// Bilinear working height at a world point.
float working_sample(const EditorState& e, float x, float z) {
    const float sp = e.terrain->spacing;
    const float fc = x / sp, fr = z / sp;
    const int c = int(std::floor(fc)), r = int(std::floor(fr));
    const float u = fc - float(c), v = fr - float(r);
    return (working_at(e, c, r) * (1 - u) + working_at(e, c + 1, r) * u) * (1 - v) +
           (working_at(e, c, r + 1) * (1 - u) + working_at(e, c + 1, r + 1) * u) * v;
}

// Summed working heights: prefix[(r) * (D+1) + c] = sum of rows < r, columns < c.
void prefix_build(EditorState& e) {
    if (e.prefix_valid) return;
    const size_t D = size_t(e.terrain->dim), P = D + 1;
    e.prefix.assign(P * P, 0.0);
    const float* working = editor_working();
    for (size_t r = 0; r < D; r++) {
        double row = 0;
        for (size_t c = 0; c < D; c++) {
            row += working[r * D + c];
            e.prefix[(r + 1) * P + c + 1] = e.prefix[r * P + c + 1] + row;
        }
    }
    e.prefix_valid = true;
}

// Sum and count of the working heights over columns c0..c1, rows r0..r1
// (clamped to the field). Inlined: Smooth takes fifteen a vertex.
[[gnu::always_inline]] inline void box_sum(const EditorState& e, int c0, int r0, int c1, int r1, double* sum, double* count) {
    const int D = e.terrain->dim;
    c0 = std::max(c0, 0), r0 = std::max(r0, 0);
    c1 = std::min(c1, D - 1), r1 = std::min(r1, D - 1);
    if (c1 < c0 || r1 < r0) return;
    const size_t P = size_t(D) + 1;
    auto at = [&](int r, int c) { return e.prefix[size_t(r) * P + size_t(c)]; };
    *sum += at(r1 + 1, c1 + 1) - at(r0, c1 + 1) - at(r1 + 1, c0) + at(r0, c0);
    *count += double(c1 - c0 + 1) * double(r1 - r0 + 1);
}

// The mean over a disc of `radius` vertices: a staircase of nested boxes
// (each a quarter-turn step of the circle), added up by inclusion and
// exclusion of their overlaps, so the cost does not grow with the radius.
// The boxes' half sizes are the same for every vertex of a tick.
void disc_steps(int radius, int hx[DISC_STEPS], int hz[DISC_STEPS]) {
    for (int i = 0; i < DISC_STEPS; i++) {
        const double a = (i + 0.5) * (M_PI / 2) / DISC_STEPS;
        hx[i] = int(std::lround(radius * std::cos(a)));
        hz[i] = int(std::lround(radius * std::sin(a)));
    }
}

float disc_mean(const EditorState& e, const Stroke& s, int c, int r) {
    const int* hx = s.disc_x;
    const int* hz = s.disc_z;
    double sum = 0, count = 0;
    for (int i = 0; i < DISC_STEPS; i++) box_sum(e, c - hx[i], r - hz[i], c + hx[i], r + hz[i], &sum, &count);
    for (int i = 0; i + 1 < DISC_STEPS; i++) {
        double overlap = 0, n = 0;
        box_sum(e, c - hx[i + 1], r - hz[i], c + hx[i + 1], r + hz[i], &overlap, &n);
        sum -= overlap;
        count -= n;
    }
    return count > 0 ? float(sum / count) : working_at(e, c, r);
}

// Distance from the brush centre, or from the anchored stroke's segment.
// A plain square root of the squared distance, as the row loops take it.
float brush_distance(const EditorState& e, const Stroke& s, float x, float z) {
    const auto length = [](float dx, float dz) { return std::sqrt(dx * dx + dz * dz); };
    if (e.anchor_x == -1 && e.anchor_z == -1) return length(x - s.cx, z - s.cz);
    const float ax = e.anchor_x, az = e.anchor_z;
    const float dx = s.cx - ax, dz = s.cz - az;
    const float len2 = dx * dx + dz * dz;
    float t = len2 > 0 ? ((x - ax) * dx + (z - az) * dz) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    return length(x - (ax + t * dx), z - (az + t * dz));
}

// The profile height of the selected gradient at a world point.
bool gradient_target(const EditorState& e, float x, float z, float* out) {
    if (e.selected_gradient < 0 || e.selected_gradient >= int(e.gradients.size())) return false;
    const Gradient& g = e.gradients[size_t(e.selected_gradient)];
    const bool radial = e.mode == MODE_GRADIENT_RADIAL_PAINT || e.mode == MODE_GRADIENT_RADIAL_ADD;
    float u;
    if (radial) {
        u = std::hypot(x - g.x0, z - g.z0);
    } else {
        const float L = gradient_length(g);
        u = L > 0 ? ((x - g.x0) * (g.x1 - g.x0) + (z - g.z0) * (g.z1 - g.z0)) / L : 0;
    }
    *out = gradient_profile(g, u);
    return true;
}

bool target_height(const EditorState& e, const Stroke& s, int c, int r, float* out) {
    const float w = working_at(e, c, r);
    const float sp = e.terrain->spacing;
    switch (e.mode) {
    case MODE_RAISE: *out = w + s.amount; return true;
    case MODE_LOWER: *out = w - s.amount; return true;
    case MODE_SMOOTH: *out = disc_mean(e, s, c, r); return true;
    case MODE_SMUDGE: {
        if (s.move_x == 0 && s.move_z == 0) return false;  // no motion, nothing carried
        // Material is carried along the drag: the mean of what lies behind.
        float sum = 0;
        for (int k = 1; k <= 4; k++)
            sum += working_sample(e, c * sp - s.move_x * float(k) / 4, r * sp - s.move_z * float(k) / 4);
        *out = sum / 4;
        return true;
    }
    case MODE_SNAP: {
        const int level = e.s.level.index;  // Top, Under Current, Over Current, Bottom
        if (level == 1) *out = std::min(w, s.snap_level);
        else if (level == 2) *out = std::max(w, s.snap_level);
        else *out = s.snap_level;
        return true;
    }
    case MODE_GRADIENT_LINEAR_PAINT:
    case MODE_GRADIENT_RADIAL_PAINT: return gradient_target(e, c * sp, r * sp, out);
    case MODE_GRADIENT_LINEAR_ADD:
    case MODE_GRADIENT_RADIAL_ADD: {
        float p;
        if (!gradient_target(e, c * sp, r * sp, &p)) return false;
        const Gradient& g = e.gradients[size_t(e.selected_gradient)];
        *out = w + p - gradient_profile(g, 0);
        return true;
    }
    default: return false;
    }
}

// The brush's square of vertices, clamped to the field.
void brush_square(const EditorState& e, const Stroke& s, int* c0, int* r0, int* c1, int* r1) {
    const Terrain& t = *e.terrain;
    const float outer = float(e.s.radius.value) * t.spacing;
    float x0 = s.cx - outer, x1 = s.cx + outer, z0 = s.cz - outer, z1 = s.cz + outer;
    if (e.anchor_x != -1 || e.anchor_z != -1) {
        x0 = std::min(x0, e.anchor_x - outer), x1 = std::max(x1, e.anchor_x + outer);
        z0 = std::min(z0, e.anchor_z - outer), z1 = std::max(z1, e.anchor_z + outer);
    }
    *c0 = std::max(0, int(std::floor(x0 / t.spacing)));
    *r0 = std::max(0, int(std::floor(z0 / t.spacing)));
    *c1 = std::min(t.dim - 1, int(std::ceil(x1 / t.spacing)));
    *r1 = std::min(t.dim - 1, int(std::ceil(z1 / t.spacing)));
}

// Snap's level from the working heights at the stroke's start.
float snap_level(const EditorState& e, const Stroke& s) {
    const int level = e.s.level.index;
    const float sp = e.terrain->spacing;
    if (level == 1 || level == 2) return working_sample(e, s.cx, s.cz);
    int c0, r0, c1, r1;
    brush_square(e, s, &c0, &r0, &c1, &r1);
    const float outer = float(e.s.radius.value) * sp;
    float best = working_sample(e, s.cx, s.cz);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            if (brush_distance(e, s, c * sp, r * sp) >= outer) continue;
            const float w = working_at(e, c, r);
            best = level == 0 ? std::max(best, w) : std::min(best, w);
        }
    return best;
}

float stroke_snap = 0;

// The targets of a run of n vertices from column c of row r; a vertex
// without one (or out of the brush's reach) keeps its height.
void row_targets(const EditorState& e, const Stroke& s, int c, int r, int n, const float* weights, float* target) {
    const Terrain& t = *e.terrain;
    const size_t at = size_t(r) * size_t(t.dim) + size_t(c);
    if (e.mode == MODE_RAISE || e.mode == MODE_LOWER) {
        brush_row_offset(editor_working() + at, n, e.mode == MODE_RAISE ? s.amount : -s.amount, target);
        return;
    }
    for (int i = 0; i < n; i++)
        if (weights[i] <= 0 || !target_height(e, s, c + i, r, &target[i])) target[i] = t.heights[at + size_t(i)];
}

// The shading of every vertex next to a changed one is stale: row r's
// columns reach one past the changed spans of rows r - 1 to r + 1 (spans
// holds a first and last changed column per row from r0; -1 for none).
void stale_around_spans(EditorState& e, int r0, int r1) {
    const std::vector<int>& spans = e.row_spans;
    auto span = [&](int r, int k) { return r < r0 || r > r1 ? -1 : spans[size_t(r - r0) * 2 + size_t(k)]; };
    const int rows = r1 - r0 + 3;
    std::vector<int>& stale = e.stale_spans;
    stale.resize(size_t(rows) * 2);
    int* first = stale.data();
    int* last = first + rows;
    for (int i = 0; i < rows; i++) {
        const int r = r0 - 1 + i;
        int from = INT_MAX, to = -1;
        for (int q = r - 1; q <= r + 1; q++)
            if (span(q, 0) >= 0) from = std::min(from, span(q, 0)), to = std::max(to, span(q, 1));
        first[i] = from - 1, last[i] = to >= 0 ? to + 1 : -1;
    }
    terrain_shading_stale_rows(r0 - 1, rows, first, last);
}

// A row's span of changed columns takes in a run's.
void mark_span(int* span, int first, int last) {
    if (span[0] < 0) span[0] = first;
    span[1] = last;
}

// Heights: one pass over the square, a row run at a time.
void brush_heights(EditorState& e, const Stroke& s) {
    Terrain& t = *e.terrain;
    if (t.deformation_disabled) return;
    if (e.mode == MODE_SMOOTH) prefix_build(e);
    int c0, r0, c1, r1;
    brush_square(e, s, &c0, &r0, &c1, &r1);
    const float sp = t.spacing;
    const float outer = float(e.s.radius.value) * sp, inner = outer * float(e.s.focus.value);
    const BrushRing ring = brush_ring(inner, outer);
    const int sub = e.s.sub_mode.index;
    bool changed = false;
    const bool anchored = e.anchor_x != -1 || e.anchor_z != -1;
    // Raise and Lower without an anchor take the one-pass row loop.
    const bool raise = !anchored && (e.mode == MODE_RAISE || e.mode == MODE_LOWER);
    BrushDisc disc;
    disc.ring = ring, disc.spacing = sp, disc.cx = s.cx;
    disc.amount = e.mode == MODE_RAISE ? s.amount : -s.amount;
    constexpr int RUN = 256;
    float dist[RUN], weight[RUN], target[RUN];
    std::vector<int>& spans = e.row_spans;
    spans.assign(size_t(r1 - r0 + 1) * 2, -1);
    for (int r = r0; r <= r1; r++) {
        const float z = float(r) * sp;
        // Without an anchor only the disc's span of the row can be reached.
        int from = c0, to = c1;
        if (!anchored) {
            const float dz = z - s.cz, half2 = outer * outer - dz * dz;
            if (half2 <= 0) continue;
            const float half = std::sqrt(half2);
            from = std::max(c0, int(std::ceil((s.cx - half) / sp)));
            to = std::min(c1, int(std::floor((s.cx + half) / sp)));
        }
        float* row = t.heights + size_t(r) * size_t(t.dim);
        for (int a = from; a <= to; a += RUN) {
            const int n = std::min(RUN, to - a + 1);
            int first, last;  // the distances' room keeps the old heights
            if (raise) {
                disc.dz = z - s.cz;
                const float* working = editor_working() + size_t(r) * size_t(t.dim) + size_t(a);
                if (!brush_row_raise(row + a, working, a, n, disc, sub, dist, &t.low, &t.high, &first, &last)) continue;
                mark_span(&spans[size_t(r - r0) * 2], a + first, a + last);
                changed = true;
                continue;
            }
            if (anchored) {
                for (int i = 0; i < n; i++) dist[i] = brush_distance(e, s, float(a + i) * sp, z);
                brush_row_weights(dist, n, ring, weight);
            } else {
                brush_row_disc_weights(a, n, sp, s.cx, z - s.cz, ring, weight);
            }
            row_targets(e, s, a, r, n, weight, target);
            if (!brush_row_blend(row + a, target, weight, n, sub, dist, &t.low, &t.high, &first, &last)) continue;
            mark_span(&spans[size_t(r - r0) * 2], a + first, a + last);
            changed = true;
        }
    }
    if (!changed) return;
    stale_around_spans(e, r0, r1);
    int* q = e.shade_rect;
    if (!e.shade_pending) q[0] = c0 - 1, q[1] = r0 - 1, q[2] = c1 + 1, q[3] = r1 + 1;
    else q[0] = std::min(q[0], c0 - 1), q[1] = std::min(q[1], r0 - 1), q[2] = std::max(q[2], c1 + 1), q[3] = std::max(q[3], r1 + 1);
    e.shade_pending = true;
    t.change_counter++;
    e.dirty = e.unsaved = true;
    e.status = "Update needed!";
}

// Surfaces: every tile whose centre the brush reaches past half weight.
void brush_tiles(EditorState& e, const Stroke& s) {
    Terrain& t = *e.terrain;
    const int S = t.half_size;
    const float outer = float(e.s.radius.value) * t.spacing, inner = outer * float(e.s.focus.value);
    const uint8_t tile = uint8_t(std::lround(e.s.tile.value));
    const bool same_only = e.s.hide_different.index == 1;
    int c0, r0, c1, r1;
    brush_square(e, s, &c0, &r0, &c1, &r1);
    bool changed = false;
    for (int j = std::max(0, r0 / 2); j <= std::min(S - 1, r1 / 2); j++) {
        for (int i = std::max(0, c0 / 2); i <= std::min(S - 1, c1 / 2); i++) {
            const float x = (float(i) + 0.5f) * t.tile_size, z = (float(j) + 0.5f) * t.tile_size;
            if (editor_brush_weight(brush_distance(e, s, x, z), inner, outer) < 0.5f) continue;
            uint8_t& v = t.tilemap[size_t(j) * size_t(S) + size_t(i)];
            if (same_only && v != e.stroke_tile) continue;
            if (v == tile) continue;
            v = tile;
            changed = true;
        }
    }
    if (!changed) return;
    if (ground_renderer && ground_renderer->region_changed)
        ground_renderer->region_changed(&t, std::max(0, c0 - 2), std::max(0, r0 - 2), std::min(t.dim - 1, c1 + 2),
                                        std::min(t.dim - 1, r1 + 2));
    e.dirty = e.unsaved = true;
    e.status = "Update needed!";
}

}  // namespace

void editor_shade_flush() {
    if (!editor || !editor->shade_pending) return;
    Terrain& t = *editor->terrain;
    const int* q = editor->shade_rect;
    editor->shade_pending = false;
    const int c0 = std::max(q[0], 0), r0 = std::max(q[1], 0);
    const int c1 = std::min(q[2], t.dim - 1), r1 = std::min(q[3], t.dim - 1);
    // Only the vertices the brush's changes reached are shaded again.
    terrain_shading_catch_up(c0, r0, c1, r1);
    if (ground_renderer && ground_renderer->region_changed) ground_renderer->region_changed(&t, c0, r0, c1, r1);
}

void brush_stroke_begin(float x, float z) {
    EditorState& e = *editor;
    e.stroking = true;
    e.drag_x = x;
    e.drag_z = z;
    e.stroke_tile = terrain_tile_at(x, z);
    Stroke s;
    s.cx = x, s.cz = z;
    stroke_snap = snap_level(e, s);
}

void editor_tick() {
    if (!editor) return;
    EditorState& e = *editor;
    float x, z;
    editor_world_at(e.pointer[0], e.pointer[1], &x, &z);
    if (e.selected_end && e.mode == MODE_GRADIENT_PLACEMENT) gradient_placement_drag(x, z);
    if (!e.stroking) return;
    Stroke s;
    s.cx = x, s.cz = z;
    s.snap_level = stroke_snap;
    s.amount = float(std::exp2(e.s.strength.value));
    s.smooth_radius = int(std::lround(std::exp2(10 * e.s.granularity.value)));
    disc_steps(s.smooth_radius, s.disc_x, s.disc_z);
    s.move_x = x - e.drag_x;
    s.move_z = z - e.drag_z;
    const float reach = float(e.s.radius.value) * e.terrain->spacing;
    const float len = std::hypot(s.move_x, s.move_z);
    if (len > reach) s.move_x *= reach / len, s.move_z *= reach / len;
    e.drag_x = x, e.drag_z = z;
    if (e.mode == MODE_TILEMAP) brush_tiles(e, s);
    else brush_heights(e, s);
}

}  // namespace gr
