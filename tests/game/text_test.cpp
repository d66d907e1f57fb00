// Fonts and text: cutting font pictures, the colour escapes, TAB, widths,
// drawn with the real generated font and read back from the window.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/text.h"
#include "plix/plix.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

// A 16 x 8 picture: separator magenta at the top-left; band 0 rows 0..3 with
// marks at x 4, 7 and 15 (three cells), band 1 from row 4 with a mark at x 6.
ImageData small_font_picture() {
    ImageData img;
    img.width = 16, img.height = 8, img.channels = 4;
    img.pixels.assign(16 * 8 * 4, 0);
    auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = &img.pixels[(y * 16 + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 8; y++) set(x, y, 255, 255, 255, 0);
    for (int x : {0, 4, 7, 15}) set(x, 0, 255, 0, 255, 255);
    for (int x : {0, 6}) set(x, 4, 255, 0, 255, 255);
    set(2, 2, 255, 255, 255, 200);  // glyph coverage stays
    return img;
}

TEST(FontCut, CellsBandsWidthsAndSeparatorsGoTransparent) {
    ImageData img = small_font_picture();
    Font f;
    EXPECT_EQ(font_cut(&f, &img, "ab-cd"), 4);  // "d" finds no cell
    struct Case {
        char c;
        float l, t, r, b, w;
    } cases[] = {
        {'a', 0, 0, 4 / 16.f, 4 / 8.f, 1.0f},
        {'b', 4 / 16.f, 0, 7 / 16.f, 4 / 8.f, 0.75f},
        {'-', 7 / 16.f, 0, 15 / 16.f, 4 / 8.f, 2.0f},
        {'c', 0, 4 / 8.f, 6 / 16.f, 1, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c);
        const float* r = f.rect[(unsigned char)c.c];
        EXPECT_FLOAT_EQ(r[0], c.l);
        EXPECT_FLOAT_EQ(r[1], c.t);
        EXPECT_FLOAT_EQ(r[2], c.r);
        EXPECT_FLOAT_EQ(r[3], c.b);
        EXPECT_FLOAT_EQ(f.width[(unsigned char)c.c], c.w);
    }
    EXPECT_FLOAT_EQ(f.width['d'], 0.6666667f);
    EXPECT_FLOAT_EQ(f.width[' '], 2.0f);  // the space is as wide as "-"
    for (int x : {0, 4, 7, 15}) EXPECT_EQ(img.pixels[(0 * 16 + x) * 4 + 3], 0) << x;
    EXPECT_EQ(img.pixels[(4 * 16 + 6) * 4 + 3], 0);
    EXPECT_EQ(img.pixels[(2 * 16 + 2) * 4 + 3], 200);
}

TEST(TextLayout, EscapesTabsLinesAndWidths) {
    ImageData img = small_font_picture();
    Font f;
    font_cut(&f, &img, "ab-c");
    std::vector<TextQuad> q;
    // TAB from 3 space widths goes to 8; from 8 to 16. Leading blanks are skipped.
    text_layout(f, 1, 1, 1, 1, "  ---\ta\tb", TEXT_CALLER_COLOUR, &q);
    ASSERT_EQ(q.size(), 5u);
    EXPECT_FLOAT_EQ(q[3].x0, 8 * 2.0f);
    EXPECT_FLOAT_EQ(q[4].x0, 16 * 2.0f);
    // CR back to 0, LF one line down; escapes take no room.
    q.clear();
    float w = text_layout(f, 1, 1, 1, 1, "ab\rc\n\x1b[1;31mab", TEXT_CALLER_COLOUR, &q);
    ASSERT_EQ(q.size(), 5u);
    EXPECT_FLOAT_EQ(q[2].x0, 0);
    EXPECT_FLOAT_EQ(q[2].y0, 0);
    EXPECT_FLOAT_EQ(q[3].x0, 0);
    EXPECT_FLOAT_EQ(q[3].y0, -1);
    EXPECT_FLOAT_EQ(q[3].y1, 0);
    EXPECT_FLOAT_EQ(w, 1.75f);
    text_font_set(&f);
    EXPECT_FLOAT_EQ(text_width("\x1b[1;31ma\x1b[mb"), 1.75f);
    EXPECT_FLOAT_EQ(text_width("a\nab-"), 3.75f);
    EXPECT_FLOAT_EQ(text_width(""), 0);
    // A sequence cut off at the end of the text, or with too many
    // parameters, is read safely.
    EXPECT_FLOAT_EQ(text_width("a\x1b[31;"), 1.0f);
    std::string many = "\x1b[";
    for (int i = 0; i < 100; i++) many += "31;";
    EXPECT_FLOAT_EQ(text_width((many + "ma").c_str()), 1.0f);
    text_font_set(nullptr);
}

TEST(TextLayout, ColoursFromTheEscapes) {
    ImageData img = small_font_picture();
    Font f;
    font_cut(&f, &img, "ab-c");
    const float caller[3] = {0.2f, 0.4f, 0.6f};
    struct Case {
        const char* text;
        int flags;
        float r, g, b;
    } cases[] = {
        {"\x1b[1;31ma", 16, 1, 0, 0},
        {"\x1b[31ma", 16, 0.75f, 0, 0},
        {"\x1b[ma", 0, 0.2f, 0.4f, 0.6f},            // after the red above: back to the caller's
        {"\x1b[36ma", 16, 0, 0.75f, 0.75f},
        {"a", 0, 0, 0.75f, 0.75f},                   // without 16 the last colour carries on
        {"\x1b[1ma", 16, 0.45f, 0.65f, 0.85f},       // bold brightens the caller's colour
        {"\x1b[1;34;22ma", 16, 0, 0, 0.75f},
        {"\x1b[31;42ma", 48, 0, 0.75f, 0},           // under 32 only the background codes count
        {"\x1b[31ma", 64 | 16, 0.2f, 0.4f, 0.6f},    // 64: skipped, not read
        {"\x1b[31;0ma", 16, 0.2f, 0.4f, 0.6f},
        {"\x1b[31Ka", 16, 0.2f, 0.4f, 0.6f},         // other finals are skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + 1);
        std::vector<TextQuad> q;
        text_layout(f, caller[0], caller[1], caller[2], 0.5f, c.text, c.flags, &q);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_NEAR(q[0].rgba[0], c.r, 1e-6);
        EXPECT_NEAR(q[0].rgba[1], c.g, 1e-6);
        EXPECT_NEAR(q[0].rgba[2], c.b, 1e-6);
        EXPECT_FLOAT_EQ(q[0].rgba[3], 0.5f);
    }
}

// The real font on a real window, read back.
class TextDraw : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        setenv("GR_HOME", std::filesystem::current_path().c_str(), 1);
        data_free();
        w = plix_open_gl_window("text", W, H, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
        gl_renderer_install();
        ASSERT_TRUE(font_load(&font_main, "@font.png", nullptr));
        text_font_set(&font_main);
    }
    void TearDown() override {
        font_free(&font_main);
        texture_free_stale(true);
        gl_renderer_remove();
        if (w) plix_close_window(w);
        grtest::remove_test_dirs(dirs);
    }
    // Clears to black and sets up pixels as units, text `px` pixels high at (x, y).
    void begin(float x, float y, float px) {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(x, y, 0);
        glScalef(px, px, 1);
    }
    std::vector<uint8_t> read() {
        glFinish();
        std::vector<uint8_t> rgb(W * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }
    // The brightest pixel and the leftmost lit column.
    static void brightest(const std::vector<uint8_t>& rgb, uint8_t out[3], int* left) {
        int best = -1;
        *left = W;
        for (int i = 0; i < W * H; i++) {
            const uint8_t* p = &rgb[i * 3];
            int s = p[0] + p[1] + p[2];
            if (s > 40 && i % W < *left) *left = i % W;
            if (s > best) best = s, memcpy(out, p, 3);
        }
    }
    static constexpr int W = 256, H = 96;
    grtest::TestDirs dirs;
    PlixWindow* w = nullptr;
};

TEST_F(TextDraw, EscapeColoursOnScreen) {
    struct Case {
        const char* text;
        int flags;
        int r, g, b;
    } cases[] = {
        {"\x1b[1;31mX", 16, 255, 0, 0},
        {"\x1b[mX", 0, 0, 255, 0},  // the red of the case above ends: the caller's green
        {"\x1b[33mX", 16, 191, 191, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + 1);
        begin(16, 16, 64);
        text_draw(0, 1, 0, 1, c.text, c.flags);
        uint8_t px[3];
        int left;
        brightest(read(), px, &left);
        EXPECT_NEAR(px[0], c.r, 3);
        EXPECT_NEAR(px[1], c.g, 3);
        EXPECT_NEAR(px[2], c.b, 3);
    }
}

TEST_F(TextDraw, TabFromThreeSpacesLandsOnEight) {
    const float px = 24, space = font_main.width[' '];
    ASSERT_GT(space, 0.1f);
    // Black dashes (invisible on black) take three space widths.
    begin(4, 16, px);
    text_draw(1, 1, 1, 1, "\x1b[30m---\x1b[m\tX", TEXT_CALLER_COLOUR);
    uint8_t c[3];
    int tabbed;
    brightest(read(), c, &tabbed);
    begin(4 + 8 * space * px, 16, px);
    text_draw(1, 1, 1, 1, "X", TEXT_CALLER_COLOUR);
    int direct;
    brightest(read(), c, &direct);
    ASSERT_LT(direct, W);
    EXPECT_NEAR(tabbed, direct, 1);
    EXPECT_GT(direct, 4 + 7 * space * px);
}

TEST_F(TextDraw, MoreThanOneBatchAndTheShadow) {
    // 300 glyphs span two batches; the last one (red) is drawn at the end.
    std::string line = "\x1b[32m" + std::string(299, '-') + "\x1b[31mX";
    const float end_x = W - 16;
    begin(end_x - text_width(line.c_str()) * 16, 40, 16);
    text_draw(1, 1, 1, 1, line.c_str(), TEXT_CALLER_COLOUR);
    std::vector<uint8_t> rgb = read();
    int red = 0, red_elsewhere = 0;
    for (int x = 0; x < W; x++)
        for (int y = 40; y < 56; y++) {
            const uint8_t* p = &rgb[(y * W + x) * 3];
            if (p[0] > 100 && p[1] < 40) (x >= end_x - 16 && x < end_x ? red : red_elsewhere)++;
        }
    EXPECT_GT(red, 10);
    EXPECT_EQ(red_elsewhere, 0);
    // The shadow is black: over white it darkens below and right of the text.
    begin(16, 16, 64);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    text_draw_shadowed(1, 1, 1, 1, "X");
    rgb = read();
    int dark = 0;
    for (int i = 0; i < W * H; i++) dark += rgb[i * 3] < 200;
    EXPECT_GT(dark, 10);
}

TEST(FontLoad, MissingPictureGivesTheMessageAndNoText) {
    grtest::TestDirs dirs = grtest::make_test_dirs();
    messages_clear();
    Font f;
    EXPECT_FALSE(font_load(&f, "@nosuch-font.png", nullptr));
    EXPECT_EQ(f.texture, 0u);
    EXPECT_STREQ(messages.lines[(messages.next + MESSAGE_RING - 1) % MESSAGE_RING],
                 "Can't open font '@nosuch-font.png'");
    grtest::remove_test_dirs(dirs);
}

}  // namespace
