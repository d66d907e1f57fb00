// Pictures drawn by the generator: roost particles, plain colours, the
// repeating ground textures, trees and bushes, the starter, lap board and
// flag marshals, the starting-gate and hay-bale textures.
#include "mkdata/mkdata.h"

namespace mkdata {

namespace {

// Colour with channels nominally in 0..1; callers may pass values outside that range, and `put`
// clamps them.
struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)}; }

// Converts each 0..1 channel to a byte with rounding and clamping: 0.5 becomes 128, and grain that
// pushes a channel below 0 or above 1 gives 0 or 255. Alpha is written only on four-channel
// pictures and is ignored on three-channel ones.
void put(Picture& p, int x, int y, Rgb c, double alpha = 1) {
    uint8_t* q = p.at(x, y);
    q[0] = uint8_t(clampd(c.r * 255 + 0.5, 0, 255));
    q[1] = uint8_t(clampd(c.g * 255 + 0.5, 0, 255));
    q[2] = uint8_t(clampd(c.b * 255 + 0.5, 0, 255));
    if (p.channels == 4) q[3] = uint8_t(clampd(alpha * 255 + 0.5, 0, 255));
}

// A repeating ground texture: two colours mixed by tiling noise, fine grain,
// and scattered stones or tufts.
struct GroundLook {
    Rgb dark, light;
    double scale;      // noise cells across the texture
    double grain;      // strength of per-pixel grain
    int stones;        // small stones (or grass tufts when `tufts`)
    Rgb stone;
    bool tufts;
    uint32_t seed;
};

Picture ground_texture(const GroundLook& g) {
    const int N = 256;
    Picture p(N, N, 3);
    // u and v below run from 0 to `scale` across the 256 pixels, and this period is `scale`
    // truncated, so the two agree only for whole scales, as every entry in `looks` has.
    int period = int(g.scale);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            double u = x * g.scale / N, v = y * g.scale / N;
            double n = fbm(u, v, g.seed, 4, 0.55, period) * 0.5 + 0.5;
            // The low 10 bits of the hash become -0.5..0.5 times `grain`, so grain 0.1 moves a
            // pixel by at most ±0.05. The same offset goes to all three channels, which lightens
            // or darkens the pixel without changing its hue.
            double grain = (double(hash32(x, y, g.seed + 7) & 1023) / 1023.0 - 0.5) * g.grain;
            // Stretches the noise's contrast: n = 0.5 stays 0.5, n at or below about 0.115 gives
            // pure `dark`, and n at or above about 0.885 gives pure `light`.
            Rgb c = mix(g.dark, g.light, clampd(n * 1.3 - 0.15, 0, 1));
            put(p, x, y, {c.r + grain, c.g + grain, c.b + grain});
        }
    // Seeded with the look's own seed, so the stones land in the same places every run. The order
    // of the rng calls (x, y, r, shade, then per-copy lean for tufts) fixes the result, so adding
    // a call shifts every later stone.
    Rng rng(g.seed);
    for (int i = 0; i < g.stones; i++) {
        // Tufts get radius 0.8..1.2 and stones 0.8..2.6; the radius sets a stone's circle size or
        // half a tuft blade's stroke width.
        double x = rng.range(0, N), y = rng.range(0, N), r = rng.range(0.8, g.tufts ? 1.2 : 2.6);
        double shade = rng.range(-0.12, 0.12);
        double c[4] = {g.stone.r + shade, g.stone.g + shade, g.stone.b + shade, 0.85};
        // Each stone is drawn at the nine positions offset by whole texture widths, so one that
        // crosses an edge also appears at the opposite edge.
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++) {
                // Draw wrapped so the texture keeps tiling.
                if (g.tufts) {
                    double a = rng.range(-0.6, 0.6);
                    // A blade rises 5 px and leans up to ±2.4 px sideways.
                    p.line(x + dx * N, y + dy * N, x + dx * N + a * 4, y + dy * N - 5, r * 0.5, c);
                } else {
                    p.fill_circle(x + dx * N, y + dy * N, r, c);
                }
            }
    }
    return p;
}

