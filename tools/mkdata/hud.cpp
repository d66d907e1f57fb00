// The game's fonts and its HUD and title pictures. The fonts are DejaVu Sans
// Bold rasterised here by FreeType; rasterisers change between versions, so
// these pictures go to "gravelrun.saf", never to the digest-checked marker
// archive.
#include <algorithm>
#include <cstdio>

#include "mkdata/glyphs.h"
#include "mkdata/mkdata.h"

namespace mkdata {

namespace {

const double WHITE[4] = {1, 1, 1, 1};
const double BLACK[4] = {0, 0, 0, 1};

// ---------------------------------------------------------------------------
// Previews of the fonts: the picture with its cells outlined, and a sample
// set in each cell's cut width, the way the game lays text out.

Picture font_preview(const FontAtlas& a, const std::string& chars, const std::string& sample) {
    const Picture& src = a.picture;
    int sample_h = 48;
    Picture p(std::max(src.width, 1600), src.height + 2 * sample_h + 8, 3);
    for (int y = 0; y < src.height; y++)
        for (int x = 0; x < src.width; x++) {
            const uint8_t* s = src.at(x, y);
            uint8_t* d = p.at(x, y);
            // Glyphs white over a dark grey ground; the marks show magenta.
            double al = s[3] / 255.0;
            for (int k = 0; k < 3; k++) d[k] = uint8_t(40 * (1 - al) + s[k] * al);
        }
    double outline[4] = {0.1, 0.8, 0.3, 0.8};
    for (const FontCell& c : a.cells) {
        p.fill_rect(c.x0, c.y0, c.x1, c.y0 + 1, outline);
        p.fill_rect(c.x0, c.y1 - 1, c.x1, c.y1, outline);
        p.fill_rect(c.x0, c.y0, c.x0 + 1, c.y1, outline);
    }
    // The sample: each character scaled from its cell to `sample_h` high.
    for (int line = 0; line < 2; line++) {
        std::string text = line == 0 ? sample : chars;
        double pen = 4;
        int top = src.height + 4 + line * sample_h;
        for (char ch : text) {
            size_t i = chars.find(ch);
            if (ch == ' ' || i == std::string::npos) {
                pen += sample_h * 0.35;
                continue;
            }
            const FontCell& c = a.cells[i];
            double scale = double(sample_h) / (c.y1 - c.y0);
            int w = int((c.x1 - c.x0) * scale);
            for (int y = 0; y < sample_h; y++)
                for (int x = 0; x < w; x++) {
                    int sx = c.x0 + int(x / scale), sy = c.y0 + int(y / scale);
                    if (sy == c.y0) continue;  // the marks' row is cut away
                    double al = src.at(sx, sy)[3] / 255.0;
                    p.blend(int(pen) + x, top + y, WHITE, al);
                }
            pen += (c.x1 - c.x0) * scale;
            if (pen > p.width - 40) break;
        }
    }
    return p;
}

bool make_font(DataTree& tree, const Preview& preview, Face* face, const char* name, const std::string& chars,
               int cell, double px, double condense, int width, const std::string& sample) {
    FontAtlas a;
    if (!font_atlas(face, chars, cell, px, condense, width, &a)) {
        fprintf(stderr, "gr_mkdata: %s does not fit %d pixels\n", name, width);
        return false;
    }
    tree.add("gravelrun.saf", name, png_encode(a.picture));
    std::string base(name);
    base = base.substr(0, base.rfind('.'));
    preview_write(preview, "font_" + base + ".png", font_preview(a, chars, sample));
    return true;
}

// ---------------------------------------------------------------------------
// Tachometer: a light dial from 0 (135 degrees left of up) clockwise through
// 270 degrees to 16000 rpm, its pivot at the picture's centre.

const double TACH_SPAN = 270.0 * M_PI / 180;

double tach_angle(double rpm) { return rpm / 16000.0 * TACH_SPAN - TACH_SPAN / 2; }  // from up, clockwise

void dial_point(double cx, double cy, double r, double angle, double* x, double* y) {
    *x = cx + r * std::sin(angle);
    *y = cy - r * std::cos(angle);
}

Picture tach_picture(Face* face) {
    const int N = 512;
    const double c = N / 2.0, R = N / 2.0 - 4;
    Picture p(N, N, 4);
    double rim[4] = {0.12, 0.12, 0.13, 1}, face_col[4] = {0.94, 0.93, 0.9, 1};
    p.fill_circle(c, c, R, rim);
    p.fill_circle(c, c, R - 14, face_col);
    // Red zone from 13000 rpm up.
    double red[4] = {0.85, 0.1, 0.08, 1};
    for (double r = 13000; r <= 16000; r += 20) {
        double x0, y0, x1, y1;
        dial_point(c, c, R - 20, tach_angle(r), &x0, &y0);
        dial_point(c, c, R - 44, tach_angle(r), &x1, &y1);
        p.line(x0, y0, x1, y1, 2.5, red);
    }
    for (int k = 0; k <= 32; k++) {
        double a = tach_angle(k * 500.0), x0, y0, x1, y1;
        bool major = k % 2 == 0;
        dial_point(c, c, R - 18, a, &x0, &y0);
        dial_point(c, c, R - (major ? 52 : 36), a, &x1, &y1);
        p.line(x0, y0, x1, y1, major ? 4 : 2, BLACK);
        if (!major) continue;
        double tx, ty;
        dial_point(c, c, R - 88, a, &tx, &ty);
        double asc, desc, px = 40;
        face_metrics(face, px, &asc, &desc);
        draw_text_centred(p, face, fmt("%d", k / 2), tx, ty + px * 0.36, px, BLACK);
    }
    double grey[4] = {0.35, 0.35, 0.37, 1};
    draw_text_centred(p, face, "x1000 rpm", c, c + 118, 26, grey);
    double hub[4] = {0.2, 0.2, 0.22, 1};
    p.fill_circle(c, c, 16, hub);
    return p;
}

// The game's needle: a dark red triangle from the pivot, turned clockwise
// by (rpm * 0.000046875 - 0.375) turns. Only for the preview.
void draw_needle(Picture& p, double rpm) {
    double c = p.width / 2.0, a = (rpm * 0.000046875 - 0.375) * 2 * M_PI;
    double tip_x, tip_y;
    dial_point(c, c, p.width / 2.0 - 40, a, &tip_x, &tip_y);
    double needle[4] = {0.45, 0.02, 0.02, 1};
    for (double t = 0; t <= 1; t += 0.01) {
        double w = 9 * (1 - t) + 1;
        p.line(c, c, c + (tip_x - c) * t, c + (tip_y - c) * t, t > 0.98 ? 1 : 0, needle);
        double bx = c + (tip_x - c) * t, by = c + (tip_y - c) * t;
        p.fill_circle(bx, by, w / 2, needle);
    }
}

// ---------------------------------------------------------------------------
// Gear indicator: 3 x 3 cells, gear index g (0 = first) in column g mod 3 and
// row g / 3, the numerals 1 to 6; the third row stays empty.

Picture shifter_picture(Face* face) {
    const int N = 256;
    Picture p(N, N, 4);
    double cell = N / 3.0;
    double back[4] = {0.08, 0.08, 0.09, 0.85}, edge[4] = {0.9, 0.55, 0.05, 1};
    for (int g = 0; g < 6; g++) {
        double x0 = (g % 3) * cell, y0 = (g / 3) * cell;
        p.fill_rect(x0 + 5, y0 + 5, x0 + cell - 5, y0 + cell - 5, edge);
        p.fill_rect(x0 + 9, y0 + 9, x0 + cell - 9, y0 + cell - 9, back);
        double px = 60, asc, desc;
        face_metrics(face, px, &asc, &desc);
        draw_text_centred(p, face, fmt("%d", g + 1), x0 + cell / 2, y0 + cell / 2 + px * 0.36, px, WHITE);
    }
    return p;
}

// ---------------------------------------------------------------------------
// Pit board: a dark board in a light frame with a handle below; the HUD
// writes the rider's number, place and times over it.

Picture pitboard_picture() {
    const int W = 256, H = 256;
    Picture p(W, H, 4);
    double frame[4] = {0.78, 0.78, 0.8, 1}, board[4] = {0.06, 0.06, 0.07, 0.92}, bolt[4] = {0.5, 0.5, 0.52, 1};
    double handle[4] = {0.3, 0.3, 0.32, 1};
    p.fill_rect(W / 2 - 7, 214, W / 2 + 7, 256, handle);
    p.fill_rect(6, 4, W - 6, 218, frame);
    p.fill_rect(14, 12, W - 14, 210, board);
    for (double bx : {10.0, W - 10.0})
        for (double by : {8.0, 214.0}) p.fill_circle(bx, by, 2.5, bolt);
    return p;
}

// ---------------------------------------------------------------------------
// Title view: dusk over the hills, a rider in the air over a tabletop, the
// name in big letters.

// Dusk: deep blue above to warm orange at the horizon, and the sun.
void title_sky(Picture& p) {
    const int W = p.width, H = p.height;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double t = double(y) / H;
            uint8_t* q = p.at(x, y);
            q[0] = uint8_t(clampd(255 * lerp(0.18, 0.98, t * t), 0, 255));
            q[1] = uint8_t(clampd(255 * lerp(0.30, 0.62, t), 0, 255));
            q[2] = uint8_t(clampd(255 * lerp(0.62, 0.36, t), 0, 255));
        }
    double sun[4] = {1, 0.93, 0.7, 1};
    p.fill_circle(760, 300, 70, sun);
}

// Three ranges of hills, nearer ones darker, and the tabletop in front:
// take-off face, flat top, landing.
void title_ground(Picture& p) {
    const int W = p.width, H = p.height;
    const double hill_col[3][4] = {{0.42, 0.3, 0.36, 1}, {0.28, 0.2, 0.22, 1}, {0.16, 0.1, 0.09, 1}};
    for (int layer = 0; layer < 3; layer++)
        for (int x = 0; x < W; x++) {
            double h = 330 + layer * 45 + 40 * fbm(x / 180.0, layer * 3.0, 501 + uint32_t(layer), 3);
            p.fill_rect(x, h, x + 1, H, hill_col[layer]);
        }
    double dirt[4] = {0.36, 0.22, 0.12, 1};
    for (int x = 0; x < W; x++) {
        double u = x / double(W);
        double h = 470 - 90 * smoothstep(0.08, 0.3, u) + 90 * smoothstep(0.62, 0.9, u);
        p.fill_rect(x, h, x + 1, H, dirt);
    }
}

// Rider and bike in silhouette over the table, and the roost thrown back
// off the lip by the rear wheel.
void title_rider(Picture& p) {
    // Rider and bike in silhouette, nose slightly up over the table.
    double ink[4] = {0.05, 0.03, 0.03, 1};
    // Drawn facing -x, mirrored: the bike flies left to right off the face.
    double bx = 540, by = 285, tilt = -0.12;
    auto at = [&](double x, double y, double* ox, double* oy) {
        *ox = bx - (x * std::cos(tilt) - y * std::sin(tilt));
        *oy = by + x * std::sin(tilt) + y * std::cos(tilt);
    };
    auto seg = [&](double x0, double y0, double x1, double y1, double r) {
        double a, b, c, d;
        at(x0, y0, &a, &b);
        at(x1, y1, &c, &d);
        p.line(a, b, c, d, r, ink);
    };
    auto ring = [&](double x, double y, double r) {
        double a, b;
        at(x, y, &a, &b);
        for (int k = 0; k < 64; k++) {
            double t0 = k * 2 * M_PI / 64, t1 = (k + 1) * 2 * M_PI / 64;
            p.line(a + r * std::cos(t0), b + r * std::sin(t0), a + r * std::cos(t1), b + r * std::sin(t1), 7, ink);
        }
    };
    ring(-95, 40, 38);   // front wheel
    ring(95, 40, 36);    // rear wheel
    seg(-95, 40, -55, -45, 6);   // fork
    seg(95, 40, 20, 20, 6);      // swingarm
    seg(-60, -40, 60, -30, 14);  // tank and seat
    seg(-20, -25, 30, 20, 22);   // engine
    seg(60, -30, 120, -40, 8);   // rear fender
    seg(-70, -55, -40, -55, 5);  // bars
    seg(15, -60, -5, -20, 12);   // thigh
    seg(-5, -20, 10, 20, 9);     // shin
    seg(15, -60, -25, -110, 18); // back
    seg(-25, -110, -55, -60, 8); // arm
    {
        double hx, hy;
        at(-38, -135, &hx, &hy);
        p.fill_circle(hx, hy, 20, ink);  // helmet
    }
    // Roost thrown back off the lip by the rear wheel.
    Rng rng(77);
    for (int i = 0; i < 160; i++) {
        double a = rng.range(0, 1), r = rng.range(1, 4);
        double x = 280 + a * 150 + rng.range(-30, 30), y = 385 - a * 60 + rng.range(-25, 25);
        double c[4] = {0.3, 0.2, 0.1, rng.range(0.4, 0.9)};
        p.fill_circle(x, y, r, c);
    }
}

Picture title_picture(Face* face) {
    const int W = 1024;
    Picture p(W, 512, 3);
    title_sky(p);
    title_ground(p);
    title_rider(p);
    double shadow[4] = {0, 0, 0, 0.55}, letters[4] = {1, 0.97, 0.9, 1};
    draw_text_centred(p, face, "GRAVELRUN", W / 2.0 + 5, 135 + 5, 120, shadow);
    draw_text_centred(p, face, "GRAVELRUN", W / 2.0, 135, 120, letters);
    return p;
}

}  // namespace

