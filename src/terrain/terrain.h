// The ground of the current track: the height field with its shading and
// shadows, the tilemap of surface types, decals, the queries the physics and
// the robots make on it, height changes, and the terrain files.
//
// World axes: x grows with the column index, z with the row index, y is up.
// Sample (c, r) stands at (c * spacing, height, r * spacing). Every grid cell
// (i, j) is split by one diagonal: from (i, j) to (i+1, j+1) when i + j is
// even, from (i+1, j) to (i, j+1) when it is odd (a chessboard of diagonals).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/data.h"

namespace gr {

struct DataFile;
struct FileBatch;

// One way a surface throws dirt (64 bytes, field order fixed).
// Accepted ranges of what "tileinfo" and "texturelist" give (negative
// coefficients and keys are first raised to their floor, as always).
inline constexpr FloatRange SURFACE_FRICTION{0.0f, 100.0f};        // friction coefficient
inline constexpr FloatRange SURFACE_ROLL_RESIST{0.0f, 10000.0f};  // rolling resistance
inline constexpr FloatRange SURFACE_CURVE_KEY{0.0f, 100000.0f};   // slip or ground speed, ft/s
inline constexpr FloatRange ROOST_COUNT{-1000.0f, 1000.0f};       // particles per emission
inline constexpr FloatRange ROOST_VALUE{-1.0e6f, 1.0e6f};         // every other roost number
inline constexpr FloatRange EROSION_RADIUS{0.0f, 100.0f};         // feet
inline constexpr FloatRange EROSION_VALUE{-1.0e6f, 1.0e6f};       // every other erosion number

// What "terrain.hf" may give: a field of at most some 800,000 feet a side,
// and heights that leave the bikes in a world ODE can step.
inline constexpr FloatRange TERRAIN_SPACING{0.01f, 100.0f};
inline constexpr FloatRange TERRAIN_HEIGHT{-100000.0f, 100000.0f};

struct RoostType {
    int32_t mode = 0;            // 0 free slot, 1 roost, 2 splash
    uint32_t texture = 0;        // particle texture ("@roost.png" unless set)
    float count = 10;            // particles per emission
    float dig = 1;
    float slip_threshold = 4;
    float slow_angle = 1.5707964f;
    float fast_angle = 0.19634955f;
    float slow_speed = 0;
    float fast_speed = 64;
    float size = 0.25f;
    float grow = 4;
    float drag = 0.5f;
    float vscale = 1;
    float randomize = 15;
    uint8_t r = 255, g = 255, b = 255, a = 255;  // start colour
    int8_t fade_r = 0, fade_g = 0, fade_b = 0, fade_a = -2;  // colour change per tick
};
static_assert(sizeof(RoostType) == 64, "RoostType is 64 bytes");

// How a surface wears under the wheels.
struct Erosion {
    float depth = 1;          // height moved per sample, times erode_rate / 2048
    float lower = 50;         // push below this does not erode
    float upper = 150;        // push at or above this moves the full displacement
    float displacement = 2;   // distance material moves at full push
    float radius = 4;         // radius of each height change
    float max_slope = 0.25f;  // material is not pushed up a steeper rise
    float off_speed = 10;     // wheel speed at or below which nothing is sampled
    float on_speed = 15;      // wheel speed from which the full push is sampled
};

enum { SURFACE_MAX = 256, CURVE_POINTS = 8, ROOST_SLOTS = 4 };

// One surface type: its ground texture and its physical behaviour.
struct SurfaceType {
    uint32_t texture = 0;              // ground texture (hardware methods)
    const uint8_t* pixels = nullptr;   // RGBA image kept in memory (software method)
    int width = 0, height = 0;
    // Friction curve: coefficient at slip speed; a key of 0 ends the curve.
    float friction_value[CURVE_POINTS] = {1, 1, 1, 1, 1, 1, 1, 1};
    float friction_key[CURVE_POINTS] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Rolling resistance with the tyre uncompressed and fully compressed, at
    // a ground speed; a key of 0 ends the curve.
    float roll_resist[CURVE_POINTS][2] = {{5, 15}, {5, 15}, {5, 15}, {5, 15},
                                          {5, 15}, {5, 15}, {5, 15}, {5, 15}};
    float roll_key[CURVE_POINTS] = {1, 0, 0, 0, 0, 0, 0, 0};
    RoostType roost[ROOST_SLOTS];
    Erosion erosion;
    // Transition textures are named "A-B-dddd" after two other surfaces and
    // four corner bits: the code is (index of A << 16) | (index of B << 8) |
    // the bits; -1 for an ordinary surface. Only the track editor uses it.
    int transition_code = -1;
    std::string texture_name;
};

// A picture laid on the ground: a size * aspect by size rectangle centred on
// (x, z), turned by `angle`.
struct Decal {
    const uint8_t* pixels = nullptr;  // software method only
    int width = 0, height = 0;
    uint32_t texture = 0;
    uint32_t normal_texture = 0;      // shader rendering only
    uint32_t specular_texture = 0;
    float x = 0, z = 0, angle = 0, size = 0, aspect = 0;
    float sin_angle = 0, cos_angle = 1;
    std::string texture_name;         // as written in the decals file
};

// How the ground textures are composed (chosen at load by the renderer).
enum GroundMethod {
    GROUND_NONE = 0,         // nothing drawn (headless)
    GROUND_TEXSUBIMAGE,      // software: surface images stay in memory
    GROUND_COPYTEXSUBIMAGE,
    GROUND_FRAMEBUFFER,
};

// A request may add this flag to the method: the ground is to be lit by the
// shader programs ("Shaders/Copy", "Shaders/Direct") where they can.
enum { GROUND_WANT_SHADERS = 0x100 };

enum { DECAL_BINS = 8 };

// How the ground is drawn: copied from the graphics settings before a track
// loads. Owned here.
struct GroundOptions {
    float detail_scale = 0.0025f;  // vertical error allowed per unit of distance
    int texture_level = 0;         // finest near texture level drawn; 6 or more: far textures only
    int texture_size = 256;        // texels a side of every ground texture (32..1024)
    bool mipmaps = true;           // ground textures get mipmaps where the method can make them
};
extern GroundOptions ground_options;

// Ground textures: six near levels, each a 4 x 4 window of slots around the
// eye (a level-k slot covers 2^k x 2^k tiles, addressed by position mod 4),
// far textures of 64 x 64 tiles over the whole field, and the coarse shading
// blocks the hardware methods light the textures from.
enum { NEAR_LEVELS = 6, NEAR_WINDOW = 4, FAR_TILES = 64 };

// One ground texture with its companions (shader ground only).
struct GroundTexture {
    unsigned texture = 0, normal = 0, specular = 0;
    int stamp = 0;  // frame at which a change was noticed; 0 clean, -1 render at once
    bool shiny = false;  // some decal's highlight is in the specular texture
    bool mipmapped = false;  // carries mip levels (the finest near levels never do)
};

struct NearSlot {
    GroundTexture tex;
    int x = -1, y = -1;  // the level-k texture position the slot holds
    bool valid = false;  // rendered for that position
};

struct NearWindow {
    int x = 0, y = 0;    // first texture position of the window
    int size = 0;        // positions a side (4, fewer on a small field)
};

// A block of the coarse shading: one texel per grid vertex from column
// `start`, row `start_row`, `span` texels a side.
struct ShadingBlock {
    unsigned texture = 0;
    int start = 0, start_row = 0, span = 0;
    bool dirty = false;
    int c0 = 0, r0 = 0, c1 = -1, r1 = -1;  // vertices changed since the last refresh
};

struct GroundTextures {
    NearSlot near[NEAR_LEVELS][NEAR_WINDOW * NEAR_WINDOW];  // slot = (y mod 4) * 4 + x mod 4
    NearWindow window[NEAR_LEVELS];
    std::vector<GroundTexture> far;  // far_side x far_side, row-major
    int far_side = 0;                // far textures a side
    int far_tiles = 0;               // tiles a side of one far texture
    std::vector<ShadingBlock> blocks;  // block_side x block_side, row-major
    int block_side = 0;
    int refresh_cursor = 0;          // next block to look at when refreshing
    int frame = 1;                   // advanced by every terrain_draw; stamps are taken from it
    unsigned framebuffer = 0;        // framebuffer object (framebuffer method)
    unsigned flat_normal = 0;        // the tile normal under the decals (shader ground)
    bool decal_pieces = false;       // draw large decals in pieces (ATI Radeon X1270)
    int rendered = 0;                // ground textures rendered so far (with companions: one)
};

// The level of detail: per quadtree node (levels 0..n, node (x, y) of level L
// at index (4^L - 1) / 3 + y 2^L + x) the squared horizontal distance from
// the eye below which the node is split, and this frame's split flags.
struct TerrainLod {
    std::vector<float> split;       // in use
    std::vector<float> split_next;  // being computed; swapped in when complete
    std::vector<uint8_t> flags;     // 1: split this frame
    // Where the resumable computation stands.
    bool running = false;
    int level = 0, node = 0, row = 0;
    float partial = 0;              // largest error so far in the current node
    int counter_start = 0;          // change counter when the computation started
    int counter_done = 0;           // change counter the split distances are complete for
    bool done_once = false;         // split distances exist at all
};

// The one ground of the current track. Owned by the track loader: filled by
// terrain_load, emptied by terrain_free.
struct Terrain {
    // Geometry, from the terrain.hf header.
    int size_exp = 0;      // n
    int half_size = 0;     // S = 2^n
    int dim = 0;           // D = 2 S + 1 samples per side
    float spacing = 0;     // distance between neighbouring samples; TERRAIN_SPACING
    float tile_size = 0;   // 2 * spacing
    float field_size = 0;  // 2 S * spacing
    float low = 0, high = 0;  // height range, kept up to date as heights change; TERRAIN_HEIGHT
    // `low` as loaded. Recorded bike heights count from it: erosion lowering
    // `low` mid-race must not move them.
    float loaded_low = 0;

