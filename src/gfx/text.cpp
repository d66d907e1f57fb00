// Bitmap fonts and the text renderer with colour escapes.
#include "gfx/text.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "data/data.h"
#include "gfx/image.h"

namespace gr {

Font font_main;
Font font_numbers;
Font font_numbers_condensed;

namespace {

// Width factor for codes that no cell was cut for; 0.6666667 equals a 12-pixel cell in an 18-pixel
// band.
const float DEFAULT_WIDTH = 0.6666667f;

// Indices 0-7 are the normal colours at 0.75 and 8-15 the bright ones at full strength. Bold adds
// 8, so code 31 with bold gives index 9, pure red.
const float PALETTE[16][3] = {
    {0, 0, 0},          {0.75f, 0, 0},    {0, 0.75f, 0},    {0.75f, 0.75f, 0},
    {0, 0, 0.75f},      {0.75f, 0, 0.75f}, {0, 0.75f, 0.75f}, {0.75f, 0.75f, 0.75f},
    {0, 0, 0},          {1, 0, 0},        {0, 1, 0},        {1, 1, 0},
    {0, 0, 1},          {1, 0, 1},        {0, 1, 1},        {1, 1, 1},
};

// The font used by text_draw, text_width and a batch's first add; text_font_set never lets it
// become null.
Font* current_font = &font_main;

// ---------------------------------------------------------------------------
// Cutting

const uint8_t* pixel_at(const ImageData& img, int x, int y) {
    // Assumes four bytes per pixel, so it is only used after widen_to_rgba.
    return &img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * 4];
}

bool is_separator(const ImageData& img, int x, int y, const uint8_t sep[4]) {
    return memcmp(pixel_at(img, x, y), sep, 4) == 0;
}

// RGB pictures get an opaque alpha channel; grey ones become white with the
// grey as alpha.
void widen_to_rgba(ImageData* img) {
    // Only the base level is converted, since the loop covers width*height pixels. Any mip levels
    // are dropped, which is why levels is set back to 1.
    if (img->channels == 4) return;
    std::vector<uint8_t> rgba(size_t(img->width) * img->height * 4);
    for (size_t i = 0, n = size_t(img->width) * img->height; i < n; i++) {
        const uint8_t* p = &img->pixels[i * img->channels];
        uint8_t* q = &rgba[i * 4];
        if (img->channels == 1) q[0] = q[1] = q[2] = 255, q[3] = p[0];
        else q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
    }
    img->pixels.swap(rgba);
    img->channels = 4;
    img->levels = 1;
}

std::vector<int> band_starts(const ImageData& img, const uint8_t sep[4]) {
    // Row 0 always starts the first band, so a picture without separator rows is one band.
    std::vector<int> rows = {0};
    // Only column 0 marks band starts; the top-left pixel itself is the separator colour.
    for (int y = 1; y < img.height; y++)
        if (is_separator(img, 0, y, sep)) rows.push_back(y);
    return rows;
}

void clear_separators(ImageData* img, const uint8_t sep[4]) {
    for (size_t i = 0, n = size_t(img->width) * img->height; i < n; i++) {
        uint8_t* p = &img->pixels[i * 4];
        // Only alpha is cleared; the separator's RGB stays in the texture, invisible under
        // blending.
        if (memcmp(p, sep, 4) == 0) p[3] = 0;
    }
    img->pixels[3] = 0;
}

// ---------------------------------------------------------------------------
// Layout

struct EscapeColour {
    // -1 keeps the caller's RGB; 0-7 picks a palette entry.
    int palette = -1;  // -1: the caller's colour
    bool bold = false;
};
// Shared by all text_layout calls, so colour escapes carry over from one text to the next unless
// TEXT_CALLER_COLOUR resets them.
EscapeColour carried_colour;  // what the last text left, for calls without TEXT_CALLER_COLOUR

// Alpha always comes from the caller. Bold without a palette colour brightens each caller channel
// by 0.25, capped at 1: 0.5 becomes 0.75 and 0.9 becomes 1.0.
void colour_of(const EscapeColour& e, const float caller[4], float out[4]) {
    if (e.palette >= 0) {
        const float* p = PALETTE[e.palette + (e.bold ? 8 : 0)];
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
    } else {
        for (int k = 0; k < 3; k++) out[k] = e.bold ? std::min(caller[k] + 0.25f, 1.0f) : caller[k];
    }
    out[3] = caller[3];
}

void apply_sgr(EscapeColour* e, const int* params, int count, int flags) {
    // "\e[m" has no parameters and resets the colour like code 0.
    if (count == 0) {
        *e = EscapeColour();
        return;
    }
    for (int i = 0; i < count; i++) {
        int p = params[i];
        // Codes are applied in order, so "\e[31;0m" ends at the caller's colour. Codes 30-37 count
        // only without TEXT_BACKGROUND and 40-47 only with it; any other code is ignored.
        if (p == 0) *e = EscapeColour();
        else if (p == 1) e->bold = true;
        else if (p == 22) e->bold = false;
        else if (p >= 30 && p <= 37 && !(flags & TEXT_BACKGROUND)) e->palette = p - 30;
        else if (p >= 40 && p <= 47 && (flags & TEXT_BACKGROUND)) e->palette = p - 40;
    }
}

// Reads an escape sequence starting at ESC; returns the text after it.
const char* read_escape(const char* p, EscapeColour* e, int flags) {
    p++;  // ESC
    // An ESC without '[' consumes only the ESC, and the next character is laid out as text.
    if (*p != '[') return p;
    p++;
    enum { MAX_PARAMS = 64 };
    int params[MAX_PARAMS];
    int count = 0, value = 0;
    bool any = false;
    // Each ';' ends a parameter, so "\e[;m" yields two zeros. Parameters past 64 are parsed and
    // then dropped.
    for (; *p && ((*p >= '0' && *p <= '9') || *p == ';'); p++) {
        any = true;
        if (*p == ';') {
            if (count < MAX_PARAMS) params[count++] = value;
            value = 0;
        } else {
            // Capped at 1000000 so a long run of digits cannot overflow int.
            value = std::min(value * 10 + (*p - '0'), 1000000);
        }
    }
    // Pushes the last parameter only if the sequence had any digit or ';', so "\e[m" stays at
    // count 0.
    if (any && count < MAX_PARAMS) params[count++] = value;
    const char final_char = *p;
    // The final character is consumed unless the text ends first, so a cut-off sequence ends the
    // layout.
    if (*p) p++;
    // Sequences are always consumed. Only an 'm' ending changes the colour, and TEXT_SKIP_ESCAPES
    // stops even that.
    if (final_char == 'm' && !(flags & TEXT_SKIP_ESCAPES)) apply_sgr(e, params, count, flags);
    return p;
}

// Positions are in text units: x advances by each glyph's width factor and each line spans one
// unit. The colour state is read and changed through `colour`. With a null `out` it only measures.
float layout(const Font& font, const float caller[4], const char* text, int flags, EscapeColour* colour,
             std::vector<TextQuad>* out) {
    // Leading spaces are skipped only at the very start, not after a line feed.
    if (!text) return 0;
    while (*text == ' ') text++;
    const float space = font.width[' '];
    float x = 0, widest = 0;
    int line = 0;
    for (const char* p = text; *p;) {
        const unsigned char c = (unsigned char)*p;
        if (c == 27) {
            p = read_escape(p, colour, flags);
            continue;
        }
        p++;
        if (c == ' ') x += space;
        else if (c == '\r') x = 0;
        else if (c == '\n') x = 0, line++;
        else if (c == '\t') x = space > 0 ? (float(int(x / space + 1e-4f) / 8) + 1) * 8 * space : x;
        else {
            const float w = font.width[c];
            if (out) {
                TextQuad q;
                q.x0 = x, q.x1 = x + w;
                q.y0 = float(-line), q.y1 = float(1 - line);
                q.s0 = font.rect[c][0], q.t0 = font.rect[c][1], q.s1 = font.rect[c][2], q.t1 = font.rect[c][3];
                colour_of(*colour, caller, q.rgba);
                out->push_back(q);
            }
            x += w;
        }
        // Checked after every character, so trailing spaces and tabs count toward the returned
        // width.
        widest = std::max(widest, x);
    }
    return widest;
}

}  // namespace

