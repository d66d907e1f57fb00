// Sky faces and the environment map, lens-flare elements, roost particles,
// and the shared scenery: tuff blocks, fences, grandstands, light towers and
// banners (models with detail variants and collision shapes), crowds, the
// finish-line decal and the ground transition pictures.
#include <algorithm>

#include "mkdata/scenery.h"

namespace mkdata {

namespace {

// A colour that may exceed 1 (the sun disc is 1.2); put() clamps it.
struct Rgb {
    double r, g, b;
};

Rgb mixc(const double a[3], const double b[3], double t) {
    return {lerp(a[0], b[0], t), lerp(a[1], b[1], t), lerp(a[2], b[2], t)};
}

// Rounds and clamps each channel to a byte. Alpha is written only for 4-channel pictures and
// ignored for 3-channel ones.
void put(Picture& p, int x, int y, Rgb c, double alpha = 1) {
    uint8_t* q = p.at(x, y);
    q[0] = uint8_t(clampd(c.r * 255 + 0.5, 0, 255));
    q[1] = uint8_t(clampd(c.g * 255 + 0.5, 0, 255));
    q[2] = uint8_t(clampd(c.b * 255 + 0.5, 0, 255));
    if (p.channels == 4) q[3] = uint8_t(clampd(alpha * 255 + 0.5, 0, 255));
}

// ---------------------------------------------------------------------------
// Sky

Rgb sky_colour(const Weather& w, V3 d) {
    // After normalising, d.y is the sine of the elevation.
    d = normalise(d);
    Rgb c;
    if (d.y >= 0) {
        // pow(y, 0.6) exceeds y below 1, so the zenith colour takes over quickly: at d.y = 0.1 the
        // mix is already 0.25.
        c = mixc(w.horizon, w.zenith, std::pow(d.y, 0.6));
        // Clouds on a plane overhead, thinning toward the horizon.
        double k = 1 / (d.y + 0.12);
        // The fbm value is shifted and halved toward the range 0..1.
        double n = fbm(d.x * k * 1.5 + 10, d.z * k * 1.5 + 10, w.seed, 5) * 0.5 + 0.5;
        // With cloud 0, cover ramps in between noise 0.62 and 0.82 at 35% strength. With cloud 1,
        // it ramps in between 0.27 and 0.62 at full strength.
        double amount = smoothstep(0.62 - 0.35 * w.cloud, 0.82 - 0.2 * w.cloud, n) * (0.35 + 0.65 * w.cloud);
        // Clouds fade out over the lowest 0.08 of d.y above the horizon.
        amount *= smoothstep(0.0, 0.08, d.y);
        // Cloud shade darkens with more cloud and denser noise; blue is lifted slightly.
        double shade = 0.97 - 0.3 * w.cloud * n;
        c = {lerp(c.r, shade, amount), lerp(c.g, shade, amount), lerp(c.b, shade * 1.01, amount)};
    } else {
        // Below the horizon the colour reaches the full ground colour at d.y = -0.25.
        c = mixc(w.horizon, w.ground, std::min(1.0, -d.y * 4));
    }
    V3 s{w.sun[0], w.sun[1], w.sun[2]};
    // A zero sun vector gives neither glow nor disc.
    if (length(s) > 0) {
        // Angle to the sun. The clamp keeps rounding errors from sending acos out of its domain.
        double a = std::acos(clampd(dot(d, normalise(s)), -1, 1));
        // The glow falls by a factor of e for every 0.12 radian; full cloud cuts it by 60%.
        double glow = 0.6 * std::exp(-a / 0.12) * (1 - 0.6 * w.cloud);
        c = {c.r + glow, c.g + glow * 0.95, c.b + glow * 0.8};
        if (a < w.sun_size) c = {1.2, 1.2, 1.2};  // the disc, white whatever the haze
    }
    return c;
}

// Face directions, as the sky cube maps its texture: s across, t down.
V3 face_dir(int face, double s, double t) {
    // Maps s and t to -1..1, with t = 0 at the top (b = 1).
    double a = 2 * s - 1, b = 1 - 2 * t;
    switch (face) {
        case 0: return {a, b, -1};   // north (-z): x from -1 to 1
        case 1: return {1, b, a};    // east (+x): z from -1 to 1
        case 2: return {-a, b, 1};   // south (+z): x from 1 to -1
        case 3: return {-1, b, -a};  // west (-x): z from 1 to -1
        default: return {a, 1, b};   // up: x from -1 to 1, z from 1 to -1
    }
}

}  // namespace

void make_sky(DataTree& tree, const Preview& preview, const std::string& archive, const std::string& prefix,
              const Weather& w, const std::string& preview_name) {
    const int N = 128;
    const double q = 1.0 / 128, Q = 127.0 / 128;
    const char* names[5] = {"n", "e", "s", "w", "u"};
    // A preview sheet with the five faces laid out in a cross on a 4 by 3 grid of N-pixel cells,
    // then a 16-pixel gap and the 256-pixel environment map; everything starts dark grey (40).
    Picture sheet(4 * N + 256 + 16, 3 * N, 3);
    std::fill(sheet.px.begin(), sheet.px.end(), 40);
    // (column, row) of each face's cell: west, north, east and south side by side in row 1, with
    // up above north.
    const int at[5][2] = {{1, 1}, {2, 1}, {3, 1}, {0, 1}, {1, 0}};
    for (int f = 0; f < 5; f++) {
        Picture p(N, N, 3);
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++) {
                // The cube draws texture coordinates q..Q over each face.
                double s = ((x + 0.5) / N - q) / (Q - q), t = ((y + 0.5) / N - q) / (Q - q);
                put(p, x, y, sky_colour(w, face_dir(f, s, t)));
            }
        tree.add(archive, prefix + "sky-" + names[f] + ".ppm", ppm_encode(p));
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++) {
                uint8_t* d = sheet.at(at[f][0] * N + x, at[f][1] * N + y);
                const uint8_t* s = p.at(x, y);
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
    }
    // The environment map: texture coordinate = normalise(v.xz) * acos(v.y)
    // / (2 pi) + 0.5, so up is the centre and straight down the rim.
    const int E = 256;
    Picture env(E, E, 3);
    for (int y = 0; y < E; y++)
        for (int x = 0; x < E; x++) {
            // The distance r from the picture centre becomes the angle from straight up: r = 0.25
            // is the horizon, r = 0.5 straight down, and corners beyond that are capped at pi.
            double dx = (x + 0.5) / E - 0.5, dz = (y + 0.5) / E - 0.5, r = std::hypot(dx, dz);
            double th = std::min(M_PI, r * 2 * M_PI);
            V3 d = r > 0 ? V3{std::sin(th) * dx / r, std::cos(th), std::sin(th) * dz / r} : V3{0, 1, 0};
            put(env, x, y, sky_colour(w, d));
        }
    tree.add(archive, prefix + "sky-env.ppm", ppm_encode(env));
    for (int y = 0; y < E; y++)
        for (int x = 0; x < E; x++) {
            // The environment map goes to the right of the cube cells, after the 16-pixel gap, in
            // the top rows.
            uint8_t* d = sheet.at(4 * N + 16 + x, y);
            const uint8_t* s = env.at(x, y);
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    preview_write(preview, preview_name, sheet);
}

// ---------------------------------------------------------------------------
// Lens flares

std::string sun_flare_lines(const double sun[3]) {
    // Engine text: seven fixed flare elements that reference the pictures make_flares stores under
    // flares/, followed by the sun direction in %f form.
    std::string t;
    t += "flare_element [ 0 1 ] [ 1 0.97 0.9 ] 0.22 @flares/glow.png\n";
    t += "flare_element [ 0 1 ] [ 0.9 0.8 0.6 ] 0.45 @flares/streak.png\n";
    t += "flare_element [ 0 0.55 ] [ 0.25 0.4 0.25 ] 0.05 @flares/hex.png\n";
    t += "flare_element [ 0 0.2 ] [ 0.35 0.28 0.18 ] 0.09 @flares/ring.png\n";
    t += "flare_element [ 0 -0.25 ] [ 0.2 0.3 0.45 ] 0.04 @flares/hex.png\n";
    t += "flare_element [ 0 -0.6 ] [ 0.3 0.22 0.4 ] 0.11 @flares/ring.png\n";
    t += "flare_element [ 0.02 -1 ] [ 0.25 0.25 0.2 ] 0.07 @flares/hex.png\n";
    t += fmt("flare_vector [ %f %f %f ]\n", sun[0], sun[1], sun[2]);
    return t;
}

// The same text format for a lamp: three elements and a fixed point in place of a direction.
std::string lamp_flare_lines(double x, double y, double z) {
    std::string t;
    t += "flare_element [ 0 1 ] [ 1 1 0.95 ] 0.12 @flares/glow.png\n";
    t += "flare_element [ 0 1 ] [ 0.6 0.65 0.7 ] 0.3 @flares/streak.png\n";
    t += "flare_element [ 0 0.4 ] [ 0.15 0.2 0.3 ] 0.03 @flares/ring.png\n";
    t += fmt("flare_point [ %f %f %f ]\n", x, y, z);
    return t;
}

namespace {

// Kind 0 is glow, 1 ring, 2 hexagon and anything else streak; make_flares relies on this order.
Picture flare_picture(int kind) {
    const int N = 64;
    Picture p(N, N, 3);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            // Pixel centres mapped to -1..1 on both axes, with r their distance from the centre.
            double dx = (x + 0.5) / N * 2 - 1, dy = (y + 0.5) / N * 2 - 1, r = std::hypot(dx, dy), v = 0;
            switch (kind) {
                case 0: v = std::exp(-r * r * 6) + 0.25 * std::exp(-r * 2.5); break;  // glow
                case 1: v = std::exp(-std::pow((r - 0.78) / 0.07, 2)) * 0.9; break;    // ring
                case 2: {                                                               // hexagon
                    // Folds the angle into a 60-degree sector centred on a multiple of pi / 3. r *
                    // cos(sector) is then the distance along that sector's middle, so the edge at
                    // about 0.76 is a straight side.
                    double a = std::atan2(dy, dx), sector = std::fmod(a + M_PI / 6 + 2 * M_PI, M_PI / 3) - M_PI / 6;
                    double d = r * std::cos(sector);
                    v = 0.75 * (1 - smoothstep(0.72, 0.8, d));
                    break;
                }
                default:  // horizontal streak with a faint vertical one
                    v = std::exp(-std::pow(dy / 0.05, 2)) * std::exp(-std::fabs(dx) * 2.2) +
                        0.4 * std::exp(-std::pow(dx / 0.04, 2)) * std::exp(-std::fabs(dy) * 3);
                    break;
            }
            // Every kind fades to zero between r = 0.98 and 1, and the corners beyond go to 0.
            if (r > 0.98) v *= std::max(0.0, (1.0 - r) / 0.02);
            put(p, x, y, {v, v, v});
        }
    return p;
}

// ---------------------------------------------------------------------------
// Roost particles: light pictures the surface's colours tint.

Picture roost_picture(int kind, uint32_t seed) {
    const int N = 32;
    Picture p(N, N, 4);
    Rng rng(seed);
    // Starts as fully transparent white. The shapes below set only alpha and white or grey, so the
    // colour can be tinted freely.
    for (size_t k = 0; k < p.px.size(); k += 4) p.px[k] = p.px[k + 1] = p.px[k + 2] = 255, p.px[k + 3] = 0;
    const double white[4] = {1, 1, 1, 1}, shade[4] = {0.75, 0.75, 0.75, 1};
    switch (kind) {
        case 0:  // clods: a few lumps
            for (int i = 0; i < 5; i++) {
                double x = rng.range(9, 23), y = rng.range(9, 23), r = rng.range(3, 6);
                // A grey copy drawn one pixel down and right first acts as a shadow under each
                // lump.
                p.fill_circle(x + 1, y + 1, r, shade);
                p.fill_circle(x, y, r, white);
            }
            break;
        case 1:  // sand: a fine spray of grains
            for (int i = 0; i < 160; i++) {
                // The square root of a uniform value spreads grains evenly over the disc of radius
                // 13, rather than bunching them at the centre.
                double a = rng.range(0, 2 * M_PI), d = 13 * std::sqrt(rng.unit());
                p.fill_circle(16 + std::cos(a) * d, 16 + std::sin(a) * d, rng.range(0.6, 1.2), white);
            }
            break;
        case 2:  // mud: one wet splat with fingers
            p.fill_circle(16, 16, 8, white);
            for (int i = 0; i < 9; i++) {
                double a = rng.range(0, 2 * M_PI), l = rng.range(9, 14);
                p.line(16, 16, 16 + std::cos(a) * l, 16 + std::sin(a) * l, rng.range(1.2, 2.4), white);
                p.fill_circle(16 + std::cos(a) * (l + 1), 16 + std::sin(a) * (l + 1), 1.8, white);
            }
            break;
        case 3:  // splash: droplets, see-through
            for (int i = 0; i < 24; i++) {
                double a = rng.range(0, 2 * M_PI), d = 12 * std::sqrt(rng.unit());
                double drop[4] = {1, 1, 1, 0.7};
                p.fill_circle(16 + std::cos(a) * d, 16 + std::sin(a) * d, rng.range(1, 2.5), drop);
            }
            break;
        case 4:  // turf: a torn tuft, soil below, blades above
            p.fill_circle(16, 20, 6, shade);
            for (int i = 0; i < 12; i++) {
                double x = rng.range(11, 21);
                p.line(x, 19, x + rng.range(-4, 4), rng.range(4, 10), 0.8, white);
            }
            break;
        default:  // dust: a soft puff
            for (int y = 0; y < N; y++)
                for (int x = 0; x < N; x++) {
                    // Dust writes only alpha: it falls from 0.8 at the centre to 0 at radius 15.5,
                    // with ±0.3 noise, then is clamped.
                    double d = std::hypot(x - 15.5, y - 15.5) / 15.5;
                    double n = value_noise(x / 5.0, y / 5.0, seed) * 0.3;
                    p.at(x, y)[3] = uint8_t(clampd((1 - d) * 0.8 + n, 0, 1) * 255);
                }
            break;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Scenery models, modelled standing on the ground at the origin, facing +z.

struct Sphere {
    double x, y, z, r;
};

// A count line, then one line per sphere, each carrying the same friction, stiffness and damping.
// The tuff block, for example, gives "5" followed by five lines.
std::string shape_text(const std::vector<Sphere>& s, double friction, double stiffness, double damping) {
    std::string t = fmt("%zu\n", s.size());
    for (const Sphere& p : s)
        t += fmt("%.4f %.4f %.4f %.4f %.3f %.1f %.1f\n", p.x, p.y, p.z, p.r, friction, stiffness, damping);
    return t;
}

// An empty mesh with the given shininess and no other settings.
MeshData white(double shininess) {
    MeshData m;
    m.shininess = shininess;
    return m;
}

// Tuff block: a foam block 6 feet long, 2 wide and 2 high, rounded edges at
// full detail.
std::vector<MeshData> tuff_block(int detail, const void*) {
    MeshData m = white(10);
    const Uv side{0, 0, 1, 0.5}, top{0, 0.5, 1, 1};
    // The lowest detail is a single box. The others add a top slab, and full detail adds four
    // tubes along the top edges.
    if (detail == 2) {
        box(m, {0, 1, 0}, 3, 1, 1, side);
    } else {
        box(m, {0, 0.9, 0}, 3, 0.9, 1, side);
        box(m, {0, 1.9, 0}, 2.9, 0.1, 0.9, top);
        if (detail == 0)
            for (int s = -1; s <= 1; s += 2) {
                tube(m, {-2.9, 1.8, 0.9 * s}, {2.9, 1.8, 0.9 * s}, 0.12, 0.12, 6, side, false);
                tube(m, {2.9 * s, 1.8, -0.9}, {2.9 * s, 1.8, 0.9}, 0.12, 0.12, 6, side, false);
            }
    }
    return {m};
}

// Fence panel 10 feet long: two posts, three rails.
std::vector<MeshData> fence(int detail, const void*) {
    MeshData m = white(16);
    const Uv post{0, 0, 0.25, 1}, rail{0.25, 0, 1, 0.5};
    int sides = sides_for(detail, 8);
    // Posts at x = ±5, rising to a height of 4.
    for (int s = -1; s <= 1; s += 2) tube(m, {5.0 * s, 0, 0}, {5.0 * s, 4, 0}, 0.15, 0.13, sides, post, true);
    int rails = detail == 2 ? 2 : 3;
    // Three rails sit at heights 1.0, 2.2 and 3.4; the two-rail version sits at 1.0 and 2.8.
    for (int k = 0; k < rails; k++) box(m, {0, 1.0 + 1.2 * k * 3 / rails, 0}, 5, 0.2, 0.06, rail);
    return {m};
}

// Grandstand: seven rows of benches stepping up, 32 feet wide, with a back
// wall and roof posts.
std::vector<MeshData> grandstand(int detail, const void*) {
    MeshData m = white(8);
    const Uv step{0, 0, 1, 0.5}, wall{0, 0.5, 0.5, 1}, metal{0.5, 0.5, 1, 1};
    int rows = 7;
    for (int r = 0; r < rows; r++) {
        // Each row steps back 1.5 and up 1.2.
        double z = 1.5 * r, y = 1.2 * r;
        box(m, {0, y + 0.6, z}, 16, y / 2 + 0.6, 0.75, step);
    }
    // The back wall stands just behind the last row.
    box(m, {0, 6, 1.5 * rows + 0.3}, 16, 6, 0.3, wall);
    if (detail < 2)
        for (int k = -2; k <= 2; k++) tube(m, {8.0 * k, 0, 1.5 * rows}, {8.0 * k, 13, 1.5 * rows}, 0.25, 0.25, sides_for(detail, 6), metal, true);
    if (detail == 0) box(m, {0, 13.2, 1.5 * rows - 3}, 16.5, 0.2, 4, metal);
    return {m};
}

// Light tower: a 60-foot pole with a bank of lamps facing +z.
std::vector<MeshData> light_tower(int detail, const void*) {
    // The lamps are a separate mesh with their own shininess, returned second.
    MeshData m = white(40), lamps = white(2);
    const Uv pole{0, 0, 0.5, 1}, panel{0.5, 0, 1, 0.5}, glass{0.5, 0.5, 1, 1};
    tube(m, {0, 0, 0}, {0, 60, 0}, 0.9, 0.45, sides_for(detail, 10), pole, true);
    box(m, {0, 61, 0.2}, 5, 2.5, 0.4, panel);
    int cols = detail == 2 ? 2 : 4, rows = detail == 2 ? 1 : 2;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            // Lamp centres divide a 7.2 by 2.8 area evenly; four columns give x = -2.7, -0.9, 0.9
            // and 2.7.
            double x = -3.6 + 7.2 * (c + 0.5) / cols, y = 59.6 + 2.8 * (r + 0.5) / rows;
            box(lamps, {x, y, 0.75}, 3.4 / cols, 1.2 / rows, 0.15, glass);
        }
    return {m, lamps};
}

// Banner: a 12 by 3 foot cloth between two poles.
std::vector<MeshData> banner(int detail, const void*) {
    MeshData m = white(6);
    const Uv cloth{0, 0, 1, 0.8}, pole{0, 0.8, 1, 1};
    int sides = sides_for(detail, 6);
    for (int s = -1; s <= 1; s += 2) tube(m, {6.2 * s, 0, 0}, {6.2 * s, 5, 0}, 0.1, 0.1, sides, pole, true);
    // At full detail the cloth has 6 columns and a sine ripple along its length with amplitude
    // 0.08.
    int cols = detail == 0 ? 6 : detail == 1 ? 3 : 1;
    for (int face = 0; face < 2; face++) {
        // `first` is the index of this face's first vertex, since the poles and the other face
        // come before it in `m.v`.
        int first = int(m.v.size());
        double zf = face ? -0.02 : 0.02;
        V3 n{0, 0, face ? -1.0 : 1.0};
        for (int i = 0; i <= cols; i++)
            for (int j = 0; j < 2; j++) {
                double u = double(i) / cols;
                double sway = detail == 0 ? 0.08 * std::sin(u * M_PI * 2) : 0;
                // The back face mirrors u, so the texture reads the same way from behind. The
                // faces are ±0.02 apart on z so they do not coincide.
                m.add({-6 + 12 * u, j ? 2.0 : 5.0, zf + sway}, n, cloth.u(face ? 1 - u : u), cloth.v(j ? 1 : 0));
            }
        for (int i = 0; i < cols; i++) {
            int a = first + 2 * i;
            // The two faces are wound in opposite ways, so each faces the way of its normal.
            if (face == 0) m.triangle(a, a + 1, a + 3), m.triangle(a, a + 3, a + 2);
            else m.triangle(a, a + 3, a + 1), m.triangle(a, a + 2, a + 3);
        }
    }
    return {m};
}

// Textures of the scenery.
Picture tuff_texture(const double stripe[3]) {
    Picture p(128, 128, 3);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            // Foam grey around 0.9 with ±0.05 noise.
            double g = 0.9 + 0.05 * value_noise(x / 6.0, y / 6.0, 61);
            // The stripe covers rows 21 to 35, inside the side area (rows 0 to 63).
            bool band = y < 64 && y > 20 && y < 36;
            put(p, x, y, band ? Rgb{stripe[0], stripe[1], stripe[2]} : Rgb{g, g, g * 0.98});
        }
    return p;
}

Picture banner_texture(int k) {
    Picture p(256, 64, 3);
    // Three schemes, so k must be 0, 1 or 2.
    const double bases[3][3] = {{0.1, 0.2, 0.45}, {0.85, 0.45, 0.05}, {0.15, 0.15, 0.17}};
    const double marks[3][3] = {{0.95, 0.95, 0.95}, {0.1, 0.1, 0.1}, {0.95, 0.8, 0.1}};
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 256; x++) {
            const double* c = bases[k];
            // v runs over the cloth rows 0 to 50; the cloth area covers 0.8 of the 64 rows.
            double u = x / 256.0, v = y / 51.0;
            // Rows 51 and below are the pole area and are painted with the third mark colour.
            if (y >= 51) c = marks[2];  // poles' band: dark grey
            else if (k == 0 && std::fmod(u * 8 + std::fabs(v - 0.5), 1.0) < 0.25) c = marks[k];
            else if (k == 1 && (std::fabs(v - 0.5) < 0.12 || (int(u * 16) % 4 == 0 && std::fabs(v - 0.5) < 0.35))) c = marks[k];
            else if (k == 2 && std::hypot(std::fmod(u * 12, 1.0) - 0.5, (v - 0.5) * 0.5) < 0.25) c = marks[k];
            put(p, x, y, {c[0], c[1], c[2]});
        }
    return p;
}