    float* heights = nullptr;     // D x D, index r * D + c
    uint8_t* shading = nullptr;   // D x D x RGB; 128 means brightness 1.0
    uint8_t* shadows = nullptr;   // D x D; 0 lit .. 255 fully shadowed
    uint8_t* normal_map = nullptr;  // D x D x 3, shader ground only
    uint8_t* tilemap = nullptr;   // S x S surface indices

    SurfaceType* surfaces = nullptr;  // SURFACE_MAX records
    int surface_count = 0;

    int method = GROUND_NONE;
    int texture_size = 128;
    bool shader_ground = false;
    bool framebuffer = false;

    std::vector<Decal> decals;
    bool decal_list = false;       // the track has a decals file (saved back)
    std::vector<int> decal_bins[DECAL_BINS][DECAL_BINS];

    // Vertices whose heights changed since their shading was last worked
    // out (one byte each, and one per STALE_BLOCK-square block saying it has
    // any); empty until the first change. terrain_shading_catch_up clears them.
    std::vector<uint8_t> stale_shading;
    std::vector<uint8_t> stale_blocks;
    int stale_block_count = 0;     // blocks with a stale vertex

    int deformation_disabled = 0;  // set during online races: heights are locked
    int modified = 0;              // 3 after terrain_deform changed a height
    int change_counter = 0;        // advanced by every terrain_deform call

