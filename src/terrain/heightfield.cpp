// The height field's queries, vertex normals and re-shading.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "terrain/terrain.h"
#include "terrain/terrain_local.h"
#include "track/track.h"

namespace gr {

Terrain terrain;
const GroundRenderer* ground_renderer = nullptr;

namespace {

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// v limited to lo..hi, NaN to lo: what fmin(fmax(v, lo), hi) gives, by
// comparisons (those two are library calls, four of them per height query).
inline float limitf(float v, float lo, float hi) {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// Where sample (c, r) lies in `heights`, the border's for one off the field.
inline size_t sample_index(const Terrain& t, int c, int r) {
    return size_t(clampi(r, 0, t.dim - 1)) * size_t(t.dim) + size_t(clampi(c, 0, t.dim - 1));
}

inline float sample(const Terrain& t, int c, int r) { return t.heights[sample_index(t, c, r)]; }

// Grid coordinates of a world position, limited so that far-away or
// non-finite points still map onto the border samples.
inline float grid_coord(const Terrain& t, float w) {
    float g = w / t.spacing;
    return limitf(g, -2.0f, float(t.dim + 1));
}

// The triangle under (u, v): anchor column/row and the other column/row, with
// the barycentric weights along them.
struct TrianglePick {
    int a, b, ra, rb;
    float fu, fv;
};

// u and v are already limited to the grid's neighbourhood, so truncation
// with a step down for negatives is floor (and much cheaper than floorf).
inline int floor_int(float f) {
    int i = int(f);
    return f < float(i) ? i - 1 : i;
}

// x where c holds, else y, by masking the bits: a compiler branches on a
// float's ?: and guesses.
inline float select(bool c, float x, float y) {
    const uint32_t m = 0u - uint32_t(c);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(x) & m) | (std::bit_cast<uint32_t>(y) & ~m));
}
inline int select(bool c, int x, int y) {
    const int m = -int(c);
    return (x & m) | (y & ~m);
}

// Which of a cell's two triangles, and which way its corners run, are
// chosen by selects rather than branches: from point to point either way is
// as likely, so a guessed branch was wrong about every other time.
inline TrianglePick pick_triangle(float u, float v) {
    const int i = floor_int(u), j = floor_int(v);
    const float du = u - float(i), dv = v - float(j);
    const bool odd = (i ^ j) & 1;
    const float fu = select(odd, du, 1 - du);
    const int a = i + !odd, b = i + odd;
    const bool flip = fu + dv > 1;
    TrianglePick p;
    p.fu = select(flip, 1 - fu, fu);
    p.fv = select(flip, 1 - dv, dv);
    p.a = select(flip, b, a);
    p.b = select(flip, a, b);
    p.ra = j + flip;
    p.rb = j + !flip;
    return p;
}

inline void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

float terrain_height_at(float x, float z) {
    const Terrain& t = terrain;
    if (!t.heights) return 0;
    TrianglePick p = pick_triangle(grid_coord(t, x), grid_coord(t, z));
    float h0 = sample(t, p.a, p.ra), h1 = sample(t, p.b, p.ra), h2 = sample(t, p.a, p.rb);
    return h0 + p.fu * (h1 - h0) + p.fv * (h2 - h0);
}

void terrain_normal_at(float x, float z, float out[3]) { terrain_normal_at(x, z, out, nullptr); }

void terrain_normal_at(float x, float z, float out[3], GroundCorners* corners) {
    const Terrain& t = terrain;
    if (corners) *corners = GroundCorners{};
    if (!t.heights) {
        out[0] = 0, out[1] = 1, out[2] = 0;
        return;
    }
    TrianglePick p = pick_triangle(grid_coord(t, x), grid_coord(t, z));
    float h0 = sample(t, p.a, p.ra), h1 = sample(t, p.b, p.ra), h2 = sample(t, p.a, p.rb);
    float e1[3] = {float(p.b - p.a) * t.spacing, h1 - h0, 0};
    float e2[3] = {0, h2 - h0, float(p.rb - p.ra) * t.spacing};
    cross(e1, e2, out);
    if (out[1] < 0) {
        out[0] = -out[0];
        out[1] = -out[1];
        out[2] = -out[2];
    }
    if (corners) {
        corners->heights = t.heights, corners->dim = t.dim, corners->spacing = t.spacing;
        const int c[3][2] = {{p.a, p.ra}, {p.b, p.ra}, {p.a, p.rb}};
        for (int k = 0; k < 3; k++) {
            const size_t at = sample_index(t, c[k][0], c[k][1]);
            corners->at[k] = at;
            corners->bits[k] = std::bit_cast<uint32_t>(t.heights[at]);
        }
    }
}

bool ground_corners_same(const GroundCorners& c) {
    const Terrain& t = terrain;
    if (!c.heights || c.heights != t.heights || c.dim != t.dim ||
        std::bit_cast<uint32_t>(c.spacing) != std::bit_cast<uint32_t>(t.spacing))
        return false;
    for (int k = 0; k < 3; k++)
        if (std::bit_cast<uint32_t>(t.heights[c.at[k]]) != c.bits[k]) return false;
    return true;
}

void terrain_vertex_normal(int c, int r, float out[3]) {
    const Terrain& t = terrain;
    out[0] = 0, out[1] = 1, out[2] = 0;
    if (!t.heights) return;
    static const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    float h = sample(t, c, r);
    float rel[8][3];
    for (int k = 0; k < 8; k++) {
        rel[k][0] = float(ring[k][0]) * t.spacing;
        rel[k][1] = sample(t, c + ring[k][0], r + ring[k][1]) - h;
        rel[k][2] = float(ring[k][1]) * t.spacing;
    }
    float sum[3] = {0, 0, 0};
    for (int k = 0; k < 8; k++) {
        float n[3];
        cross(rel[(k + 1) % 8], rel[k], n);
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len <= 0) continue;
        // One division a unit vector, not three: re-shading a brush's disc
        // is mostly these.
        const float inv = 1.0f / len;
        for (int i = 0; i < 3; i++) sum[i] += n[i] * inv;
    }
    float len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (len <= 0) return;
    const float inv = 1.0f / len;
    for (int i = 0; i < 3; i++) out[i] = sum[i] * inv;
}

