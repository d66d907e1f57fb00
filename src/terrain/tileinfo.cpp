// Surface types: the "tileinfo" file (keywords per line, "addtile" stores a
// surface) and the older "texturelist" (one texture per line with optional
// friction and rolling-resistance numbers), and the transition codes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"
#include "gfx/image.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"

namespace gr {

namespace {

// Reads surface types into t->surfaces from two text formats and then derives transition codes
// between them. tileinfo_read gathers keywords into one SurfaceBuilder, and each "addtile" sorts
// its curves, loads its picture, appends the surface and resets the builder to defaults.
// texturelist_read writes one surface per line directly. Bad values warn and leave the default in
// place. surface_transition_codes compares names across the whole list, so it has to run after the
// surfaces are read.
const float min_key = 9.536743e-07f;  // 2^-20: curve keys stay positive
// fade_per_tick multiplies by this, so 256 per second becomes a step of 2 per tick.
const float tick_seconds = 1.0f / 128.0f;

// A surface under construction.
struct SurfaceBuilder {
    SurfaceType s;
    // Count of friction points stored so far, which is also the slot the next one goes to;
    // roll_points works the same way for the roll curve.
    int friction_points = 0;
    int roll_points = 0;
    // Index of the next free roost slot in s.roost.
    int roost_slots = 0;
};

void warn(const char* text) { msg_print(text); }

RoostType default_roost(int mode) {
    RoostType r;
    r.mode = mode;
    // Every roost starts from RoostType's initialisers plus this texture; parse_roost then
    // overrides fields from its words.
    r.texture = texture_load("@roost.png");
    return r;
}

// Loads the surface's ground picture: pixels for the software method,
// otherwise a texture.
void resolve_texture(const Terrain* t, SurfaceType* s) {
    // With no name, the pixels and texture are left as they are.
    if (s->texture_name.empty()) return;
    if (t->method == GROUND_TEXSUBIMAGE) {
        if (Image* img = image_load(s->texture_name.c_str())) {
            // pixels points into the loaded image's pixel vector, so it is only valid while that
            // image lives. If image_load fails, the fields are left unset.
            s->pixels = img->data.pixels.data();
            s->width = img->data.width;
            s->height = img->data.height;
        }
    } else {
        s->texture = texture_load(s->texture_name.c_str());
    }
}

}  // namespace

std::vector<std::string> roost_words(const char* text) {
    std::vector<std::string> words;
    const char* p = text;
    // Example: the text texture="a b" count=3 gives the words texture=a b and count=3. Quote
    // characters are dropped, and a quote that is never closed runs to the end of the text.
    auto sep = [](char c) { return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\b'; };
    while (*p) {
        while (*p && sep(*p)) p++;
        if (!*p) break;
        std::string w;
        bool quoted = false;
        while (*p && (quoted || !sep(*p))) {
            if (*p == '"') quoted = !quoted;
            else w += *p;
            p++;
        }
        words.push_back(w);
    }
    return words;
}

namespace {

// The value of "name=value" as a float; false (and 0) when no character of it
// reads as a number.
bool parse_number(const char* text, float* out) {
    char* end = nullptr;
    float v = strtof(text, &end);
    // Only a total failure counts. "3x" gives 3 and true, and leading blanks are skipped by
    // strtof.
    if (end == text) {
        *out = 0;
        return false;
    }
    *out = v;
    return true;
}

// A colour channel: truncated, held to 0..255 (a stray 1e10 or "nan" must not
// become whatever the conversion happens to give).
uint8_t colour_byte(float v) {
    // The negated test also catches NaN and negatives. Example: 127.9 becomes 127, and 300 becomes
    // 255.
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : uint8_t(v);
}

// A fade given per second, as the signed per-tick step: truncated toward
// zero and held to -128..127.
int8_t fade_per_tick(float per_second) {
    // Example: 300 per second gives 2.34, which becomes 2; -20000 gives -156, which becomes -128;
    // infinities fall into the clamps.
    float v = per_second * tick_seconds;
    if (std::isnan(v)) return 0;
    if (v <= -128) return -128;
    if (v >= 127) return 127;
    return int8_t(v);
}

// Sets one "name=value" roost parameter; false for a name there is none of.
bool set_roost_parameter(RoostType& r, const std::string& name, const char* value) {
    static const struct {
        const char* name;
        size_t offset;
    } floats[] = {
        {"count", offsetof(RoostType, count)},
        {"dig", offsetof(RoostType, dig)},
        {"slip_threshold", offsetof(RoostType, slip_threshold)},
        {"slow_angle", offsetof(RoostType, slow_angle)},
        {"fast_angle", offsetof(RoostType, fast_angle)},
        {"slow_speed", offsetof(RoostType, slow_speed)},
        {"fast_speed", offsetof(RoostType, fast_speed)},
        {"size", offsetof(RoostType, size)},
        {"grow", offsetof(RoostType, grow)},
        {"drag", offsetof(RoostType, drag)},
        {"vscale", offsetof(RoostType, vscale)},
        {"randomize", offsetof(RoostType, randomize)},
    };
    char msg[96];
    // The warning is built up front for whichever branch needs it; %.40s keeps it inside 96 bytes.
    snprintf(msg, sizeof msg, "tileinfo warning: bad %.40s\n", name.c_str());
    float v = 0;
    if (name == "texture") {
        r.texture = texture_load(value);
    } else if (name == "splash") {
        // Any nonzero number sets mode 2. An unreadable value leaves v at 0, which changes nothing
        // and gives no warning.
        parse_number(value, &v);
        if (v != 0) r.mode = 2;
    } else if (name == "r" || name == "g" || name == "b" || name == "a") {
        // On a bad value parse_number has already set v to 0, so the channel becomes 0 after the
        // warning.
        if (!parse_number(value, &v)) warn(msg);
        uint8_t byte = colour_byte(v);
        (name == "r" ? r.r : name == "g" ? r.g : name == "b" ? r.b : r.a) = byte;
    } else if (name == "fade_r" || name == "fade_g" || name == "fade_b" || name == "fade_a") {
        if (!parse_number(value, &v)) warn(msg);
        int8_t per_tick = fade_per_tick(v);
        // Index 5 is the channel letter after "fade_".
        char k = name[5];
        (k == 'r' ? r.fade_r : k == 'g' ? r.fade_g : k == 'b' ? r.fade_b : r.fade_a) = per_tick;
    } else {
        for (const auto& f : floats) {
            if (name != f.name) continue;
            // An unreadable value warns here and arrives as 0, so it is still stored if 0 passes
            // the range check below.
            if (!parse_number(value, &v)) warn(msg);
            // Infinite or absurd: the default stays.
            if (!in_range(v, name == "count" ? ROOST_COUNT : ROOST_VALUE)) {
                warn(msg);
                return true;
            }
            // Writes the float at the table's offset, which requires every listed member to be a
            // float.
            memcpy(reinterpret_cast<char*>(&r) + f.offset, &v, sizeof v);
            return true;
        }
        // False lets parse_roost report the word as unknown.
        return false;
    }
    return true;
}

// A "roost" line: the surface's next roost type, from the defaults and the
// line's "name=value" words.
void parse_roost(SurfaceBuilder& b, const char* arg) {
    // Once every slot is taken, the whole line is ignored.
    if (b.roost_slots >= ROOST_SLOTS) {
        warn("tileinfo warning: too many roost types\n");
        return;
    }
    RoostType r = default_roost(1);
    for (const std::string& word : roost_words(arg)) {
        const size_t eq = word.find('=');
        // Only words with no '=' or with an unknown name reach the warning. A bad value for a
        // known name returns true, so it is warned about once, inside.
        if (eq != std::string::npos && set_roost_parameter(r, word.substr(0, eq), word.c_str() + eq + 1)) continue;
        char msg[96];
        snprintf(msg, sizeof msg, "tileinfo warning: unknown roost parameter '%.40s'\n", word.c_str());
        warn(msg);
    }
    // Words apply in order, so a repeated parameter keeps its last value.
    b.s.roost[b.roost_slots++] = r;
}

// Sorts the given points by key, ascending; the rest of the slots end the curve.
void finish_curves(SurfaceBuilder& b) {
    SurfaceType& s = b.s;
    // A curve with no points given keeps the SurfaceType defaults. Otherwise stable_sort keeps
    // points with equal keys in file order, and the unused slots get key 0 with value 1 (or
    // resistances 5 and 15). Example: keys given as 2 then 1 end up as 1, 2, 0, 0, ...
    if (b.friction_points > 0) {
        std::vector<std::pair<float, float>> pts;
        for (int i = 0; i < b.friction_points; i++) pts.push_back({s.friction_key[i], s.friction_value[i]});
        std::stable_sort(pts.begin(), pts.end(), [](auto& x, auto& y) { return x.first < y.first; });
        for (int i = 0; i < CURVE_POINTS; i++) {
            bool given = i < int(pts.size());
            s.friction_key[i] = given ? pts[size_t(i)].first : 0;
            s.friction_value[i] = given ? pts[size_t(i)].second : 1;
        }
    }
    if (b.roll_points > 0) {
        struct P { float key, a, b; };
        std::vector<P> pts;
        for (int i = 0; i < b.roll_points; i++) pts.push_back({s.roll_key[i], s.roll_resist[i][0], s.roll_resist[i][1]});
        std::stable_sort(pts.begin(), pts.end(), [](const P& x, const P& y) { return x.key < y.key; });
        for (int i = 0; i < CURVE_POINTS; i++) {
            bool given = i < int(pts.size());
            s.roll_key[i] = given ? pts[size_t(i)].key : 0;
            s.roll_resist[i][0] = given ? pts[size_t(i)].a : 5;
            s.roll_resist[i][1] = given ? pts[size_t(i)].b : 15;
        }
    }
}

void trim(std::string& s) {
    size_t a = 0;
    while (a < s.size() && isspace((unsigned char)s[a])) a++;
    size_t b = s.size();
    while (b > a && isspace((unsigned char)s[b - 1])) b--;
    s = s.substr(a, b - a);
}

// The picture name without directories, leading "@" or extension.
std::string base_name(const std::string& texture) {
    // Example: "data/@grass-sand-0101.png" gives "grass-sand-0101". The slash is cut first, so
    // dots in directory names never count as the extension.
    std::string s = texture;
    size_t slash = s.find_last_of('/');
    if (slash != std::string::npos) s = s.substr(slash + 1);
    if (!s.empty() && s[0] == '@') s = s.substr(1);
    size_t dot = s.find_last_of('.');
    if (dot != std::string::npos) s = s.substr(0, dot);
    return s;
}

void read_friction(SurfaceBuilder& b, const std::string& arg) {
    float c, v;
    // The first number is the friction value and the second the key. A negative value is raised to
    // 0 and a key below min_key is raised to min_key, both before the range check and before
    // storing.
    if (sscanf(arg.c_str(), "%f %f", &c, &v) != 2 || !in_range(std::max(c, 0.0f), SURFACE_FRICTION) ||
        !in_range(std::max(v, min_key), SURFACE_CURVE_KEY)) {
        warn("tileinfo warning: bad friction parameters\n");
    } else if (b.friction_points >= CURVE_POINTS) {
        warn("tileinfo warning: too many friction points\n");
    } else {
        b.s.friction_value[b.friction_points] = std::max(c, 0.0f);
        b.s.friction_key[b.friction_points] = std::max(v, min_key);
        b.friction_points++;
    }
}

void read_roll_resist(SurfaceBuilder& b, const std::string& arg) {
    float u, c, v;
    // Two resistance values, then the key, with the same raising as for friction.
    if (sscanf(arg.c_str(), "%f %f %f", &u, &c, &v) != 3 || !in_range(std::max(u, 0.0f), SURFACE_ROLL_RESIST) ||
        !in_range(std::max(c, 0.0f), SURFACE_ROLL_RESIST) || !in_range(std::max(v, min_key), SURFACE_CURVE_KEY)) {
        warn("tileinfo warning: bad roll_resist parameters\n");
    } else if (b.roll_points >= CURVE_POINTS) {
        warn("tileinfo warning: too many roll_resist points\n");
    } else {
        b.s.roll_resist[b.roll_points][0] = std::max(u, 0.0f);
        b.s.roll_resist[b.roll_points][1] = std::max(c, 0.0f);
        b.s.roll_key[b.roll_points] = std::max(v, min_key);
        b.roll_points++;
    }
}

// The erosion value an "erode_..." keyword names, or null for none.
float* erosion_field(Erosion& e, const std::string& keyword) {
    // rfind at position 0 is a prefix test.
    if (keyword.rfind("erode_", 0) != 0) return nullptr;
    const std::string k = keyword.substr(6);
    return k == "depth"          ? &e.depth
           : k == "lower"        ? &e.lower
           : k == "upper"        ? &e.upper
           : k == "displacement" ? &e.displacement
           : k == "radius"       ? &e.radius
           : k == "max_slope"    ? &e.max_slope
           : k == "off_speed"    ? &e.off_speed
           : k == "on_speed"     ? &e.on_speed
                                 : nullptr;
}

void read_erosion(float* field, const std::string& keyword, const std::string& arg) {
    float v;
    // The field keeps its previous value when the number is missing or out of range.
    if (sscanf(arg.c_str(), "%f", &v) != 1 || !in_range(v, keyword == "erode_radius" ? EROSION_RADIUS : EROSION_VALUE)) {
        char msg[1100];
        snprintf(msg, sizeof msg, "tileinfo warning: bad %s\n", keyword.c_str());
        warn(msg);
        return;
    }
    *field = v;
}

// "addtile" ends the surface being described and starts the next.
void add_surface(Terrain* t, SurfaceBuilder& b) {
    // The curves are sorted and the picture loaded on the builder before it is copied. There is no
    // bound check here, because tileinfo_read only reads a line while surface_count < SURFACE_MAX.
    // Keywords after the last "addtile" are never stored.
    finish_curves(b);
    resolve_texture(t, &b.s);
    t->surfaces[t->surface_count++] = b.s;
    b = SurfaceBuilder{};
}

}  // namespace

void surface_reset(SurfaceType* s) { *s = SurfaceType{}; }

void tileinfo_read(Terrain* t, DataFile* f) {
    SurfaceBuilder b;
    char line[1024];
    // Once SURFACE_MAX surfaces are stored, the rest of the file is left unread.
    while (t->surface_count < SURFACE_MAX && file_gets(f, line, sizeof line)) {
        const char* p = line;
        while (*p && isspace((unsigned char)*p)) p++;
        if (!*p) continue;
        const char* kw_end = p;
        while (*kw_end && !isspace((unsigned char)*kw_end)) kw_end++;
        const std::string keyword(p, kw_end);
        // The argument is everything after the keyword, trimmed at both ends, so texture names
        // keep their inner spaces.
        std::string arg = kw_end;
        trim(arg);
        if (keyword == "texture") {
            b.s.texture_name = arg;
        } else if (keyword == "friction") {
            read_friction(b, arg);
        } else if (keyword == "roll_resist") {
            read_roll_resist(b, arg);
        } else if (keyword == "roost") {
            parse_roost(b, arg.c_str());
        } else if (float* field = erosion_field(b.s.erosion, keyword)) {
            read_erosion(field, keyword, arg);
        } else if (keyword == "addtile") {
            add_surface(t, b);
        } else {
            char msg[1100];
            snprintf(msg, sizeof msg, "tileinfo warning: Unknown identifier '%.950s'\n", keyword.c_str());
            warn(msg);
        }
    }
}

void texturelist_read(Terrain* t, DataFile* f) {
    char line[1024];
    while (t->surface_count < SURFACE_MAX && file_gets(f, line, sizeof line)) {
        const char* p = line;
        while (*p && isspace((unsigned char)*p)) p++;
        float fr = 1, r0 = 5, r1 = 15;
        int used = 0;
        const char* name = p;
        // %n counts the characters consumed, including the blanks after the third number. Example:
        // "0.8 4 12 grass.png" gives the name "grass.png". A line that does not start with three
        // numbers is a name as a whole.
        if (sscanf(p, "%f %f %f %n", &fr, &r0, &r1, &used) == 3 && used > 0) {
            name = p + used;
            if (!in_range(fr, SURFACE_FRICTION) || !in_range(r0, SURFACE_ROLL_RESIST) ||
                !in_range(r1, SURFACE_ROLL_RESIST)) {
                msg_printf("texturelist warning: bad numbers for '%.900s'", name);
                fr = 1, r0 = 5, r1 = 15;
            }
        } else {
            // sscanf may have stored one or two numbers before failing, so all three defaults are
            // set again.
            fr = 1, r0 = 5, r1 = 15;
        }
        std::string texture = name;
        while (!texture.empty() && (texture.back() == '\n' || texture.back() == '\r')) texture.pop_back();
        if (texture.empty()) continue;

        SurfaceType& s = t->surfaces[t->surface_count++];
        surface_reset(&s);
        s.texture_name = "@" + texture;
        s.friction_value[0] = fr;
        // Each curve holds a single point, at key 1.
        s.friction_key[0] = 1;
        s.roll_resist[0][0] = r0;
        s.roll_resist[0][1] = r1;
        s.roll_key[0] = 1;
        s.roost[0] = default_roost(1);
        resolve_texture(t, &s);
    }
}

void surface_transition_codes(Terrain* t) {
    std::vector<std::string> names;
    // Names are compared without directories, "@" or extension, so "@grass.png" matches "grass".
    for (int i = 0; i < t->surface_count; i++) names.push_back(base_name(t->surfaces[i].texture_name));
    auto find = [&](const std::string& n) {
        for (size_t i = 0; i < names.size(); i++)
            if (!n.empty() && names[i] == n) return int(i);
        return -1;
    };
    for (int i = 0; i < t->surface_count; i++) {
        SurfaceType& s = t->surfaces[i];
        s.transition_code = -1;
        const std::string& n = names[size_t(i)];
        // A candidate looks like "grass-sand-0101": a hyphen, then four characters, all 0 or 1, at
        // the end.
        if (n.size() < 8 || n[n.size() - 5] != '-') continue;
        std::string bits = n.substr(n.size() - 4);
        if (bits.find_first_not_of("01") != std::string::npos) continue;
        std::string pair = n.substr(0, n.size() - 5);
        // The prefix is split at each hyphen in turn, left to right. The first split where both
        // halves name surfaces wins; find returns the lowest matching index, and an empty half
        // never matches.
        for (size_t h = pair.find('-'); h != std::string::npos; h = pair.find('-', h + 1)) {
            int a = find(pair.substr(0, h)), b = find(pair.substr(h + 1));
            if (a < 0 || b < 0) continue;
            // Example: grass at index 0, sand at index 2 and bits 0101 give (0 << 16) | (2 << 8) |
            // 5 = 517.
            s.transition_code = (a << 16) | (b << 8) | int(strtol(bits.c_str(), nullptr, 2));
            break;
        }
    }
}

}  // namespace gr
