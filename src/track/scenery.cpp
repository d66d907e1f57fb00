// Track scenery records: billboards, statues (models that may be solid) with
// their orientation and collision bins, and the flaggers file (starter, lap
// board, flag marshals); and writing billboards and statues back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "data/data.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

// The one scenery store shared by every function here: the adders append to its billboards and
// statues, the readers record where a file's entries begin, the savers write from those indices
// onward, statue_bins_build fills its bins and scenery_free resets it.
TrackScenery scenery;

namespace {

// The cast to unsigned char keeps isxdigit defined for chars with the high bit set.
bool is_hex(char c) { return isxdigit((unsigned char)c) != 0; }

void normalise(float v[3]) {
    // A zero-length vector is left unchanged rather than divided by zero.
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0)
        for (int i = 0; i < 3; i++) v[i] /= len;
}

void cross(const float a[3], const float b[3], float out[3]) {
    // Standard cross product a × b, so the result is perpendicular to both inputs.
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// "null" stands for no name.
const char* named(const char* s) { return s && *s && strcmp(s, "null") ? s : nullptr; }

// The first companion map that loads: name cut at `cut` plus each suffix.
uint32_t companion_map(const std::string& name, char cut, const char* const suffixes[3], bool* had_cut) {
    // The last occurrence of `cut` is used, e.g. "fence.old.png" cut at '.' with suffix
    // "_norm.png" tries "fence.old_norm.png". had_cut lets the caller tell a name that cannot be
    // cut from one whose maps all failed to load.
    size_t at = name.find_last_of(cut);
    *had_cut = at != std::string::npos;
    if (!*had_cut) return 0;
    for (int i = 0; i < 3; i++)
        if (uint32_t id = texture_load((name.substr(0, at) + suffixes[i]).c_str())) return id;
    return 0;
}

uint32_t statue_map(const std::string& texture, const std::string& model, const char* kind) {
    std::string k = kind;
    const std::string repeat = "-repeat.png";
    const char* rep[3] = {nullptr, nullptr, nullptr};
    std::string rs[3] = {k + "-repeat.seq", k + "-repeat.png", k + "-repeat.ppm"};
    std::string ps[3] = {k + ".seq", k + ".png", k + ".ppm"};
    // These pointers refer to the local strings in ps and rs, which stay alive for the rest of the
    // function.
    const char* plain[3] = {ps[0].c_str(), ps[1].c_str(), ps[2].c_str()};
    for (int i = 0; i < 3; i++) rep[i] = rs[i].c_str();
    bool had_cut = false;
    uint32_t id;
    // A "-repeat.png" texture is cut at its last '-', so "wall-repeat.png" with "_norm" tries
    // "wall_norm-repeat.seq", then ".png", then ".ppm"; any other texture is cut at its last '.',
    // so "wall.png" tries "wall_norm.seq" and so on.
    if (texture.size() >= repeat.size() && texture.compare(texture.size() - repeat.size(), repeat.size(), repeat) == 0)
        id = companion_map(texture, '-', rep, &had_cut);
    else
        id = companion_map(texture, '.', plain, &had_cut);
    // The model name is tried only when the texture name could be cut but no map loaded; a texture
    // with no cut character gives 0 at once. For example, model "fence.obj" then tries
    // "fence_norm.seq".
    if (id || !had_cut) return id;
    return companion_map(model, '.', plain, &had_cut);
}

std::string track_file(const char* track_path, const char* name) { return std::string(track_path) + "/" + name; }

}  // namespace

// Appends one billboard and returns its index, which the starter, lap board and flaggers keep to
// move and retexture it later.
int billboard_add(float x, float above_ground, float z, float height, float width_factor, const char* texture) {
    Billboard b;
    b.x = x;
    b.z = z;
    b.height = height;
    b.above_ground = above_ground;
    b.width_factor = width_factor;
    const char* name = texture;
    // A "#rrggbb#" prefix sets the tint. The length must exceed 8, so at least one name character
    // follows: "#ff8000#sign.png" gives colour 255, 128, 0 and texture "sign.png". If any of the
    // six characters is not hex, the whole string stays the name.
    if (name && strlen(name) > 8 && name[0] == '#' && name[7] == '#') {
        bool hex = true;
        for (int i = 1; i < 7; i++) hex = hex && is_hex(name[i]);
        if (hex) {
            // c[2] stays 0, so strtol sees exactly two hex digits each time.
            char c[3] = {0, 0, 0};
            for (int i = 0; i < 3; i++) {
                c[0] = name[1 + 2 * i];
                c[1] = name[2 + 2 * i];
                b.colour[i] = uint8_t(strtol(c, nullptr, 16));
            }
            name += 8;
        }
    }
    // An empty or absent name loads no texture, and billboards_save skips billboards without a
    // texture name.
    if (name && *name) {
        b.texture_name = name;
        b.texture = texture_load(name);
    }
    // The absolute height is derived from the terrain here, while above_ground is kept so that
    // saving writes the offset back.
    b.y = terrain_height_at(x, z) + above_ground;
    scenery.billboards.push_back(b);
    return int(scenery.billboards.size()) - 1;
}

