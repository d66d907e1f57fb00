// Loading, freeing and saving the terrain files of a track: terrain.hf (with
// its samples inline or in terrain.png), shading, shadows, surface types,
// tilemap and decals.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"
#include "gfx/image.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"
#include "track/track.h"

namespace gr {

namespace {

// Largest size exponent accepted: 8193 x 8193 samples. A bigger header is a
// damaged file, not a track.
enum { SIZE_EXP_MAX = 12 };

// Returns zeroed memory; a zero-byte request asks for one byte, so a null result only ever means
// the allocation failed, and that case goes to fatal_out_of_memory instead of back to the caller.
void* terrain_alloc(size_t bytes) {
    void* p = tracked_calloc(1, bytes ? bytes : 1);
    if (!p) fatal_out_of_memory();
    return p;
}

std::string track_file(const Terrain& t, const char* name) { return t.path + "/" + name; }

// Returns null after reporting the name (cut to 950 characters) when the file can't be opened, so
// callers just return failure.
DataFile* open_required(const std::string& name) {
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) msg_printf("Can't open '%.950s'", name.c_str());
    return f;
}

// Reads t.dim x t.dim samples either inline (after ':') as little-endian 16-bit rows, or from
// terrain.png, and maps each sample v to low + v * (high - low) / 65535. For example, with low -10
// and high 55.535 the scale is 0.001, so v = 20000 gives 10. Returns false on a short read or an
// unreadable PNG.
bool read_heights(Terrain& t, DataFile* f, const char* msg) {
    const size_t D = size_t(t.dim);
    const float scale = (t.high - t.low) / 65535.0f;
    Ripemd160 digest;
    ripemd160_init(&digest);
    if (file_peekc(f) == ':') {
        file_getc(f);
        std::vector<uint8_t> row(2 * D);
        for (size_t r = 0; r < D; r++) {
            if (file_read(f, row.data(), row.size()) != row.size()) {
                msg_print("Error reading heights");
                return false;
            }
            ripemd160_update(&digest, row.data(), row.size());
            for (size_t c = 0; c < D; c++) {
                unsigned v = row[2 * c] | (unsigned(row[2 * c + 1]) << 8);
                t.heights[r * D + c] = t.low + float(v) * scale;
            }
            // Ticks the loading display on rows 0, 64, 128 and so on.
            if ((r & 63) == 0) loading_tick(msg);
        }
    } else {
        // With no terrain.png at all, v stays 0 for every sample, so the whole field sits at
        // t.low.
        std::string png = track_file(t, "terrain.png");
        DataFile* probe = file_open(png.c_str(), "rb");
        std::vector<uint16_t> values;
        int w = 0, h = 0;
        if (probe) {
            file_close(probe);
            if (!png_read_gray16(png.c_str(), &values, &w, &h) || w <= 0 || h <= 0) {
                msg_print("Error reading heights");
                return false;
            }
        }
        for (size_t r = 0; r < D; r++) {
            for (size_t c = 0; c < D; c++) {
                unsigned v = 0;
                if (probe) {
                    // A smaller PNG is stretched by repeating its last column and row: a 100-wide
                    // image on a 129-sample field gives columns 100..128 the value of column 99.
                    size_t pc = c < size_t(w) ? c : size_t(w) - 1;
                    size_t pr = r < size_t(h) ? r : size_t(h) - 1;
                    v = values[pr * size_t(w) + pc];
                }
                // Hashes the same little-endian bytes the inline form stores, so equal heights
                // give an equal digest whichever form the file used.
                uint8_t le[2] = {uint8_t(v & 255), uint8_t(v >> 8)};
                ripemd160_update(&digest, le, 2);
                t.heights[r * D + c] = t.low + float(v) * scale;
            }
            if ((r & 63) == 0) loading_tick(msg);
        }
    }
    uint8_t d[20];
    ripemd160_final(&digest, d);
    digest_hex(d, t.digest);
    if (log_debug_level >= 2) log_printf("%s\n", t.digest);
    return true;
}

// Prefers shadingx2.ppm, taken as is; otherwise the required shading.ppm is halved on the way in
// (200 becomes 100). Either image must have 3 channels and be exactly t.dim square.
bool read_shading(Terrain& t) {
    const char* msg = "Loading shading";
    loading_begin(msg);
    bool halve = false;
    std::string name = track_file(t, "shadingx2.ppm");
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) {
        name = track_file(t, "shading.ppm");
        f = open_required(name);
        if (!f) return false;
        halve = true;
    }
    ImageData img;
    bool ok = image_decode(f, &img) && img.channels == 3;
    file_close(f);
    if (!ok) {
        msg_print("Error reading shading");
        return false;
    }
    if (img.width != t.dim || img.height != t.dim) {
        msg_printf("Bad shading dimensions (%dx%d)", img.width, img.height);
        return false;
    }
    size_t n = size_t(t.dim) * size_t(t.dim) * 3;
    for (size_t i = 0; i < n; i++) t.shading[i] = halve ? uint8_t(img.pixels[i] >> 1) : img.pixels[i];
    loading_end(msg);
    return true;
}