    char digest[41] = {};          // RIPEMD-160 of the height samples
    std::string path;              // "@" + track directory

    // Drawing: level of detail, ground textures, and the eye of the frame.
    TerrainLod lod;
    GroundTextures ground;
    float eye[3] = {0, 0, 0};
    float view_dir[3] = {0, 0, -1};
    // The view's four sides as inward normals through the eye (left, right,
    // bottom, top), when the frame gave them; forgotten by terrain_set_view.
    float sides[4][3] = {};
    bool sides_known = false;
};
extern Terrain terrain;

// The ground renderer's side: installed by the renderer, null headless.
struct GroundRenderer {
    // Picks the method for a load; returns a GroundMethod and sets the
    // texture size and flags in the terrain.
    int (*choose_method)(Terrain* t, int requested);
    // Builds ground textures after the tilemap is read.
    bool (*build)(Terrain* t);
    // A rectangle of vertices changed its heights or shading.
    void (*region_changed)(Terrain* t, int c0, int r0, int c1, int r1);
    // Frees the renderer's part of the terrain.
    void (*release)(Terrain* t);
};
extern const GroundRenderer* ground_renderer;

// ---------------------------------------------------------------------------
// Files

// Loads the terrain of a track ("@" + directory). 1 on success; on failure
// everything built is released and 0 returned.
int terrain_load(const char* track_path, int method);
void terrain_free();
// Sizes a terrain record for 2 * 2^size_exp + 1 samples a side at `spacing`
// feet and allocates its heights, shading, shadows, tilemap and surface
// table, all zero (no surface in use yet).
void terrain_allocate(Terrain* t, int size_exp, float spacing);
// Writes the terrain files of the current track; 1 on success. With a batch
// the files join it ("terrain.hf" opened last) and the caller commits them;
// without one they are committed here, all or none.
int terrain_save(FileBatch* batch = nullptr);

// Surface types from "tileinfo" or the older "texturelist".
void tileinfo_read(Terrain* t, DataFile* f);
void texturelist_read(Terrain* t, DataFile* f);
// Derives each surface's transition code from its texture name.
void surface_transition_codes(Terrain* t);

// Reads "decals" records and bins them.
void decals_read(Terrain* t, DataFile* f);
void decals_bin(Terrain* t);

// ---------------------------------------------------------------------------
// Queries (allocation-free; indices are clamped, so points outside the field
// read the border samples)

float terrain_height_at(float x, float z);
// Upward normal of the triangle under the point (not normalised).
void terrain_normal_at(float x, float z, float out[3]);
// What that normal is made from: the field, its grid and the triangle's
// three height samples. A caller may keep a normal with its corners and
// trust it while ground_corners_same says they still read the same.
struct GroundCorners {
    const float* heights = nullptr;  // none: nothing kept
    int dim = 0;
    float spacing = 0;
    size_t at[3] = {};
    uint32_t bits[3] = {};  // the samples as they were, bit for bit
};
void terrain_normal_at(float x, float z, float out[3], GroundCorners* corners);
bool ground_corners_same(const GroundCorners& c);
// Unit normal at a grid vertex.
void terrain_vertex_normal(int c, int r, float out[3]);
// Surface index of the tile under the point.
int terrain_tile_at(float x, float z);
// The surface type under the point.
const SurfaceType& terrain_surface_at(float x, float z);

// ---------------------------------------------------------------------------
// Changes

// Re-shades a rectangle of vertices from the lighting and hands it to the
// ground renderer.
void terrain_mark_changed(int c0, int r0, int c1, int r1);
// Heights changed in a rectangle of vertices (the ruts): the ground renderer
// hears of it now, the shading is worked out again only when something reads
// it, so a race without a window never shades.
void terrain_heights_changed(int c0, int r0, int c1, int r1);
// Marks a rectangle's shading stale and leaves telling the ground renderer
// to the caller, who may gather many marks into one region (the editor's
// brush marks its disc row by row every tick and hands it over once a frame).
void terrain_shading_stale(int c0, int r0, int c1, int r1);
// The same for a shape given row by row: columns first[i] .. last[i] of
// row r0 + i, for i below `rows` (a row with last < first has none).
void terrain_shading_stale_rows(int r0, int rows, const int* first, const int* last);
// Re-shades the vertices of a rectangle whose heights changed since they
// were last shaded, as terrain_mark_changed would have; whoever reads the
// shading or the normal map calls it first. A negative c1 means the field.
void terrain_shading_catch_up(int c0, int r0, int c1, int r1);

// Raises (amount > 0) or lowers the heights around (x, z) with a smooth
// falloff of radius r.
void terrain_deform(Terrain* t, float x, float z, float r, float amount);

// ---------------------------------------------------------------------------
// Drawing the ground (level of detail and ground textures)

// The eye position and view direction of the frame being drawn.
void terrain_set_view(const float eye[3], const float view_dir[3]);
// After terrain_set_view, the rest of the camera: its right and up axes and
// the half extents of the view at unit distance. Nodes wholly outside the
// view's sides are then left out of the mesh (they would show no pixel).
void terrain_set_view_sides(const float right[3], const float up[3], float half_width, float half_height);
// Continues the split-distance computation for at most `budget` work units
// (a negative budget: no limit); 1 when it is up to date.
int terrain_lod_update(int budget);
// Re-uploads up to `count` changed shading blocks (hardware methods) and marks
// the ground textures over them for rendering; a negative count: all.
void terrain_shading_refresh(int count);
// Once per frame before the ground is drawn: renders at most one missing or
// changed ground texture (with its companions).
void ground_textures_update();
// Draws the ground mesh for the eye of terrain_set_view, with the camera's
// modelview and projection loaded.
void terrain_draw();
// A rectangle of vertices changed its heights or shading: its ground textures
// must be rendered again.
void ground_region_changed(Terrain* t, int c0, int r0, int c1, int r1);

// The GL ground renderer: installed once a GL context exists (after the
// shader decision), removed before it goes.
void ground_renderer_install();
void ground_renderer_remove();

// ---------------------------------------------------------------------------
// Roost: the dirt and water the wheels throw. A fixed pool of
// ROOST_PARTICLES particles, each drawn by its own billboard (the first ones
// of the track's list); nothing is allocated while racing.

struct Bike;
struct WheelContact;

enum { ROOST_PARTICLES = 2000 };

struct RoostParticle {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};  // feet per second
    int billboard = 0;
    const RoostType* type = nullptr;
    int next = -1;                  // in the free or the active list
    int prev = -1;                  // in the active list
    uint64_t serial = 0;            // spawn order since roost_reset: the active list runs newest first
    int age = 0;                    // ticks flown
    bool live = false;              // in the active list
};