// Three angle ranges choose the frame: v >= 3.25 gives the identity, for statues that face the
// eye; v <= -2π turns about the world vertical, ignoring the slope; any other v leans the statue
// with the terrain.
void statue_orientation(float x, float z, float v, float m[9]) {
    float ax[3], ay[3], az[3];
    if (v >= 3.25f) {
        ax[0] = 1, ax[1] = 0, ax[2] = 0;
        ay[0] = 0, ay[1] = 1, ay[2] = 0;
        az[0] = 0, az[1] = 0, az[2] = 1;
    } else if (v <= -2 * float(M_PI)) {
        ax[0] = std::cos(v), ax[1] = 0, ax[2] = -std::sin(v);
        ay[0] = 0, ay[1] = 1, ay[2] = 0;
        az[0] = std::sin(v), az[1] = 0, az[2] = std::cos(v);
    } else {
        float h = terrain_height_at(x, z);
        // The ground normal is estimated from one-unit height differences along x and z: ground
        // rising 0.5 per unit in x gives (-0.5, 1, 0) before normalising.
        float u[3] = {-(terrain_height_at(x + 1, z) - h), 1, -(terrain_height_at(x, z + 1) - h)};
        normalise(u);
        float a[3] = {std::cos(v), 0, -std::sin(v)};
        // z = a × up and x = up × z form a right-handed frame on the slope. On flat ground with v
        // = 0, a = (1,0,0) gives z = (0,0,1) and x = (1,0,0), the identity.
        cross(a, u, az);
        normalise(az);
        cross(u, az, ax);
        for (int i = 0; i < 3; i++) ay[i] = u[i];
    }
    // Columns: x, y, z axes (row-major storage, m[row * 3 + column]).
    for (int r = 0; r < 3; r++) {
        m[r * 3 + 0] = ax[r];
        m[r * 3 + 1] = ay[r];
        m[r * 3 + 2] = az[r];
    }
}

int statue_add(float x, float above_ground, float z, float angle, const char* model, const char* texture,
               const char* shape) {
    Statue s;
    s.x = x;
    s.z = z;
    s.above_ground = above_ground;
    s.angle = angle;
    // An angle of 3.25 or more marks a facing statue, and exp2(angle) is the distance that
    // face_eye compares with the scaled eye distance: angle 5 gives 32. Zero disables facing.
    s.facing_distance = angle >= 3.25f ? std::exp2(angle) : 0;
    // An empty name or "null" counts as absent; statues_save writes absent names back as "null".
    model = named(model);
    texture = named(texture);
    shape = named(shape);
    if (model) {
        s.model_name = model;
        s.model = model_load(model);
    }
    if (texture) s.texture_name = texture;
    if (shape) s.shape_name = shape;
    // The texture loads only when the model did. The normal and specular maps are looked up only
    // when the shaders option is set.
    if (s.model && texture) {
        s.texture = texture_load(texture);
        if (gfx_options.shaders) {
            s.normal_map = statue_map(s.texture_name, s.model_name, "_norm");
            s.specular_map = statue_map(s.texture_name, s.model_name, "_spec");
        }
    }
    if (shape) {
        // The statue owns this copy, which scenery_free releases. The warning's %.900s bounds how
        // much of a long name is printed.
        s.shape = collision_shape_copy(collision_shape_load(shape));
        if (!s.shape) msg_printf("Warning: missing shape file %.900s", shape);
    }
    s.y = terrain_height_at(x, z) + above_ground;
    statue_orientation(x, z, angle, s.orientation);
    scenery.statues.push_back(std::move(s));
    return int(scenery.statues.size()) - 1;
}

// Rebuilds the 8×8 grid of statue indices used for collision lookups; only statues with a
// collision shape are entered.
void statue_bins_build() {
    for (auto& row : scenery.bins)
        for (auto& bin : row) bin.clear();
    const float W = terrain.field_size;
    // With no field size every bin stays empty.
    if (W <= 0) return;
    auto cell = [&](float w) {
        // The grid spans w from W/8 to 7W/8 in 8 cells of 3W/32 each. With W = 1024: w = 512 gives
        // cell 4; w = 128 gives 0; w = 896 gives 8, clamped to 7.
        float c = std::floor(8.0f * (w / W - 0.125f) * 4.0f / 3.0f);
        return int(std::fmin(std::fmax(c, 0.0f), 7.0f));
    };
    for (size_t i = 0; i < scenery.statues.size(); i++) {
        const Statue& s = scenery.statues[i];
        if (!s.shape) continue;
        float r = float(s.shape->bounding_radius);
        // A statue is listed in every cell overlapped by the square around its bounding radius, so
        // one index can appear in several bins.
        for (int row = cell(s.z - r); row <= cell(s.z + r); row++)
            for (int col = cell(s.x - r); col <= cell(s.x + r); col++) {
                auto& bin = scenery.bins[row][col];
                if (bin.empty()) bin.reserve(16);
                bin.push_back(int(i));
            }
    }
}

