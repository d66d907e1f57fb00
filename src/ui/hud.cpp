// The head-up display: tachometer, gear, speed, the pitboard, a replayed
// rider's name, the track map, the results board, the top-left lines with the
// message list, the status lines and the build label.
#include "ui/ui.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/text.h"
#include "net/net.h"
#include "plix/plix.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace gr {

// Texture names for the tachometer, the shifter grid, the pitboard and the title picture.
// fonts_load sets them and fonts_free resets them. picture_quad draws a plain, untextured quad
// wherever a name is zero, and menu_draw does the same for the title.
HudPictures hud_pictures;

namespace {

const char* const BUILD_LABEL = "2016-10-23-1316 snapshot";
// Seconds per hour over feet per mile, so 88 ft/s times 3600/5280 gives 60 mph.
const double FEET_PER_SECOND_TO_MPH = 3600.0 / 5280.0;

// Frames counted over the last whole second.
struct FpsCounter {
    // Negative until the first frame is counted.
    double second_start = -1;
    // Frames counted since second_start, including the current one.
    int frames = 0;
    // The rate last computed, rounded; hud_draw passes it to the top-left lines.
    int shown = 0;
};
FpsCounter fps_counter;

// Restarts the window on the first call or when the clock goes backwards. After at least one
// second it divides the frames by the real elapsed time, so 61 frames over 1.02 s show as 60, and
// then starts a fresh window at now.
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
    // Modulate lets the current glColor tint the picture and carry its alpha.
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    // The bottom edge takes t1 and the top edge t0, so t runs downward across the picture in this
    // y-up projection.
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t1), glVertex2f(x0, y0);
    glTexCoord2f(s1, t1), glVertex2f(x1, y0);
    glTexCoord2f(s1, t0), glVertex2f(x1, y1);
    glTexCoord2f(s0, t0), glVertex2f(x0, y1);
    glEnd();
    // Texturing is left off so that later strips and lines are drawn plain.
    glDisable(GL_TEXTURE_2D);
}

// Text of `px` pixels per line with its top-left at (x, y).
void text_at(float x, float y, float px, float r, float g, float b, const char* text) {
    // The caller's transform is saved and restored. The origin moves down one line height because
    // y names the text's top, and the scale then makes one text unit px pixels.
    glPushMatrix();
    glTranslatef(x, y - px, 0);
    glScalef(px, px, 1);
    text_draw_shadowed(r, g, b, 1, text);
    glPopMatrix();
}

void gear_draw(float x, float y, float size, int gear) {
    int column, row;
    // The shifter picture is a 3 by 3 grid. Gear 4 gives column 1 and row 1, so s and t both span
    // 1/3 to 2/3.
    hud_gear_cell(gear, &column, &row);
    glColor4f(1, 1, 1, 1);
    picture_quad(hud_pictures.shifter, x, y, x + size, y + size, column / 3.0f, row / 3.0f, (column + 1) / 3.0f,
                 (row + 1) / 3.0f);
}

void speed_draw(float cx, float y, float px, double feet_per_second) {
    char text[32];
    // The magnitude is used so riding backwards still shows a positive speed, rounded to the
    // nearest mph.
    snprintf(text, sizeof text, "%d", int(std::fabs(feet_per_second) * FEET_PER_SECOND_TO_MPH + 0.5));
    text_font_set(&font_numbers);
    // The width is measured after the numbers font is set, so centring uses that font's glyphs.
    // font_main is restored afterwards for all later text.
    const float w = text_width(text) * px;
    text_at(cx - w / 2, y, px, 1, 1, 1, text);
    text_font_set(&font_main);
}

void followed_bike_draw(const Bike* bike, float unit, int width) {
    // Sizes are in units of height/480, so the layout scales with the window. The tachometer sits
    // 10 units in from the right edge, with its bottom 40 units above the window's bottom.
    const float size = 150 * unit;
    const float cx = width - size / 2 - 10 * unit, cy = size / 2 + 40 * unit;
    hud_tach_draw(cx, cy, size, engine_rpm(bike));
    // The gear cell sits left of the tachometer with its bottom at the same 40 units. The speed is
    // centred under the tachometer.
    gear_draw(cx - size / 2 - 50 * unit, 40 * unit, 45 * unit, bike->gear);
    speed_draw(cx, 36 * unit, 26 * unit, bike_wheel_speed(bike));
}