int terrain_tile_at(float x, float z) {
    const Terrain& t = terrain;
    if (!t.tilemap) return 0;
    float top = float(t.half_size - 1);
    float f = limitf(x / t.tile_size, 0.0f, top);
    float g = limitf(z / t.tile_size, 0.0f, top);
    return t.tilemap[size_t(int(g)) * size_t(t.half_size) + size_t(int(f))];
}

const SurfaceType& terrain_surface_at(float x, float z) {
    static const SurfaceType default_surface;
    const Terrain& t = terrain;
    if (!t.surfaces || t.surface_count <= 0) return default_surface;
    int s = terrain_tile_at(x, z);
    return t.surfaces[s < t.surface_count ? s : t.surface_count - 1];
}

void terrain_encode_normal(Terrain& t, int c, int r, const float n[3]) {
    size_t i = (size_t(r) * size_t(t.dim) + size_t(c));
    uint8_t* m = t.normal_map + 3 * i;
    auto enc = [](float v) { return uint8_t(clampi(int(v * 127.0f), -127, 127) + 128); };
    m[0] = enc(n[0]);
    m[1] = uint8_t(255 - t.shadows[i]);
    m[2] = enc(n[2]);
}

namespace {

// Side of the blocks that say whether any of their vertices is stale.
const int STALE_BLOCK = 16;

// A vertex's shading (and normal-map entry) from its unit normal.
inline void shade_vertex(Terrain& t, const Lighting& L, int c, int r, const float n[3]) {
    size_t i = size_t(r) * size_t(t.dim) + size_t(c);
    float d = L.sun_vector[0] * n[0] + L.sun_vector[1] * n[1] + L.sun_vector[2] * n[2];
    // Clamped to 0..1 (NaN to 0) without a library call per vertex.
    d = (d > 0 ? (d < 1 ? d : 1.0f) : 0.0f) * (1.0f - float(t.shadows[i]) / 255.0f);
    for (int k = 0; k < 3; k++)
        t.shading[3 * i + size_t(k)] = uint8_t(clampi(int(255.0f * (L.sun_color[k] * d + L.ambient[k]) / 2.0f), 0, 255));
    if (t.normal_map) terrain_encode_normal(t, c, r, n);
}

void shade_one(Terrain& t, const Lighting& L, int c, int r) {
    float n[3];
    terrain_vertex_normal(c, r, n);
    shade_vertex(t, L, c, r, n);
}

// Columns c0..c1 of row r: the border vertices one at a time, the interior
// ones by runs of row normals (no allocation: a run fits on the stack).
void shade_row(Terrain& t, const Lighting& L, int r, int c0, int c1) {
    constexpr int RUN = 256;
    if (r == 0 || r == t.dim - 1) {
        for (int c = c0; c <= c1; c++) shade_one(t, L, c, r);
        return;
    }
    int from = c0, to = c1;
    if (from == 0) shade_one(t, L, from++, r);
    if (to == t.dim - 1 && to >= from) shade_one(t, L, to--, r);
    float nx[RUN], ny[RUN], nz[RUN];
    RowLight light;
    for (int k = 0; k < 3; k++)
        light.sun[k] = L.sun_vector[k], light.colour[k] = L.sun_color[k], light.ambient[k] = L.ambient[k];
    for (int a = from; a <= to; a += RUN) {
        const int b = std::min(to, a + RUN - 1);
        terrain_row_normals(t, r, a, b, nx, ny, nz);
        terrain_row_shade(t, light, r, a, b, nx, ny, nz);
    }
}

// A rectangle of vertices held to the field.
void clamp_region(const Terrain& t, int* c0, int* r0, int* c1, int* r1) {
    *c0 = clampi(*c0, 0, t.dim - 1);
    *c1 = clampi(*c1, 0, t.dim - 1);
    *r0 = clampi(*r0, 0, t.dim - 1);
    *r1 = clampi(*r1, 0, t.dim - 1);
}

bool shading_ready(const Terrain& t) { return t.heights && t.shading && t.shadows && t.dim > 0; }

int stale_blocks_across(const Terrain& t) { return (t.dim + STALE_BLOCK - 1) / STALE_BLOCK; }

// The stale map, sized for the field (all clear) on first use.
void stale_map_ready(Terrain& t) {
    const size_t D = size_t(t.dim);
    if (t.stale_shading.size() == D * D) return;
    const int B = stale_blocks_across(t);
    t.stale_shading.assign(D * D, 0);
    t.stale_blocks.assign(size_t(B) * size_t(B), 0);
    t.stale_block_count = 0;
}

// Marks the blocks of block row br over columns c0..c1 as holding a stale vertex.
void stale_blocks_mark(Terrain& t, int br, int c0, int c1) {
    const int B = stale_blocks_across(t);
    for (int bc = c0 / STALE_BLOCK; bc <= c1 / STALE_BLOCK; bc++) {
        uint8_t& block = t.stale_blocks[size_t(br) * size_t(B) + size_t(bc)];
        if (!block) t.stale_block_count++;
        block = 1;
    }
}

// Takes the stale vertices of a clamped rectangle, clearing them, and hands
// each row's runs of them to visit(r, first column, last column). Clean
// blocks cost one look; a block is cleared once no stale vertex is left in it.
template <typename F>
void take_stale(Terrain& t, int c0, int r0, int c1, int r1, F visit) {
    if (t.stale_block_count == 0) return;
    const int B = stale_blocks_across(t), D = t.dim;
    auto block_at = [&](int br, int bc) -> uint8_t& { return t.stale_blocks[size_t(br) * size_t(B) + size_t(bc)]; };
    for (int br = r0 / STALE_BLOCK; br <= r1 / STALE_BLOCK; br++) {
        const int rr0 = std::max(r0, br * STALE_BLOCK), rr1 = std::min(r1, br * STALE_BLOCK + STALE_BLOCK - 1);
        for (int r = rr0; r <= rr1; r++) {
            uint8_t* row = t.stale_shading.data() + size_t(r) * size_t(D);
            // Stretches of marked blocks; a run of stale vertices never
            // leaves one, as a clear block holds none.
            for (int bc = c0 / STALE_BLOCK; bc <= c1 / STALE_BLOCK; bc++) {
                if (!block_at(br, bc)) continue;
                const int a = std::max(c0, bc * STALE_BLOCK);
                while (bc + 1 <= c1 / STALE_BLOCK && block_at(br, bc + 1)) bc++;
                const int b = std::min(c1, bc * STALE_BLOCK + STALE_BLOCK - 1);
                for (int c = a; c <= b;) {
                    if (!row[c]) {
                        c++;
                        continue;
                    }
                    const void* clear = std::memchr(row + c, 0, size_t(b - c + 1));
                    const int end = clear ? int(static_cast<const uint8_t*>(clear) - row) - 1 : b;
                    std::memset(row + c, 0, size_t(end - c + 1));
                    visit(r, c, end);
                    c = end + 1;
                }
            }
        }
        for (int bc = c0 / STALE_BLOCK; bc <= c1 / STALE_BLOCK; bc++) {
            uint8_t& block = block_at(br, bc);
            if (!block) continue;
            const int b0 = br * STALE_BLOCK, a0 = bc * STALE_BLOCK;
            const int b1 = std::min(b0 + STALE_BLOCK, D) - 1, a1 = std::min(a0 + STALE_BLOCK, D) - 1;
            bool left = false;
            if (b0 < r0 || b1 > r1 || a0 < c0 || a1 > c1)
                for (int r = b0; r <= b1 && !left; r++)
                    for (int c = a0; c <= a1 && !left; c++) left = t.stale_shading[size_t(r) * size_t(D) + size_t(c)] != 0;
            if (!left) {
                block = 0;
                t.stale_block_count--;
            }
        }
    }
}

}  // namespace