// ---------------------------------------------------------------------------

void font_reset(Font* font) {
    for (int c = 0; c < FONT_CODES; c++) {
        for (int k = 0; k < 4; k++) font->rect[c][k] = 0;
        font->width[c] = DEFAULT_WIDTH;
    }
    font->texture = 0;
}

// Cutting proceeds left to right in each band. When no separator is left in a band's first row,
// the next band is tried. Characters left over once the bands run out keep the default width and
// an empty rectangle.
int font_cut(Font* font, ImageData* img, const char* characters) {
    font_reset(font);
    // A picture smaller than 2x2 yields no cells, and the font stays reset.
    if (!img || img->width < 2 || img->height < 2) return 0;
    widen_to_rgba(img);
    // Drops any mip levels of a picture that was already RGBA, so the texture upload builds fresh
    // ones from the cut picture.
    img->pixels.resize(size_t(img->width) * img->height * 4);
    img->levels = 1;
    uint8_t sep[4];
    memcpy(sep, pixel_at(*img, 0, 0), 4);
    const std::vector<int> bands = band_starts(*img, sep);
    const float W = float(img->width), H = float(img->height);
    size_t band = 0, i = 0;
    int left = 0, assigned = 0;
    while (characters[i] && band < bands.size()) {
        const int y0 = bands[band];
        const int y1 = band + 1 < bands.size() ? bands[band + 1] : img->height;
        // A cell starts at the previous cell's separator column, so that column belongs to the
        // left edge of the next cell.
        int right = left + 1;
        while (right < img->width && !is_separator(*img, right, y0, sep)) right++;
        if (right >= img->width) {  // this band is used up: the character goes in the next one
            band++;
            left = 0;
            continue;
        }
        const unsigned char c = (unsigned char)characters[i++];
        font->rect[c][0] = left / W, font->rect[c][1] = y0 / H;
        font->rect[c][2] = right / W, font->rect[c][3] = y1 / H;
        // Cell width over band height: 12 pixels in an 18-pixel band gives 0.6667.
        font->width[c] = float(right - left) / float(y1 - y0);
        left = right;
        assigned++;
    }
    // If '-' was not cut, the space gets the default width.
    font->width[' '] = font->width['-'];
    // Done last, because the scans above find cells by the separator's full RGBA value.
    clear_separators(img, sep);
    return assigned;
}