namespace {

// An entry whose numbers are out of range ends the file's reading, like one
// that does not parse, and is named on the console.
bool entry_ok(const std::string& file, const char* what, bool in_range) {
    if (!in_range) bad_value(file.c_str(), 0, what);
    return in_range;
}

// A position and the sizes after it.
bool place_ok(const float pos[3], const float* sizes, int n) {
    return all_in_range(pos, 3, WORLD_POSITION) && all_in_range(sizes, n, SCENERY_SIZE);
}

}  // namespace

void billboards_read(const char* track_path) {
    std::string name = track_file(track_path, "billboards");
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return;
    // Saving writes billboards from this index onward, so billboards added before the file was
    // read are not saved.
    scenery.first_file_billboard = int(scenery.billboards.size());
    for (;;) {
        float x, h, z, height, width;
        char tex[1024];
        // Each entry is "[ x h z ] height width texture"; reading stops at the first entry that
        // fails to parse or at the end, keeping the entries before it.
        if (file_scanf(f, "[ %f %f %f ] %f %f %1023s ", &x, &h, &z, &height, &width, tex) != 6) break;
        const float pos[3] = {x, h, z}, sizes[2] = {height, width};
        if (!entry_ok(name, "billboard", place_ok(pos, sizes, 2))) break;
        billboard_add(x, h, z, height, width, tex);
    }
    file_close(f);
}

void statues_read(const char* track_path) {
    std::string name = track_file(track_path, "statues");
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return;
    scenery.first_file_statue = int(scenery.statues.size());
    for (;;) {
        float x, h, z, angle;
        char model[1024], tex[1024], shape[1024];
        if (file_scanf(f, "[ %f %f %f ] %f %1023s %1023s %1023s ", &x, &h, &z, &angle, model, tex, shape) != 7) break;
        const float pos[3] = {x, h, z};
        if (!entry_ok(name, "statue", place_ok(pos, nullptr, 0) && in_range(angle, STATUE_ANGLE))) break;
        statue_add(x, h, z, angle, model, tex, shape);
    }
    file_close(f);
}

namespace {

// Reads n texture names and loads them; the first name is kept for the
// billboard. False at the end of the file.
bool read_textures(DataFile* f, uint32_t* out, int n, std::string* first) {
    char tex[1024];
    for (int i = 0; i < n; i++) {
        // Returns false when fewer than n names remain; the textures already read stay loaded.
        if (file_scanf(f, " %1023s ", tex) != 1) return false;
        if (i == 0) *first = tex;
        out[i] = texture_load(tex);
    }
    return true;
}

// The starter: where he stands, where he walks to, and his five pictures.
bool read_starter(DataFile* f, const std::string& name) {
    Starter st;
    float height, width;
    // Format: "[ from ] [ to ] height width walk_seconds", then five texture names.
    if (file_scanf(f, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &st.from[0], &st.from[1], &st.from[2], &st.to[0],
                   &st.to[1], &st.to[2], &height, &width, &st.walk_seconds) != 9)
        return false;
    const float sizes[2] = {height, width};
    if (!entry_ok(name, "starter",
                  place_ok(st.from, sizes, 2) && place_ok(st.to, nullptr, 0) && in_range(st.walk_seconds, WALK_SECONDS)))
        return false;
    std::string first;
    if (!read_textures(f, st.textures, 5, &first)) return false;
    // The starter's billboard starts at `from`, showing the first texture; from[1] is an offset
    // above the ground.
    st.billboard = billboard_add(st.from[0], st.from[1], st.from[2], height, width, first.c_str());
    scenery.starter = st;
    return true;
}

bool read_lap_board(DataFile* f, const std::string& name) {
    LapBoard lb;
    float pos[3], height, width;
    if (file_scanf(f, " [ %f %f %f ] %f %f ", &pos[0], &pos[1], &pos[2], &height, &width) != 5) return false;
    const float sizes[2] = {height, width};
    if (!entry_ok(name, "lap board", place_ok(pos, sizes, 2))) return false;
    std::string first;
    if (!read_textures(f, lb.textures, 4, &first)) return false;
    lb.billboard = billboard_add(pos[0], pos[1], pos[2], height, width, first.c_str());
    scenery.lap_board = lb;
    return true;
}

// One flagger with the gates he watches (clamped to the track's) and his
// two pictures, standing and waving.
bool read_flagger(DataFile* f, const std::string& name) {
    Flagger m;
    float pos[3], height, width;
    if (file_scanf(f, " [ %f %f %f ] %f %f %d %d %d %d", &pos[0], &pos[1], &pos[2], &height, &width, &m.gates[0],
                   &m.gates[1], &m.gates[2], &m.gates[3]) != 9)
        return false;
    const float sizes[2] = {height, width};
    if (!entry_ok(name, "flagger", place_ok(pos, sizes, 2))) return false;
    uint32_t t[2];
    std::string first;
    if (!read_textures(f, t, 2, &first)) return false;
    const int last_gate = int(track_gates.gates.size()) - 1;
    // Gates are clamped to -1..last gate: with three gates, 7 becomes 2 and -5 becomes -1. With no
    // gates every entry becomes -1.
    for (int& g : m.gates) g = std::clamp(g, -1, std::max(last_gate, -1));
    m.normal = t[0];
    m.waving = t[1];
    m.billboard = billboard_add(pos[0], pos[1], pos[2], height, width, first.c_str());
    if (scenery.flaggers.empty()) scenery.flaggers.reserve(16);
    scenery.flaggers.push_back(m);
    return true;
}

}  // namespace