// shadows.pgm is optional: without it the shadows keep the zeroes terrain_alloc gave them. Pixels
// are stored inverted, so white becomes 0 and black 255. A wrong size fails the load, though it is
// only logged.
bool read_shadows(Terrain& t) {
    const char* msg = "Loading shadows";
    loading_begin(msg);
    std::string name = track_file(t, "shadows.pgm");
    DataFile* f = file_open(name.c_str(), "rb");
    if (f) {
        ImageData img;
        bool ok = image_decode(f, &img) && img.channels == 1;
        file_close(f);
        if (!ok) {
            msg_print("Error reading shadows");
            return false;
        }
        if (img.width != t.dim || img.height != t.dim) {
            log_printf("Bad shadow dimensions (%dx%d)\n", img.width, img.height);
            return false;
        }
        size_t n = size_t(t.dim) * size_t(t.dim);
        for (size_t i = 0; i < n; i++) t.shadows[i] = uint8_t(255 - img.pixels[i]);
    }
    loading_end(msg);
    return true;
}

// tileinfo is used when present; only without it is texturelist required. Transition codes are
// worked out after either has filled the surfaces.
bool read_surfaces(Terrain& t) {
    if (log_debug_level) log_printf("%lu bytes texture memory used before ground tiles loaded\n",
                                    (unsigned long)texture_cache.memory);
    std::string name = track_file(t, "tileinfo");
    if (DataFile* f = file_open(name.c_str(), "rb")) {
        tileinfo_read(&t, f);
        file_close(f);
    } else {
        DataFile* g = open_required(track_file(t, "texturelist"));
        if (!g) return false;
        texturelist_read(&t, g);
        file_close(g);
    }
    surface_transition_codes(&t);
    if (log_debug_level) log_printf("%lu bytes texture memory used after ground tiles loaded\n",
                                    (unsigned long)texture_cache.memory);
    return true;
}

// The tilemap holds exactly one byte per tile, half_size squared.
bool read_tilemap(Terrain& t) {
    const char* msg = "Loading tilemap";
    loading_begin(msg);
    DataFile* f = open_required(track_file(t, "tilemap"));
    if (!f) return false;
    size_t want = size_t(t.half_size) * size_t(t.half_size);
    size_t got = file_read(f, t.tilemap, want);
    // The extra byte is tried only after a full read; getting one means the file is too long.
    bool extra = got == want && file_getc(f) >= 0;
    file_close(f);
    if (got != want || extra) {
        // Every tile must have its byte; a map of another size belongs to another field.
        msg_printf("Bad tilemap size (%d tiles expected)", int(want));
        return false;
    }
    // Surface indices past the last one are clamped: with 4 surfaces a byte of 9 becomes 3; with
    // no surfaces every byte becomes 0.
    int top = t.surface_count > 0 ? t.surface_count - 1 : 0;
    for (size_t i = 0; i < want; i++)
        if (t.tilemap[i] > top) t.tilemap[i] = uint8_t(top);
    loading_end(msg);
    return true;
}

// Allocates 3 bytes per sample, then computes and encodes each sample's normal row by row; run
// only for shader ground.
void build_normal_map(Terrain& t) {
    const char* msg = "Creating terrain normals";
    loading_begin(msg);
    size_t D = size_t(t.dim);
    t.normal_map = static_cast<uint8_t*>(terrain_alloc(D * D * 3));
    for (int r = 0; r < t.dim; r++) {
        for (int c = 0; c < t.dim; c++) {
            float n[3];
            terrain_vertex_normal(c, r, n);
            terrain_encode_normal(t, c, r, n);
        }
        if ((r & 63) == 0) loading_tick(msg);
    }
    loading_end(msg);
}