Picture crowd_picture(uint32_t seed) {
    // Three rows of 18 figures on a transparent background. Rows stand on baselines 128, 102 and
    // 76, and every other row is shifted 7 pixels.
    Picture p(256, 128, 4);
    Rng rng(seed);
    // Only alpha is cleared; the colour channels keep the zeros they were created with.
    for (size_t k = 0; k < p.px.size(); k += 4) p.px[k + 3] = 0;
    for (int row = 0; row < 3; row++)
        for (int i = 0; i < 18; i++) {
            double x = 7 + i * 14 + rng.range(-3, 3) + (row % 2) * 7, base = 128 - row * 26;
            double shirt[4] = {rng.range(0.1, 0.95), rng.range(0.1, 0.95), rng.range(0.1, 0.95), 1};
            double skin[4] = {rng.range(0.45, 0.9), rng.range(0.35, 0.7), rng.range(0.25, 0.55), 1};
            double h = rng.range(34, 44);
            p.fill_rect(x - 5, base - h + 12, x + 5, base, shirt);
            p.fill_circle(x, base - h + 6, 5, skin);
            // About 30% of the figures get a raised arm in the shirt colour.
            if (rng.unit() < 0.3) p.line(x + 5, base - h + 14, x + 8, base - h - 4, 1.6, shirt);  // an arm up
        }
    return p;
}

