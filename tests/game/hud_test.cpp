// The tachometer and gear cell, drawn on a real window and read back.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <vector>

#include "plix/plix.h"
#include "ui/ui.h"

using namespace gr;

namespace {

TEST(Hud, GearCellsOfTheShifter) {
    const int expect[][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
    for (int g = 0; g < 6; g++) {
        int column, row;
        hud_gear_cell(g, &column, &row);
        EXPECT_EQ(column, expect[g][0]) << g;
        EXPECT_EQ(row, expect[g][1]) << g;
    }
}

class TachDraw : public ::testing::Test {
protected:
    void SetUp() override {
        w = plix_open_gl_window("tach", S, S, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << plix_last_error();
    }
    void TearDown() override {
        if (w) plix_close_window(w);
    }
    static constexpr int S = 128;
    PlixWindow* w = nullptr;
};

// Without the tach picture the dial is a white square; the dark red needle
// shows where it points.
TEST_F(TachDraw, NeedleUpAtEightThousandAndAtTheEndsOfTheDial) {
    struct Case {
        double rpm;
        double degrees_right_of_up;
    } cases[] = {{8000, 0}, {0, -135}, {16000, 135}, {4000, -67.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rpm);
        glViewport(0, 0, S, S);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        hud_begin(S, S);
        hud_tach_draw(S / 2.0f, S / 2.0f, S, c.rpm);
        glFinish();
        std::vector<uint8_t> rgb(S * S * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, S, S, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        // Sample a circle of radius 0.3 S: the needle is where it is red.
        int red_at = -1000, reds = 0;
        for (int a = -180; a < 180; a += 3) {
            const double t = a * M_PI / 180, r = 0.3 * S;
            const int x = int(S / 2 + r * std::sin(t)), y = int(S / 2 + r * std::cos(t));
            const uint8_t* p = &rgb[(y * S + x) * 3];
            if (p[0] > 100 && p[1] < 30 && p[2] < 30) red_at = a, reds++;
            else EXPECT_GT(p[1], 200) << a;  // the white dial everywhere else
        }
        EXPECT_GE(reds, 1);
        EXPECT_LE(reds, 3);
        EXPECT_NEAR(red_at, c.degrees_right_of_up, 4.5);
    }
}

}  // namespace
