// Which ground texture to render and when: the near windows that follow the
// eye, the far textures, the coarse shading blocks, the stamps that order
// changed textures oldest first, and the software method's composition of a
// ground picture in memory. Nothing here touches GL.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "terrain/terrain.h"
#include "terrain/terrain_local.h"

namespace gr {

namespace {

// Smallest power of two not below `v`, so 1 for any `v` of 1 or less; 640 gives 1024.
int next_power_of_two(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Near levels in use: never more than the field's size exponent plus one, so a small field has
// fewer near levels.
int near_levels(const Terrain& t) { return std::min(int(NEAR_LEVELS), t.size_exp + 1); }

// The region is in tiles and the rectangle in cells, two cells per tile; both ends are inclusive,
// so a rectangle that only touches the region's edge still counts. A region at x = 3 of 2 tiles
// spans cells 6..10.
bool overlaps(const GroundRegion& r, int c0, int r0, int c1, int r1) {
    const int x0 = 2 * r.x, y0 = 2 * r.y, x1 = x0 + 2 * r.tiles, y1 = y0 + 2 * r.tiles;
    return c0 <= x1 && c1 >= x0 && r0 <= y1 && r1 >= y0;
}

// Keeps the frame of the first change since the texture was last rendered, so the oldest change is
// drawn first; a far texture's -1 (never rendered) is left as it is.
void stamp(GroundTexture& g, int frame) {
    if (g.stamp == 0) g.stamp = frame;
}

}  // namespace

// Keys from FAR_BATCH0 up are far textures, row-major over `far_side`; lower keys are near slots,
// NEAR_WINDOW * NEAR_WINDOW per level. A near slot at level k covers 1 << k tiles, and an empty
// slot (-1) maps to the field's corner.
GroundRegion ground_key_region(const Terrain& t, int key) {
    GroundRegion r;
    if (key >= FAR_BATCH0) {
        // At least 1 so that a field not yet laid out does not divide by zero.
        const int i = key - FAR_BATCH0, side = std::max(t.ground.far_side, 1);
        r.tiles = t.ground.far_tiles;
        r.x = (i % side) * r.tiles;
        r.y = (i / side) * r.tiles;
        return r;
    }
    const int k = key / (NEAR_WINDOW * NEAR_WINDOW), s = key % (NEAR_WINDOW * NEAR_WINDOW);
    const NearSlot& slot = t.ground.near[k][s];
    r.tiles = 1 << k;
    r.x = std::max(slot.x, 0) * r.tiles;
    r.y = std::max(slot.y, 0) * r.tiles;
    return r;
}

// The texture a key names; null for negative keys and far keys past the list.
GroundTexture* ground_key_texture(Terrain& t, int key) {
    if (key >= FAR_BATCH0) {
        const size_t i = size_t(key - FAR_BATCH0);
        return i < t.ground.far.size() ? &t.ground.far[i] : nullptr;
    }
    if (key < 0) return nullptr;
    return &t.ground.near[key / (NEAR_WINDOW * NEAR_WINDOW)][key % (NEAR_WINDOW * NEAR_WINDOW)].tex;
}

// Lays out the far grid and the shading blocks and empties every near slot and window. Far
// textures start at stamp -1, which ground_next_texture and ground_far_unrendered treat as never
// rendered. With S = 256 (512 cells), block_side is (4 + 2) / 3 = 2: block 0 starts at -64 and
// spans 512, and block 1 starts at 320 with a span of max(256, 512), since both axes share one
// square span.
void ground_layout(Terrain* t) {
    GroundTextures& g = t->ground;
    const int S = t->half_size;
    // A field narrower than a far texture gets one far texture over all of it.
    g.far_tiles = std::min(int(FAR_TILES), S);
    g.far_side = S / g.far_tiles;
    g.far.assign(size_t(g.far_side) * size_t(g.far_side), GroundTexture{});
    for (GroundTexture& f : g.far) f.stamp = -1;
    for (auto& level : g.near)
        for (NearSlot& s : level) s = NearSlot{};
    for (NearWindow& w : g.window) w = NearWindow{};
    // Shading blocks: block i starts at cell 384 i - 64 and spans up to 512
    // cells, so every far texture (128 cells) and near texture lies wholly
    // inside one block.
    g.block_side = std::max(1, (2 * S / 128 + 2) / 3);
    g.blocks.assign(size_t(g.block_side) * size_t(g.block_side), ShadingBlock{});
    auto span = [&](int i) { return std::min(512, next_power_of_two(2 * S - i * 384 + 128)); };
    for (int bj = 0; bj < g.block_side; bj++)
        for (int bi = 0; bi < g.block_side; bi++) {
            ShadingBlock& b = g.blocks[size_t(bj * g.block_side + bi)];
            b.start = bi * 384 - 64;
            b.start_row = bj * 384 - 64;
            b.span = std::max(span(bi), span(bj));  // square textures
        }
    // The frame starts at 1 because a stamp of 0 means the texture is up to date.
    g.refresh_cursor = 0;
    g.frame = 1;
}

// Re-centres each level's window on the eye cell. Each slot is tied to the window positions whose
// low two bits equal its column and row. A slot whose position changed is marked invalid and has
// its stamp cleared, so it comes back as an empty slot rather than as an old change.
void ground_windows_move(Terrain* t) {
    GroundTextures& g = t->ground;
    int col, row;
    terrain_eye_cell(*t, &col, &row);
    for (int k = 0; k < near_levels(*t); k++) {
        const NearWindow w = near_window(col, row, k, t->size_exp);
        g.window[k] = w;
        for (int s = 0; s < NEAR_WINDOW * NEAR_WINDOW; s++) {
            NearSlot& slot = g.near[k][s];
            // The window position this slot holds now (toroidal: position mod 4).
            int px = -1, py = -1;
            for (int p = w.x; p < w.x + w.size; p++)
                if ((p & 3) == s % NEAR_WINDOW) px = p;
            for (int p = w.y; p < w.y + w.size; p++)
                if ((p & 3) == s / NEAR_WINDOW) py = p;
            // A slot needs a position on both axes; with either missing it holds nothing.
            if (px < 0 || py < 0) px = py = -1;
            if (px != slot.x || py != slot.y) {
                slot.x = px;
                slot.y = py;
                slot.valid = false;
                slot.tex.stamp = 0;
            }
        }
    }
}

// Keys of the far textures that were never rendered, in index order.
void ground_far_unrendered(const Terrain& t, std::vector<int>* keys) {
    keys->clear();
    for (size_t i = 0; i < t.ground.far.size(); i++)
        if (t.ground.far[i].stamp == -1) keys->push_back(FAR_BATCH0 + int(i));
}

// Picks what to render next, in this order: a never-rendered far texture, then an invalid near
// slot in the windows from the coarsest level down to the finest allowed by texture_level, then
// the smallest positive stamp. Ties keep the first key found, and near slots are scanned finest
// first with far textures last. Returns -1 when nothing is waiting.
int ground_next_texture(const Terrain& t) {
    const GroundTextures& g = t.ground;
    for (size_t i = 0; i < g.far.size(); i++)
        if (g.far[i].stamp == -1) return FAR_BATCH0 + int(i);
    const int finest = std::max(ground_options.texture_level, 0);
    // Empty slots, coarse levels first, so the view always has a texture.
    for (int k = near_levels(t) - 1; k >= finest; k--) {
        const NearWindow& w = g.window[k];
        for (int py = w.y; py < w.y + w.size; py++)
            for (int px = w.x; px < w.x + w.size; px++) {
                // Same slot mapping as ground_windows_move: the low two bits of the position.
                const int s = (py & 3) * NEAR_WINDOW + (px & 3);
                if (!g.near[k][s].valid) return k * NEAR_WINDOW * NEAR_WINDOW + s;
            }
    }
    // Then the oldest change; among equals the finest level first, far last.
    int best = -1, best_stamp = 0;
    for (int k = finest; k < near_levels(t); k++)
        for (int s = 0; s < NEAR_WINDOW * NEAR_WINDOW; s++) {
            const NearSlot& slot = g.near[k][s];
            if (slot.valid && slot.tex.stamp > 0 && (best < 0 || slot.tex.stamp < best_stamp)) {
                best = k * NEAR_WINDOW * NEAR_WINDOW + s;
                best_stamp = slot.tex.stamp;
            }
        }
    for (size_t i = 0; i < g.far.size(); i++)
        if (g.far[i].stamp > 0 && (best < 0 || g.far[i].stamp < best_stamp)) {
            best = FAR_BATCH0 + int(i);
            best_stamp = g.far[i].stamp;
        }
    return best;
}

// Stamp 0 marks the texture current, including a far texture that was at -1. Only near keys have a
// validity flag to set.
void ground_texture_done(Terrain* t, int key) {
    GroundTexture* g = ground_key_texture(*t, key);
    if (!g) return;
    g->stamp = 0;
    if (key < FAR_BATCH0) t->ground.near[key / (NEAR_WINDOW * NEAR_WINDOW)][key % (NEAR_WINDOW * NEAR_WINDOW)].valid = true;
    t->ground.rendered++;
}

// Stamps every texture whose region touches the inclusive cell rectangle. Near slots are stamped
// only when valid, because invalid ones are already picked up as empty, and only at the levels in
// use.
void ground_stamp_region(Terrain* t, int c0, int r0, int c1, int r1) {
    GroundTextures& g = t->ground;
    for (size_t i = 0; i < g.far.size(); i++)
        if (overlaps(ground_key_region(*t, FAR_BATCH0 + int(i)), c0, r0, c1, r1)) stamp(g.far[i], g.frame);
    for (int k = std::max(ground_options.texture_level, 0); k < near_levels(*t); k++)
        for (int s = 0; s < NEAR_WINDOW * NEAR_WINDOW; s++) {
            NearSlot& slot = g.near[k][s];
            if (slot.valid && overlaps(ground_key_region(*t, k * NEAR_WINDOW * NEAR_WINDOW + s), c0, r0, c1, r1))
                stamp(slot.tex, g.frame);
        }
}

// The software method re-composes whole textures, so it only stamps them. The copy and framebuffer
// methods grow the changed rectangle of every overlapping shading block to cover the union of
// changes. Any other method ignores the change.
void ground_region_changed(Terrain* t, int c0, int r0, int c1, int r1) {
    if (t->method == GROUND_TEXSUBIMAGE) {
        ground_stamp_region(t, c0, r0, c1, r1);
        return;
    }
    if (t->method != GROUND_COPYTEXSUBIMAGE && t->method != GROUND_FRAMEBUFFER) return;
    for (ShadingBlock& b : t->ground.blocks) {
        // A block covers cells `start` through `start + span - 1` inclusive.
        if (c1 < b.start || c0 > b.start + b.span - 1 || r1 < b.start_row || r0 > b.start_row + b.span - 1) continue;
        if (!b.dirty) {
            b.c0 = c0, b.r0 = r0, b.c1 = c1, b.r1 = r1;
        } else {
            b.c0 = std::min(b.c0, c0), b.r0 = std::min(b.r0, r0);
            b.c1 = std::max(b.c1, c1), b.r1 = std::max(b.r1, r1);
        }
        b.dirty = true;
    }
}

// The block holding a region, found from its first cell by inverting `start = 384 i - 64`: cell
// 400 gives (400 + 64) / 384 = 1, clamped to the grid.
int ground_block_for(const Terrain& t, const GroundRegion& r) {
    const int side = t.ground.block_side;
    auto index = [&](int cell) { return std::clamp((cell + 64) / 384, 0, side - 1); };
    return index(2 * r.y) * side + index(2 * r.x);
}

// Round-robin from the cursor, so one block changing every frame cannot starve the rest. The dirty
// flag is cleared as the block is taken. Returns -1 when no block is dirty, including when there
// are no blocks, because the loop does not run and never takes a modulo by zero.
int ground_block_take(Terrain* t) {
    GroundTextures& g = t->ground;
    const int count = int(g.blocks.size());
    for (int i = 0; i < count; i++) {
        const int b = (g.refresh_cursor + i) % count;
        if (g.blocks[size_t(b)].dirty) {
            g.blocks[size_t(b)].dirty = false;
            g.refresh_cursor = (b + 1) % count;
            return b;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Decals

void decal_corners(const Terrain& t, const Decal& d, float out[4][2]) {
    // The rectangle is `size * aspect` wide along the decal's local x and `size` deep along local
    // z. It is rotated by the angle, and dividing by the spacing gives the corners in cells.
    const float a = d.size * d.aspect / 2, b = d.size / 2;
    const float local[4][2] = {{-a, -b}, {a, -b}, {a, b}, {-a, b}};
    for (int i = 0; i < 4; i++) {
        const float x = d.x + local[i][0] * d.cos_angle - local[i][1] * d.sin_angle;
        const float z = d.z + local[i][0] * d.sin_angle + local[i][1] * d.cos_angle;
        out[i][0] = x / t.spacing;
        out[i][1] = z / t.spacing;
    }
}

// A decal spanning several bins is listed in each of them, hence the sort and unique. The result
// is ascending, so decals are drawn in file order. The extent test uses the same axis-aligned
// half-extents as decals_bin.
void decals_in_region(const Terrain& t, const GroundRegion& r, std::vector<int>* out) {
    out->clear();
    if (t.decals.empty() || t.field_size <= 0) return;
    auto bin = [&](float w) {
        return std::clamp(int(std::floor(w / t.field_size * float(DECAL_BINS))), 0, DECAL_BINS - 1);
    };
    const float x0 = float(r.x) * t.tile_size, z0 = float(r.y) * t.tile_size, side = float(r.tiles) * t.tile_size;
    for (int bz = bin(z0); bz <= bin(z0 + side); bz++)
        for (int bx = bin(x0); bx <= bin(x0 + side); bx++)
            for (int i : t.decal_bins[bz][bx]) {
                const Decal& d = t.decals[size_t(i)];
                const float ex = std::fabs(d.sin_angle * d.size / 2) + std::fabs(d.cos_angle * d.aspect * d.size / 2);
                const float ez = std::fabs(d.cos_angle * d.size / 2) + std::fabs(d.sin_angle * d.aspect * d.size / 2);
                if (d.x + ex < x0 || d.x - ex > x0 + side || d.z + ez < z0 || d.z - ez > z0 + side) continue;
                out->push_back(i);
            }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}

// Halves the texels per piece until a piece holds 256 or fewer, with at most 1024 pieces: 1000
// texels gives 2 (500 each), then 4 (250 each), so 4.
int decal_piece_count(float texels, bool pieces) {
    int n = 1;
    if (!pieces) return n;
    while (texels / float(n) > 256 && n < 1024) n *= 2;
    return n;
}

// The pieces are chosen by a substring of the GL renderer string; a null string never matches.
bool renderer_needs_decal_pieces(const char* renderer) {
    return renderer && std::strstr(renderer, "ATI Radeon X1270") != nullptr;
}

// ---------------------------------------------------------------------------
// The software method's picture

namespace {

// One level of an RGBA mip chain.
struct MipLevel {
    const uint8_t* pixels;
    int width, height;
};

// The levels lie one after another in a single RGBA buffer, each half the size of the one before
// down to 1 x 1. Asking for a level past 1 x 1 returns 1 x 1.
MipLevel mip_level(const uint8_t* pixels, int width, int height, int level) {
    MipLevel m{pixels, width, height};
    for (int i = 0; i < level && (m.width > 1 || m.height > 1); i++) {
        m.pixels += size_t(m.width) * size_t(m.height) * 4;
        m.width = std::max(1, m.width / 2);
        m.height = std::max(1, m.height / 2);
    }
    return m;
}

// The level at which about one source texel falls on a target texel, when
// `span` texels of level 0 cover `target` texels.
int mip_for(float span, float target, int width, int height) {
    int level = 0;
    // The small tolerance stops an exact halving from going one level further through rounding: a
    // span of 1024 over 256 target texels stops at level 2.
    while (span > target * 1.0001f && (width > 1 || height > 1)) {
        span /= 2;
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        level++;
    }
    return level;
}

// Samples each target texel at its centre. `step` is the region's tiles per target texel in 16.16.
void draw_tiles(const Terrain& t, const GroundRegion& r, int size, uint8_t* rgb) {
    const int S = t.half_size;
    const float texels_per_tile = float(size) / float(r.tiles);
    // 16.16 fixed point: the position of each target texel in tiles.
    const int64_t step = int64_t(std::llround(65536.0 * double(r.tiles) / double(size)));
    for (int ty = 0; ty < size; ty++) {
        const int64_t fy = int64_t(r.y) * 65536 + step * ty + step / 2;
        const int tile_y = std::min(int(fy >> 16), S - 1);
        const int64_t frac_y = fy & 0xffff;
        uint8_t* out = rgb + size_t(ty) * size_t(size) * 3;
        for (int tx = 0; tx < size; tx++, out += 3) {
            const int64_t fx = int64_t(r.x) * 65536 + step * tx + step / 2;
            const int tile_x = std::min(int(fx >> 16), S - 1);
            const int64_t frac_x = fx & 0xffff;
            const SurfaceType& s = t.surfaces[t.tilemap[size_t(tile_y) * size_t(S) + size_t(tile_x)]];
            // A surface without a picture is drawn mid-grey.
            if (!s.pixels || s.width < 1 || s.height < 1) {
                out[0] = out[1] = out[2] = 128;
                continue;
            }
            // The inner part of the image, 1/16 to 15/16 of each side.
            const int level = mip_for(float(s.width) * 14 / 16, texels_per_tile, s.width, s.height);
            const MipLevel m = mip_level(s.pixels, s.width, s.height, level);
            // 4096 is 1/16 in 16.16, so a fraction of 0 reads at width / 16 and a fraction near 1
            // reads near width * 15 / 16. The image's border is never sampled.
            const int64_t u = (int64_t(m.width) * (4096 + frac_x * 14 / 16)) >> 16;
            const int64_t v = (int64_t(m.height) * (4096 + frac_y * 14 / 16)) >> 16;
            const uint8_t* p = m.pixels + (size_t(std::min<int64_t>(v, m.height - 1)) * size_t(m.width) +
                                           size_t(std::min<int64_t>(u, m.width - 1))) * 4;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    }
}

// Only texels inside the decal's rotated bounding box, clipped to the picture, are visited. Each
// texel centre is taken to world units relative to the decal and rotated back by the decal's angle
// to u, v in [0, 1).
void draw_decal(const Terrain& t, const GroundRegion& r, int size, const Decal& d, uint8_t* rgb) {
    const float cell_per_texel = float(2 * r.tiles) / float(size);
    const float x0 = float(2 * r.x), y0 = float(2 * r.y);
    float corners[4][2];
    decal_corners(t, d, corners);
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (const auto& c : corners)
        for (int i = 0; i < 2; i++) lo[i] = std::min(lo[i], c[i]), hi[i] = std::max(hi[i], c[i]);
    const int tx0 = std::max(0, int(std::floor((lo[0] - x0) / cell_per_texel)));
    const int tx1 = std::min(size - 1, int(std::ceil((hi[0] - x0) / cell_per_texel)));
    const int ty0 = std::max(0, int(std::floor((lo[1] - y0) / cell_per_texel)));
    const int ty1 = std::min(size - 1, int(std::ceil((hi[1] - y0) / cell_per_texel)));
    const float wide = d.size * d.aspect, deep = d.size;
    if (!(wide > 0) || !(deep > 0)) return;
    const float decal_texels = wide / (cell_per_texel * t.spacing);
    // The mip level is chosen so the decal's width in source texels roughly matches its width in
    // target texels.
    const MipLevel m = mip_level(d.pixels, d.width, d.height, mip_for(float(d.width), decal_texels, d.width, d.height));
    for (int ty = ty0; ty <= ty1; ty++)
        for (int tx = tx0; tx <= tx1; tx++) {
            const float wx = (x0 + (float(tx) + 0.5f) * cell_per_texel) * t.spacing - d.x;
            const float wz = (y0 + (float(ty) + 0.5f) * cell_per_texel) * t.spacing - d.z;
            const float u = (wx * d.cos_angle + wz * d.sin_angle) / wide + 0.5f;
            const float v = (-wx * d.sin_angle + wz * d.cos_angle) / deep + 0.5f;
            if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
            const int px = std::min(int(u * float(m.width)), m.width - 1);
            const int py = std::min(int(v * float(m.height)), m.height - 1);
            const uint8_t* p = m.pixels + (size_t(py) * size_t(m.width) + size_t(px)) * 4;
            uint8_t* o = rgb + (size_t(ty) * size_t(size) + size_t(tx)) * 3;
            const int a = p[3];
            // Alpha blend with rounding: with a = 255 the decal replaces the texel, and with a = 0
            // the texel is kept.
            for (int i = 0; i < 3; i++) o[i] = uint8_t((o[i] * (255 - a) + p[i] * a + 127) / 255);
        }
}

// Multiplies every texel by twice the shading (stored at half scale),
// interpolated between the vertices as a linear texture would be.
void apply_shading(const Terrain& t, const GroundRegion& r, int size, uint8_t* rgb) {
    const float cell_per_texel = float(2 * r.tiles) / float(size);
    const int D = t.dim;
    for (int ty = 0; ty < size; ty++) {
        const float gy = std::clamp(float(2 * r.y) + (float(ty) + 0.5f) * cell_per_texel, 0.0f, float(D - 1));
        const int r0 = std::min(int(gy), D - 2 < 0 ? 0 : D - 2);
        const float fy = gy - float(r0);
        for (int tx = 0; tx < size; tx++) {
            const float gx = std::clamp(float(2 * r.x) + (float(tx) + 0.5f) * cell_per_texel, 0.0f, float(D - 1));
            const int c0 = std::min(int(gx), D - 2 < 0 ? 0 : D - 2);
            const float fx = gx - float(c0);
            uint8_t* o = rgb + (size_t(ty) * size_t(size) + size_t(tx)) * 3;
            for (int i = 0; i < 3; i++) {
                auto at = [&](int c, int rr) { return float(t.shading[(size_t(rr) * size_t(D) + size_t(c)) * 3 + size_t(i)]); };
                const float top = at(c0, r0) + (at(c0 + 1, r0) - at(c0, r0)) * fx;
                const float bottom = at(c0, r0 + 1) + (at(c0 + 1, r0 + 1) - at(c0, r0 + 1)) * fx;
                const float shade = top + (bottom - top) * fy;
                o[i] = uint8_t(std::min(255.0f, float(o[i]) * 2 * shade / 255.0f + 0.5f));
            }
        }
    }
}

}  // namespace

// Paints tiles, then the decals that have loaded pixels, then the shading, so decals are shaded
// too. `rgb` must hold size * size * 3 bytes. Returns the number of decals drawn, or 0 with
// nothing written when the size or the region is empty.
int ground_compose(const Terrain& t, const GroundRegion& r, int size, uint8_t* rgb) {
    if (size < 1 || r.tiles < 1) return 0;
    draw_tiles(t, r, size, rgb);
    std::vector<int> decals;
    decals_in_region(t, r, &decals);
    int drawn = 0;
    for (int i : decals) {
        const Decal& d = t.decals[size_t(i)];
        if (!d.pixels || d.width < 1 || d.height < 1) continue;
        draw_decal(t, r, size, d, rgb);
        drawn++;
    }
    // Ruts shade lazily: bring the region's vertices (and the next row and
    // column the interpolation reads) up to date first.
    if (&t == &terrain) terrain_shading_catch_up(2 * r.x, 2 * r.y, 2 * (r.x + r.tiles) + 1, 2 * (r.y + r.tiles) + 1);
    apply_shading(t, r, size, rgb);
    return drawn;
}

}  // namespace gr