bool font_load(Font* font, const char* image, const char* characters) {
    ImageData img;
    if (!image_read(image, &img)) {
        font_reset(font);
        msg_printf("Can't open font '%.512s'", image);
        return false;
    }
    // 94 printable codes from '!' to '~' plus the terminator.
    char printable['~' - '!' + 2];
    if (!characters) {
        for (int c = '!'; c <= '~'; c++) printable[c - '!'] = char(c);
        printable['~' - '!' + 1] = 0;
        characters = printable;
    }
    font_cut(font, &img, characters);
    // font_cut leaves levels at 1, so texture_from_image builds the mipmaps before uploading.
    font->texture = texture_from_image(&img, image, false, false);
    return font->texture != 0;
}

void font_free(Font* font) {
    // The texture itself belongs to the texture cache, which frees it at exit.
    font->texture = 0;
}

void text_font_set(Font* font) { current_font = font ? font : &font_main; }
Font* text_font() { return current_font; }

// The index wraps through & 15, so 17 gives entry 1.
const float* text_palette(int index) { return PALETTE[index & 15]; }

float text_layout(const Font& font, float r, float g, float b, float a, const char* text, int flags,
                  std::vector<TextQuad>* out) {
    const float caller[4] = {r, g, b, a};
    // Without this flag, the colour the previous text's escapes left behind is kept.
    if (flags & TEXT_CALLER_COLOUR) carried_colour = EscapeColour();
    return layout(font, caller, text, flags, &carried_colour, out);
}

// Uses a scratch colour so the shared carried colour is not disturbed, and flags 0, so escapes are
// parsed only to skip them.
float text_width(const char* text) {
    const float none[4] = {0, 0, 0, 0};
    EscapeColour scratch;
    return layout(*current_font, none, text, 0, &scratch, nullptr);
}

