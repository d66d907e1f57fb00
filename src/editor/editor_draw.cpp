// The editor's view: the ground straight from above through the terrain
// renderer with the statues on it, then in window pixels the billboards,
// gates, gradients, brush circles and selection, the mode list at the left
// edge, the widgets at the right and the information lines.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/editor_local.h"
#include "gfx/text.h"

namespace gr {

namespace {

// Single-precision pi for the angle steps of the circle outlines.
const float PI = 3.14159265f;

// Ground and statues under an orthographic camera looking straight down,
// north (-z) at the top of the window.
void ground_draw(const EditorState& e) {
    // span is the world width the window shows. hw is half of it, and hh scales hw by the window's
    // height over width, with the width clamped to 1 so a zero width can't divide by zero. For
    // example, span 400 in an 800x600 window gives hw 200 and hh 150.
    const Terrain& t = *e.terrain;
    const float span = editor_view_span();
    const float hw = span / 2, hh = hw * e.height / float(std::max(1, e.width));
    // The eye sits 1000 above the highest ground, so every terrain point lies in front of the
    // camera.
    const float eye[3] = {e.view_x, t.high + 1000, e.view_z};
    const float down[3] = {0, -1, 0};
    terrain_set_view(eye, down);
    ground_textures_update();
    glViewport(0, 0, e.width, e.height);
    glClearColor(0.15f, 0.15f, 0.17f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The lowest ground lies (high - low) + 1000 below the eye, so this far plane leaves 2000 to
    // spare. For example, high 300 and low 100 put the eye at 1300, the lowest ground 1200 below
    // it and the far plane at 2200.
    glOrtho(-hw, hw, -hh, hh, 1, (t.high - t.low) + 3000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A 90 degree turn about x maps world down (-y) onto the view axis and world -z onto screen
    // up. The translation after it is applied to vertices first and moves the eye to the origin.
    glRotatef(90, 1, 0, 0);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_FOG);
    terrain_draw();
    // Statues use LEQUAL after the ground used LESS, so statue surfaces at exactly the ground's
    // depth still show.
    glDepthFunc(GL_LEQUAL);
    // Texels with alpha under 0.75 are dropped, so cut-out parts of statue textures write neither
    // colour nor depth.
    glAlphaFunc(GL_GEQUAL, 0.75f);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_NORMALIZE);
    statues_draw(eye);
    glDisable(GL_ALPHA_TEST);
    // Depth testing is off for the pixel overlays drawn after the ground.
    glDisable(GL_DEPTH_TEST);
}

// ---------------------------------------------------------------------------
// Pixel overlays (hud_begin: y up; the editor's pixels are y down)

float flip(float y) { return float(editor->height) - y; }

// Maps a world x/z to editor pixels and flips y for the y-up overlay projection.
void world_vertex(float x, float z) {
    float sx, sy;
    editor_screen_at(x, z, &sx, &sy);
    glVertex2f(sx, flip(sy));
}

// Outline of 48 segments in world units, so its on-screen size follows the zoom.
void circle(float x, float z, float radius, float r, float g, float b) {
    glColor4f(r, g, b, 0.9f);
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 48; i++) {
        const float a = i * 2 * PI / 48;
        world_vertex(x + radius * std::cos(a), z + radius * std::sin(a));
    }
    glEnd();
}

// Square of half-size `pixels` in window pixels, so it keeps one size at any zoom.
void dot(float x, float z, float pixels, float r, float g, float b) {
    float sx, sy;
    editor_screen_at(x, z, &sx, &sy);
    glColor4f(r, g, b, 1);
    glBegin(GL_QUADS);
    glVertex2f(sx - pixels, flip(sy) - pixels);
    glVertex2f(sx + pixels, flip(sy) - pixels);
    glVertex2f(sx + pixels, flip(sy) + pixels);
    glVertex2f(sx - pixels, flip(sy) + pixels);
    glEnd();
}

// Corners are in y-down editor pixels, so y1, the lower edge on screen, becomes the smaller y-up
// value.
void rect(int x0, int y0, int x1, int y1, float r, float g, float b, float a) {
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex2f(float(x0), flip(float(y1)));
    glVertex2f(float(x1), flip(float(y1)));
    glVertex2f(float(x1), flip(float(y0)));
    glVertex2f(float(x0), flip(float(y0)));
    glEnd();
}

// y_down is the top of the text. Moving down by px, one text height, and scaling by px sets the
// glyph cell there.
void text_at(float x, float y_down, float px, float r, float g, float b, const char* s) {
    glPushMatrix();
    glTranslatef(x, flip(y_down) - px, 0);
    glScalef(px, px, 1);
    text_draw_shadowed(r, g, b, 1, s);
    glPopMatrix();
    // Leaves texturing off for the untextured lines and quads drawn after the text.
    glDisable(GL_TEXTURE_2D);
}

void brush_draw(const EditorState& e) {
    float x, z;
    editor_world_at(e.pointer[0], e.pointer[1], &x, &z);
    // The radius setting counts grid cells. For example, radius 5 at spacing 2 gives 10 feet, and
    // focus 0.5 then gives an inner ring of 5 feet.
    const float outer = float(e.s.radius.value) * e.terrain->spacing;
    circle(x, z, outer, 1, 1, 1);
    circle(x, z, outer * float(e.s.focus.value), 1, 0.8f, 0.2f);
    // An anchor of (-1, -1) means none. Otherwise a dot and a line join the anchor to the pointer.
    if (e.anchor_x != -1 || e.anchor_z != -1) {
        dot(e.anchor_x, e.anchor_z, 3, 1, 0.8f, 0.2f);
        glColor4f(1, 0.8f, 0.2f, 0.8f);
        glBegin(GL_LINES);
        world_vertex(e.anchor_x, e.anchor_z);
        world_vertex(x, z);
        glEnd();
    }
}

void gradients_draw(const EditorState& e) {
    for (size_t i = 0; i < e.gradients.size(); i++) {
        const Gradient& g = e.gradients[i];
        const bool sel = int(i) == e.selected_gradient;
        // The selected gradient is yellow and 2 pixels wide, the others pale blue.
        glColor4f(sel ? 1.0f : 0.3f, sel ? 1.0f : 0.9f, sel ? 0.3f : 1.0f, 1);
        glLineWidth(sel ? 2.0f : 1.0f);
        glBegin(GL_LINES);
        world_vertex(g.x0, g.z0);
        world_vertex(g.x1, g.z1);
        glEnd();
        glLineWidth(1);
        dot(g.x0, g.z0, 4, 0.2f, 1, 0.2f);  // start: green
        dot(g.x1, g.z1, 4, 1, 0.2f, 0.2f);  // end: red
        if (!sel) continue;
        const float L = gradient_length(g);
        // Each point sits at its distance over the length along the axis. For example, L 50 and a
        // point at 20 give t 0.4. The L > 0 test avoids dividing by zero on a collapsed axis.
        for (int k = 0; k < g.point_count() && L > 0; k++) {
            const float t = g.points[size_t(2 * k)] / L;
            const bool ps = k == e.selected_point;
            dot(g.x0 + (g.x1 - g.x0) * t, g.z0 + (g.z1 - g.z0) * t, ps ? 4.0f : 2.5f, 1, 1, ps ? 1.0f : 0.3f);
        }
    }
}

void gates_draw(const EditorState& e) {
    for (size_t i = 0; i < track_gates.gates.size(); i++) {
        const TimingGate& g = track_gates.gates[i];
        const char* state = switch_point_text(int(i));
        float r = 0.6f, gr_ = 0.6f, b = 0.6f;  // not referenced: grey
        if (state[14] == 'Y') r = 0.2f, gr_ = 1, b = 0.2f;       // "Switch Point: Yes"
        else if (state[14] == 'N') r = 1, gr_ = 0.3f, b = 0.2f;  // "Switch Point: No"
        else if (state[14] == 'M') r = 1, gr_ = 0.9f, b = 0.2f;  // "Switch Point: Mixed"
        // The half disc the riders cross, across its direction.
        const float dx = g.direction[0], dz = g.direction[2];
        // The 1e-6 floor keeps a zero direction from dividing by zero.
        const float len = std::max(std::hypot(dx, dz), 1e-6f);
        // (-dz, dx) is perpendicular to the direction and scaled to the radius. For example,
        // direction (1, 0, 0) with radius 4 gives px 0 and pz 4, so the bar runs along z with a
        // tick of 2 along x.
        const float px = -dz / len * g.radius, pz = dx / len * g.radius;
        glColor4f(r, gr_, b, 1);
        glLineWidth(int(i) == e.selected_gate ? 3.0f : 1.5f);
        glBegin(GL_LINES);
        world_vertex(g.point[0] - px, g.point[2] - pz);
        world_vertex(g.point[0] + px, g.point[2] + pz);
        world_vertex(g.point[0], g.point[2]);
        world_vertex(g.point[0] + dx / len * g.radius * 0.5f, g.point[2] + dz / len * g.radius * 0.5f);
        glEnd();
        glLineWidth(1);
        // The selection circle is never smaller than the pick radius.
        if (int(i) == e.selected_gate) circle(g.point[0], g.point[2], std::max(g.radius, editor_pick_radius()), 1, 1, 1);
    }
}

void scenery_marks_draw(const EditorState& e) {
    // Billboards before first_file_billboard get no mark. The selected one is larger, with its
    // blue part forced to 0.2.
    for (size_t i = size_t(scenery.first_file_billboard); i < scenery.billboards.size(); i++) {
        const Billboard& b = scenery.billboards[i];
        const bool sel = int(i) == e.selected_billboard;
        dot(b.x, b.z, sel ? 4.0f : 2.0f, b.colour[0] / 255.0f, b.colour[1] / 255.0f, sel ? 0.2f : b.colour[2] / 255.0f);
    }
    // Choice index 1 of show_collidable rings each statue that has a collision shape in red.
    const bool collidable = e.s.show_collidable.index == 1;
    for (size_t i = size_t(scenery.first_file_statue); i < scenery.statues.size(); i++) {
        const Statue& s = scenery.statues[i];
        if (int(i) == e.selected_statue) circle(s.x, s.z, std::max(2.0f, editor_pick_radius()), 1, 1, 0.2f);
        if (collidable && s.shape) circle(s.x, s.z, 1.5f, 1, 0.2f, 0.2f);
    }
    // Bounds check, so a stale or -1 decal index draws nothing.
    if (e.selected_decal >= 0 && e.selected_decal < int(e.terrain->decals.size())) {
        const Decal& d = e.terrain->decals[size_t(e.selected_decal)];
        circle(d.x, d.z, d.size * 0.5f, 1, 1, 0.2f);
    }
}

void panels_draw(const EditorState& e) {
    // u scales the layout to a 480-pixel-high window. For example, height 960 gives u 2, rows 32
    // pixels high and text 22 pixels high. Rows are never under 8 pixels.
    const float u = e.height / 480.0f;
    const int row_h = std::max(8, int(16 * u));
    const float px = 11 * u;
    rect(0, 0, int(e.width * EDITOR_LEFT_PANEL), e.height, 0, 0, 0, 0.45f);
    rect(int(e.width * (1 - EDITOR_RIGHT_PANEL)), 0, e.width, e.height, 0, 0, 0, 0.45f);
    for (int m = 0; m < EDITOR_MODES; m++) {
        const int y = int(8 * u) + m * row_h;
        const bool sel = m == e.mode;
        if (sel) rect(0, y, int(e.width * EDITOR_LEFT_PANEL), y + row_h, 1, 1, 1, 0.2f);
        text_at(4 * u, float(y), px, sel ? 1.0f : 0.8f, sel ? 1.0f : 0.8f, sel ? 0.4f : 0.8f, editor_mode_names[m]);
    }
    // The right-hand widgets are drawn by the menus' row code.
    menu_rows_draw(e.widgets, e.widget_selected, e.width, e.height, px);
    // The information lines under the mode list.
    float y = 8 * u + (EDITOR_MODES + 1) * row_h;
    for (const std::string& line : editor_info_lines()) {
        text_at(4 * u, y, px, 1, 1, 1, line.c_str());
        y += px * 1.3f;
    }
}

}  // namespace

// Does nothing without an editor. All GL attributes are pushed and popped, so the game's state
// survives. The ground comes first and the pixel marks after it, so later marks cover earlier ones
// and the panels cover them all.
void editor_draw(int width, int height) {
    if (!editor) return;
    EditorState& e = *editor;
    editor_shade_flush();
    editor_set_window(width, height);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    ground_draw(e);
    hud_begin(width, height);
    glDisable(GL_TEXTURE_2D);
    gates_draw(e);
    gradients_draw(e);
    scenery_marks_draw(e);
    // The brush rings show only in modes up to MODE_GRADIENT_RADIAL_ADD and in the tilemap mode.
    if (e.mode <= MODE_GRADIENT_RADIAL_ADD || e.mode == MODE_TILEMAP) brush_draw(e);
    panels_draw(e);
    glPopAttrib();
}

}  // namespace gr
