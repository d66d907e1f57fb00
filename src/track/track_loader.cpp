// Loading and releasing a track directory in its fixed order, and the track
// digest that identifies a track between peers.
#include <cstring>
#include <string>

#include "app/app.h"
#include "data/data.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

CurrentTrack current_track;

namespace {

// The method the graphics settings ask for, with the wish for shader ground.
int requested_ground_method() {
    std::string m = setting_choice_name(settings.render_texture);
    if (m == "Software") return GROUND_TEXSUBIMAGE;
    if (m == "Hardware/Copy") return GROUND_COPYTEXSUBIMAGE;
    if (m == "Shaders/Copy") return int(GROUND_COPYTEXSUBIMAGE) | GROUND_WANT_SHADERS;
    if (m == "Shaders/Direct") return int(GROUND_FRAMEBUFFER) | GROUND_WANT_SHADERS;
    return GROUND_FRAMEBUFFER;
}

// The ground's drawing settings as the graphics settings have them now.
void ground_options_from_settings() {
    GroundOptions& o = ground_options;
    o.detail_scale = settings.ground_detail_scale;
    o.texture_level = settings.ground_texture_level;
    o.texture_size = settings.ground_texture_size;
    o.mipmaps = settings.ground_mipmaps.index == 1;
}

// Feeds a file's bytes to the digest in blocks of 1024; a missing file
// contributes nothing.
void digest_file(Ripemd160* r, const std::string& name) {
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return;
    unsigned char buf[1024];
    size_t n;
    while ((n = file_read(f, buf, sizeof buf)) > 0) ripemd160_update(r, buf, n);
    file_close(f);
}

void log_texture_memory(const char* when) {
    if (log_debug_level) log_printf("%lu bytes texture memory used after %s\n", (unsigned long)texture_cache.memory, when);
}

bool exists(const std::string& name) {
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return false;
    file_close(f);
    return true;
}

}  // namespace

void (*track_editor_load)(const char* track_path) = nullptr;
void (*track_editor_free)() = nullptr;

namespace {

// Runs one loading step between its loading-screen messages.
template <class Step>
void loading_step(const char* what, Step step) {
    loading_begin(what);
    step();
    loading_end(what);
}

// The name the menus show for a track directory.
std::string display_name_of(const std::string& dir) {
    for (const TrackEntry& e : app_lists.tracks)
        if (e.dir == dir) return e.name;
    return dir;
}

// The scenery lists emptied for the new track.
void clear_scenery() {
    scenery_free();
    scenery.billboards.reserve(16);
    scenery.statues.reserve(16);
    track_cameras.cameras.clear();
    sky.flares.clear();
}

// The files that shape the ground go into the digest first.
void digest_ground_files(Ripemd160* digest, const std::string& path) {
    const char* scanning = "Scanning";
    loading_step(scanning, [&] {
        for (const char* n : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo"}) {
            loading_tick(scanning);
            digest_file(digest, path + "/" + n);
        }
    });
}

// Lighting, then the ground as the graphics settings ask for it.
bool load_ground(const std::string& path) {
    if (log_debug_level) log_printf("Loading '%s'\n", path.c_str());
    lighting_load(path.c_str());
    ground_options_from_settings();
    if (!terrain_load(path.c_str(), requested_ground_method())) return false;
    log_texture_memory("hf creation");
    return true;
}

// Roost particles first (they are billboards too), then the flaggers and
// the track's own billboards.
void load_billboards(const std::string& path) {
    for (int i = 0; i < ROOST_BILLBOARDS; i++) billboard_add(0, 0, 0, 0, 1, nullptr);
    loading_step("Loading flaggers", [&] { flaggers_load(path.c_str()); });
    log_texture_memory("flagger creation");
    if (!exists(path + "/billboards")) return;
    loading_step("Loading billboards", [&] { billboards_read(path.c_str()); });
    log_texture_memory("billboard creation");
}

void load_statues(Ripemd160* digest, const std::string& path) {
    digest_file(digest, path + "/statues");
    if (exists(path + "/statues")) loading_step("Loading statues", [&] { statues_read(path.c_str()); });
}

void load_map(CurrentTrack& ct, const std::string& path) {
    loading_step("Loading map", [&] {
        log_texture_memory("statue creation");
        ct.map_texture = texture_load((path + "/map.png").c_str());
    });
}

// Every distinct model file the statues use, in statue order.
void digest_statue_models(Ripemd160* digest) {
    std::vector<std::string> seen;
    for (const Statue& s : scenery.statues) {
        if (s.model_name.empty()) continue;
        bool dup = false;
        for (const std::string& m : seen) dup = dup || m == s.model_name;
        if (dup) continue;
        seen.push_back(s.model_name);
        digest_file(digest, s.model_name);
    }
}

}  // namespace

int track_load() {
    CurrentTrack& ct = current_track;
    const std::string path = "@" + ct.name;
    ct.display_name = display_name_of(ct.name);

    Ripemd160 digest;
    ripemd160_init(&digest);
    clear_scenery();
    digest_ground_files(&digest, path);
    if (!load_ground(path)) {
        ct.name.clear();
        ct.display_name.clear();
        ct.loaded = false;
        return 0;
    }
    digest_file(&digest, path + "/timing_gates");
    gates_load(path.c_str());
    load_billboards(path);
    load_statues(&digest, path);
    load_map(ct, path);

    // Collision bins, and the editor's state for the new ground.
    statue_bins_build();
    if (track_editor_load) track_editor_load(path.c_str());

    digest_statue_models(&digest);
    ripemd160_final(&digest, ct.hash);
    cameras_load(path.c_str());
    ct.loaded = true;
    return 1;
}

void track_free() {
    log_printf("Deallocating track\n");
    if (track_editor_free) track_editor_free();
    track_gates = TrackGates{};
    if (racing_lines_reset) racing_lines_reset(0);
    scenery_free();
    sky.flares.clear();
    track_cameras.cameras.clear();
    terrain_free();
    current_track.loaded = false;
    log_printf("Finished deallocating track\n");
}

int track_prepare(const char* name, bool online, bool force) {
    CurrentTrack& ct = current_track;
    bool reload = !ct.loaded || ct.name != name || (online && terrain.modified) || force;
    if (!reload) return 1;
    if (ct.loaded) track_free();
    texture_track_load_begin();
    ct.name = name;
    if (!track_load()) return 0;
    // What the new track no longer uses goes now.
    texture_free_stale(false);
    model_free_stale(false);
    return 1;
}

void track_hash_hex(char out[41]) { digest_hex(current_track.hash, out); }

}  // namespace gr
