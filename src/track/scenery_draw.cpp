// Drawing the statues: fences, stands, tuff blocks and the starting-gate
// pieces, in two passes. The first draws every statue lit and textured, with
// its normal and specular maps when the shaders are on. The second is the
// reflective layer: a model's blended meshes (those whose material carries
// its own alpha) are its environment-mapped meshes. They are drawn only in
// that pass, additively with the sky's environment texture, and only with
// "reflections" on; with it off a statue shows its ordinary meshes alone.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "gfx/gl.h"
#include "gfx/model.h"
#include "gfx/scene.h"
#include "track/track.h"

namespace gr {

namespace {

// The textures bound on units 0..2, to count and skip the changes.
struct BoundTextures {
    unsigned unit[3] = {0, 0, 0};
};

void active_unit(int unit) {
    if (gl_ext.ActiveTexture) gl_ext.ActiveTexture(GL_TEXTURE0_ARB + unsigned(unit));
}

void bind_unit(BoundTextures* b, int unit, unsigned id) {
    if (b->unit[unit] == id) return;
    if (unit > 0 && !gl_ext.ActiveTexture) return;
    active_unit(unit);
    glBindTexture(GL_TEXTURE_2D, id);
    active_unit(0);
    b->unit[unit] = id;
    render_stats.texture_changes++;
}

// A mesh of the reflective layer (see the file's header).
bool mesh_reflective(const Mesh* m) { return m->shininess < 0; }

bool model_has_reflective(const Model* m) {
    for (const Mesh* mesh = m->meshes; mesh; mesh = mesh->next)
        if (mesh_reflective(mesh)) return true;
    return false;
}

float eye_distance(const Statue& s, const float eye[3]) {
    const float dx = s.x - eye[0], dy = s.y - eye[1], dz = s.z - eye[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Turns a facing statue toward the eye once it is seen from far enough;
// it keeps that facing when the viewer comes closer.
void face_eye(Statue* s, const float eye[3], float distance) {
    if (s->facing_distance <= 0) return;
    if (!(std::fabs(s->facing_distance - settings.lod_bias) < distance * settings.lod_scale)) return;
    float zx = eye[0] - s->x, zz = eye[2] - s->z;
    const float len = std::sqrt(zx * zx + zz * zz);
    if (len < 1e-6f) return;
    zx /= len, zz /= len;
    // Columns x, y, z: x = (0, 1, 0) x z.
    const float o[9] = {zz, 0, zx, 0, 1, 0, -zx, 0, zz};
    std::copy(o, o + 9, s->orientation);
}

// Pushes the statue's place and orientation.
void push_statue(const Statue& s) {
    const float* o = s.orientation;
    const float m[16] = {o[0], o[3], o[6], 0, o[1], o[4], o[7], 0, o[2], o[5], o[8], 0, s.x, s.y, s.z, 1};
    glPushMatrix();
    glMultMatrixf(m);
}

// One statue in one pass, unless the detail setting leaves it out at its distance.
void statue_draw(Statue* s, const float eye[3], bool reflective) {
    const float distance = eye_distance(*s, eye);
    const double detail = settings.model_detail.value;
    if (detail <= 10 && distance > 20 * detail * detail) return;
    face_eye(s, eye, distance);
    Model* m = model_for_distance(s->model, distance, settings.lod_scale, settings.lod_bias);
    push_statue(*s);
    glColor4f(1, 1, 1, 1);
    // Runs of meshes of one material (so one layer) go in one call each.
    for (const Mesh* mesh = m->joined ? m->joined : m->meshes; mesh; mesh = mesh->next) {
        if (mesh_reflective(mesh) != reflective) continue;
        if (!reflective) mesh_material(mesh, 1);
        mesh_draw(mesh);
    }
    glPopMatrix();
}

int lit_program(const Statue& s) {
    if (s.specular_map) return SHADER_NORM_SPEC_LIT;
    if (s.normal_map) return SHADER_NORM_LIT;
    return SHADER_LIT;
}

void lit_pass(const float eye[3]) {
    const bool shaders = shaders_in_use();
    glEnable(GL_LIGHTING);
    const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    BoundTextures bound;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, reinterpret_cast<GLint*>(&bound.unit[0]));
    for (Statue& s : scenery.statues) {
        if (!s.model || !s.texture) continue;
        bind_unit(&bound, 0, s.texture);
        if (shaders) {
            bind_unit(&bound, 1, s.normal_map);
            bind_unit(&bound, 2, s.specular_map);
            shader_use(lit_program(s));
        }
        statue_draw(&s, eye, false);
    }
    glDisable(GL_LIGHTING);
}

void reflection_pass(const float eye[3]) {
    const bool shaders = shaders_in_use();
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, sky.environment);
    render_stats.texture_changes++;
    if (!shaders) {
        // The fixed pipeline reflects the sky through a sphere map.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
    }
    BoundTextures bound;
    for (Statue& s : scenery.statues) {
        if (!s.model || !s.texture || !model_has_reflective(s.model)) continue;
        if (shaders) {
            if (s.normal_map) {
                bind_unit(&bound, 1, s.normal_map);
                active_unit(1);
                glEnable(GL_TEXTURE_2D);
                active_unit(0);
                shader_use(SHADER_NORM_ENV);
            } else {
                active_unit(1);
                glDisable(GL_TEXTURE_2D);
                active_unit(0);
                shader_use(SHADER_ENV);
            }
        }
        statue_draw(&s, eye, true);
    }
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
}

}  // namespace

void statues_draw(const float eye[3]) {
    if (scenery.statues.empty()) return;
    lit_pass(eye);
    if (settings.reflections.index == 1 && sky.environment) reflection_pass(eye);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    if (shaders_in_use()) shader_use(SHADER_NONE);
}

}  // namespace gr