void terrain_mark_changed(int c0, int r0, int c1, int r1) {
    Terrain& t = terrain;
    if (!shading_ready(t)) return;
    clamp_region(t, &c0, &r0, &c1, &r1);
    take_stale(t, c0, r0, c1, r1, [](int, int, int) {});
    for (int r = r0; r <= r1; r++) shade_row(t, lighting, r, c0, c1);
    if (ground_renderer && ground_renderer->region_changed) ground_renderer->region_changed(&t, c0, r0, c1, r1);
}

void terrain_heights_changed(int c0, int r0, int c1, int r1) {
    Terrain& t = terrain;
    if (!shading_ready(t)) return;
    terrain_shading_stale(c0, r0, c1, r1);
    clamp_region(t, &c0, &r0, &c1, &r1);
    if (ground_renderer && ground_renderer->region_changed) ground_renderer->region_changed(&t, c0, r0, c1, r1);
}

void terrain_shading_stale(int c0, int r0, int c1, int r1) {
    Terrain& t = terrain;
    if (!shading_ready(t) || c1 < c0 || r1 < r0) return;
    clamp_region(t, &c0, &r0, &c1, &r1);
    stale_map_ready(t);
    const size_t D = size_t(t.dim);
    for (int r = r0; r <= r1; r++)
        std::fill_n(t.stale_shading.begin() + ptrdiff_t(size_t(r) * D + size_t(c0)), c1 - c0 + 1, uint8_t(1));
    for (int br = r0 / STALE_BLOCK; br <= r1 / STALE_BLOCK; br++) stale_blocks_mark(t, br, c0, c1);
}

