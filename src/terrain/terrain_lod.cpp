// The ground's level of detail: split distances computed a little at a time
// and swapped in when complete, the split flags of a frame, the check that no
// drawn node borders one split two levels deeper, and the ground mesh for the
// eye, batched by ground texture.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "terrain/terrain.h"
#include "terrain/terrain_local.h"

namespace gr {

GroundOptions ground_options;

namespace {

inline float height(const Terrain& t, int c, int r) { return t.heights[size_t(r) * size_t(t.dim) + size_t(c)]; }

// The largest distance of one row of a node's samples from the node's two
// triangles (split by the chessboard diagonal). The node spans `s` cells
// from vertex (x0, y0); `v` is the row within it.
float row_error(const Terrain& t, int x0, int y0, int s, int v, bool even) {
    const float h00 = height(t, x0, y0), h10 = height(t, x0 + s, y0);
    const float h01 = height(t, x0, y0 + s), h11 = height(t, x0 + s, y0 + s);
    const float inv = 1.0f / float(s);
    const float fv = float(v) * inv;
    const float* row = t.heights + size_t(y0 + v) * size_t(t.dim) + size_t(x0);
    float worst = 0;
    for (int u = 0; u <= s; u++) {
        const float fu = float(u) * inv;
        float plane;
        if (even) {  // diagonal from (0, 0) to (s, s)
            plane = u >= v ? h00 + (h10 - h00) * fu + (h11 - h10) * fv : h00 + (h11 - h01) * fu + (h01 - h00) * fv;
        } else {     // diagonal from (s, 0) to (0, s)
            plane = u + v <= s ? h00 + (h10 - h00) * fu + (h01 - h00) * fv
                               : h11 + (h01 - h11) * (1 - fu) + (h10 - h11) * (1 - fv);
        }
        worst = std::max(worst, std::fabs(row[u] - plane));
    }
    return worst;
}

// Finishes node (x, y) of level L: its squared split distance from its own
// error and, above the leaves, from its children and the finer nodes around
// them (so a node always splits when a finer neighbour does).
float split_distance(const Terrain& t, int L, int x, int y, float error) {
    const TerrainLod& d = t.lod;
    const int n = t.size_exp;
    const float scale = std::max(ground_options.detail_scale, 1e-9f);
    const float r0 = error / scale + t.field_size * float(M_SQRT1_2) * std::ldexp(1.0f, -L);
    float k = r0 * r0;
    if (L == n) return k;
    static const int around[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};
    const int side = 1 << (L + 1);
    const float* finer = d.split_next.data() + lod_level_offset(L + 1);
    float worst = 0;
    for (const auto& o : around) {
        const int cx = 2 * x + o[0], cy = 2 * y + o[1];
        if (cx >= 0 && cy >= 0 && cx < side && cy < side) worst = std::max(worst, finer[cy * side + cx]);
    }
    float reach = t.field_size * std::ldexp(1.0f, -(L + 1)) * std::sqrt(10.0f) * 0.50048828125f + std::sqrt(worst);
    k = std::max(k, reach * reach);
    for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) k = std::max(k, finer[(2 * y + dy) * side + 2 * x + dx]);
    return k;
}

void lod_start(Terrain& t) {
    TerrainLod& d = t.lod;
    d.running = true;
    d.counter_start = t.change_counter;
    d.level = t.size_exp;
    d.node = 0;
    d.row = 0;
    d.partial = 0;
}

void lod_finish(Terrain& t) {
    TerrainLod& d = t.lod;
    d.split.swap(d.split_next);
    d.counter_done = d.counter_start;
    d.done_once = true;
    d.running = false;
}

}  // namespace

size_t lod_node_count(int n) { return lod_level_offset(n + 1); }

void terrain_lod_allocate(Terrain* t) {
    const size_t count = lod_node_count(t->size_exp);
    t->lod = TerrainLod{};
    t->lod.split.assign(count, 0.0f);
    t->lod.split_next.assign(count, 0.0f);
    t->lod.flags.assign(count, 0);
}

int terrain_lod_step(Terrain* t, int budget) {
    TerrainLod& d = t->lod;
    if (!t->heights || d.split.empty()) return 1;
    if (!d.running) {
        if (d.done_once && d.counter_done == t->change_counter) return 1;
        lod_start(*t);
    }
    const int n = t->size_exp;
    const bool unlimited = budget < 0;
    int64_t used = 0;
    while (d.level >= 0) {
        const int L = d.level, side = 1 << L, cells = 2 << (n - L);
        float* out = d.split_next.data() + lod_level_offset(L);
        while (d.node < side * side) {
            const int x = d.node % side, y = d.node / side;
            const bool even = ((x + y) & 1) == 0;
            while (d.row <= cells) {
                if (!unlimited && used >= budget) return 0;
                d.partial = std::max(d.partial, row_error(*t, x * cells, y * cells, cells, d.row, even));
                used += cells + 1;  // one unit per sample
                d.row++;
            }
            used += 20;  // two triangles
            out[d.node] = split_distance(*t, L, x, y, d.partial);
            d.node++;
            d.row = 0;
            d.partial = 0;
        }
        d.level--;
        d.node = 0;
    }
    lod_finish(*t);
    return d.counter_done == t->change_counter ? 1 : 0;
}