// Owned by roost.cpp; counted since the last roost_reset.
struct RoostStats {
    int spawned = 0, retired = 0, live = 0, live_max = 0;
};
extern RoostStats roost_stats;

// Every particle back to the free list (race set-up).
void roost_reset();
// Once per tick for every bike: the budget from the roost frequency
// (frequency / 100 particles per slot and wheel, the remainder by chance), then the front wheel (spray within
// pi/8) and the rear wheel. `simulated`: the contacts are the last physics
// step's; else the wheels are tested against the ground now. `tick` is the
// current simulation tick.
void roost_emit_bike(Bike* bike, bool simulated, int tick, int frequency);
// One wheel with a budget of particles per roost slot and a spray angle cap.
void roost_emit_wheel(const WheelContact& contact, bool simulated, int budget, float cap, int tick);
// Takes a free particle; nothing happens when none is free.
void roost_spawn(const float position[3], const float velocity[3], const RoostType* type);
// Moves every live particle one tick; those falling below the ground retire
// (and their billboards are hidden at once).
void roost_update();
// Brings the live particles' billboards up to date (where they are, their
// size and colour for their age): what draws the billboards calls it first.
// The race's tick leaves them alone, so a race that draws nothing does not
// pay for them.
void roost_billboards_update();
// The live particles, for tests: first index of the active list (-1 none)
// and the pool.
int roost_first_active();
const RoostParticle* roost_pool();

}  // namespace gr