// A plain translucent rectangle, y up.
void strip(float x0, float y0, float x1, float y1, float r, float g, float b, float a) {
    glColor4f(r, g, b, a);
    picture_quad(0, x0, y0, x1, y1);
}

// The pitboard on the left: number, lap and place, gap, last and best laps;
// under it the riders just ahead on a translucent strip.
void pitboard_draw(int slot, float unit, int height) {
    // Nothing is drawn when both the number and the place are empty.
    const PitboardText p = pitboard_text(slot, race.time_trial, race.last_lap_time, race.best_lap_time);
    if (p.number.empty() && p.place.empty()) return;
    // The board's top is at 72% of the height, measured from the bottom in this y-up projection.
    const float w = 150 * unit, h = 110 * unit, x = 8 * unit, top = height * 0.72f;
    glColor4f(1, 1, 1, 1);
    picture_quad(hud_pictures.pitboard, x, top - h, x + w, top);
    const float px = 16 * unit, left = x + 10 * unit;
    float y = top - 8 * unit;
    text_at(left, y, px * 1.5f, 1, 1, 0.3f, p.number.c_str());
    // The number is drawn 1.5 times larger, so the next line starts 1.6 line heights lower.
    y -= px * 1.6f;
    for (const std::string* line : {&p.place, &p.gap, &p.last, &p.best}) {
        // Empty lines are skipped without leaving a gap.
        if (line->empty()) continue;
        text_at(left, y, px, 1, 1, 1, line->c_str());
        y -= px * 1.05f;
    }
    // The close riders hang below the board, one dark strip per name.
    y = top - h - 4 * unit;
    for (const std::string& c : p.close) {
        strip(x, y - px, x + w, y, 0, 0, 0, 0.4f);
        text_at(x + 4 * unit, y, px * 0.9f, 1, 1, 1, c.c_str());
        y -= px;
    }
}

// A replayed or remote rider's name, centred near the bottom.
void replayed_name_draw(int slot, float unit, int width) {
    const RiderSlot& s = race.slots[slot];
    // Only bikes in BIKE_REPLAYED mode with a non-empty name get a label.
    if (s.mode != BIKE_REPLAYED || s.name.empty()) return;
    const float px = 20 * unit;
    text_at((width - text_width(s.name.c_str()) * px) / 2, 80 * unit, px, 1, 1, 1, s.name.c_str());
}

// The direction arc above the bottom centre, with "Lean Indicator" on.
void direction_arc_draw(int slot, float unit, int width) {
    double angle;
    // Any choice other than "Yes" hides the arc.
    if (strcmp(setting_choice_name(settings.lean_indicator), "Yes") != 0) return;
    // The arc is also hidden whenever hud_direction_angle cannot give an angle.
    if (!hud_direction_angle(race.slots[slot].bike, slot, &angle)) return;
    hud_direction_arc_draw(width / 2.0f, 120 * unit, 40 * unit, angle);
}

// The track map at the bottom left with a mark per bike (the followed one
// yellow), at its position over the terrain's size; the map's top is z = 0.
void map_draw(int followed, float unit) {
    // Nothing is drawn without a map texture. field_size must be positive because positions are
    // divided by it.
    if (!current_track.map_texture || terrain.field_size <= 0) return;
    const float size = 110 * unit * float(settings.map_scale.value);
    const float x0 = 8 * unit, y0 = 8 * unit, y1 = y0 + size;
    glColor4f(1, 1, 1, 0.85f);
    picture_quad(current_track.map_texture, x0, y0, x0 + size, y1);
    // Marks stay at least 3 pixels across at small window heights.
    const float half = std::max(1.5f, 2.5f * unit);
    for (int i = 0; i < RACE_SLOTS; i++) {
        const Bike* b = race.slots[i].bike;
        if (!b) continue;
        const dReal* p = dBodyGetPosition(b->frame);
        // World x maps left to right and world z top to bottom: with a field of 1000, z = 250
        // lands a quarter of the way down from the map's top.
        const float mx = x0 + float(p[0] / terrain.field_size) * size;
        const float my = y1 - float(p[2] / terrain.field_size) * size;
        // The followed bike's mark is yellow and 1.4 times larger.
        if (i == followed) strip(mx - half * 1.4f, my - half * 1.4f, mx + half * 1.4f, my + half * 1.4f, 1, 1, 0, 1);
        else strip(mx - half, my - half, mx + half, my + half, 1, 1, 1, 1);
    }
}