void terrain_shading_stale_rows(int r0, int rows, const int* first, const int* last) {
    Terrain& t = terrain;
    if (!shading_ready(t)) return;
    stale_map_ready(t);
    const int D = t.dim;
    // The blocks are marked once a block row, over the columns its rows reach.
    int block_row = -1, lo = D, hi = -1;
    for (int i = 0; i < rows; i++) {
        const int r = r0 + i, a = std::max(first[i], 0), b = std::min(last[i], D - 1);
        if (r < 0 || r >= D || b < a) continue;
        std::fill_n(t.stale_shading.begin() + ptrdiff_t(size_t(r) * size_t(D) + size_t(a)), b - a + 1, uint8_t(1));
        if (r / STALE_BLOCK != block_row) {
            if (hi >= lo) stale_blocks_mark(t, block_row, lo, hi);
            block_row = r / STALE_BLOCK, lo = D, hi = -1;
        }
        lo = std::min(lo, a), hi = std::max(hi, b);
    }
    if (hi >= lo) stale_blocks_mark(t, block_row, lo, hi);
}

void terrain_shading_catch_up(int c0, int r0, int c1, int r1) {
    Terrain& t = terrain;
    if (!shading_ready(t) || t.stale_block_count == 0) return;
    if (c1 < 0) c0 = 0, r0 = 0, c1 = t.dim - 1, r1 = t.dim - 1;
    clamp_region(t, &c0, &r0, &c1, &r1);
    take_stale(t, c0, r0, c1, r1, [&](int r, int a, int b) { shade_row(t, lighting, r, a, b); });
}

}  // namespace gr
