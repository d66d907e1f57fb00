// The track's "lighting" file: sun, ambient, clipping planes, fog, sky
// textures and lens flares.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "gfx/image.h"
#include "track/track.h"

namespace gr {

Lighting lighting;
Sky sky;
void (*fog_apply)(const Sky* s) = nullptr;

namespace {

// The numbers a lighting line may give: colours, vectors, points, sizes.
constexpr FloatRange LIGHT_VALUE{-1.0e6f, 1.0e6f};
constexpr FloatRange FOG_DENSITY{0.0f, 1000.0f};

// " [ %f %f %f ] ": the numbers given replace the old values; a value out of
// range is reported and changes nothing.
void read_triple(const std::string& file, int line, const char* keyword, const char* arg, float v[3]) {
    float t[3] = {v[0], v[1], v[2]};
    int n = sscanf(arg, " [ %f %f %f ]", &t[0], &t[1], &t[2]);
    if (!all_in_range(t, 3, LIGHT_VALUE)) {
        bad_value(file.c_str(), line, keyword);
        return;
    }
    for (int i = 0; i < n && i < 3; i++) v[i] = t[i];
}

// Splits a line into its keyword and argument (trailing space trimmed);
// false for a blank line.
bool split_line(char* line, std::string* keyword, char** arg) {
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (!*p || *p == '\n' || *p == '\r') return false;
    char* kw_end = p;
    while (*kw_end && *kw_end != ' ' && *kw_end != '\t' && *kw_end != '\n' && *kw_end != '\r') kw_end++;
    keyword->assign(p, kw_end);
    char* a = kw_end;
    while (*a == ' ' || *a == '\t') a++;
    size_t n = strlen(a);
    while (n && isspace((unsigned char)a[n - 1])) a[--n] = 0;
    *arg = a;
    return true;
}

// "flare_element [ x y ] [ r g b ] size texture": one more element of the
// flare being gathered (at most eight).
void read_flare_element(const std::string& file, int line, const char* arg, LensFlare* pending) {
    float a = 0, b = 0, r = 0, g = 0, bl = 0, size = 0;
    char tex[1024];
    int got = sscanf(arg, " [ %f %f ] [ %f %f %f ] %f %1023s", &a, &b, &r, &g, &bl, &size, tex);
    if (got != 7) return;
    const float numbers[6] = {a, b, r, g, bl, size};
    if (!all_in_range(numbers, 6, LIGHT_VALUE)) {
        bad_value(file.c_str(), line, "flare_element");
        return;
    }
    if (pending->elements >= 8) return;
    int e = pending->elements++;
    pending->offset[e][0] = a;
    pending->offset[e][1] = b;
    pending->colour[e][0] = r;
    pending->colour[e][1] = g;
    pending->colour[e][2] = bl;
    pending->size[e] = size;
    pending->texture[e] = texture_load(tex);
}

// "fog [ r g b ] density".
void read_fog(const std::string& file, int line, const char* arg, Sky* s) {
    float c[3], d;
    if (sscanf(arg, " [ %f %f %f ] %f", &c[0], &c[1], &c[2], &d) != 4) return;
    if (!(all_in_range(c, 3, LIGHT_VALUE) && in_range(d, FOG_DENSITY))) {
        bad_value(file.c_str(), line, "fog");
        return;
    }
    for (int i = 0; i < 3; i++) s->fog_colour[i] = c[i];
    s->fog_density = d;
}

// One keyword's line into the lighting and sky; false for an unknown keyword.
bool read_lighting_line(const std::string& file, int line, const std::string& keyword, const char* arg,
                        LensFlare* pending) {
    Lighting& L = lighting;
    Sky& s = sky;
    static const char* const faces[5] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
    static const char* const triples[4] = {"sun_vector", "sun_color", "ambient", "global_ambient"};
    float* const triple_of[4] = {L.sun_vector, L.sun_color, L.ambient, L.global_ambient};
    for (int i = 0; i < 4; i++)
        if (keyword == triples[i]) return read_triple(file, line, triples[i], arg, triple_of[i]), true;
    for (int i = 0; i < 5; i++)
        if (keyword == faces[i]) return s.faces[i] = texture_load(arg), true;
    if (keyword == "sky_env") {
        s.environment = texture_load(arg);
    } else if (keyword == "flare_element") {
        read_flare_element(file, line, arg, pending);
    } else if (keyword == "flare_point" || keyword == "flare_vector") {
        read_triple(file, line, keyword.c_str(), arg, pending->source);
        pending->kind = keyword == "flare_point" ? 0 : 1;
        s.flares.push_back(*pending);
        *pending = LensFlare{};
    } else if (keyword == "fog") {
        read_fog(file, line, arg, &s);
    } else if (keyword == "dynamic_lighting") {
        int v = 0;
        sscanf(arg, "%d", &v);
        L.dynamic_lighting = v > 0 ? 1 : 0;
    } else if (keyword == "near_plane") {
        sscanf(arg, "%f", &L.near_plane);
    } else if (keyword == "far_plane") {
        sscanf(arg, "%f", &L.far_plane);
    } else {
        return false;
    }
    return true;
}

// Clipping planes held to what the depth buffer can use, and the sun as a
// unit vector.
void settle_lighting(Lighting& L) {
    if (!(L.near_plane >= 1.0f / 1024)) L.near_plane = 1.0f / 1024;  // also catches NaN
    if (L.near_plane > 0.875f) L.near_plane = 0.875f;
    if (!(L.far_plane >= L.near_plane)) L.far_plane = L.near_plane;
    else if (L.far_plane > 1048576.0f) L.far_plane = 1048576.0f;
    float len = std::sqrt(L.sun_vector[0] * L.sun_vector[0] + L.sun_vector[1] * L.sun_vector[1] +
                          L.sun_vector[2] * L.sun_vector[2]);
    if (len > 0 && std::isfinite(len))
        for (float& c : L.sun_vector) c /= len;
}

// The shipped sky for every face the track did not name.
void default_sky_faces(Sky& s, const char* msg) {
    static const char* const defaults[5] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"};
    for (int i = 0; i < 5; i++) {
        loading_tick(msg);
        if (!s.faces[i]) s.faces[i] = texture_load(defaults[i]);
    }
    if (!s.environment) s.environment = texture_load("@sky-env.ppm");
}

}  // namespace

void lighting_load(const char* track_path) {
    lighting = Lighting{};
    Sky& s = sky;
    for (uint32_t& f : s.faces) f = 0;
    s.environment = 0;
    s.fog_density = 0;
    s.flares.clear();
    s.flares.reserve(16);

    std::string name = std::string(track_path) + "/lighting";
    DataFile* f = file_open(name.c_str(), "rb");
    if (!f) return;
    const char* msg = "Loading lighting";
    loading_begin(msg);

    LensFlare pending;
    char line[2048];
    int line_number = 0;
    std::string keyword;
    char* arg;
    while (file_gets(f, line, sizeof line)) {
        line_number++;
        loading_tick(msg);
        if (!split_line(line, &keyword, &arg)) continue;
        if (!read_lighting_line(name, line_number, keyword, arg, &pending)) {
            msg_printf("Error reading lighting: Unknown identifier '%.950s'\n", keyword.c_str());
            break;
        }
    }
    file_close(f);

    settle_lighting(lighting);
    default_sky_faces(s, msg);
    loading_end(msg);
    if (fog_apply) fog_apply(&s);
}

}  // namespace gr