// Trees and bushes on transparent backgrounds, trunk at the bottom centre.
Picture pine_tree(uint32_t seed) {
    // 128 x 256 with alpha; the trunk is the 12 px wide strip x 58..70 from y 200 to the bottom.
    Picture p(128, 256, 4);
    double trunk[4] = {0.33, 0.22, 0.13, 1};
    p.fill_rect(58, 200, 70, 256, trunk);
    // Seven layers, each 60 px tall with tops 28 px apart, so neighbours overlap by 32 px, and
    // half-widths grow from 14 to 62. The last layer would end at y 238 but is cut at 232, so the
    // trunk's lowest part stays bare.
    for (int layer = 0; layer < 7; layer++) {
        double top = 10 + layer * 28, bottom = top + 60, half = 14 + layer * 8;
        for (int y = int(top); y < int(bottom) && y < 232; y++) {
            double w = half * (y - top) / (bottom - top);
            for (int x = int(64 - w); x <= int(64 + w); x++) {
                double n = fbm(x * 0.15, y * 0.15, seed, 3) * 0.5 + 0.5;
                // The left side is brighter: at the left edge lit is about 0.92 and at the right
                // edge about 0.58.
                double lit = 0.75 + 0.35 * (64 - x) / (half + 1) * 0.5;
                double c[4] = {0.08 * lit + 0.05 * n, (0.28 + 0.14 * n) * lit, (0.12 + 0.05 * n) * lit, 1};
                // Coverage falls from 1 to 0 over the last pixel of each row's span, which softens
                // the triangle's slanted sides.
                double edge = clampd(w - std::fabs(x - 64), 0, 1);
                // Skipping about one pixel in nine leaves holes through which the background or an
                // earlier layer shows.
                if (hash32(x, y, seed) % 9 == 0) continue;  // ragged needles
                p.blend(x, y, c, edge);
            }
        }
    }
    return p;
}

Picture leafy_tree(uint32_t seed, Rgb leaf, double crown_scale) {
    Picture p(128, 256, 4);
    Rng rng(seed);
    double trunk[4] = {0.36, 0.27, 0.18, 1};
    p.line(64, 256, 64, 140, 6, trunk);
    p.line(64, 170, 40, 130, 3, trunk);
    p.line(64, 160, 88, 120, 3, trunk);
    for (int i = 0; i < 140; i++) {
        // Taking the square root of a uniform value spreads the blob centres evenly over the crown
        // ellipse instead of bunching them at the middle. The ellipse is centred at (64, 100) with
        // half-axes 44 and 62 times crown_scale.
        double a = rng.range(0, 2 * M_PI), d = std::sqrt(rng.unit());
        double cx = 64 + std::cos(a) * d * 44 * crown_scale, cy = 100 + std::sin(a) * d * 62 * crown_scale;
        double r = rng.range(9, 17) * crown_scale;
        // Blobs up and to the left are lighter: the centre gets 0.8, and a blob at (20, 38) gets
        // about 1.17.
        double lit = 0.8 + 0.35 * ((64 - cx) + (100 - cy)) / 100.0;
        double c[4] = {leaf.r * lit, leaf.g * lit, leaf.b * lit, 1};
        p.fill_circle(cx, cy, r, c);
    }
    return p;
}

Picture bush(uint32_t seed, Rgb leaf) {
    Picture p(128, 128, 4);
    Rng rng(seed);
    for (int i = 0; i < 90; i++) {
        // Angles from π to 2π give a non-positive sine, so every blob centre lies at or above y
        // 118 and the bush forms a dome standing on the bottom edge.
        double a = rng.range(M_PI, 2 * M_PI), d = std::sqrt(rng.unit());
        double cx = 64 + std::cos(a) * d * 48, cy = 118 + std::sin(a) * d * 70;
        double r = rng.range(7, 13);
        // Shading runs from 0.75 at the base to about 1.06 at the dome's top.
        double lit = 0.75 + 0.4 * (118 - cy) / 90.0;
        double c[4] = {leaf.r * lit, leaf.g * lit, leaf.b * lit, 1};
        p.fill_circle(cx, cy, r, c);
    }
    return p;
}

