// Screen text: bitmap fonts cut from pictures, and text drawn with ANSI colour
// escapes ("\e[1;31m" bright red, "\e[m" back to the caller's colour).
//
// One text line is 1 unit high and a character advances by its width factor;
// callers place and scale text with the GL matrices before drawing. Cutting and
// laying out never touch GL; drawing needs a context and the installed
// texture uploader.
#pragma once

#include <cstdint>
#include <vector>

namespace gr {

struct ImageData;

enum { FONT_CODES = 256, TEXT_BATCH_QUADS = 256 };

struct Font {
    float rect[FONT_CODES][4];  // left, top, right, bottom as fractions of the picture
    float width[FONT_CODES];    // glyph width / glyph height
    unsigned texture = 0;       // 0: nothing drawn with this font
};

// The three fonts: the main one ("!" to "~") and the two digit fonts.
extern Font font_main;
extern Font font_numbers;
extern Font font_numbers_condensed;

// Every code gets the default width (0.6666667) and an empty rectangle.
void font_reset(Font* font);

// Cuts `img` (RGBA) into cells for `characters` in order: the top-left pixel's
// colour is the separator; rows from 1 whose first pixel has it start bands,
// x positions from 1 with it in a band's first row end cells. Separator pixels
// become transparent afterwards. The space takes the width of "-". Returns the
// number of characters given a cell.
int font_cut(Font* font, ImageData* img, const char* characters);

// Loads `image` (a "@" name or a path), cuts it for `characters` (null: "!"
// to "~") and uploads it. On failure
// prints "Can't open font '%.512s'" and leaves the font without a texture.
bool font_load(Font* font, const char* image, const char* characters);
void font_free(Font* font);

// The font the text functions use until changed (the main font at start).
void text_font_set(Font* font);
Font* text_font();

// text_draw flags
enum {
    TEXT_CALLER_COLOUR = 16,  // start in the caller's colour (else keep the last escape colour)
    TEXT_BACKGROUND = 32,     // colours from the codes 40-47; 30-37 are ignored
    TEXT_SKIP_ESCAPES = 64,   // skip escape sequences without reading them
};

// One laid-out glyph in text units with the GL's y upwards: the first line
// spans y 0..1, each line feed moves one unit down. s0,t0 is the picture's
// top-left of the glyph, s1,t1 its bottom-right.
struct TextQuad {
    float x0, y0, x1, y1;  // left, bottom, right, top
    float s0, t0, s1, t1;
    float rgba[4];
};

// Lays `text` out with `font` as text_draw would draw it, appending the quads.
// Returns the widest line's width in text units.
float text_layout(const Font& font, float r, float g, float b, float a, const char* text, int flags,
                  std::vector<TextQuad>* out);

// Draws the quads in batches of TEXT_BATCH_QUADS with `texture`, blended by
// source alpha, the texture modulated by each quad's colour.
void text_quads_draw(unsigned texture, const std::vector<TextQuad>& quads);

// Many texts drawn in one go (a console page, a results board): each laid
// out where it belongs, `px` pixels per line with (x, y) the bottom-left of
// its first line, then all drawn with one texture in batches. Under the same
// GL transform the quads are text_draw's after a translate and scale.
struct TextBatch {
    const Font* font = nullptr;  // the current font when the first text came
    std::vector<TextQuad> quads;
};
void text_batch_add(TextBatch* batch, float x, float y, float px, float r, float g, float b, float a, const char* text,
                    int flags);
// As text_draw_shadowed draws it: the half-alpha black copy first.
void text_batch_add_shadowed(TextBatch* batch, float x, float y, float px, float r, float g, float b, float a,
                             const char* text);
void text_batch_draw(const TextBatch& batch);

// Draws with the current font at the current GL position.
void text_draw(float r, float g, float b, float a, const char* text, int flags);
// A black copy at (+1/16, -1/16) with half the alpha, then the text.
void text_draw_shadowed(float r, float g, float b, float a, const char* text);
void text_draw_grey(float a, const char* text);  // shadowed, grey 0.75
// Shadowed, shifted by half the free width between x0 and x1 (text units).
void text_draw_centred(float r, float g, float b, float a, const char* text, float x0, float x1);
// Ends at the current position.
void text_draw_right(float r, float g, float b, float a, const char* text);

// Width of the widest line in text units, escape sequences skipped.
float text_width(const char* text);

// The escape palette (16 colours: the normal half, then the bright half).
const float* text_palette(int index);

}  // namespace gr