// The top-left lines, then the visible messages, oldest first.
void top_left_lines_draw(float unit, int height) {
    const float px = 16 * unit;
    // Lines run down from 6 units below the top, each one px lower than the last.
    float y = height - 6 * unit;
    auto put = [&](const char* text) {
        text_at(6 * unit, y, px, 1, 1, 1, text);
        y -= px;
    };
    for (const std::string& line : hud_top_left_lines(fps_counter.shown)) put(line.c_str());
    // At most the ring's size can be shown. Counting i down from shown reads the oldest visible
    // line first: with a ring of 8, next at 2 and 3 lines shown, the slots read are 7, 0 and 1.
    const int shown = std::min(messages.shown, int(MESSAGE_RING));
    for (int i = shown; i >= 1; i--) put(messages.lines[(messages.next - i + MESSAGE_RING) % MESSAGE_RING]);
}

// A frame around a panel: a dark translucent fill and a grey outline.
void panel_frame(float x0, float y0, float x1, float y1) {
    // The fill is drawn before the outline so the outline stays on top.
    strip(x0, y0, x1, y1, 0, 0, 0, 0.35f);
    glColor4f(0.7f, 0.7f, 0.7f, 0.8f);
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y0), glVertex2f(x1, y0), glVertex2f(x1, y1), glVertex2f(x0, y1);
    glEnd();
}

// One telemetry panel: a position ring (0..1, bottom to top) in white and a
// speed ring (scaled, its zero on the middle line, clamped to the panel)
// coloured from green where the high-speed damping leads to red where the
// low-speed part does. The rings are read oldest sample first.
void telemetry_panel_draw(float x0, float y0, float w, float h, int position, int speed, int mix,
                          float speed_scale, const char* labels[3], float px) {
    panel_frame(x0, y0, x0 + w, y0 + h);
    // Six rows of ring samples; the position, speed and mix arguments pick which rows a panel
    // reads.
    const float (&t)[6][TELEMETRY_RING] = race.telemetry;
    // Starting at telemetry_index and wrapping reads the samples oldest first, drawn left to
    // right.
    const int first = race.telemetry_index % TELEMETRY_RING;
    // The step puts the first sample on the left edge and the last on the right edge.
    const float step = w / float(TELEMETRY_RING - 1);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < TELEMETRY_RING; i++) {
        const int k = (first + i) % TELEMETRY_RING;
        // The scaled speed is clamped to ±1, so the curve stays within half the panel above or
        // below the middle line.
        const float v = std::clamp(t[speed][k] * speed_scale, -1.0f, 1.0f);
        const float m = std::clamp(t[mix][k], 0.0f, 1.0f);
        // A mix of 0 gives pure green and 1 pure red, blending in between.
        glColor4f(m, 1 - m, 0, 1);
        glVertex2f(x0 + i * step, y0 + h * 0.5f + v * h * 0.5f);
    }
    glEnd();
    glColor4f(1, 1, 1, 1);
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < TELEMETRY_RING; i++) {
        const int k = (first + i) % TELEMETRY_RING;
        glVertex2f(x0 + i * step, y0 + std::clamp(t[position][k], 0.0f, 1.0f) * h);
    }
    glEnd();
    // The label colours match the curves: white for position, then green and red for the speed's
    // two ends.
    const float colours[3][3] = {{1, 1, 1}, {0.2f, 1, 0.2f}, {1, 0.2f, 0.2f}};
    float y = y0 + h - 2;
    for (int i = 0; i < 3; i++, y -= px)
        text_at(x0 + 2, y, px, colours[i][0], colours[i][1], colours[i][2], labels[i]);
}

}  // namespace