bool make_fonts_and_hud(DataTree& tree, const Preview& preview, const std::string& font_path) {
    Face* face = face_open(font_path);
    if (!face) return false;
    std::string printable;
    for (int c = '!'; c <= '~'; c++) printable += char(c);
    const std::string digits = "0123456789";
    bool ok = make_font(tree, preview, face, "font.png", printable, 63, 52, 1, 1024,
                        "Final Results  L3 P1  Last - 1:02.4  Gravelrun {fiW|i}") &&
              make_font(tree, preview, face, "numbers.png", digits, 127, 104, 1, 1024, "0123456789 9876543210") &&
              make_font(tree, preview, face, "numbers-condensed.png", digits, 127, 104, 0.62, 512,
                        "0123456789 9876543210");
    if (ok) {
        Picture tach = tach_picture(face);
        tree.add("gravelrun.saf", "tach.png", png_encode(tach));
        for (int rpm : {0, 8000, 16000}) {
            Picture pv = tach;
            draw_needle(pv, rpm);
            preview_write(preview, fmt("tach_%05d.png", rpm), pv);
        }
        Picture shifter = shifter_picture(face);
        tree.add("gravelrun.saf", "shifter.png", png_encode(shifter));
        preview_write(preview, "shifter.png", shifter);
        Picture board = pitboard_picture();
        tree.add("gravelrun.saf", "pitboard.png", png_encode(board));
        preview_write(preview, "pitboard.png", board);
        Picture title = title_picture(face);
        tree.add("gravelrun.saf", "title.png", png_encode(title));
        preview_write(preview, "title.png", title);
    }
    face_close(face);
    return ok;
}

}  // namespace mkdata