// Loads in a fixed order: header, heights, method choice, shading, shadows, surfaces, tilemap,
// normals, renderer build, then optional decals. A 0 return leaves a half-filled terrain for
// terrain_load to free.
int load_steps(Terrain& t, int method) {
    const char* msg = "Loading terrain";
    loading_begin(msg);
    DataFile* f = open_required(track_file(t, "terrain.hf"));
    if (!f) return 0;

    int n = 0;
    float spacing = 0, low = 0, high = 0;
    int got = file_scanf(f, "%d %f %f %f", &n, &spacing, &low, &high);
    // Rejects headers outside the limits; a size exponent of 7, say, gives 257 x 257 samples.
    bool sane = got == 4 && n >= 1 && n <= SIZE_EXP_MAX && in_range(spacing, TERRAIN_SPACING) &&
                in_range(low, TERRAIN_HEIGHT) && in_range(high, TERRAIN_HEIGHT);
    if (!sane) {
        msg_print("Bad height field parameters");
        msg_print("Error reading heights");
        file_close(f);
        return 0;
    }
    // Skips whitespace so read_heights peeks at the first real character, ':' for inline samples.
    file_scanf(f, " ");

    terrain_allocate(&t, n, spacing);
    t.low = t.loaded_low = low;
    t.high = high;

    const char* hmsg = "Loading heights";
    loading_begin(hmsg);
    bool ok = read_heights(t, f, hmsg);
    file_close(f);
    if (!ok) return 0;
    loading_end(hmsg);
    terrain_lod_step(&t, -1);
    loading_end(msg);

    // Without a renderer hook the method is GROUND_NONE, which terrain_draw treats as nothing to
    // draw.
    t.method = ground_renderer && ground_renderer->choose_method ? ground_renderer->choose_method(&t, method)
                                                                   : GROUND_NONE;

    // Short-circuits, so a failing step stops the later files from being read.
    if (!read_shading(t) || !read_shadows(t) || !read_surfaces(t) || !read_tilemap(t)) return 0;
    if (t.shader_ground) build_normal_map(t);
    if (ground_renderer && ground_renderer->build && !ground_renderer->build(&t)) return 0;

    std::string decals = track_file(t, "decals");
    if (DataFile* d = file_open(decals.c_str(), "rb")) {
        const char* dmsg = "Loading decals";
        loading_begin(dmsg);
        decals_read(&t, d);
        file_close(d);
        decals_bin(&t);
        loading_end(dmsg);
    }
    return 1;
}

// Writes a P6 image of the shading; doubled values are capped, so 140 is written as 255.
bool write_ppm(FileBatch* batch, const std::string& name, const Terrain& t, bool doubled) {
    DataFile* f = file_batch_open(batch, name.c_str());
    if (!f) return false;
    file_printf(f, "P6\n%d %d\n255\n", t.dim, t.dim);
    size_t n = size_t(t.dim) * size_t(t.dim) * 3;
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) {
        unsigned v = doubled ? unsigned(t.shading[i]) * 2u : t.shading[i];
        out[i] = uint8_t(v > 255 ? 255 : v);
    }
    return file_write(f, out.data(), n) == n;
}

}  // namespace

// Derives every size from the exponent: size_exp 7 gives half_size 128, dim 257, field_size 256 *
// spacing and 128 x 128 tiles, each spanning two sample spacings.
void terrain_allocate(Terrain* t, int size_exp, float spacing) {
    t->size_exp = size_exp;
    t->half_size = 1 << size_exp;
    t->dim = 2 * t->half_size + 1;
    t->spacing = spacing;
    t->tile_size = 2 * spacing;
    t->field_size = float(2 * t->half_size) * spacing;
    size_t D = size_t(t->dim), S = size_t(t->half_size);
    t->heights = static_cast<float*>(terrain_alloc(D * D * sizeof(float)));
    t->shading = static_cast<uint8_t*>(terrain_alloc(D * D * 3));
    t->shadows = static_cast<uint8_t*>(terrain_alloc(D * D));
    t->tilemap = static_cast<uint8_t*>(terrain_alloc(S * S));
    t->surfaces = new SurfaceType[SURFACE_MAX];
    terrain_lod_allocate(t);
}

// Frees any previous terrain first, and frees again on failure so a failed load leaves the terrain
// empty with heights null.
int terrain_load(const char* track_path, int method) {
    terrain_free();
    Terrain& t = terrain;
    t.path = track_path;
    if (load_steps(t, method)) return 1;
    terrain_free();
    return 0;
}

void terrain_free() {
    Terrain& t = terrain;
    // The renderer is released only when heights exist, that is, when a load got as far as
    // allocating.
    if (ground_renderer && ground_renderer->release && t.heights) ground_renderer->release(&t);
    tracked_free(t.heights);
    tracked_free(t.shading);
    tracked_free(t.shadows);
    tracked_free(t.normal_map);
    tracked_free(t.tilemap);
    delete[] t.surfaces;
    // Resetting to a default Terrain nulls every pointer, so a second terrain_free only frees
    // nulls.
    t = Terrain{};
}