// Finish line: a chequered band; its normal map lifts the paint's edges, the
// specular map makes the white paint shine.
void finish_decal(DataTree& tree, const std::string& A) {
    const int W = 512, H = 64;
    Picture p(W, H, 4), n(W, H, 3), s(W, H, 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // 16-pixel squares, which gives 32 by 4 squares on the 512 by 64 band.
            bool white = ((x / 16) + (y / 16)) % 2 == 0;
            // Distance to the nearest square border, halved; edge < 1 picks the outer 2 pixels of
            // each square.
            double edge = std::min({x % 16, 15 - x % 16, y % 16, 15 - y % 16}) / 2.0;
            double wear = 0.88 + 0.12 * value_noise(x / 5.0, y / 5.0, 88);
            // Both colours are drawn at alpha 0.92.
            put(p, x, y, white ? Rgb{wear, wear, wear} : Rgb{0.06, 0.06, 0.06}, 0.92);
            // Near a border, the normal tilts ±0.3 on the axis of that border's side. Encoded
            // below as 0.5 + n / 2, this gives 0.35 or 0.65, with blue at 1.
            double nx = edge < 1 ? ((x % 16) < 8 ? -0.3 : 0.3) : 0, ny = edge < 1 ? ((y % 16) < 8 ? 0.3 : -0.3) : 0;
            put(n, x, y, {0.5 + nx / 2, 0.5 + ny / 2, 1});
            // Specular is 0.6 on the white squares and 0.15 on the black ones.
            double g = white ? 0.6 : 0.15;
            put(s, x, y, {g, g, g});
        }
    tree.add(A, "decals/finish.png", png_encode(p));
    tree.add(A, "decals/finish_tnorm.png", png_encode(n));
    tree.add(A, "decals/finish_tspec.png", png_encode(s));
}