int terrain_lod_update(int budget) { return terrain_lod_step(&terrain, budget); }

void terrain_set_view(const float eye[3], const float view_dir[3]) {
    for (int i = 0; i < 3; i++) {
        terrain.eye[i] = eye[i];
        terrain.view_dir[i] = view_dir[i];
    }
    terrain.sides_known = false;
}

void terrain_set_view_sides(const float right[3], const float up[3], float half_width, float half_height) {
    // A point p (from the eye) is inside when |p.right| <= w (p.view) and
    // |p.up| <= h (p.view). The extents are widened a little so that float
    // rounding never drops a node that reaches into the view's edge.
    const float w = half_width * 1.02f + 0.01f, h = half_height * 1.02f + 0.01f;
    const float* v = terrain.view_dir;
    for (int i = 0; i < 3; i++) {
        terrain.sides[0][i] = w * v[i] + right[i];
        terrain.sides[1][i] = w * v[i] - right[i];
        terrain.sides[2][i] = h * v[i] + up[i];
        terrain.sides[3][i] = h * v[i] - up[i];
    }
    terrain.sides_known = true;
}

// ---------------------------------------------------------------------------
// Windows around the eye

NearWindow near_window(int eye_col, int eye_row, int k, int n) {
    NearWindow w;
    if (k > n) return w;
    const int count = 1 << (n - k);
    w.size = std::min(int(NEAR_WINDOW), count);
    auto start = [&](int eye) {
        const int c = ((eye - (1 << k)) >> (k + 1)) - 1;
        return std::clamp(c, 0, count - w.size);
    };
    w.x = start(eye_col);
    w.y = start(eye_row);
    return w;
}

void terrain_eye_cell(const Terrain& t, int* col, int* row) {
    // Far-off or non-finite eyes still give a cell near the field.
    auto cell = [&](float w) {
        float g = std::floor(w / t.spacing);
        if (!(g > -1e6f)) g = -1e6f;
        return int(std::min(g, 1e6f));
    };
    *col = cell(t.eye[0]);
    *row = cell(t.eye[2]);
}

// ---------------------------------------------------------------------------
// Refinement

namespace {

// How many of its own sides away a node still splits. The split distances
// would split a bumpy far slope down to triangles of a pixel or less, which
// cost a software rasteriser far more than their pixels and show nothing: a
// node is split only while its side is more than ten times the error allowed
// at its distance (about six pixels per triangle at the default detail on a
// 1280-pixel screen). At least 4, so a split node's neighbours' parents (at
// most 1.6 of their sides farther) always split too and the mesh stays whole.
float split_reach(float detail_scale) { return std::max(4.0f, 0.1f / std::max(detail_scale, 1e-9f)); }

struct Refiner {
    Terrain& t;
    int n;
    int always;  // levels up to this one always split
    NearWindow windows[16];
    float ex, ez;
    float reach;  // split_reach for the detail in use

    bool forced(int L, int x, int y) const {
        if (L <= always) return true;
        const NearWindow& w = windows[L];
        return x >= w.x && x < w.x + w.size && y >= w.y && y < w.y + w.size;
    }

    void visit(int L, int x, int y) {
        const size_t i = lod_level_offset(L) + size_t(y) * size_t(1 << L) + size_t(x);
        if (!forced(L, x, y)) {
            const float half = t.spacing * float(1 << (n - L));
            const float cx = float(2 * x + 1) * half - ex, cz = float(2 * y + 1) * half - ez;
            const float d2 = cx * cx + cz * cz, far = reach * 2 * half;
            if (!(d2 < t.lod.split[i]) || !(d2 < far * far)) return;
        }
        t.lod.flags[i] = 1;
        if (L == n) return;
        for (int c = 0; c < 4; c++) visit(L + 1, 2 * x + (c & 1), 2 * y + (c >> 1));
    }
};

}  // namespace

void terrain_refine(Terrain* t) {
    TerrainLod& d = t->lod;
    if (d.flags.empty()) return;
    std::fill(d.flags.begin(), d.flags.end(), 0);
    Refiner r{*t, t->size_exp, std::max(0, t->size_exp - 6), {}, t->eye[0], t->eye[2],
              split_reach(ground_options.detail_scale)};
    int col, row;
    terrain_eye_cell(*t, &col, &row);
    for (int L = 1; L <= r.n; L++) r.windows[L] = near_window(col, row, r.n - L, r.n);
    r.visit(0, 0, 0);
}

