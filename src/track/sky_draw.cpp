// The sky box around the eye and the lens flares over the finished image.
// The sky is a cube of half-size 2886 drawn under the camera's rotation only,
// after the ground and at the far end of the depth range, so it fills only
// the pixels nothing has covered yet; without depth writes, so it never hides
// anything drawn after it either. A flare is
// shown only where its source's pixel is near white and nothing nearer than
// the source stands in front of it (read back from the frame being drawn).
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "gfx/gl.h"
#include "gfx/scene.h"
#include "track/track.h"

namespace gr {

namespace {

const float SKY_SIZE = 2886;
const float TQ = 1.0f / 128, TQQ = 127.0f / 128;

// Corners of each face in the order of the texture coordinates
// (q, q), (q, Q), (Q, Q), (Q, q): north, east, south, west, up.
const float sky_corners[5][4][3] = {
    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
    {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
    {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
    {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
};
const float sky_texcoords[4][2] = {{TQ, TQ}, {TQ, TQQ}, {TQQ, TQQ}, {TQQ, TQ}};

// The near and far planes as the projection uses them.
void depth_planes(double* n, double* f) {
    *n = lighting.near_plane > 0 ? lighting.near_plane : 0.25;
    *f = std::max<double>(lighting.far_plane, *n * 2);
}

// 0 at the window's edge, 1 from a margin inside it on.
float edge_factor(float s, float half, float margin) {
    float k = 1;
    if (s < -half + margin) k = (s + half) / margin;
    else if (s > half - margin) k = (half - s) / margin;
    return std::clamp(k, 0.0f, 1.0f);
}

// Whether a flare's source shows, and how strongly; stores its screen place.
float flare_visibility(LensFlare* fl, const float eye[3], const float rot[9], int width, int height) {
    float p[3];
    for (int i = 0; i < 3; i++) p[i] = fl->kind == 0 ? fl->source[i] - eye[i] : fl->source[i];
    float c[3];
    for (int j = 0; j < 3; j++) c[j] = p[0] * rot[j] + p[1] * rot[3 + j] + p[2] * rot[6 + j];
    const float h = projection_half[0], v = projection_half[1];
    if (!(std::fabs(c[0]) <= -h * c[2] && std::fabs(c[1]) <= -v * c[2]) || c[2] >= 0) return 0;
    const float sx = -c[0] / c[2], sy = -c[1] / c[2];
    fl->screen_x = sx;
    fl->screen_y = sy;
    const int px = int(std::clamp((sx + h) / (2 * h), 0.0f, 1.0f) * float(width));
    const int py = int(std::clamp((sy + v) / (2 * v), 0.0f, 1.0f) * float(height));
    if (px < 0 || px >= width || py < 0 || py >= height) return 0;
    uint8_t rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223) return 0;
    float z = 1;
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
    double n, f;
    depth_planes(&n, &f);
    const double distance = n * f / (f - (f - n) * z);
    const double linear = (distance - n) / (f - n);
    const double threshold = fl->kind == 0 ? std::clamp((-c[2] - n) / (f - n), 0.0, 1.0) : 0.4;
    if (linear < threshold) return 0;
    const float m = std::min(h, v) / 32;
    return std::min(edge_factor(sx, h, m), edge_factor(sy, v, m));
}

void flare_elements_draw(const LensFlare& fl) {
    for (int e = 0; e < fl.elements && e < 8; e++) {
        const float a = fl.offset[e][0], b = fl.offset[e][1], s = fl.size[e];
        const float cx = b * fl.screen_x + a * fl.screen_y, cy = b * fl.screen_y - a * fl.screen_x;
        glBindTexture(GL_TEXTURE_2D, fl.texture[e]);
        glColor4f(fl.colour[e][0] * fl.visibility, fl.colour[e][1] * fl.visibility, fl.colour[e][2] * fl.visibility, 1);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 1), glVertex3f(cx - s, cy + s, -1);
        glTexCoord2f(0, 0), glVertex3f(cx - s, cy - s, -1);
        glTexCoord2f(1, 0), glVertex3f(cx + s, cy - s, -1);
        glTexCoord2f(1, 1), glVertex3f(cx + s, cy + s, -1);
        glEnd();
    }
}

}  // namespace

void sky_clear() {
    // The sky has no bottom face: the colour is cleared too, so that where no
    // ground covers the view below the horizon no old frame shows through.
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void sky_draw() {
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_VIEWPORT_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    // Pinned to the far end, the faces pass only where the depth is still
    // the cleared one: the ground drawn before keeps its pixels, as it would
    // have drawing over the sky, and the sky shades no pixel twice.
    glEnable(GL_DEPTH_TEST);
    glDepthRange(1, 1);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    for (int face = 0; face < 5; face++) {
        if (!sky.faces[face]) continue;
        glBindTexture(GL_TEXTURE_2D, sky.faces[face]);
        render_stats.texture_changes++;
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2fv(sky_texcoords[k]);
            const float* c = sky_corners[face][k];
            glVertex3f(c[0] * SKY_SIZE, c[1] * SKY_SIZE, c[2] * SKY_SIZE);
        }
        glEnd();
    }
    glPopAttrib();
}

void lens_flares_draw(const float eye[3], const float rot[9]) {
    if (sky.flares.empty() || settings.lens_flare.index != 1) return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    bool any = false;
    // Every source is tested before anything is drawn over the image.
    for (LensFlare& fl : sky.flares) {
        fl.visibility = flare_visibility(&fl, eye, rot, viewport[2], viewport[3]);
        any |= fl.visibility > 0;
    }
    if (!any) return;
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (const LensFlare& fl : sky.flares)
        if (fl.visibility > 0) flare_elements_draw(fl);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
}

}  // namespace gr