// A transition picture between two grounds: each corner bit set means the
// second ground at that corner (top left, top right, bottom left, bottom
// right); the edge between them wanders.
Picture transition(const Picture& a, const Picture& b, int bits) {
    const int N = 128;
    Picture p(N, N, 3);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            double u = (x + 0.5) / N, v = (y + 0.5) / N;
            // A bilinear blend of the set corners. Bits 1000 (only top left) give w = (1 - u)(1 -
            // v): 1 at that corner, falling to 0 at the other three.
            double w = ((bits >> 3) & 1) * (1 - u) * (1 - v) + ((bits >> 2) & 1) * u * (1 - v) +
                       ((bits >> 1) & 1) * (1 - u) * v + (bits & 1) * u * v;
            // Every transition uses the same noise seed, so all pictures share the same wandering
            // pattern.
            double n = fbm(u * 6, v * 6, 4242, 3) * 0.25;
            // The narrow ramp from 0.4 to 0.6 keeps the edge fairly sharp.
            double t = smoothstep(0.4, 0.6, w + n);
            // Nearest-pixel sampling scaled to each source picture's own size.
            const uint8_t* pa = a.at(x * a.width / N, y * a.height / N);
            const uint8_t* pb = b.at(x * b.width / N, y * b.height / N);
            uint8_t* q = p.at(x, y);
            for (int k = 0; k < 3; k++) q[k] = uint8_t(lerp(pa[k], pb[k], t) + 0.5);
        }
    return p;
}