void text_quads_draw(unsigned texture, const std::vector<TextQuad>& quads) {
    if (!texture || quads.empty()) return;
    // Both pushes are popped at the end, so the blend, depth, cull and array state the text sets
    // up does not leak to the caller.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    // Per-thread buffers sized for one batch. Their size never changes after this resize, so the
    // pointers given to GL below stay valid for every batch.
    static thread_local std::vector<float> v, t, c;
    v.resize(TEXT_BATCH_QUADS * 8), t.resize(TEXT_BATCH_QUADS * 8), c.resize(TEXT_BATCH_QUADS * 16);
    glVertexPointer(2, GL_FLOAT, 0, v.data());
    glTexCoordPointer(2, GL_FLOAT, 0, t.data());
    glColorPointer(4, GL_FLOAT, 0, c.data());
    for (size_t first = 0; first < quads.size(); first += TEXT_BATCH_QUADS) {
        const size_t n = std::min(quads.size() - first, size_t(TEXT_BATCH_QUADS));
        for (size_t i = 0; i < n; i++) {
            const TextQuad& q = quads[first + i];
            const float vv[8] = {q.x0, q.y0, q.x1, q.y0, q.x1, q.y1, q.x0, q.y1};
            // t1 goes with y0 because y0 is the glyph's bottom while t0 is the picture's top row.
            const float tt[8] = {q.s0, q.t1, q.s1, q.t1, q.s1, q.t0, q.s0, q.t0};
            memcpy(&v[i * 8], vv, sizeof vv);
            memcpy(&t[i * 8], tt, sizeof tt);
            // The quad's colour is repeated on all four vertices, so GL_MODULATE tints the whole
            // glyph evenly.
            for (int k = 0; k < 4; k++) memcpy(&c[i * 16 + k * 4], q.rgba, sizeof q.rgba);
        }
        glDrawArrays(GL_QUADS, 0, GLsizei(n * 4));
    }
    glPopClientAttrib();
    glPopAttrib();
}

void text_batch_add(TextBatch* batch, float x, float y, float px, float r, float g, float b, float a, const char* text,
                    int flags) {
    // The font is fixed by the first add, even one with null text; later text_font_set calls do
    // not affect this batch.
    if (!batch->font) batch->font = current_font;
    if (!text) return;
    const size_t first = batch->quads.size();
    text_layout(*batch->font, r, g, b, a, text, flags, &batch->quads);
    for (size_t i = first; i < batch->quads.size(); i++) {
        TextQuad& q = batch->quads[i];
        // Scales the text units by px pixels per line, then offsets so (x, y) is the bottom-left
        // of the first line.
        q.x0 = x + q.x0 * px, q.x1 = x + q.x1 * px;
        q.y0 = y + q.y0 * px, q.y1 = y + q.y1 * px;
    }
}

void text_batch_add_shadowed(TextBatch* batch, float x, float y, float px, float r, float g, float b, float a,
                             const char* text) {
    // TEXT_BACKGROUND makes the text's 30-37 colour codes leave the black shadow alone.
    // TEXT_CALLER_COLOUR on both copies starts each one in the colour it was given.
    text_batch_add(batch, x + px / 16, y - px / 16, px, 0, 0, 0, a * 0.5f, text, TEXT_CALLER_COLOUR | TEXT_BACKGROUND);
    text_batch_add(batch, x, y, px, r, g, b, a, text, TEXT_CALLER_COLOUR);
}

void text_batch_draw(const TextBatch& batch) {
    if (batch.font) text_quads_draw(batch.font->texture, batch.quads);
}

void text_draw(float r, float g, float b, float a, const char* text, int flags) {
    const Font& font = *current_font;
    if (!text || !font.texture) return;
    // Per-thread buffer reused across calls so drawing does not allocate each time.
    static thread_local std::vector<TextQuad> quads;
    quads.clear();
    text_layout(font, r, g, b, a, text, flags, &quads);
    text_quads_draw(font.texture, quads);
}

void text_draw_shadowed(float r, float g, float b, float a, const char* text) {
    glPushMatrix();
    glTranslatef(1.0f / 16, -1.0f / 16, 0);
    text_draw(0, 0, 0, a * 0.5f, text, TEXT_CALLER_COLOUR | TEXT_BACKGROUND);
    glPopMatrix();
    text_draw(r, g, b, a, text, TEXT_CALLER_COLOUR);
}

void text_draw_grey(float a, const char* text) { text_draw_shadowed(0.75f, 0.75f, 0.75f, a, text); }

void text_draw_centred(float r, float g, float b, float a, const char* text, float x0, float x1) {
    glPushMatrix();
    // Measured with the current font, the same one text_draw_shadowed uses.
    glTranslatef(x0 + (x1 - x0 - text_width(text)) * 0.5f, 0, 0);
    text_draw_shadowed(r, g, b, a, text);
    glPopMatrix();
}

void text_draw_right(float r, float g, float b, float a, const char* text) {
    glPushMatrix();
    glTranslatef(-text_width(text), 0, 0);
    text_draw(r, g, b, a, text, TEXT_CALLER_COLOUR);
    glPopMatrix();
}

}  // namespace gr