// A person seen from the front, feet at the bottom of a 64 x 128 picture.
// `arm_l` / `arm_r` are arm angles from hanging down (radians, outward
// positive); `step` swings the legs for walking.
struct Person {
    Rgb shirt, pants;
    double arm_l = 0.2, arm_r = 0.2, step = 0;
};

// Draws legs and boots, then body, head and cap, then arms over the body. Shoulders sit at (23,
// 44) and (41, 44) with 30 px arms: angle 0 hangs down, π/2 points sideways and π points up. For
// example, arm_r 2.9 puts the right hand near (48, 15). The hand centres are written to the
// two-element arrays so that boards and flags can be placed in the hands.
void draw_person(Picture& p, const Person& s, double* hand_l, double* hand_r) {
    double skin[4] = {0.86, 0.68, 0.55, 1};
    double shirt[4] = {s.shirt.r, s.shirt.g, s.shirt.b, 1};
    double pants[4] = {s.pants.r, s.pants.g, s.pants.b, 1};
    double boot[4] = {0.1, 0.1, 0.1, 1};
    // `step` moves the feet 6 px per unit in opposite directions, and the boots follow the feet.
    p.line(28, 78, 28 - 6 * s.step, 122, 4.5, pants);
    p.line(36, 78, 36 + 6 * s.step, 122, 4.5, pants);
    p.fill_rect(22 - 6 * s.step, 120, 33 - 6 * s.step, 127, boot);
    p.fill_rect(31 + 6 * s.step, 120, 42 + 6 * s.step, 127, boot);
    p.fill_rect(22, 40, 42, 82, shirt);
    p.fill_circle(32, 30, 9, skin);
    double cap[4] = {0.15, 0.15, 0.2, 1};
    p.fill_rect(23, 19, 41, 25, cap);
    double lx = 23 - std::sin(s.arm_l) * 30, ly = 44 + std::cos(s.arm_l) * 30;
    double rx = 41 + std::sin(s.arm_r) * 30, ry = 44 + std::cos(s.arm_r) * 30;
    p.line(23, 44, lx, ly, 3.5, shirt);
    p.line(41, 44, rx, ry, 3.5, shirt);
    p.fill_circle(lx, ly, 3.5, skin);
    p.fill_circle(rx, ry, 3.5, skin);
    hand_l[0] = lx, hand_l[1] = ly;
    hand_r[0] = rx, hand_r[1] = ry;
}

// Seven-segment digits for boards: segments a..g.
void draw_digit(Picture& p, int d, double x, double y, double w, double h, const double c[4]) {
    // Indexed by d, so d must be 0..9. Each string lists the segments to light: a top, b upper
    // right, c lower right, d bottom, e lower left, f upper left, g middle. Strokes are 18% of the
    // digit width.
    static const char* seg[10] = {"abcdef", "bc", "abged", "abgcd", "fgbc", "afgcd", "afgedc", "abc", "abcdefg", "abcdfg"};
    double t = w * 0.18;
    for (const char* s = seg[d]; *s; s++) {
        switch (*s) {
            case 'a': p.line(x, y, x + w, y, t, c); break;
            case 'b': p.line(x + w, y, x + w, y + h / 2, t, c); break;
            case 'c': p.line(x + w, y + h / 2, x + w, y + h, t, c); break;
            case 'd': p.line(x, y + h, x + w, y + h, t, c); break;
            case 'e': p.line(x, y + h / 2, x, y + h, t, c); break;
            case 'f': p.line(x, y, x, y + h / 2, t, c); break;
            case 'g': p.line(x, y + h / 2, x + w, y + h / 2, t, c); break;
        }
    }
}

