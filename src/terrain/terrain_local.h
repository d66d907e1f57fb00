// Internals shared by the terrain files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "terrain/terrain.h"

namespace gr {

// Writes the normal-map entry of vertex (c, r) from its unit normal and shadow.
void terrain_encode_normal(Terrain& t, int c, int r, const float n[3]);

// Unit normals of vertices c0..c1 of row r, all interior (1 <= r, c0 and
// r, c1 <= dim - 2), into nx, ny, nz[0 .. c1 - c0]: bit for bit what
// terrain_vertex_normal gives, computed many at a time.
void terrain_row_normals(const Terrain& t, int r, int c0, int c1, float* nx, float* ny, float* nz);

// What shading a vertex takes from the lighting: the sun's direction and
// colour and the ambient light.
struct RowLight {
    float sun[3], colour[3], ambient[3];
};
// The shading bytes (and normal-map entries, with one) of vertices c0..c1 of
// row r from their unit normals in nx, ny, nz[0 .. c1 - c0]: the bytes
// re-shading one vertex at a time writes.
void terrain_row_shade(Terrain& t, const RowLight& L, int r, int c0, int c1, const float* nx, const float* ny,
                       const float* nz);

// Resets a surface type to its defaults (no texture, default curves, free
// roost slots, default erosion).
void surface_reset(SurfaceType* s);

// Splits a roost argument into words: separators are blanks, form feeds,
// newlines, returns, tabs and backspaces; double-quoted parts keep them.
std::vector<std::string> roost_words(const char* text);

// ---------------------------------------------------------------------------
// Level of detail

// First index of level L in the per-node arrays: (4^L - 1) / 3.
inline size_t lod_level_offset(int L) { return ((size_t(1) << (2 * L)) - 1) / 3; }
// Nodes of a quadtree with levels 0..n.
size_t lod_node_count(int n);
// Sizes the split-distance arrays and flags for the terrain's size (all 0).
void terrain_lod_allocate(Terrain* t);
// terrain_lod_update on any terrain record.
int terrain_lod_step(Terrain* t, int budget);
// The cell under the eye (floor of eye x and z over the spacing).
void terrain_eye_cell(const Terrain& t, int* col, int* row);
// The 4 x 4 window of level-k positions (2^k tiles each) around an eye cell,
// kept inside the 2^(n-k) positions a side.
NearWindow near_window(int eye_col, int eye_row, int k, int n);
// This frame's split flags for the terrain's eye.
void terrain_refine(Terrain* t);
bool lod_flagged(const Terrain& t, int L, int x, int y);
// True when a split node has a neighbour inside an unsplit parent (the mesh
// would differ by two levels there); says which node.
bool terrain_find_crack(const Terrain& t, int* level, int* x, int* y);

// ---------------------------------------------------------------------------
// Ground textures: what to render, and where

// The batch keys of the mesh and the ground textures: near level k slot s is
// k * 16 + s, far texture i is FAR_BATCH0 + i.
enum { FAR_BATCH0 = NEAR_LEVELS * NEAR_WINDOW * NEAR_WINDOW };

// A square of tiles: first tile column and row, tiles a side.
struct GroundRegion {
    int x = 0, y = 0, tiles = 0;
};
GroundRegion ground_key_region(const Terrain& t, int key);
GroundTexture* ground_key_texture(Terrain& t, int key);

// Far textures, shading blocks and empty near slots for the terrain's size.
void ground_layout(Terrain* t);
// Moves every near window with the eye; slots that leave lose their content.
void ground_windows_move(Terrain* t);
// The texture to render now: a far texture never rendered, else an empty
// near slot (coarse levels first), else the oldest changed one; -1 for none.
int ground_next_texture(const Terrain& t);
// Every far texture whose stamp is -1 (to be rendered at once).
void ground_far_unrendered(const Terrain& t, std::vector<int>* keys);
// The texture of `key` now shows its region.
void ground_texture_done(Terrain* t, int key);
// Stamps (when clean) every texture over a rectangle of vertices.
void ground_stamp_region(Terrain* t, int c0, int r0, int c1, int r1);
// The shading block that holds a whole region.
int ground_block_for(const Terrain& t, const GroundRegion& r);
// The next changed shading block in cyclic order (its bit cleared, the
// changed rectangle left in it), or -1.
int ground_block_take(Terrain* t);

// Composes a region's ground picture in memory as the software method does:
// the surface images, the decals, then twice the shading. `rgb` receives
// size x size texels, row 0 at the region's low z. Returns the decals drawn.
int ground_compose(const Terrain& t, const GroundRegion& r, int size, uint8_t* rgb);
// The texel of a region under a decal's point, and back: decal corners in
// grid cells, in the order (-,-), (+,-), (+,+), (-,+) of its own axes.
void decal_corners(const Terrain& t, const Decal& d, float out[4][2]);
// The decals over a region, each once, in index order.
void decals_in_region(const Terrain& t, const GroundRegion& r, std::vector<int>* out);
// Pieces a side for a decal of `texels` on a renderer that needs them
// at most 256 texels across; 1 otherwise.
int decal_piece_count(float texels, bool pieces);
// True for the renderer whose large decals must be drawn in pieces.
bool renderer_needs_decal_pieces(const char* renderer);

// ---------------------------------------------------------------------------
// The mesh of a frame, batched by ground texture

struct GroundBatch {
    std::vector<float> vertices;     // s, t, x, y, z per vertex
    std::vector<uint32_t> indices;   // three per triangle, into vertices
    float c0 = 0, r0 = 0, inv_cells = 1;  // the texture's square in grid cells
};
struct TerrainMesh {
    std::vector<GroundBatch> batches;  // by key
    std::vector<int> used;             // keys with triangles, in drawing order
    int triangles = 0;
};
GroundBatch& mesh_batch(TerrainMesh& mesh, const Terrain& t, int key);
// The fans of every drawn node for the terrain's eye and flags.
void terrain_mesh_build(const Terrain& t, TerrainMesh* mesh);
// The mesh the last terrain_draw drew (the GL side keeps it).
const TerrainMesh& terrain_last_mesh();

}  // namespace gr