std::vector<std::string> hud_top_left_lines(int fps) {
    std::vector<std::string> out;
    char line[160];
    if (settings.draw_fps) {
        snprintf(line, sizeof line, "FPS - %d", fps);
        out.push_back(line);
    }
    if (settings.draw_time) {
        // Ticks since the start, never negative, become tenths: 9600 ticks give 750 tenths,
        // printed as 1:15.0.
        const int tenths = std::max(0, race.tick - race.start_tick) * 10 / 128;
        snprintf(line, sizeof line, "Time - %d:%02d.%d ", tenths / 600, tenths / 10 % 60, tenths % 10);
        out.push_back(line);
    }
    // The slot must be in range because it indexes net.ping.
    if (settings.draw_ping && net_race.online && net_race.my_slot >= 0 && net_race.my_slot < RACE_SLOTS) {
        const int ping_ms = net.ping[net_race.my_slot] * 1000 / 128;
        // The tick difference is widened to 64 bits before the multiply, so a large gap does not
        // overflow. It is positive when the server's tick is ahead of the race tick.
        const int offset_ms = int((int64_t(net.last_server_tick) - race.tick) * 1000 / 128);
        snprintf(line, sizeof line, "Ping - %dms (%dms offset)", ping_ms, offset_ms);
        out.push_back(line);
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
        // One line per statistic, with its current and its peak value.
        for (const auto& r : rows) {
            snprintf(line, sizeof line, "%s - %d max=%d", r.name, r.now, r.max);
            out.push_back(line);
        }
    }
    const int v = race.viewed_slot;
    const Bike* b = v >= 0 && v < RACE_SLOTS ? race.slots[v].bike : nullptr;
    // Shown while the viewed bike is not crashed and its foot is extended at least halfway.
    if (b && !bike_crashed(b) && b->foot_extension >= 0.5f) out.push_back("Dabbing!");
    return out;
}

bool hud_direction_angle(const Bike* bike, int slot, double* angle) {
    const TrackGates& tg = track_gates;
    // Returns false without a bike, a valid slot or that rider's timing record.
    if (!bike || slot < 0 || slot >= RACE_SLOTS || !race_timing.riders[slot].timing) return false;
    // The rider's next gate; an index outside the track's gates gives false.
    const int n = gate_of_index(race_timing.riders[slot].timing->gate);
    if (n < 0 || size_t(n) >= tg.gates.size()) return false;
    const dReal* p = dBodyGetPosition(bike->frame);
    const dReal* R = dBodyGetRotation(bike->frame);
    const double dx = tg.gates[size_t(n)].point[0] - p[0], dz = tg.gates[size_t(n)].point[2] - p[2];
    // The bike faces its frame's -z; its right is +x.
    const double fx = -R[2], fz = -R[10], rx = R[0], rz = R[8];
    // Projects the horizontal offset to the gate onto the bike's forward and right axes; height is
    // ignored. The atan2 result is 0 straight ahead and positive to the right, so a gate 10 ahead
    // and 10 right gives π/4.
    const double ahead = dx * fx + dz * fz, right = dx * rx + dz * rz;
    // A gate straight above or below the bike leaves no direction, so the result is false.
    if (std::hypot(ahead, right) < 1e-9) return false;
    *angle = std::atan2(right, ahead);
    return true;
}

void hud_direction_arc_draw(float cx, float cy, float radius, double angle) {
    // Red when the gate lies more than HUD_ARC_FAR radians off either way, green otherwise.
    if (std::fabs(angle) > HUD_ARC_FAR) glColor4f(1, 0.25f, 0.15f, 0.85f);
    else glColor4f(0.25f, 1, 0.3f, 0.85f);
    const double half = 0.2;  // the arc's half-width around the direction
    const int steps = 8;
    const float inner = radius * 0.85f;
    glDisable(GL_TEXTURE_2D);
    // The strip alternates inner and outer points over 9 samples from angle − 0.2 to angle + 0.2,
    // forming a band 15% of the radius thick.
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i <= steps; i++) {
        const double a = angle - half + 2 * half * i / steps;  // clockwise from straight up
        // Sine for x and cosine for y make positive angles lean right, matching the sign
        // hud_direction_angle gives.
        const float s = float(std::sin(a)), c = float(std::cos(a));
        glVertex2f(cx + inner * s, cy + inner * c);
        glVertex2f(cx + radius * s, cy + radius * c);
    }
    glEnd();
}