// The starter, then the lap board, then the flaggers; reading stops at the
// first entry that is missing or damaged, keeping those before it.
void flaggers_load(const char* track_path) {
    // These are reset before the file is opened, so a missing file leaves no starter, lap board or
    // flaggers. Billboards added by an earlier load are not removed.
    scenery.starter = Starter{};
    scenery.lap_board = LapBoard{};
    scenery.flaggers.clear();
    const std::string name = track_file(track_path, "flaggers");
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return;
    // The lap board is read only after a good starter, and flaggers only after both.
    if (read_starter(f, name) && read_lap_board(f, name))
        while (read_flagger(f, name)) {
        }
    file_close(f);
}

bool billboards_save(const char* track_path, FileBatch* batch) {
    std::string name = track_file(track_path, "billboards");
    FileBatch own;
    // Without a caller's batch a local one is used and committed below. A caller's batch is
    // aborted on failure to open and otherwise left for the caller to commit.
    DataFile* f = file_batch_open(batch ? batch : &own, name.c_str());
    if (!f) {
        if (batch) file_batch_abort(batch);
        msg_print("Can't open 'billboards'\n");
        return false;
    }
    for (size_t i = size_t(scenery.first_file_billboard); i < scenery.billboards.size(); i++) {
        const Billboard& b = scenery.billboards[i];
        if (b.texture_name.empty()) continue;
        file_printf(f, "[%f %f %f] %f %f ", b.x, b.above_ground, b.z, b.height, b.width_factor);
        // The colour prefix is written only for a non-white tint, in the "#rrggbb#" form that
        // billboard_add parses.
        if (b.colour[0] != 255 || b.colour[1] != 255 || b.colour[2] != 255)
            file_printf(f, "#%02x%02x%02x#%s\n", b.colour[0], b.colour[1], b.colour[2], b.texture_name.c_str());
        else
            file_printf(f, "%s\n", b.texture_name.c_str());
    }
    if (!batch && !file_batch_commit(&own)) {
        msg_print("Can't open 'billboards'\n");
        return false;
    }
    return true;
}

bool statues_save(const char* track_path, FileBatch* batch) {
    std::string name = track_file(track_path, "statues");
    FileBatch own;
    DataFile* f = file_batch_open(batch ? batch : &own, name.c_str());
    if (!f) {
        if (batch) file_batch_abort(batch);
        msg_print("Can't open 'statues'\n");
        return false;
    }
    // "null" keeps all three fields present for statues_read's seven-field scan.
    auto or_null = [](const std::string& s) { return s.empty() ? "null" : s.c_str(); };
    for (size_t i = size_t(scenery.first_file_statue); i < scenery.statues.size(); i++) {
        const Statue& s = scenery.statues[i];
        file_printf(f, "[%f %f %f] %f %s %s %s\n", s.x, s.above_ground, s.z, s.angle, or_null(s.model_name),
                    or_null(s.texture_name), or_null(s.shape_name));
    }
    if (!batch && !file_batch_commit(&own)) {
        msg_print("Can't open 'statues'\n");
        return false;
    }
    return true;
}

void scenery_free() {
    // Releases the shape copies made in statue_add before the whole store, including its
    // file-start indices, is reset.
    for (Statue& s : scenery.statues) collision_shape_free(s.shape);
    scenery = TrackScenery{};
}

}  // namespace gr
