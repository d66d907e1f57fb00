// Text rasterised by FreeType for the generator: the game's fonts and the
// lettering of the HUD and title pictures. FreeType is a build-time tool of
// the generator only; the game reads the pictures it leaves.
#pragma once

#include <string>
#include <vector>

#include "mkdata/mkdata.h"

namespace mkdata {

// One face at one pixel size, optionally condensed horizontally. Opened by
// face_open, closed by face_close.
struct Face;

// Null (with a message on stderr) when the library or the font cannot be
// opened.
Face* face_open(const std::string& path);
void face_close(Face* f);

// One rendered glyph: coverage 0..255, `left`/`top` from the pen position on
// the baseline (top upward), `advance` in pixels.
struct Glyph {
    int width = 0, height = 0, left = 0, top = 0;
    double advance = 0;
    std::vector<uint8_t> coverage;  // width x height, rows top to bottom
};

// Renders `c` unhinted at `px` pixels per em, `condense` scaling x (1 =
// the font's own shape). False when the font has no such glyph.
bool face_glyph(Face* f, unsigned c, double px, double condense, Glyph* out);
// Ascender and descender at `px` pixels per em (descender positive).
void face_metrics(Face* f, double px, double* ascender, double* descender);

// Draws a line of text with its baseline at (x, y) in `rgba`, coverage
// scaling the alpha; returns the pen advance. Centred variants take the
// centre x.
double draw_text(Picture& p, Face* f, const std::string& s, double x, double y, double px, const double rgba[4],
                 double condense = 1);
double text_width(Face* f, const std::string& s, double px, double condense = 1);
void draw_text_centred(Picture& p, Face* f, const std::string& s, double cx, double y, double px,
                       const double rgba[4], double condense = 1);

// A font picture and the cells a cutter finds in it.
struct FontCell {
    int x0, y0, x1, y1;
};
struct FontAtlas {
    Picture picture;  // RGBA
    std::vector<FontCell> cells;
};

// Lays the characters of `chars` out in bands: separator colour at (0, 0),
// at x = 0 on each band's first row and on that row at each cell's left
// edge, plus a mark closing the last cell of each band and a mark closing
// the last band. Glyphs are white with coverage as alpha. False when they
// do not fit the `width`.
bool font_atlas(Face* f, const std::string& chars, int cell_height, double px, double condense, int width,
                FontAtlas* out);

}  // namespace mkdata