// The lens-flare elements, and a sheet of them for the preview.
void make_flares(DataTree& tree, const std::string& A, const Preview& preview) {
    // These names must follow flare_picture's kind order.
    const char* flares[4] = {"glow", "ring", "hex", "streak"};
    Picture sheet(4 * 64, 64, 3);
    for (int k = 0; k < 4; k++) {
        Picture f = flare_picture(k);
        tree.add(A, fmt("flares/%s.png", flares[k]), png_encode(f));
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                uint8_t* d = sheet.at(k * 64 + x, y);
                const uint8_t* s = f.at(x, y);
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
    }
    preview_write(preview, "flares.png", sheet);
}

// The surfaces' roost particles, and a sheet of them over grey for the preview.
void make_roosts(DataTree& tree, const std::string& A, const Preview& preview) {
    const char* roosts[6] = {"clods", "sand", "mud", "splash", "turf", "dust"};
    Picture sheet(6 * 64, 64, 3);
    for (int k = 0; k < 6; k++) {
        // Seeds 300 to 305, one for each surface.
        Picture r = roost_picture(k, 300 + uint32_t(k));
        tree.add(A, fmt("roost/%s.png", roosts[k]), png_encode(r));
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Each 32-pixel particle is shown at double size by repeating pixels and blended
                // over grey 60 by its alpha: opaque white gives 255, transparent gives 60.
                const uint8_t* s = r.at(x / 2, y / 2);
                uint8_t* d = sheet.at(k * 64 + x, y);
                for (int c = 0; c < 3; c++) d[c] = uint8_t(60 + (s[c] - 60) * s[3] / 255);
            }
    }
    preview_write(preview, "roost.png", sheet);
}

