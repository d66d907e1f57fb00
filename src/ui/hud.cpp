// The head-up display: tachometer, gear, speed, the top-left lines with the
// message list, the status lines and the build label.
#include "ui/ui.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/text.h"
#include "plix/plix.h"

namespace gr {

HudPictures hud_pictures;

namespace {

const char* const BUILD_LABEL = "2016-10-23-1316 snapshot";
const double FEET_PER_SECOND_TO_MPH = 3600.0 / 5280.0;

// Frames counted over the last whole second.
struct FpsCounter {
    double second_start = -1;
    int frames = 0;
    int shown = 0;
};
FpsCounter fps_counter;

void fps_count(double now) {
    if (fps_counter.second_start < 0 || now < fps_counter.second_start) fps_counter.second_start = now;
    fps_counter.frames++;
    if (now - fps_counter.second_start >= 1.0) {
        fps_counter.shown = int(fps_counter.frames / (now - fps_counter.second_start) + 0.5);
        fps_counter.frames = 0;
        fps_counter.second_start = now;
    }
}

// A textured rectangle (texture 0: plain), s/t over the picture's part.
void picture_quad(unsigned texture, float x0, float y0, float x1, float y1, float s0 = 0, float t0 = 0,
                  float s1 = 1, float t1 = 1) {
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t1), glVertex2f(x0, y0);
    glTexCoord2f(s1, t1), glVertex2f(x1, y0);
    glTexCoord2f(s1, t0), glVertex2f(x1, y1);
    glTexCoord2f(s0, t0), glVertex2f(x0, y1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

// Text of `px` pixels per line with its top-left at (x, y).
void text_at(float x, float y, float px, float r, float g, float b, const char* text) {
    glPushMatrix();
    glTranslatef(x, y - px, 0);
    glScalef(px, px, 1);
    text_draw_shadowed(r, g, b, 1, text);
    glPopMatrix();
}

void gear_draw(float x, float y, float size, int gear) {
    int column, row;
    hud_gear_cell(gear, &column, &row);
    glColor4f(1, 1, 1, 1);
    picture_quad(hud_pictures.shifter, x, y, x + size, y + size, column / 3.0f, row / 3.0f, (column + 1) / 3.0f,
                 (row + 1) / 3.0f);
}

void speed_draw(float cx, float y, float px, double feet_per_second) {
    char text[32];
    snprintf(text, sizeof text, "%d", int(std::fabs(feet_per_second) * FEET_PER_SECOND_TO_MPH + 0.5));
    text_font_set(&font_numbers);
    const float w = text_width(text) * px;
    text_at(cx - w / 2, y, px, 1, 1, 1, text);
    text_font_set(&font_main);
}

void followed_bike_draw(const Bike* bike, float unit, int width) {
    const float size = 150 * unit;
    const float cx = width - size / 2 - 10 * unit, cy = size / 2 + 40 * unit;
    hud_tach_draw(cx, cy, size, engine_rpm(bike));
    gear_draw(cx - size / 2 - 50 * unit, 40 * unit, 45 * unit, bike->gear);
    speed_draw(cx, 36 * unit, 26 * unit, bike_wheel_speed(bike));
}

// The top-left lines, then the visible messages, oldest first.
void top_left_lines_draw(float unit, int height) {
    const float px = 16 * unit;
    float y = height - 6 * unit;
    char line[160];
    auto put = [&](const char* text) {
        text_at(6 * unit, y, px, 1, 1, 1, text);
        y -= px;
    };
    if (settings.draw_fps) {
        snprintf(line, sizeof line, "FPS - %d", fps_counter.shown);
        put(line);
    }
    if (settings.draw_render_stats) {
        const RenderStats& s = render_stats;
        const struct {
            const char* name;
            int now, max;
        } rows[] = {
            {"Ground polygons", s.ground_triangles, s.ground_triangles_max},
            {"Model polygons", s.model_polygons, s.model_polygons_max},
            {"Billboards", s.billboards, s.billboards_max},
            {"Decals", s.decals, s.decals_max},
            {"Texture Changes", s.texture_changes, s.texture_changes_max},
            {"Shader Changes", s.shader_changes, s.shader_changes_max},
        };
        for (const auto& r : rows) {
            snprintf(line, sizeof line, "%s - %d max=%d", r.name, r.now, r.max);
            put(line);
        }
    }
    const int shown = std::min(messages.shown, int(MESSAGE_RING));
    for (int i = shown; i >= 1; i--) put(messages.lines[(messages.next - i + MESSAGE_RING) % MESSAGE_RING]);
}

}  // namespace

double hud_needle_turns(double rpm) { return rpm * 0.000046875 - 0.375; }

void hud_gear_cell(int gear, int* column, int* row) {
    if (gear < 0) gear = 0;
    *column = gear % 3;
    *row = (gear / 3) % 3;
}

void hud_tach_draw(float cx, float cy, float size, double rpm) {
    const float h = size / 2;
    glColor4f(1, 1, 1, 1);
    picture_quad(hud_pictures.tach, cx - h, cy - h, cx + h, cy + h);
    glPushMatrix();
    glTranslatef(cx, cy, 0);
    glRotatef(float(-hud_needle_turns(rpm) * 360.0), 0, 0, 1);  // clockwise
    glColor4f(0.55f, 0, 0, 1);
    glBegin(GL_TRIANGLES);
    glVertex2f(-0.04f * size, 0);
    glVertex2f(0.04f * size, 0);
    glVertex2f(0, 0.44f * size);
    glEnd();
    glPopMatrix();
}

void hud_begin(int width, int height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (shaders_in_use()) shader_use(0);
}

// ---------------------------------------------------------------------------
// The main loop's calls

void fonts_load() {
    font_load(&font_main, "@font.png", nullptr);
    font_load(&font_numbers, "@numbers.png", "0123456789");
    font_load(&font_numbers_condensed, "@numbers-condensed.png", "0123456789");
    text_font_set(&font_main);
    hud_pictures.tach = texture_load("!@tach.png");
    hud_pictures.shifter = texture_load("!@shifter.png");
    hud_pictures.pitboard = texture_load("!@pitboard.png");
    hud_pictures.title = texture_load("!@title.png");
}

void fonts_free() {
    font_free(&font_main);
    font_free(&font_numbers);
    font_free(&font_numbers_condensed);
    hud_pictures = HudPictures();
}

void hud_draw(const PlixFrameInfo& frame) {
    fps_count(program_clock());
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    hud_begin(frame.width, frame.height);
    const float unit = frame.height / 480.0f;
    if (race.viewed_slot >= 0 && race.viewed_slot < RACE_SLOTS && race.slots[race.viewed_slot].bike &&
        game_loop.view_mode != VIEW_TITLE && game_loop.view_mode != VIEW_EDITOR)
        followed_bike_draw(race.slots[race.viewed_slot].bike, unit, frame.width);
    top_left_lines_draw(unit, frame.height);
    glPopAttrib();
}

void status_text_draw(const char* text, const PlixFrameInfo& frame) {
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    hud_begin(frame.width, frame.height);
    const float px = 32 * frame.height / 480.0f;
    glTranslatef(0, frame.height * 0.6f, 0);
    glScalef(px, px, 1);
    text_draw_centred(1, 1, 1, 1, text, 0, frame.width / px);
    glPopAttrib();
}

}  // namespace gr