// A flag on a pole held in a hand; `wave` ripples the cloth.
void flag(Picture& p, const double hand[2], double dir, Rgb cloth, double wave, bool chequered) {
    double pole[4] = {0.5, 0.4, 0.3, 1};
    // `dir` is +1 or -1 and picks the side. The pole runs from 4 px below the hand to 34 px above
    // it and 10 px outward. The 22 x 14 px cloth hangs from the pole's top, and each column is
    // shifted vertically by a sine of amplitude `wave`.
    double tx = hand[0] + dir * 10, ty = hand[1] - 34;
    p.line(hand[0], hand[1] + 4, tx, ty, 1.5, pole);
    for (int i = 0; i < 22; i++)
        for (int j = 0; j < 14; j++) {
            double x = tx + dir * i, y = ty + j + std::sin(i * 0.45) * wave;
            double c[4] = {cloth.r, cloth.g, cloth.b, 1};
            // Chequers are 5 x 5 px squares, alternating between the cloth colour and near black.
            if (chequered && ((i / 5 + j / 5) % 2)) c[0] = c[1] = c[2] = 0.05;
            p.blend(int(x), int(y), c, 1);
        }
}

}  // namespace

// The order matches the SurfaceKind enum, and `ground_picture` pairs each name with the entry at
// the same position in its `looks` table, so all three must change together.
const char* const GROUND_NAMES[GROUND_KINDS] = {"hardpack", "loam",    "loosedirt", "mud",     "sand",
                                               "grass",    "redclay", "drygrass",  "rock",    "puddle"};

Picture ground_picture(const std::string& name) {
    const GroundLook looks[] = {
        {{0.45, 0.31, 0.20}, {0.62, 0.45, 0.30}, 8, 0.06, 60, {0.55, 0.5, 0.45}, false, 11},   // hard-pack
        {{0.30, 0.21, 0.14}, {0.45, 0.33, 0.22}, 12, 0.10, 25, {0.5, 0.42, 0.35}, false, 12},  // loam
        {{0.50, 0.38, 0.26}, {0.66, 0.52, 0.38}, 16, 0.16, 120, {0.42, 0.32, 0.22}, false, 13},  // loose dirt
        {{0.20, 0.15, 0.10}, {0.33, 0.26, 0.18}, 6, 0.05, 10, {0.15, 0.12, 0.08}, false, 14},  // mud
        {{0.72, 0.64, 0.48}, {0.86, 0.79, 0.62}, 16, 0.12, 40, {0.6, 0.55, 0.45}, false, 15},  // sand
        {{0.20, 0.36, 0.12}, {0.35, 0.52, 0.20}, 10, 0.10, 500, {0.28, 0.48, 0.16}, true, 16},  // grass
        {{0.66, 0.34, 0.20}, {0.80, 0.47, 0.29}, 10, 0.08, 80, {0.55, 0.3, 0.2}, false, 17},   // red clay
        {{0.55, 0.50, 0.33}, {0.70, 0.64, 0.42}, 10, 0.12, 300, {0.5, 0.45, 0.3}, true, 18},   // dry grass
        {{0.55, 0.50, 0.46}, {0.70, 0.66, 0.60}, 6, 0.12, 90, {0.4, 0.38, 0.36}, false, 19},   // rock
        {{0.16, 0.14, 0.11}, {0.34, 0.33, 0.31}, 5, 0.04, 12, {0.45, 0.45, 0.47}, false, 20},  // puddle
    };
    for (int i = 0; i < GROUND_KINDS; i++)
        if (name == GROUND_NAMES[i]) return ground_texture(looks[i]);
    // An unknown name yields a plain 4 x 4 picture rather than an error.
    return Picture(4, 4, 3);
}

namespace {

// Roost particle: a soft white blob that the surface's colours tint.
Picture roost_particle() {
    Picture p(32, 32, 4);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            // d is 0 at the centre and 1 at the rim. Alpha reaches 1 within about d 0.375, before
            // noise, and falls to 0 at the rim; the corners, beyond the rim, clamp to 0.
            double d = std::hypot(x - 15.5, y - 15.5) / 15.5;
            double n = value_noise(x / 4.0, y / 4.0, 77) * 0.25;
            put(p, x, y, {1, 1, 1}, clampd((1 - d) * 1.6 + n, 0, 1));
        }
    return p;
}