bool lod_flagged(const Terrain& t, int L, int x, int y) {
    const int side = 1 << L;
    if (x < 0 || y < 0 || x >= side || y >= side) return false;
    return t.lod.flags[lod_level_offset(L) + size_t(y) * size_t(side) + size_t(x)] != 0;
}

namespace {

// Walks the split nodes from the root: every split node's neighbours must at
// least lie in split parents (the mesh there is then at most one level
// coarser, which the fans absorb).
bool crack_below(const Terrain& t, int L, int x, int y, int* level, int* cx, int* cy) {
    static const int edges[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const int side = 1 << L;
    if (L >= 2)
        for (const auto& e : edges) {
            const int ax = x + e[0], ay = y + e[1];
            if (ax < 0 || ay < 0 || ax >= side || ay >= side) continue;
            if (!lod_flagged(t, L - 1, ax >> 1, ay >> 1)) {
                *level = L, *cx = x, *cy = y;
                return true;
            }
        }
    if (L == t.size_exp) return false;
    for (int c = 0; c < 4; c++) {
        const int nx = 2 * x + (c & 1), ny = 2 * y + (c >> 1);
        if (lod_flagged(t, L + 1, nx, ny) && crack_below(t, L + 1, nx, ny, level, cx, cy)) return true;
    }
    return false;
}

}  // namespace

bool terrain_find_crack(const Terrain& t, int* level, int* x, int* y) {
    if (t.lod.flags.empty() || !t.lod.flags[0]) return false;
    int l = 0, cx = 0, cy = 0;
    if (!crack_below(t, 0, 0, 0, &l, &cx, &cy)) return false;
    if (level) *level = l;
    if (x) *x = cx;
    if (y) *y = cy;
    return true;
}

// ---------------------------------------------------------------------------
// The mesh

namespace {

// Ring of a node's fan in units of its half size: corners at even indices,
// edge midpoints at odd ones, in the order that faces the triangles up.
const int ring[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
// The child under each corner of the ring (by ring index / 2), as (dx, dy).
const int corner_child[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
// The neighbour across the edge of each midpoint (by (ring index - 1) / 2).
const int mid_neighbour[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};

struct MeshBuilder {
    const Terrain& t;
    TerrainMesh& mesh;
    int n;
    float ex, ey, ez;
    float vx, vy, vz;

    // The batch a node's fan goes to: the finest valid near texture that
    // holds the whole node, else its far texture.
    int batch_for(int L, int x, int y) const {
        const GroundTextures& g = t.ground;
        const int tiles_log = n - L;  // the node spans 2^tiles_log tiles
        const int tx = x << tiles_log, ty = y << tiles_log;
        for (int k = std::max(ground_options.texture_level, tiles_log); k < NEAR_LEVELS && k <= n; k++) {
            const NearWindow& w = g.window[k];
            const int px = tx >> k, py = ty >> k;
            if (px < w.x || py < w.y || px >= w.x + w.size || py >= w.y + w.size) continue;
            const NearSlot& s = g.near[k][(py & 3) * NEAR_WINDOW + (px & 3)];
            if (s.valid && s.x == px && s.y == py) return k * NEAR_WINDOW * NEAR_WINDOW + (py & 3) * NEAR_WINDOW + (px & 3);
        }
        if (g.far_tiles <= 0) return -1;
        const int fx = tx / g.far_tiles, fy = ty / g.far_tiles;
        return FAR_BATCH0 + fy * g.far_side + fx;
    }

    // True when the node's box (the field's lowest to highest height) lies
    // wholly on the negative side of the plane through the eye with normal p.
    bool outside(int L, int x, int y, const float p[3]) const {
        const int cells = 2 << (n - L);
        const float x0 = float(x * cells) * t.spacing, x1 = float((x + 1) * cells) * t.spacing;
        const float z0 = float(y * cells) * t.spacing, z1 = float((y + 1) * cells) * t.spacing;
        const float cx = p[0] > 0 ? x1 : x0, cz = p[2] > 0 ? z1 : z0, cy = p[1] > 0 ? t.high : t.low;
        return (cx - ex) * p[0] + (cy - ey) * p[1] + (cz - ez) * p[2] < 0;
    }

    // Behind the eye, or (when the frame gave them) beyond a side of the view.
    bool behind(int L, int x, int y) const {
        const float v[3] = {vx, vy, vz};
        if (outside(L, x, y, v)) return true;
        if (!t.sides_known) return false;
        for (const float* side : t.sides)
            if (outside(L, x, y, side)) return true;
        return false;
    }

    uint32_t vertex(GroundBatch& b, int c, int r) const {
        const size_t at = b.vertices.size();
        b.vertices.resize(at + 5);
        float* v = &b.vertices[at];
        v[0] = (float(c) - b.c0) * b.inv_cells;
        v[1] = (float(r) - b.r0) * b.inv_cells;
        v[2] = float(c) * t.spacing;
        v[3] = t.heights[size_t(r) * size_t(t.dim) + size_t(c)];
        v[4] = float(r) * t.spacing;
        return uint32_t(at / 5);
    }

    // The unsplit quadrants of a node as a fan around its centre; an edge's
    // midpoint is left out where the node beside it is not split, because
    // the mesh there is coarser and has no vertex at that point. The fan's
    // triangles share its centre and ring vertices, each stored once.
    void fan(int L, int x, int y, const bool child_split[4]) {
        const int key = batch_for(L, x, y);
        if (key < 0) return;
        GroundBatch& b = mesh_batch(mesh, t, key);
        const int h = 1 << (n - L);
        const int cc = (2 * x + 1) * h, cr = (2 * y + 1) * h;
        uint32_t index[8];
        bool stored[8] = {false, false, false, false, false, false, false, false};
        auto ring_vertex = [&](int i) {
            i &= 7;
            if (!stored[i]) index[i] = vertex(b, cc + ring[i][0] * h, cr + ring[i][1] * h), stored[i] = true;
            return index[i];
        };
        const uint32_t centre = vertex(b, cc, cr);
        auto triangle = [&](int i, int j) {
            const uint32_t a = ring_vertex(i), c = ring_vertex(j);
            b.indices.insert(b.indices.end(), {centre, a, c});
            mesh.triangles++;
        };
        for (int m = 1; m < 8; m += 2) {
            const bool before = !child_split[(m - 1) / 2], after = !child_split[((m + 1) & 7) / 2];
            const int* nb = mid_neighbour[(m - 1) / 2];
            const int nx = x + nb[0], ny = y + nb[1], side = 1 << L;
            const bool outside = nx < 0 || ny < 0 || nx >= side || ny >= side;
            if (before && after && !outside && !lod_flagged(t, L, nx, ny)) {
                triangle(m - 1, m + 1);
                continue;
            }
            if (before) triangle(m - 1, m);
            if (after) triangle(m, m + 1);
        }
    }

    void draw(int L, int x, int y) {
        if (behind(L, x, y)) return;
        bool split[4] = {false, false, false, false};
        int order[4] = {0, 1, 2, 3};
        float dist[4] = {0, 0, 0, 0};
        int flagged = 0;
        if (L < n) {
            const float half = t.spacing * float(1 << (n - L - 1));
            for (int i = 0; i < 4; i++) {
                const int cx = 2 * x + corner_child[i][0], cy = 2 * y + corner_child[i][1];
                split[i] = lod_flagged(t, L + 1, cx, cy);
                flagged += split[i];
                const float dx = float(2 * cx + 1) * half - ex, dz = float(2 * cy + 1) * half - ez;
                dist[i] = dx * dx + dz * dz;
            }
            std::sort(order, order + 4, [&](int a, int b) { return dist[a] < dist[b]; });
        }
        if (flagged < 4) fan(L, x, y, split);
        for (int i : order)
            if (split[i]) draw(L + 1, 2 * x + corner_child[i][0], 2 * y + corner_child[i][1]);
    }
};

}  // namespace

GroundBatch& mesh_batch(TerrainMesh& mesh, const Terrain& t, int key) {
    if (size_t(key) >= mesh.batches.size()) mesh.batches.resize(size_t(key) + 1);
    GroundBatch& b = mesh.batches[size_t(key)];
    if (b.vertices.empty()) {
        mesh.used.push_back(key);
        const GroundRegion r = ground_key_region(t, key);
        b.c0 = float(2 * r.x);
        b.r0 = float(2 * r.y);
        b.inv_cells = 1.0f / float(2 * r.tiles);
    }
    return b;
}

void terrain_mesh_build(const Terrain& t, TerrainMesh* mesh) {
    for (int key : mesh->used) {
        mesh->batches[size_t(key)].vertices.clear();
        mesh->batches[size_t(key)].indices.clear();
    }
    mesh->used.clear();
    mesh->triangles = 0;
    if (t.lod.flags.empty() || !t.lod.flags[0]) return;
    MeshBuilder m{t, *mesh, t.size_exp, t.eye[0], t.eye[1], t.eye[2], t.view_dir[0], t.view_dir[1], t.view_dir[2]};
    m.draw(0, 0, 0);
}

}  // namespace gr