// The statues' models and their collision shapes.
void make_statue_models(DataTree& tree, const std::string& A, std::string* report) {
    // Static models, stored with no skeleton arguments.
    store_model(tree, A, "scenery/tuffblock", tuff_block, nullptr, report);
    store_model(tree, A, "scenery/fence", fence, nullptr, report);
    store_model(tree, A, "scenery/grandstand", grandstand, nullptr, report);
    store_model(tree, A, "scenery/lighttower", light_tower, nullptr, report);
    store_model(tree, A, "scenery/banner", banner, nullptr, report);
    std::vector<Sphere> tuff, fen, stand, tower, ban;
    // Collision spheres roughly following each mesh: 5 along the block, 9 along the fence, a 7 by
    // 7 grid following the stand's rise of 1.2 and depth of 1.5 per row, 4 stacked at the tower's
    // foot and one at each banner pole.
    for (int k = -2; k <= 2; k++) tuff.push_back({1.2 * k, 1.0, 0, 1.0});
    for (int k = -4; k <= 4; k++) fen.push_back({1.2 * k, 1.6, 0, 0.6});
    for (int r = 0; r < 7; r++)
        for (int k = -3; k <= 3; k++) stand.push_back({4.6 * k, 1.2 * r + 1, 1.5 * r, 2.0});
    for (int k = 0; k < 4; k++) tower.push_back({0, 1 + 2.0 * k, 0, 1.0});
    for (int s = -1; s <= 1; s += 2) ban.push_back({6.2 * s, 1, 0, 0.4});
    tree.add_text(A, "scenery/tuffblock.shp", shape_text(tuff, 0.7, 4000, 600));
    tree.add_text(A, "scenery/fence.shp", shape_text(fen, 0.5, 8000, 900));
    tree.add_text(A, "scenery/grandstand.shp", shape_text(stand, 0.5, 20000, 2000));
    tree.add_text(A, "scenery/lighttower.shp", shape_text(tower, 0.4, 20000, 2000));
    tree.add_text(A, "scenery/banner.shp", shape_text(ban, 0.5, 8000, 900));
}