// The starter: board up, board turned, board down, walking, standing off.
Picture starter_picture(int k) {
    Person starter{{0.9, 0.9, 0.92}, {0.2, 0.22, 0.3}};
    Picture p(64, 128, 4);
    Person s = starter;
    // k 0 raises the board almost straight up, k 1 holds it level, k 2 keeps the default low arm,
    // k 3 walks, and k 4 stands in the default pose with no board.
    if (k == 0) s.arm_r = 2.9;
    if (k == 1) s.arm_r = 1.6;
    if (k == 3) s.step = 0.8, s.arm_l = 0.4, s.arm_r = 0.0;
    double hl[2], hr[2];
    draw_person(p, s, hl, hr);
    if (k <= 2) {
        double board[4] = {0.95, 0.95, 0.95, 1}, frame[4] = {0.1, 0.1, 0.1, 1};
        double bx = hr[0], by = hr[1];
        // At k 1 the board is only 6 px wide, so it reads as turned edge-on, and no digits are
        // drawn on it.
        double w = k == 1 ? 6 : 18;
        p.fill_rect(bx - w / 2 - 1, by - 22, bx + w / 2 + 1, by - 4, frame);
        p.fill_rect(bx - w / 2, by - 21, bx + w / 2, by - 5, board);
        if (k != 1) {
            draw_digit(p, 3, bx - 7, by - 19, 5, 11, frame);
            draw_digit(p, 0, bx + 1, by - 19, 5, 11, frame);
        }
    }
    return p;
}

// Lap board: plain, half distance, last lap (white flag), finished.
Picture lap_board_picture(int k) {
    Picture p(64, 128, 4);
    Person s{{0.15, 0.3, 0.7}, {0.2, 0.2, 0.22}};
    // Both arms are raised to the same angle, so both hands are at the same height and the board
    // centre can use the left hand's height.
    s.arm_l = s.arm_r = 2.6;
    double hl[2], hr[2];
    draw_person(p, s, hl, hr);
    double black[4] = {0.05, 0.05, 0.05, 1}, white[4] = {0.97, 0.97, 0.97, 1};
    if (k == 3) {
        flag(p, hl, -1, {1, 1, 1}, 2, true);
        flag(p, hr, 1, {1, 1, 1}, 2, true);
    } else if (k == 2) {
        flag(p, hr, 1, {0.98, 0.98, 0.98}, 2, false);
    } else {
        double cx = (hl[0] + hr[0]) / 2, cy = hl[1] - 14;
        p.fill_rect(cx - 17, cy - 12, cx + 17, cy + 12, black);
        p.fill_rect(cx - 16, cy - 11, cx + 16, cy + 11, white);
        // k 1 shows "1/2"; k 0 shows a dash.
        if (k == 1) {
            draw_digit(p, 1, cx - 14, cy - 8, 5, 16, black);
            p.line(cx - 3, cy + 8, cx + 3, cy - 8, 1.2, black);
            draw_digit(p, 2, cx + 6, cy - 8, 7, 16, black);
        } else {
            p.line(cx - 8, cy, cx + 8, cy, 2, black);
        }
    }
    return p;
}

// Flag marshal: flag furled at the side, or waving the yellow flag.
Picture marshal_picture(bool waving) {
    Picture p(64, 128, 4);
    Person s{{0.95, 0.55, 0.1}, {0.25, 0.25, 0.28}};
    s.arm_r = waving ? 2.7 : 0.25;
    double hl[2], hr[2];
    draw_person(p, s, hl, hr);
    if (waving) {
        flag(p, hr, 1, {1.0, 0.85, 0.05}, 3, false);
    } else {
        double pole[4] = {0.5, 0.4, 0.3, 1}, cloth[4] = {1.0, 0.85, 0.05, 1};
        // The furled flag is a near-upright pole with a short, thick strip of cloth along it.
        p.line(hr[0], hr[1] + 6, hr[0] + 2, hr[1] - 30, 1.5, pole);
        p.line(hr[0] + 1, hr[1] - 28, hr[0] + 1, hr[1] - 12, 2.5, cloth);
    }
    return p;
}