namespace {

// False, with the message and the batch given up, when a file failed.
bool written_or_abort(FileBatch* b, bool ok, const char* name) {
    // Aborting gives up every file of the batch, so no partial set of files is committed.
    if (ok) return true;
    msg_printf("Can't open '%s'", name);
    file_batch_abort(b);
    return false;
}

// Scans every sample for the lowest and highest height, which the saved PNG and header both use.
void height_range(const Terrain& t, float* lo, float* hi) {
    const size_t n = size_t(t.dim) * size_t(t.dim);
    *lo = *hi = t.heights[0];
    for (size_t i = 0; i < n; i++) {
        *lo = std::fmin(*lo, t.heights[i]);
        *hi = std::fmax(*hi, t.heights[i]);
    }
}

// "terrain.png": the heights in 16-bit steps from the lowest to the highest.
bool write_heights(FileBatch* b, const Terrain& t, float lo, float hi) {
    const size_t n = size_t(t.dim) * size_t(t.dim);
    std::vector<uint16_t> values(n, 0);
    // A flat field (hi equal to lo) is saved as all zeroes; otherwise, with lo 0 and hi 100, a
    // height of 50 gives 32768.
    if (hi > lo)
        for (size_t i = 0; i < n; i++) values[i] = uint16_t(int((t.heights[i] - lo) / (hi - lo) * 65535.0f + 0.5f));
    DataFile* f = file_batch_open(b, track_file(t, "terrain.png").c_str());
    return written_or_abort(b, f && png_write_gray16_to(f, values.data(), t.dim, t.dim), "terrain.png");
}

// shading.ppm gets doubled values and shadingx2.ppm the plain ones; read_shading prefers the
// latter, so reloading gives back exactly the shading that was saved.
bool write_shading(FileBatch* b, const Terrain& t) {
    return written_or_abort(b, write_ppm(b, track_file(t, "shading.ppm"), t, true), "shading.ppm") &&
           written_or_abort(b, write_ppm(b, track_file(t, "shadingx2.ppm"), t, false), "shadingx2.ppm");
}

bool write_tilemap(FileBatch* b, const Terrain& t) {
    const size_t S = size_t(t.half_size);
    DataFile* f = file_batch_open(b, track_file(t, "tilemap").c_str());
    return written_or_abort(b, f && file_write(f, t.tilemap, S * S) == S * S, "tilemap");
}

// "decals", for a track that keeps its decals in a list.
bool write_decals(FileBatch* b, const Terrain& t) {
    // Writes nothing and succeeds when the terrain keeps no decal list.
    if (!t.decal_list) return true;
    DataFile* f = file_batch_open(b, track_file(t, "decals").c_str());
    if (!written_or_abort(b, f, "decals")) return false;
    for (const Decal& d : t.decals)
        file_printf(f, "[%f %f] %f %f %f %s\n", d.x, d.z, d.angle, d.size, d.aspect, d.texture_name.c_str());
    return true;
}

bool write_header(FileBatch* b, const Terrain& t, float lo, float hi) {
    DataFile* f = file_batch_open(b, track_file(t, "terrain.hf").c_str());
    if (!written_or_abort(b, f, "terrain.hf")) return false;
    // Writes the measured range, not t.low and t.high, so it matches the scale of terrain.png.
    file_printf(f, "%d %f %f %f\n", t.size_exp, t.spacing, lo, hi);
    return true;
}

}  // namespace

int terrain_save(FileBatch* batch) {
    Terrain& t = terrain;
    if (!t.heights) return 0;
    terrain_shading_catch_up(0, 0, -1, -1);
    FileBatch own;
    // Without a caller's batch a local one is used, and only that one is committed here.
    FileBatch* b = batch ? batch : &own;
    float lo, hi;
    height_range(t, &lo, &hi);
    // "terrain.hf" goes last: a track is only ever replaced by complete files.
    if (!write_heights(b, t, lo, hi) || !write_shading(b, t) || !write_tilemap(b, t) || !write_decals(b, t) ||
        !write_header(b, t, lo, hi))
        return 0;
    if (!batch && !file_batch_commit(b)) {
        const size_t slash = b->failed_name.rfind('/');
        // Reports only the part of the failed name after its last '/'.
        msg_printf("Can't open '%.950s'", b->failed_name.c_str() + (slash == std::string::npos ? 0 : slash + 1));
        return 0;
    }
    // The saved header is what the next load starts from: recorded heights
    // count from it from now on (a caller's batch that then fails puts the
    // old range back).
    t.low = t.loaded_low = lo;
    // t.high follows the saved range too, so heights read back now use the same scale as the
    // files.
    t.high = hi;
    return 1;
}

}  // namespace gr