// The statues' textures: three striped tuff blocks, the fence, the stand,
// the tower and three banners.
struct StatueTextures {
    // The fence, stand and tower are sized here; the tuff blocks and banners are assigned whole
    // pictures later.
    Picture tuff[3], fence{64, 64, 3}, stand{128, 128, 3}, tower{64, 64, 3}, banners[3];
};

StatueTextures statue_textures() {
    StatueTextures t;
    const double stripes[3][3] = {{0.85, 0.15, 0.1}, {0.1, 0.35, 0.8}, {0.95, 0.75, 0.1}};
    for (int k = 0; k < 3; k++) t.tuff[k] = tuff_texture(stripes[k]);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            double g = 0.55 + 0.1 * value_noise(x / 4.0, y / 4.0, 62);
            // The left quarter (the post area) is brown; the rest is noisy light grey for the
            // rails.
            put(t.fence, x, y, x < 16 ? Rgb{0.45, 0.33, 0.22} : Rgb{g + 0.3, g + 0.3, g + 0.3});
            // Matches light_tower's layout: the left half is the pole, the top right the dark
            // panel and the bottom right the near-white lamp glass.
            put(t.tower, x, y, x < 32 ? Rgb{0.6, 0.6, 0.62} : y < 32 ? Rgb{0.2, 0.2, 0.22} : Rgb{1, 1, 0.95});
        }
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            // Matches grandstand's layout: the top half (the steps) has alternating 8-row stripes,
            // the bottom left is the wall and the bottom right is metal.
            Rgb c = y < 64 ? ((y / 8) % 2 ? Rgb{0.75, 0.75, 0.78} : Rgb{0.2, 0.35, 0.6})
                           : x < 64 ? Rgb{0.6, 0.6, 0.58} : Rgb{0.5, 0.5, 0.52};
            put(t.stand, x, y, c);
        }
    for (int k = 0; k < 3; k++) t.banners[k] = banner_texture(k);
    return t;
}