// Hay bale: straw with twine bands.
Picture hay_bale() {
    Picture p(64, 64, 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // The noise varies four times faster along x than along y, so the straw streaks run
            // vertically.
            double n = fbm(x / 3.0, y / 12.0, 41, 3) * 0.5 + 0.5;
            Rgb c = mix({0.66, 0.55, 0.25}, {0.9, 0.8, 0.45}, n);
            // Twine bands occupy columns 14..16 and 46..48.
            if ((x % 32) >= 14 && (x % 32) <= 16) c = {0.35, 0.3, 0.2};
            put(p, x, y, c);
        }
    return p;
}

// Starting-gate piece: a steel hinge bar (top quarter) and a white plate
// with a dark stripe. Plain arithmetic only, so the picture is the same
// everywhere.
Picture gate_piece() {
    Picture p(64, 64, 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t* q = p.at(x, y);
            int g;
            // Bar pixels range over 120..143, and blue adds 10 to them; the plate is 225..240,
            // with a stripe of 40 on rows 34..41, so every value fits in a byte.
            if (y < 16) g = 120 + int(hash32(x, y, 5) % 24);
            else g = (y >= 34 && y < 42) ? 40 : 225 + int(hash32(x, y, 6) % 16);
            q[0] = uint8_t(g);
            q[1] = uint8_t(g);
            q[2] = uint8_t(y < 16 ? g + 10 : g);
        }
    return p;
}

}  // namespace

// Every picture uses a fixed seed, so the output is the same on each run. The starter pictures are
// numbered 1..5 from k 0..4, and the marshal pictures are named "marshal" and "marshal_wave".
void make_textures(DataTree& tree) {
    const std::string A = "gravelrun.saf";
    tree.add(A, "roost.png", png_encode(roost_particle()));
    Picture white(4, 4, 3);
    std::fill(white.px.begin(), white.px.end(), 255);
    tree.add(A, "colors/white.png", png_encode(white));
    for (const char* n : GROUND_NAMES) tree.add(A, fmt("ground/%s.png", n), png_encode(ground_picture(n)));

    tree.add(A, "trees/pine.png", png_encode(pine_tree(31)));
    tree.add(A, "trees/oak.png", png_encode(leafy_tree(32, {0.22, 0.42, 0.15}, 1.0)));
    tree.add(A, "trees/juniper.png", png_encode(leafy_tree(33, {0.30, 0.40, 0.26}, 0.8)));
    tree.add(A, "trees/bush.png", png_encode(bush(34, {0.25, 0.42, 0.18})));
    tree.add(A, "trees/sagebrush.png", png_encode(bush(35, {0.52, 0.56, 0.42})));

    for (int k = 0; k < 5; k++) tree.add(A, fmt("people/starter%d.png", k + 1), png_encode(starter_picture(k)));
    static const char* const lap_names[] = {"lapboard", "lapboard_half", "lapboard_last", "lapboard_finish"};
    for (int k = 0; k < 4; k++) tree.add(A, fmt("people/%s.png", lap_names[k]), png_encode(lap_board_picture(k)));
    for (int k = 0; k < 2; k++)
        tree.add(A, fmt("people/marshal%s.png", k ? "_wave" : ""), png_encode(marshal_picture(k != 0)));
    tree.add(A, "haybale.png", png_encode(hay_bale()));
    // The gate piece goes to a different archive from everything else here, as a PPM rather than a
    // PNG.
    tree.add("zzzz.saf", "startgate.ppm", ppm_encode(gate_piece()));
}

}  // namespace mkdata
