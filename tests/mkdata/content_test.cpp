// The generated fonts, HUD pictures, bike, rider and wheel models, their
// textures and the engine sounds, read back the way the game reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "data/data.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

class Content : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        setenv("GR_HOME", std::filesystem::current_path().c_str(), 1);
        data_free();
    }
    void TearDown() override {
        model_free_stale(true);
        texture_free_stale(true);
        grtest::remove_test_dirs(dirs);
    }
    grtest::TestDirs dirs;
};

const uint8_t* pixel(const ImageData& img, int x, int y) {
    return &img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * size_t(img.channels)];
}

bool same_colour(const uint8_t* a, const uint8_t* b, int channels) {
    for (int k = 0; k < channels; k++)
        if (a[k] != b[k]) return false;
    return true;
}

// A font cutter written from the description of the font pictures alone:
// the top-left pixel's colour separates; rows from 1 whose first pixel has it
// start bands; in a band's first row, x positions from 1 with that colour
// close one cell and open the next. Cells are taken left to right, band
// after band.
struct Cell {
    int x0, y0, x1, y1;
};

std::vector<Cell> cut_font(const ImageData& img) {
    const uint8_t* sep = pixel(img, 0, 0);
    std::vector<int> band_rows = {0};
    for (int y = 1; y < img.height; y++)
        if (same_colour(pixel(img, 0, y), sep, img.channels)) band_rows.push_back(y);
    std::vector<Cell> cells;
    for (size_t b = 0; b < band_rows.size(); b++) {
        int y0 = band_rows[b], y1 = b + 1 < band_rows.size() ? band_rows[b + 1] : img.height;
        int left = 0;
        for (int x = 1; x < img.width; x++)
            if (same_colour(pixel(img, x, y0), sep, img.channels)) {
                cells.push_back({left, y0, x, y1});
                left = x;
            }
    }
    return cells;
}

// Rows that hold any coverage in a cell (the marks' row left out).
int glyph_rows(const ImageData& img, const Cell& c, int* pixels) {
    int top = -1, bottom = -1;
    *pixels = 0;
    for (int y = c.y0 + 1; y < c.y1; y++)
        for (int x = c.x0; x < c.x1; x++)
            if (pixel(img, x, y)[3] > 0) {
                if (top < 0) top = y;
                bottom = y;
                ++*pixels;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

TEST_F(Content, FontsCutIntoOneGlyphPerCharacter) {
    struct Case {
        const char* name;
        std::string chars;
        int min_height;  // tallest glyph in pixels
    } cases[] = {
        {"@font.png", "", 32},
        {"@numbers.png", "0123456789", 32},
        {"@numbers-condensed.png", "0123456789", 32},
    };
    for (int c = '!'; c <= '~'; c++) cases[0].chars += char(c);
    double digit_width[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageData img;
        ASSERT_TRUE(image_read(c.name, &img)) << image_last_error();
        ASSERT_EQ(img.channels, 4);
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height));
        std::vector<Cell> cells = cut_font(img);
        ASSERT_EQ(cells.size(), c.chars.size());
        const uint8_t* sep = pixel(img, 0, 0);
        int tallest = 0;
        for (size_t i = 0; i < cells.size(); i++) {
            const Cell& cell = cells[i];
            int n;
            int rows = glyph_rows(img, cell, &n);
            EXPECT_GT(n, 10) << "cell of '" << c.chars[i] << "' is empty";
            tallest = std::max(tallest, rows);
            // Glyphs are white; nothing inside a cell below its marks' row
            // has the separator colour.
            for (int y = cell.y0 + 1; y < cell.y1; y++)
                for (int x = cell.x0; x < cell.x1; x++) {
                    const uint8_t* p = pixel(img, x, y);
                    if (p[3] > 0) {
                        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
                    }
                    ASSERT_FALSE(same_colour(p, sep, 4)) << x << "," << y;
                }
        }
        EXPECT_GE(tallest, c.min_height);
        if (c.chars.size() == 94) {
            auto width = [&](char ch) { return cells[size_t(ch - '!')].x1 - cells[size_t(ch - '!')].x0; };
            EXPECT_LT(width('i') * 2, width('W'));
            EXPECT_LT(width('.'), width('m'));
        } else {
            const Cell& zero = cells[0];
            digit_width[c.name == std::string("@numbers.png") ? 0 : 1] =
                double(zero.x1 - zero.x0) / double(zero.y1 - zero.y0);
        }
    }
    // The condensed digits are the same digits, narrower.
    EXPECT_LT(digit_width[1], digit_width[0] * 0.8);
    EXPECT_GT(digit_width[1], digit_width[0] * 0.4);
}

TEST_F(Content, HudPicturesHaveTheirLayouts) {
    for (const char* name : {"@tach.png", "@shifter.png", "@pitboard.png", "@title.png"}) {
        ImageData img;
        ASSERT_TRUE(image_read(name, &img)) << name << ": " << image_last_error();
        EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height)) << name;
    }
    // The tachometer is round about its pivot at the centre: opaque there and
    // inside the dial, transparent in the corners.
    ImageData tach;
    ASSERT_TRUE(image_read("@tach.png", &tach));
    ASSERT_EQ(tach.channels, 4);
    ASSERT_EQ(tach.width, tach.height);
    int n = tach.width;
    EXPECT_EQ(pixel(tach, n / 2, n / 2)[3], 255);
    EXPECT_EQ(pixel(tach, n / 2, n / 8)[3], 255);
    EXPECT_EQ(pixel(tach, 2, 2)[3], 0);
    EXPECT_EQ(pixel(tach, n - 3, n - 3)[3], 0);
    // Gear cells: six drawn cells, 1 to 6 in rows of three, the third row empty.
    ImageData shifter;
    ASSERT_TRUE(image_read("@shifter.png", &shifter));
    ASSERT_EQ(shifter.channels, 4);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
            int opaque = 0;
            for (int y = row * shifter.height / 3; y < (row + 1) * shifter.height / 3; y++)
                for (int x = col * shifter.width / 3; x < (col + 1) * shifter.width / 3; x++)
                    opaque += pixel(shifter, x, y)[3] > 128;
            if (row < 2) EXPECT_GT(opaque, shifter.width * shifter.height / 30) << row << "," << col;
            else EXPECT_EQ(opaque, 0) << row << "," << col;
        }
}