void store_statue_textures(DataTree& tree, const std::string& A, const StatueTextures& t) {
    for (int k = 0; k < 3; k++) tree.add(A, fmt("scenery/tuffblock%d.png", k + 1), png_encode(t.tuff[k]));
    tree.add(A, "scenery/fence.png", png_encode(t.fence));
    tree.add(A, "scenery/grandstand.png", png_encode(t.stand));
    tree.add(A, "scenery/lighttower.png", png_encode(t.tower));
    for (int k = 0; k < 3; k++) tree.add(A, fmt("scenery/banner%d.png", k + 1), png_encode(t.banners[k]));
}

// Transitions between the grounds the editor paints next to each other.
void make_ground_transitions(DataTree& tree, const std::string& A) {
    const char* pairs[4][2] = {{"loam", "grass"}, {"loam", "mud"}, {"sand", "drygrass"}, {"redclay", "drygrass"}};
    for (auto& pr : pairs) {
        Picture a = ground_picture(pr[0]), b = ground_picture(pr[1]);
        // Bits 1 to 14 only: 0 and 15 would be all first or all second ground. That makes 14
        // pictures per pair, with the digits in the name in corner order top left, top right,
        // bottom left, bottom right.
        for (int bits = 1; bits < 15; bits++)
            tree.add(A, fmt("ground/%s-%s-%d%d%d%d.png", pr[0], pr[1], (bits >> 3) & 1, (bits >> 2) & 1, (bits >> 1) & 1, bits & 1),
                     png_encode(transition(a, b, bits)));
    }
}

// Every statue from the front-left, over its texture, at each level of detail.
void preview_statues(const Preview& preview, const StatueTextures& t) {
    struct Shown {
        ModelBuild build;
        const Picture* tex;
    } shown[5] = {{tuff_block, &t.tuff[0]}, {fence, &t.fence}, {grandstand, &t.stand},
                  {light_tower, &t.tower}, {banner, &t.banners[0]}};
    // Columns are the five statues and rows are detail levels 0 to 2.
    Picture sheet(5 * 256, 3 * 256, 3);
    for (int k = 0; k < 5; k++)
        for (int d = 0; d < 3; d++) {
            std::vector<MeshData> m = shown[k].build(d, nullptr);
            std::vector<RenderItem> items = {{&m, {}, shown[k].tex}};
            Picture v = render_view(items, -M_PI / 2 + 0.6, 0.3, 256, 256);
            for (int y = 0; y < 256; y++)
                for (int x = 0; x < 256; x++) {
                    uint8_t* o = sheet.at(k * 256 + x, d * 256 + y);
                    const uint8_t* s = v.at(x, y);
                    o[0] = s[0], o[1] = s[1], o[2] = s[2];
                }
        }
    preview_write(preview, "statues.png", sheet);
}

}  // namespace

void make_scenery(DataTree& tree, const Preview& preview, std::string* report) {
    // All of the shared scenery goes into this one archive.
    const std::string A = "gravelrun.saf";
    make_flares(tree, A, preview);
    make_roosts(tree, A, preview);
    make_statue_models(tree, A, report);
    StatueTextures textures = statue_textures();
    store_statue_textures(tree, A, textures);
    // Three crowd pictures with seeds 800 to 802.
    for (int k = 0; k < 3; k++) tree.add(A, fmt("people/crowd%d.png", k + 1), png_encode(crowd_picture(800 + uint32_t(k))));
    finish_decal(tree, A);
    make_ground_transitions(tree, A);
    // The statue sheet needs five renders per detail level, so it is skipped entirely when there
    // is no preview folder.
    if (!preview.dir.empty()) preview_statues(preview, textures);
}

}  // namespace mkdata
