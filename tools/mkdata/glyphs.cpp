// FreeType rendering for the generator: glyphs, lines of text drawn into
// pictures, and the font pictures laid out for the game's font cutter.
#include <algorithm>
#include <cstdio>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "mkdata/glyphs.h"

namespace mkdata {

struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
};

Face* face_open(const std::string& path) {
    Face* f = new Face;
    if (FT_Init_FreeType(&f->lib) != 0) {
        fprintf(stderr, "gr_mkdata: FreeType does not start\n");
        delete f;
        return nullptr;
    }
    if (FT_New_Face(f->lib, path.c_str(), 0, &f->face) != 0) {
        fprintf(stderr, "gr_mkdata: can't open the font %s (Debian package fonts-dejavu-core)\n", path.c_str());
        FT_Done_FreeType(f->lib);
        delete f;
        return nullptr;
    }
    return f;
}

void face_close(Face* f) {
    if (!f) return;
    FT_Done_Face(f->face);
    FT_Done_FreeType(f->lib);
    delete f;
}

namespace {

// Sizes in 26.6 fixed point so fractional pixel sizes stay exact.
void set_size(Face* f, double px, double condense) {
    FT_Set_Char_Size(f->face, 0, FT_F26Dot6(px * 64 + 0.5), 72, 72);
    FT_Matrix m;
    m.xx = FT_Fixed(condense * 65536 + 0.5);
    m.xy = 0;
    m.yx = 0;
    m.yy = 0x10000;
    FT_Set_Transform(f->face, &m, nullptr);
}

}  // namespace

bool face_glyph(Face* f, unsigned c, double px, double condense, Glyph* out) {
    set_size(f, px, condense);
    FT_UInt index = FT_Get_Char_Index(f->face, c);
    if (index == 0) return false;
    // Unhinted outlines: the shapes stay the font's own at every size.
    if (FT_Load_Glyph(f->face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    if (FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_GlyphSlot g = f->face->glyph;
    out->width = int(g->bitmap.width);
    out->height = int(g->bitmap.rows);
    out->left = g->bitmap_left;
    out->top = g->bitmap_top;
    out->advance = double(g->advance.x) / 64.0;
    out->coverage.assign(size_t(out->width) * size_t(out->height), 0);
    for (int y = 0; y < out->height; y++)
        for (int x = 0; x < out->width; x++)
            out->coverage[size_t(y) * size_t(out->width) + size_t(x)] = g->bitmap.buffer[y * g->bitmap.pitch + x];
    return true;
}

void face_metrics(Face* f, double px, double* ascender, double* descender) {
    double em = f->face->units_per_EM;
    *ascender = f->face->ascender / em * px;
    *descender = -f->face->descender / em * px;
}

double draw_text(Picture& p, Face* f, const std::string& s, double x, double y, double px, const double rgba[4],
                 double condense) {
    double pen = x;
    for (unsigned char c : s) {
        Glyph g;
        if (!face_glyph(f, c, px, condense, &g)) continue;
        int ox = int(std::floor(pen + 0.5)) + g.left, oy = int(std::floor(y + 0.5)) - g.top;
        for (int j = 0; j < g.height; j++)
            for (int i = 0; i < g.width; i++) {
                uint8_t a = g.coverage[size_t(j) * size_t(g.width) + size_t(i)];
                if (a) p.blend(ox + i, oy + j, rgba, a / 255.0);
            }
        pen += g.advance;
    }
    return pen - x;
}

double text_width(Face* f, const std::string& s, double px, double condense) {
    double w = 0;
    for (unsigned char c : s) {
        Glyph g;
        if (face_glyph(f, c, px, condense, &g)) w += g.advance;
    }
    return w;
}

void draw_text_centred(Picture& p, Face* f, const std::string& s, double cx, double y, double px,
                       const double rgba[4], double condense) {
    draw_text(p, f, s, cx - text_width(f, s, px, condense) / 2, y, px, rgba, condense);
}

// ---------------------------------------------------------------------------
// Font pictures

namespace {

const uint8_t SEPARATOR[4] = {255, 0, 255, 255};

void mark(Picture& p, int x, int y) {
    uint8_t* q = p.at(x, y);
    for (int k = 0; k < 4; k++) q[k] = SEPARATOR[k];
}

int pow2_at_least(int n) {
    int v = 1;
    while (v < n) v *= 2;
    return v;
}

}  // namespace

bool font_atlas(Face* f, const std::string& chars, int cell_height, double px, double condense, int width,
                FontAtlas* out) {
    double asc, desc;
    face_metrics(f, px, &asc, &desc);
    // Row 0 of a band holds the marks; the glyphs sit below it, the line's
    // ascender and descender centred in the rest of the cell.
    double spare = (cell_height - 1) - (asc + desc);
    int baseline = int(std::floor(1 + spare / 2 + asc + 0.5));
    std::vector<Glyph> glyphs(chars.size());
    struct Place {
        int band, x0, x1, pen;
    };
    std::vector<Place> places;
    int band = 0, x = 0;
    for (size_t i = 0; i < chars.size(); i++) {
        Glyph& g = glyphs[i];
        if (!face_glyph(f, (unsigned char)chars[i], px, condense, &g)) {
            fprintf(stderr, "gr_mkdata: the font has no '%c'\n", chars[i]);
            return false;
        }
        // The cell is the advance plus a pixel either side, widened where a
        // glyph reaches past its advance, so no coverage is cut off.
        int lead = std::max(0, -g.left) + 1;
        int reach = std::max(int(std::ceil(g.advance)), g.left + g.width);
        int w = lead + reach + 1;
        if (x + w + 1 > width) {  // keep room for the closing mark
            band++;
            x = 0;
        }
        if (w + 1 > width) return false;
        places.push_back({band, x, x + w, x + lead});
        x += w;
    }
    int bands = band + 1;
    int height = pow2_at_least(bands * cell_height + 1);
    out->picture = Picture(width, height, 4);
    // Transparent white, so filtering at glyph edges stays white.
    for (size_t k = 0; k < out->picture.px.size(); k += 4) {
        out->picture.px[k] = out->picture.px[k + 1] = out->picture.px[k + 2] = 255;
        out->picture.px[k + 3] = 0;
    }
    out->cells.clear();
    for (size_t i = 0; i < chars.size(); i++) {
        const Place& pl = places[i];
        const Glyph& g = glyphs[i];
        int y0 = pl.band * cell_height;
        for (int j = 0; j < g.height; j++)
            for (int k = 0; k < g.width; k++) {
                int px_x = pl.pen + g.left + k, px_y = y0 + baseline - g.top + j;
                // Nothing may touch the marks' row or leave the cell.
                if (px_x < pl.x0 || px_x >= pl.x1 || px_y <= y0 || px_y >= y0 + cell_height) continue;
                out->picture.at(px_x, px_y)[3] = g.coverage[size_t(j) * size_t(g.width) + size_t(k)];
            }
        mark(out->picture, pl.x0, y0);
        bool last_in_band = i + 1 == chars.size() || places[i + 1].band != pl.band;
        if (last_in_band) mark(out->picture, pl.x1, y0);
        out->cells.push_back({pl.x0, y0, pl.x1, y0 + cell_height});
    }
    if (bands * cell_height < height) mark(out->picture, 0, bands * cell_height);
    return true;
}

}  // namespace mkdata
