// The lists the menus offer, built once at start-up from the data file
// names: tracks (with their display names), demos and points series.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/app_local.h"
#include "data/data.h"

namespace gr {

AppLists app_lists;

namespace {

bool ends_with(const char* s, const char* suffix) {
    size_t n = strlen(s), k = strlen(suffix);
    return n >= k && memcmp(s + n - k, suffix, k) == 0;
}

// The first line of the track's "desc" file, or the directory name.
std::string track_display_name(const std::string& dir) {
    DataFile* f = file_open(("@" + dir + "/desc").c_str(), "rb");
    if (!f) return dir;
    std::string name;
    for (int c; (c = file_getc(f)) != -1 && c != '\r' && c != '\n' && c != 0;)
        name += static_cast<char>(c);
    file_close(f);
    return name;
}

// A loose file of this name in the home directory.
bool in_home(const char* name) {
    const char* home = home_dir();
    if (!home) return false;
    FILE* f = fopen((std::string(home) + name).c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// A track the editor saved to the home directory over a shipped one: the
// home copy's terrain file stands beside the shipped variant under another
// name. The shipped entry stands for both (the home files are read first).
bool home_copy_of_listed_track(const char* name, const char* const* list) {
    if (!in_home(name)) return false;
    const size_t dir_len = size_t(strrchr(name, '/') - name);
    for (int j = 0; list[j]; j++) {
        const char* other = list[j];
        if (other == name || strncmp(other, name, dir_len) != 0 || other[dir_len] != '/') continue;
        if (!strncmp(other + dir_len, "/terrain.hf", 11) && !strchr(other + dir_len + 1, '/') && !in_home(other))
            return true;
    }
    return false;
}

}  // namespace

std::vector<TrackEntry> build_track_list() {
    static const char* const terrain_files[] = {
        "/terrain.hf", "/terrain.hf.gz", "/terrain.hf.scram", "/terrain.hf.gz.scram"};
    std::vector<TrackEntry> tracks;
    tracks.reserve(16);
    const char* const* list = file_list();
    for (int i = 0; list && list[i]; i++) {
        const char* name = list[i];
        bool terrain = false;
        for (const char* t : terrain_files) terrain = terrain || ends_with(name, t);
        if (!terrain || home_copy_of_listed_track(name, list)) continue;
        TrackEntry t;
        t.dir.assign(name, strrchr(name, '/') - name);
        t.name = track_display_name(t.dir);
        tracks.push_back(std::move(t));
    }
    // Each position takes, by exchange, every later entry that sorts lower.
    for (size_t i = 0; i < tracks.size(); i++)
        for (size_t j = i + 1; j < tracks.size(); j++)
            if (less_lower(tracks[j].name.c_str(), tracks[i].name.c_str()))
                std::swap(tracks[i], tracks[j]);
    if (settings.debug_level)
        for (const TrackEntry& t : tracks) log_printf("%s -> %s\n", t.dir.c_str(), t.name.c_str());
    return tracks;
}

std::vector<DemoEntry> build_demo_list() {
    std::vector<DemoEntry> demos;
    demos.reserve(16);
    const char* const* list = file_list();
    for (int i = 0; list && list[i]; i++) {
        const char* name = list[i];
        if (strncmp(name, "demos/", 6) != 0 || !ends_with(name, ".grdemo")) continue;
        DemoEntry d;
        d.path = std::string("@") + name;
        const char* base = strrchr(name, '/') + 1;
        const char* dot = strrchr(base, '.');
        d.name.assign(base, dot - base);
        if (settings.debug_level) log_printf("%s -> %s\n", d.path.c_str(), d.name.c_str());
        demos.push_back(std::move(d));
    }
    return demos;
}

std::vector<SeriesEntry> build_series_list() {
    std::vector<SeriesEntry> series;
    series.reserve(16);
    const char* const* list = file_list();
    for (int i = 0; list && list[i]; i++)
        if (ends_with(list[i], ".series")) series.push_back({std::string("@") + list[i]});
    return series;
}

int choose_start_track(const std::vector<TrackEntry>& tracks) {
    // With a server to join, the server picks the track.
    const char* want = (settings.start_track && !settings.connect_host)
                           ? settings.start_track->c_str()
                           : settings.track.text;
    for (size_t i = 0; i < tracks.size(); i++)
        if (tracks[i].dir == want) return static_cast<int>(i);
    return -1;
}

}  // namespace gr
