// The parsers under the fuzzing harness, one target each, with the
// properties every input must keep: nothing crashes, and what a reader lets
// through is finite and inside the ranges its record declares.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "data/data_local.h"
#include "fuzz.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "replay/replay.h"
#include "support/test_dirs.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace grfuzz {
namespace {

using namespace gr;

// Stops at the first NaN or infinity; n = 0 gives true.
bool finite(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}
bool finite(const double* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A 5 x 5 field of flat ground, enough for the readers that ask for heights.
void small_terrain() {
    // The "@fz" path marks the fake field, so repeated calls keep it instead of reallocating, and
    // a real terrain left by another target is replaced.
    if (terrain.dim > 0 && terrain.path == "@fz") return;
    terrain_free();
    terrain.path = "@fz";
    terrain_allocate(&terrain, 1, 8.0f);
}

// Companion files for the terrain target. The height file is a header line, ':', then 25 byte
// pairs whose values wrap to their low 8 bits (i = 7 gives 259, stored as 3). The shading image is
// P6 5 by 5, so 75 = 5*5*3 bytes. The tilemap uses the length constructor to keep its NUL bytes.
// Any other name gives "".
std::string small_track_file(const char* name) {
    if (!strcmp(name, "terrain.hf")) {
        std::string s = "1 8.0 -2.5 40\n:";
        for (int i = 0; i < 25; i++) s += char(i * 37), s += char(i * 11);
        return s;
    }
    if (!strcmp(name, "shading.ppm")) return "P6\n5 5\n255\n" + std::string(75, '\x80');
    if (!strcmp(name, "tilemap")) return std::string("\0\1\0\1", 4);
    return "";
}

// --- configuration and setups -------------------------------------------

void run_config(const std::string& in) {
    // settings_reset before the read starts each input from defaults; the reset after it hands
    // defaults to the next target. Casting to int64_t lets the range checks see wide values whole.
    put_input("config", in);
    settings_reset();
    config_read();
    fuzz_expect(in_range(int64_t(settings.window_width), WINDOW_SIZE) &&
                    in_range(int64_t(settings.window_height), WINDOW_SIZE),
                "window size out of range");
    fuzz_expect(in_range(int64_t(settings.message_lines), MESSAGE_LINES), "message lines out of range");
    fuzz_expect(in_range(int64_t(settings.demo_backups), DEMO_BACKUPS), "demo backups out of range");
    settings_reset();
}
// Writes the default settings through the writer, so the seed is a file the reader accepts. If the
// open fails, the seed is "".
std::vector<std::string> config_seeds() {
    std::string written;
    settings_reset();
    if (DataFile* f = file_open("@fz/written_config", "wb")) {
        config_write_to(f);
        file_close(f);
        written = generated_file("@fz/written_config");
    }
    return {written};
}
FUZZ_TARGET(config, {}, run_config, config_seeds);

// Only crashes are checked; the settings are reset before and after so nothing read leaks out.
void run_setup(const std::string& in) {
    put_input("setups/fz", in);
    settings_reset();
    setup_file_read("fz");
    settings_reset();
}
// setup_file_write("fz_seed") is read back under "@setups/fz_seed" to give a well-formed seed.
std::vector<std::string> setup_seeds() {
    settings_reset();
    setup_file_write("fz_seed");
    return {generated_file("@setups/fz_seed")};
}
FUZZ_TARGET(setup, {}, run_setup, setup_seeds);

// --- the data layer -----------------------------------------------------

void run_archive(const std::string& in) {
    // Alone in the search path, so that the index is quick to rebuild.
    const std::string program = getenv("GR_HOME");
    // Writing a placeholder file makes the empty directory exist before it becomes GR_HOME.
    const std::string empty = std::string(home_dir()) + "fz_empty/";
    grtest::write_file(empty + "keep", "");
    setenv("GR_HOME", empty.c_str(), 1);
    // Dropping the data layer makes file_list rebuild the index, so the new fz.saf is listed.
    data_free();
    put_input("fz.saf", in);
    file_list();
    for (const IndexEntry& e : file_index()) {
        // Only members of this archive are checked; names shorter than 6 characters are skipped so
        // the compare stays in bounds.
        if (e.path.size() < 6 || e.path.compare(e.path.size() - 6, 6, "fz.saf")) continue;
        // Offset plus size is summed in int64_t, so a huge pair cannot wrap past the check.
        fuzz_expect(e.offset >= 0 && e.size >= 0 && int64_t(e.offset) + e.size <= int64_t(in.size()),
                    "archive member outside the file");
        std::string name = "@" + e.name;
        // Each member is read to the end under its "@" name, which also drives the gzip member
        // through its decoder.
        if (DataFile* f = file_open(name.c_str(), "rb")) {
            char buf[4096];
            while (file_read(f, buf, sizeof buf) > 0) {
            }
            file_close(f);
        }
    }
    // The archive is removed and GR_HOME restored, and the index is dropped again so later targets
    // see the program data.
    remove((std::string(home_dir()) + "fz.saf").c_str());
    setenv("GR_HOME", program.c_str(), 1);
    data_free();
}
std::vector<std::string> archive_seeds() {
    // The build's own archive, plus a hand-made one with a nested path, a gzip member and an empty
    // member.
    return {grtest::read_file(std::string(GR_FUZZ_DATA_DIR) + "/zzzz.saf"),
            grtest::saf_bytes({{"a/b.txt", "hello\n"}, {"c.gz", grtest::gzip_bytes("inside\n")}, {"e", ""}})};
}
FUZZ_TARGET(archive, {}, run_archive, archive_seeds);

void run_gzip(const std::string& in) {
    put_input("fz/member.gz", in);
    // Only crashes are checked: the decoded bytes are drained and dropped.
    if (DataFile* f = file_open("@fz/member", "rb")) {
        char buf[4096];
        while (file_read(f, buf, sizeof buf) > 0) {
        }
        file_close(f);
    }
}
std::vector<std::string> gzip_seeds() {
    return {grtest::gzip_bytes(generated_file("@redmesa/tileinfo")),
            generated_file("@pinehollow/terrain.hf.gz")};
}
FUZZ_TARGET(gzip, {}, run_gzip, gzip_seeds);

void run_scanf(const std::string& in) {
    put_input("fz/scan", in);
    DataFile* f = file_open("@fz/scan", "rb");
    // The input is the scanning format itself; up to 64 rounds cycle through eight format strings
    // until the file ends.
    if (!f) return;
    int i = 0, j = 0;
    unsigned u = 0;
    float x = 0;
    double d = 0;
    long long ll = 0;
    char s[64], c[4], set[64];
    int n = 0;
    for (int round = 0; round < 64 && file_peekc(f) >= 0; round++) {
        // Buffers hold 64 bytes against widths of 63, leaving room for the terminating NUL; c
        // holds the three %3c bytes.
        file_skip_comments(f);
        switch (round % 8) {
        case 0: file_scanf(f, "%d %f %63s", &i, &x, s); break;
        case 1: file_scanf(f, " [ %f %lf %i ]", &x, &d, &j); break;
        case 2: file_scanf(f, "%x %o %u %n", &u, &u, &u, &n); break;
        case 3: file_scanf(f, "%63[^\n]%n", set, &n); break;
        case 4: file_scanf(f, "%3c%lld", c, &ll); break;
        case 5: file_scanf(f, "%*d %63[a-z:]", set); break;
        case 6: file_read_int(f); break;
        case 7: file_scanf(f, "%hd %hhu %Lf", reinterpret_cast<short*>(&i), reinterpret_cast<unsigned char*>(&u), reinterpret_cast<long double*>(set)); break;
        }
        // One byte is consumed per round, so a format that matches nothing still moves the file
        // forward.
        file_getc(f);
    }
    file_close(f);
}
FUZZ_TARGET(scanf, {"@redmesa/timing_gates", "@redmesa/lighting", "@redmesa/statues"}, run_scanf);

// --- terrain --------------------------------------------------------------

void run_terrain(const std::string& in) {
    // The shading and tilemap companions are rewritten for every input, so only the height file
    // varies.
    for (const char* name : {"shading.ppm", "tilemap"}) put_input((std::string("fzt/") + name).c_str(), small_track_file(name));
    put_input("fzt/terrain.hf", in);
    terrain_free();
    if (terrain_load("@fzt", GROUND_NONE)) {
        fuzz_expect(in_range(terrain.spacing, TERRAIN_SPACING), "spacing out of range");
        // The element count is multiplied in size_t; the height loop stops at the first value
        // outside ±3e5.
        const size_t n = size_t(terrain.dim) * size_t(terrain.dim);
        bool ok = true;
        for (size_t k = 0; k < n && ok; k++) ok = in_range(terrain.heights[k], FloatRange{-3e5f, 3e5f});
        fuzz_expect(ok, "a height far outside the header's range");
    }
    terrain_free();
}
std::vector<std::string> terrain_seeds() { return {small_track_file("terrain.hf")}; }
// The real headers make full-size fields (slow): one of them is enough.
FUZZ_TARGET(terrain_hf, {"@redmesa/terrain.hf"}, run_terrain, terrain_seeds);

void check_surface(const SurfaceType& s) {
    bool ok = true;
    for (int k = 0; k < CURVE_POINTS; k++) {
        // ok accumulates over all curve points, so one expectation reports any bad point.
        ok = ok && in_range(s.friction_value[k], SURFACE_FRICTION) && in_range(s.friction_key[k], SURFACE_CURVE_KEY);
        ok = ok && in_range(s.roll_resist[k][0], SURFACE_ROLL_RESIST) && in_range(s.roll_resist[k][1], SURFACE_ROLL_RESIST);
        ok = ok && in_range(s.roll_key[k], SURFACE_CURVE_KEY);
    }
    fuzz_expect(ok, "a surface curve out of range");
    const Erosion& e = s.erosion;
    const float erosion[] = {e.depth, e.lower, e.upper, e.displacement, e.max_slope, e.off_speed, e.on_speed};
    fuzz_expect(finite(erosion, 7) && in_range(e.radius, EROSION_RADIUS), "an erosion value out of range");
    for (const RoostType& r : s.roost) {
        const float v[] = {r.count, r.dig, r.slip_threshold, r.slow_angle, r.fast_angle, r.slow_speed,
                           r.fast_speed, r.size, r.grow, r.drag, r.vscale, r.randomize};
        fuzz_expect(finite(v, 12) && in_range(r.count, ROOST_COUNT), "a roost value out of range");
    }
}

// list picks the texture-list reader and file instead of the tileinfo ones. The terrain must exist
// first.
void run_tileinfo(const std::string& in, bool list) {
    small_terrain();
    put_input(list ? "fz/texturelist" : "fz/tileinfo", in);
    DataFile* f = file_open(list ? "@fz/texturelist" : "@fz/tileinfo", "rb");
    if (!f) return;
    // Zeroing the count first means only this input's surfaces are checked.
    terrain.surface_count = 0;
    if (list) texturelist_read(&terrain, f);
    else tileinfo_read(&terrain, f);
    file_close(f);
    for (int i = 0; i < terrain.surface_count; i++) check_surface(terrain.surfaces[i]);
    // Surfaces are reset to defaults and the count to zero, so nothing from this input reaches the
    // next.
    for (int i = 0; i < terrain.surface_count; i++) terrain.surfaces[i] = SurfaceType{};
    terrain.surface_count = 0;
}
FUZZ_TARGET(tileinfo, {"@redmesa/tileinfo", "@pinehollow/tileinfo", "@sandpoint/tileinfo"},
            [](const std::string& in) { run_tileinfo(in, false); });
// The seed holds an entry with two paths, a blank line and a second entry.
std::vector<std::string> texturelist_seeds() { return {"1.1 4 12 ground/mud.png\nground/sand.png\n\n0.5 2 3 x y\n"}; }
FUZZ_TARGET(texturelist, {}, [](const std::string& in) { run_tileinfo(in, true); }, texturelist_seeds);

void run_decals(const std::string& in) {
    small_terrain();
    put_input("fz/decals", in);
    DataFile* f = file_open("@fz/decals", "rb");
    if (!f) return;
    // decals_bin runs after the read, so binning also sees hostile coordinates; decals and all
    // bins are emptied afterwards.
    decals_read(&terrain, f);
    file_close(f);
    decals_bin(&terrain);
    for (const Decal& d : terrain.decals) {
        const float v[] = {d.x, d.z, d.angle, d.size, d.aspect, d.sin_angle, d.cos_angle};
        fuzz_expect(finite(v, 7), "a non-finite decal");
    }
    terrain.decals.clear();
    for (auto& row : terrain.decal_bins)
        for (auto& bin : row) bin.clear();
}
// One decal sits well outside the small field, at x = 1e3 and z = -1.
std::vector<std::string> decal_seeds() { return {"[ 4 6 ] 0.5 3 1.5 @roost.png\n[ 1e3 -1 ] 7 1 1 @startgate.ppm\n"}; }
FUZZ_TARGET(decals, {}, run_decals, decal_seeds);

// --- track files ----------------------------------------------------------

// Statues load their models and shapes into caches the game empties when a
// track goes; one input is one track here.
void scenery_release() {
    // Empties the scenery and, with model_free_stale(true) and the shape-cache clear, the models
    // and shapes statues loaded.
    scenery_free();
    model_free_stale(true);
    collision_shape_cache_clear();
}

void run_gates(const std::string& in) {
    small_terrain();
    put_input("fz/timing_gates", in);
    gates_load("@fz");
    // gates_load fills the global track_gates, which is reset to a default TrackGates after the
    // checks.
    const TrackGates& tg = track_gates;
    for (const TimingGate& g : tg.gates)
        fuzz_expect(finite(g.point, 3) && finite(g.direction, 3) && in_range(g.radius, GATE_RADIUS),
                    "a gate out of range");
    // An angle bound of 3.15 admits any angle in [-π, π].
    for (const StartSlot& s : tg.start_slots)
        fuzz_expect(all_in_range(s.position, 3, WORLD_POSITION) && std::fabs(s.angle) <= 3.15f,
                    "a starting-gate slot out of range");
    for (int v : tg.sequence) fuzz_expect(v % GATE_FLAG < int(tg.gates.size()), "a lap entry past the gates");
    track_gates = TrackGates{};
    scenery_release();
}
FUZZ_TARGET(timing_gates, {"@redmesa/timing_gates", "@pinehollow/timing_gates", "@sandpoint/timing_gates"}, run_gates);

void check_scenery() {
    for (const Billboard& b : scenery.billboards) {
        const float v[] = {b.x, b.y, b.z, b.height, b.width_factor};
        fuzz_expect(finite(v, 5), "a non-finite billboard");
    }
    for (const Statue& s : scenery.statues) {
        const float v[] = {s.x, s.y, s.z, s.angle, s.facing_distance};
        fuzz_expect(finite(v, 5) && finite(s.orientation, 9), "a non-finite statue");
    }
    const Starter& st = scenery.starter;
    fuzz_expect(finite(st.from, 3) && finite(st.to, 3) && std::isfinite(st.walk_seconds), "a non-finite starter");
}

// Shared by the three scenery readers, which take the directory "@fz". scenery_free before the
// read means the checks see only this input.
void run_scenery(const char* file, void (*read)(const char*), const std::string& in) {
    small_terrain();
    put_input((std::string("fz/") + file).c_str(), in);
    scenery_free();
    read("@fz");
    check_scenery();
    scenery_release();
}
FUZZ_TARGET(statues, {"@redmesa/statues", "@pinehollow/statues"},
            [](const std::string& in) { run_scenery("statues", statues_read, in); });
FUZZ_TARGET(billboards, {"@redmesa/billboards", "@sandpoint/billboards"},
            [](const std::string& in) { run_scenery("billboards", billboards_read, in); });
FUZZ_TARGET(flaggers, {"@redmesa/flaggers", "@pinehollow/flaggers"},
            [](const std::string& in) { run_scenery("flaggers", flaggers_load, in); });

void run_lighting(const std::string& in) {
    put_input("fz/lighting", in);
    lighting_load("@fz");
    const Lighting& L = lighting;
    bool ok = finite(L.sun_vector, 3) && finite(L.sun_color, 3) && finite(L.ambient, 3) &&
              finite(L.global_ambient, 3) && std::isfinite(L.near_plane) && std::isfinite(L.far_plane);
    fuzz_expect(ok, "a non-finite light");
    fuzz_expect(finite(sky.fog_colour, 4) && std::isfinite(sky.fog_density), "non-finite fog");
    // The flattened counts follow the sizes of the 2-D flare arrays, read contiguously from their
    // first element.
    for (const LensFlare& fl : sky.flares)
        fuzz_expect(finite(fl.source, 3) && finite(&fl.offset[0][0], 16) && finite(&fl.colour[0][0], 24) &&
                        finite(fl.size, 8),
                    "a non-finite lens flare");
    // Only the flares are cleared between inputs.
    sky.flares.clear();
}
FUZZ_TARGET(lighting, {"@redmesa/lighting", "@pinehollow/lighting", "@sandpoint/lighting"}, run_lighting);

void run_cameras(const std::string& in) {
    small_terrain();
    put_input("fz/cameras", in);
    cameras_load("@fz");
    for (const TrackCamera& c : track_cameras.cameras)
        fuzz_expect(finite(c.position, 3) && std::isfinite(c.fov) && std::isfinite(c.autofovsize),
                    "a non-finite camera");
    // Cameras are cleared so the next input starts with none.
    track_cameras.cameras.clear();
}
FUZZ_TARGET(cameras, {"@redmesa/cameras", "@pinehollow/cameras", "@sandpoint/cameras"}, run_cameras);

void run_series(const std::string& in) {
    // The data file, then the same bytes as a standings file of a good series.
    put_input("fz/x.series", in);
    PointsSeries s;
    // The first parse only has to survive. The standings part needs fz/good.series, which
    // series_seeds writes, so it runs only after those seeds were made in this process.
    series_parse("@fz/x.series", {"redmesa", "pinehollow"}, &s);
    PointsSeries good;
    if (series_parse("@fz/good.series", {"redmesa", "pinehollow"}, &good)) {
        put_input("fz/good.series_standings", in);
        series_read_standings(&good);
        series_round_positions(&good);
    }
}
std::vector<std::string> series_seeds() {
    std::string points;
    // Forty point values counting down, "40 39 ... 1 ".
    for (int i = 0; i < 40; i++) points += std::to_string(40 - i) + " ";
    std::string series = "\"Spring Cup\" 3 Amateur 12 27 5\n2\n\"Round 1\" redmesa 0 3\n" + points + "\n" + points +
                         "\n\"Round 2\" pinehollow 5 0\n" + points + "\n" + points + "\n";
    put_input("fz/good.series", series);
    return {series, "1 2 3 4\n4 3 2 1\n"};
}
FUZZ_TARGET(series, {}, run_series, series_seeds);

// --- models and pictures --------------------------------------------------

void run_model(const std::string& in) {
    put_input("fz/m.jm", in);
    if (Model* m = model_read("@fz/m.jm")) {
        for (Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
            for (uint32_t i : mesh->triangles) fuzz_expect(int(i) < mesh->vertex_count, "a triangle past the vertices");
        model_free(m);
    }
}
FUZZ_TARGET(model, {"@startgate.jm", "@haybale.jm"}, run_model);

void run_shape(const std::string& in) {
    put_input("fz/s.shp", in);
    // The shape is not freed here; the cache clear at the end lets the next input parse afresh.
    if (const CollisionShape* s = collision_shape_load("@fz/s.shp")) {
        for (int i = 0; i < s->count; i++) {
            const ShapeSphere& p = s->spheres[i];
            const double v[] = {p.centre[0], p.centre[1], p.centre[2], p.radius, p.friction, p.stiffness, p.damping};
            fuzz_expect(finite(v, 7), "a non-finite collision sphere");
        }
    }
    collision_shape_cache_clear();
}
FUZZ_TARGET(shape, {"@startgate.shp", "@front_wheel.shp", "@generic_frame.shp"}, run_shape);

void run_image(const std::string& in) {
    put_input("fz/i.img", in);
    ImageData img;
    // The product starts as size_t, so the expected pixel count is computed without int overflow.
    if (image_read("@fz/i.img", &img))
        fuzz_expect(img.width > 0 && img.height > 0 && img.pixels.size() >= size_t(img.width) * img.height * img.channels,
                    "an image smaller than its size");
}
std::vector<std::string> image_seeds() {
    // An ASCII P3, a 16-bit P2 with maxval 65535, and an unknown magic K6 that must be turned
    // away.
    return {"P3 2 2 255\n1 2 3 4 5 6 7 8 9 10 11 12\n", "P2\n3 1\n65535\n0 300 65535\n", "K6\n1 1\n\x05\x06\x07"};
}
FUZZ_TARGET(image_png, {"@colors/white.png", "@people/marshal.png", "@roost.png"}, run_image);
FUZZ_TARGET(image_pnm, {"@startgate.ppm", "@redmesa/shadows.pgm"}, run_image, image_seeds);

// --- demos -----------------------------------------------------------------

void put32(std::string& s, uint32_t v) {
    // Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; i++) s += char((v >> (8 * i)) & 255);
}

// A version-6 demo of two riders: a header and a few chunks of states, a
// message and a chunk of an unknown type.
std::string demo_bytes() {
    std::string s = "GR06 2 0 3 1792\nredmesa\nCR250|a|b|c|d\n12\nAnn\n\nCR250|e|f|g|h\n7\nBob\n\n";
    uint32_t previous = 0;
    // Each chunk's length field is its payload size XORed with the previous chunk's size, then
    // come the tick, a type byte and the payload. The first chunk XORs with 0; after "hello", the
    // next state chunk's field is its size ^ 5.
    auto chunk = [&](uint32_t tick, int type, const std::string& payload) {
        put32(s, uint32_t(payload.size()) ^ previous);
        put32(s, tick);
        s += char(type);
        s += payload;
        previous = uint32_t(payload.size());
    };
    // Six state chunks at ticks 16, 32, …, 96. Each payload holds a rider byte, a four-byte tick
    // and SNAPSHOT_SIZE filler bytes for each of the two riders.
    for (uint32_t t = 16; t <= 96; t += 16) {
        std::string states;
        for (int r = 0; r < 2; r++) {
            states += char(r);
            put32(states, t + uint32_t(r));
            states += std::string(SNAPSHOT_SIZE, char(0x40 + r));
        }
        chunk(t, 1, states);
        if (t == 48) chunk(t, 2, "hello");
        if (t == 64) chunk(t, 9, "xyz");
    }
    return s;
}

void run_demo(const std::string& in) {
    put_input("fz/x.grdemo", in);
    // The clock starts at 0 for every input, and each step advances it by 16, the spacing of the
    // seed's chunks.
    race.tick = 0;
    if (demo_play_open("@fz/x.grdemo")) {
        fuzz_expect(in_range(int64_t(demo_player.laps), RACE_LAPS) &&
                        in_range(int64_t(demo_player.duration), RACE_TIME_LIMIT) &&
                        in_range(int64_t(demo_player.start_tick), RACE_START_TICK),
                    "a demo header out of range");
        // Riders map to history slots one to one, capped at HISTORY_SLOTS.
        for (int r = 0; r < demo_player.riders && r < HISTORY_SLOTS; r++) demo_player.rider_slot[r] = r;
        for (int step = 0; step < 200 && !demo_player.ended; step++) {
            demo_play_tick();
            fuzz_expect(race.tick < (1 << 29) && race.tick > -(1 << 29), "a demo moved the clock out of range");
            race.tick += 16;
        }
    }
    // Close and history reset run whether or not the open succeeded.
    demo_play_close();
    history_reset_all();
    race.tick = 0;
}
// The second seed is a version-5 header for one rider followed by three snapshots of raw bytes.
std::vector<std::string> demo_seeds() { return {demo_bytes(), "GR05 1 7680 2\nredmesa\nCR250|a|b|c|d\n5\n" + std::string(3 * SNAPSHOT_SIZE, '\x11')}; }
FUZZ_TARGET(demo, {}, run_demo, demo_seeds);

}  // namespace
}  // namespace grfuzz
