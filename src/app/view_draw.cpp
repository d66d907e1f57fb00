// The world of each view mode from its camera: on board, chase, the track
// cameras (or the keyframe path, or the free camera), and the editor's
// top-down view; the title draws elsewhere.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/game_local.h"
#include "app/race.h"
#include "editor/editor.h"
#include "gfx/scene.h"
#include "gfx/text.h"
#include "net/net.h"
#include "plix/plix.h"
#include "track/track.h"

namespace gr {

namespace {

void clear_frame() {
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

const Bike* viewed_bike() {
    const int v = race.viewed_slot;
    return v >= 0 && v < RACE_SLOTS ? race.slots[v].bike : nullptr;
}

// ---------------------------------------------------------------------------
// The race overlay of a track camera, on a layer 40 units high (y down),
// one text line 1 unit high: the ticker of riders along the top and the lap
// box at the top right.

const float OVERLAY_HEIGHT = 40, CELL_WIDTH = 21.5f;

void box(float x0, float y0, float x1, float y1, float r, float g, float b) {
    glColor3f(r, g, b);
    glBegin(GL_QUADS);
    glVertex2f(x0, y0), glVertex2f(x1, y0), glVertex2f(x1, y1), glVertex2f(x0, y1);
    glEnd();
}

// Text on the layer with its top left at (x, y); the layer's y runs down,
// the text's up.
void overlay_text(float x, float y, float r, float g, float b, const char* text) {
    glPushMatrix();
    glTranslatef(x, y + 1, 0);
    glScalef(1, -1, 1);
    text_draw(r, g, b, 1, text, TEXT_CALLER_COLOUR);
    glPopMatrix();
}

// Text centred between x0 and x1.
void overlay_text_centred(float x0, float x1, float y, float r, float g, float b, const char* text) {
    overlay_text(x0 + (x1 - x0 - text_width(text)) / 2, y, r, g, b, text);
}

// `text` cut to fit `width` units.
std::string fitted(std::string text, float width) {
    while (!text.empty() && text_width(text.c_str()) > width) text.pop_back();
    return text;
}

// The riders the ticker shows, in the order of the standings (the final
// ones once they exist), leaving out this machine's riders during an online
// warm-up.
int ticker_riders(int* slots) {
    const std::vector<Standing>& order =
        race_timing.final_done ? race_timing.final_standings : race_timing.standings;
    const bool warmup = net_race.online && net_race.race_marker == NET_NO_SLOT;
    int n = 0;
    for (const Standing& st : order) {
        if (st.slot < 0 || st.slot >= RACE_SLOTS) continue;
        if (warmup && race.slots[st.slot].mode != BIKE_REPLAYED) continue;
        slots[n++] = st.slot;
    }
    return n;
}

// A rider's cell: the black bar with his place (1-based among those shown)
// in white, his number in black on a white box, his name in black on a
// white box, and under the name his gap behind the first shown rider.
void ticker_cell(float x, const int* slots, int n, int index) {
    box(x, 0, x + CELL_WIDTH, 3, 0, 0, 0);
    if (index >= n) return;
    const int slot = slots[index];
    box(x + 3, 0, x + 6, 1, 1, 1, 1);
    box(x + 6.5f, 0, x + CELL_WIDTH, 1, 1, 1, 1);
    char buf[64];
    snprintf(buf, sizeof buf, "%d", index + 1);
    overlay_text_centred(x, x + 3, 0, 1, 1, 1, buf);
    snprintf(buf, sizeof buf, "%3s", race_timing.riders[slot].number.c_str());
    overlay_text_centred(x + 3, x + 6, 0, 0, 0, 0, fitted(buf, 3).c_str());
    overlay_text(x + 7, 0, 0, 0, 0, fitted(race.slots[slot].name, 14).c_str());
    double gap = 0;
    if (index > 0 && timing_gap_behind(slot, slots[0], &gap)) {
        snprintf(buf, sizeof buf, "%7.3f", gap);
        overlay_text(x + 7, 1, 1, 1, 1, buf);
    }
}

// The strip of riders and one blank cell scrolls left one cell every two seconds.
void ticker_draw(float width, const int* slots, int n, double seconds) {
    const double k = std::floor(seconds / 2);
    int cell = int(std::fmod(k, double(n + 1)));
    for (float x = -float(seconds / 2 - k) * CELL_WIDTH; x < width; x += CELL_WIDTH) {
        ticker_cell(x, slots, n, cell);
        cell = (cell + 1) % (n + 1);
    }
}

// Green while laps remain, white on the last lap (both saying "Lap %d"),
// chequered once finished.
void lap_box_draw(float width, int leader) {
    const RiderTiming& t = race.slots[leader].timing;
    const int F = track_gates.first, N = track_gates.normal;
    const int e = t.gate < F || N <= 0 ? 0 : (t.gate - F) / N + 1;
    const int L = race_timing.laps;
    const float x0 = width - 5, y0 = 3;
    if (e < L) {
        if (e < L - 1) box(x0, y0, width, y0 + 1, 0, 0.8f, 0);
        else box(x0, y0, width, y0 + 1, 1, 1, 1);
        char buf[32];
        snprintf(buf, sizeof buf, "Lap %d", e + 1);
        overlay_text_centred(x0, width, y0, 0, 0, 0, buf);
    } else {
        box(x0, y0, width, y0 + 1, 1, 1, 1);
        for (int row = 0; row < 2; row++)
            for (int col = row % 2; col < 4; col += 2)
                box(x0 + col * 1.25f, y0 + row * 0.5f, x0 + (col + 1) * 1.25f, y0 + (row + 1) * 0.5f, 0, 0, 0);
    }
}

void race_overlay_draw() {
    const float width = OVERLAY_HEIGHT * projection_half[0] / projection_half[1];
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, OVERLAY_HEIGHT, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    // The layer runs top down, which turns the boxes' winding over.
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    int slots[RACE_SLOTS];
    const int n = ticker_riders(slots);
    ticker_draw(width, slots, n, game_loop.sim_clock);
    if (n > 0) lap_box_draw(width, slots[0]);
    if (cull) glEnable(GL_CULL_FACE);
}

void track_camera_draw() {
    if (track_cameras.current < 0 && keyframe_camera_draw(0)) return;
    const int n = int(track_cameras.cameras.size());
    const bool fixed = track_cameras.current >= 0 && track_cameras.current < n;
    const TrackCamera& cam = fixed ? track_cameras.cameras[size_t(track_cameras.current)] : track_cameras.free_camera;
    world_draw(camera_from_angles(cam.position, cam.yaw, cam.pitch, cam.fov), 0);
    if (fixed) race_overlay_draw();
}

}  // namespace

void view_draw(int view_mode, const PlixFrameInfo& frame) {
    scene_set_frame(frame.width, frame.height);
    const Bike* bike = viewed_bike();
    switch (view_mode) {
    case VIEW_ON_BOARD:
        if (!bike) break;
        onboard_camera_draw(bike, settings.hide_rider.index == 1 ? WORLD_HIDE_VIEWED_RIDER : 0);
        return;
    case VIEW_CHASE:
        if (!bike) break;
        world_draw(camera_look_at(game_loop.camera.eye, game_loop.camera.target, float(settings.fov.value)), 0);
        return;
    case VIEW_TRACK_CAMERA:
        if (!current_track.loaded) break;
        track_camera_draw();
        return;
    case VIEW_EDITOR:
        if (!editor) break;
        editor_draw(frame.width, frame.height);
        return;
    default: break;
    }
    clear_frame();
}

}  // namespace gr