void hud_results_board_draw(const ResultsBoard& b, int followed, int width, int height) {
    // Nothing is drawn when the board is not shown.
    if (!b.shown) return;
    const float unit = height / 480.0f;
    const float px = 14 * unit, line = px * 1.15f;
    const float w = 420 * unit, x = (width - w) / 2;
    float y = height - 70 * unit;
    // The background strip is sized for every row plus the title, the heading, the spacing, the
    // penalties and the total line.
    const int rows = int(b.rows.size()) + 3 + int(b.penalties.size()) + (b.official ? 1 : 0);
    strip(x - 6 * unit, y - rows * line - 6 * unit, x + w + 6 * unit, y + 6 * unit, 0, 0, 0, 0.45f);
    // The strips go down as the rows are laid out; the text follows in one batch.
    TextBatch text;
    auto put = [&](float tx, float size, float r, float g, float bl, const std::string& s) {
        text_batch_add_shadowed(&text, tx, y - size, size, r, g, bl, 1, s.c_str());
    };
    put((width - text_width(b.title.c_str()) * px * 1.3f) / 2, px * 1.3f, 1, 1, 0.5f, b.title);
    y -= line * 1.5f;
    // Column offsets are in 480-high units, scaled by unit.
    const float column[6] = {0, 40, 90, 140, 230, 330};
    const char* heads[6] = {"Pos.", "No.", "Lap", "Gap", "Best Time", "BLap"};
    for (int c = 0; c < 6; c++) put(x + column[c] * unit, px, 1, 1, 0.5f, heads[c]);
    y -= line;
    // Rows stop once the next one would fall within one line of the bottom.
    for (size_t i = 0; i < b.rows.size() && y > line; i++, y -= line) {
        const ResultsBoardRow& r = b.rows[i];
        // Every second row gets a faint strip, drawn now so the batched text later lands on top of
        // it.
        if (i % 2 == 1) strip(x - 4 * unit, y - line, x + w + 4 * unit, y, 1, 1, 1, 0.06f);
        // The followed rider's row is white; the rest are grey.
        const float c = r.slot == followed ? 1.0f : 0.75f;
        const std::string* cells[6] = {&r.position, &r.number, &r.lap, &r.gap, &r.best, &r.best_lap};
        for (int k = 0; k < 6; k++) put(x + column[k] * unit, px, c, c, c, *cells[k]);
    }
    // An official board adds the total, then each penalty in red, below the rows.
    if (b.official) {
        y -= line * 0.5f;
        put(x, px, 1, 1, 1, b.total);
        for (const std::string& p : b.penalties) {
            y -= line;
            put(x, px, 1, 0.2f, 0.2f, p);
        }
    }
    // The colour is set to white before the batch is drawn.
    glColor4f(1, 1, 1, 1);
    text_batch_draw(text);
}

void hud_telemetry_draw(int width, int height) {
    const float unit = height / 480.0f;
    // Two panels, each 60% of the width and centred, stacked down from the top.
    const float w = width * 0.6f, h = 90 * unit, x0 = width * 0.2f, px = 10 * unit;
    const char* fork[3] = {" Fork Position", " Fork Speed (High)", " Fork Speed (Low)"};
    const char* shock[3] = {" Swingarm Position", " Shock Speed (High)", " Shock Speed (Low)"};
    const float top = height - 8 * unit;
    // The fork reads rows 0 to 2. The negative scale flips the speed, so negative values plot
    // above the middle line.
    telemetry_panel_draw(x0, top - h, w, h, 0, 1, 2, -1.0f, fork, px);
    // The shock reads rows 3 to 5 at a quarter of that scale: a shock speed of 2 plots a quarter
    // of the panel height below the middle.
    telemetry_panel_draw(x0, top - 2 * h - 6 * unit, w, h, 3, 4, 5, -0.25f, shock, px);
}

// Zero turns at 8000 rpm and −0.375 turns at 0 rpm; each 1000 rpm adds 0.046875 of a turn.
double hud_needle_turns(double rpm) { return rpm * 0.000046875 - 0.375; }

void hud_gear_cell(int gear, int* column, int* row) {
    // Negative gears use the first cell. Gear 5 gives column 2 and row 1, and gear 9 wraps back to
    // row 0.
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
    // The needle is built pointing straight up. Negating the turns means 0 rpm rotates it 135°
    // counterclockwise, 8000 rpm leaves it upright and 16000 rpm turns it 135° the other way.
    glRotatef(float(-hud_needle_turns(rpm) * 360.0), 0, 0, 1);  // clockwise
    glColor4f(0.55f, 0, 0, 1);
    glBegin(GL_TRIANGLES);
    // A thin triangle from the centre, 0.08 of the size wide at its base and 0.44 long.
    glVertex2f(-0.04f * size, 0);
    glVertex2f(0.04f * size, 0);
    glVertex2f(0, 0.44f * size);
    glEnd();
    glPopMatrix();
}

void hud_begin(int width, int height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit per pixel, with the origin at the bottom left and y up.
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A flat overlay: no depth test, lighting, culling or fog.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);
    // Standard alpha blending for translucent strips and text.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Switches back to the fixed-function pipeline when shaders are active.
    if (shaders_in_use()) shader_use(0);
}

// ---------------------------------------------------------------------------
// The main loop's calls

void fonts_load() {
    // The two number fonts are loaded with only the ten digits.
    font_load(&font_main, "@font.png", nullptr);
    font_load(&font_numbers, "@numbers.png", "0123456789");
    font_load(&font_numbers_condensed, "@numbers-condensed.png", "0123456789");
    // font_main is current by default; speed_draw restores it after switching fonts.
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
    // The texture names go back to the structure's defaults.
    hud_pictures = HudPictures();
}

void hud_draw(const PlixFrameInfo& frame) {
    // Frames are counted on every call, before anything is drawn.
    fps_count(program_clock());
    // Saves the enable flags, blending, current colour and matrix mode that the HUD changes.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    hud_begin(frame.width, frame.height);
    const float unit = frame.height / 480.0f;
    // The title and editor views skip the rider's instruments.
    const bool riding_view = game_loop.view_mode != VIEW_TITLE && game_loop.view_mode != VIEW_EDITOR;
    if (race.telemetry_on && riding_view) hud_telemetry_draw(frame.width, frame.height);
    // The instruments need a valid viewed slot that holds a bike.
    if (race.viewed_slot >= 0 && race.viewed_slot < RACE_SLOTS && race.slots[race.viewed_slot].bike &&
        riding_view)
    {
        followed_bike_draw(race.slots[race.viewed_slot].bike, unit, frame.width);
        pitboard_draw(race.viewed_slot, unit, frame.height);
        replayed_name_draw(race.viewed_slot, unit, frame.width);
        direction_arc_draw(race.viewed_slot, unit, frame.width);
    }
    // The map and the results board appear in every view except the title.
    if (game_loop.view_mode != VIEW_TITLE) map_draw(race.viewed_slot, unit);
    if (game_loop.view_mode != VIEW_TITLE) hud_results_board_draw(results_board(), race.viewed_slot, frame.width, frame.height);
    // The top-left lines and messages are drawn in every view.
    top_left_lines_draw(unit, frame.height);
    glPopAttrib();
}

void status_text_draw(const char* text, const PlixFrameInfo& frame) {
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    hud_begin(frame.width, frame.height);
    // Text 32 units high, centred across the window at 60% of its height. The width is passed in
    // text units because of the scale.
    const float px = 32 * frame.height / 480.0f;
    glTranslatef(0, frame.height * 0.6f, 0);
    glScalef(px, px, 1);
    text_draw_centred(1, 1, 1, 1, text, 0, frame.width / px);
    glPopAttrib();
}

}  // namespace gr
