// Drawing the ground mesh: this frame's split flags, the crack check at
// debug level 1, and the fans batched by ground texture, drawn from indexed arrays
// (or immediately with "--novertexarrays"), lit by the ground program with
// shader ground (the one without highlights where no decal shines), and
// without it drawn by the unlit ground's own program when programs are built.
#include "data/data.h"
#include "gfx/gl.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"

namespace gr {

namespace {

TerrainMesh frame_mesh;

void draw_batch(const GroundBatch& b) {
    if (gl_draw_options.no_vertex_arrays) {
        glBegin(GL_TRIANGLES);
        for (uint32_t i : b.indices) {
            glTexCoord2fv(&b.vertices[size_t(i) * 5]);
            glVertex3fv(&b.vertices[size_t(i) * 5 + 2]);
        }
        glEnd();
        return;
    }
    // Indexed: a vertex the fan's triangles share is sent and transformed once.
    glInterleavedArrays(GL_T2F_V3F, 0, b.vertices.data());
    glDrawElements(GL_TRIANGLES, GLsizei(b.indices.size()), GL_UNSIGNED_INT, b.indices.data());
}

// The program that draws the unlit ground as the fixed pipeline would in
// the GL's fog state (the scene's exponential fog or none), else 0: the
// fixed pipeline then draws it.
int unlit_program() {
    if (!shaders_in_use()) return SHADER_NONE;
    if (!glIsEnabled(GL_FOG)) return SHADER_GROUND_CLEAR;
    GLint mode = 0;
    glGetIntegerv(GL_FOG_MODE, &mode);
    return mode == GL_EXP ? SHADER_GROUND_FOGGED : SHADER_NONE;
}

void bind_unit(GLenum unit, GLuint texture) {
    gl_ext.ActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

}  // namespace

void terrain_draw() {
    Terrain& t = terrain;
    if (!t.heights || t.method == GROUND_NONE || t.lod.flags.empty()) return;
    terrain_refine(&t);
    if (log_debug_level >= 1 && terrain_find_crack(t, nullptr, nullptr, nullptr)) log_printf("Found a crack!\n");
    terrain_mesh_build(t, &frame_mesh);

    const bool lit = t.shader_ground && gl_ext.ActiveTexture;
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_LIGHTING_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnable(GL_TEXTURE_2D);
    // Unlit, the texel is the ground's colour as it is: replacing costs the
    // rasteriser less per pixel than modulating by white, for the same result.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, lit ? GL_MODULATE : GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    const int before = shader_current();
    if (lit) {
        // Light 0 and the fog are the scene's; the material is plain white.
        const float white[4] = {1, 1, 1, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    } else {
        glDisable(GL_LIGHTING);  // the ground textures carry the light
        shader_use(unlit_program());
    }
    for (int key : frame_mesh.used) {
        const GroundTexture* g = ground_key_texture(t, key);
        if (!g) continue;
        if (lit) {
            // Only a texture some decal shines on needs the highlight's work.
            shader_use(g->shiny ? SHADER_TERRAIN : SHADER_TERRAIN_MATTE);
            bind_unit(GL_TEXTURE1_ARB, g->normal);
            if (g->shiny) bind_unit(GL_TEXTURE2_ARB, g->specular);
            gl_ext.ActiveTexture(GL_TEXTURE0_ARB);
        }
        glBindTexture(GL_TEXTURE_2D, g->texture);
        draw_batch(frame_mesh.batches[size_t(key)]);
    }
    if (lit) {
        bind_unit(GL_TEXTURE2_ARB, 0);
        bind_unit(GL_TEXTURE1_ARB, 0);
        gl_ext.ActiveTexture(GL_TEXTURE0_ARB);
    }
    shader_use(before);
    glPopClientAttrib();
    glPopAttrib();
    render_stats.ground_triangles += frame_mesh.triangles;
    t.ground.frame++;
}

// For the tests and benchmarks: the mesh the last terrain_draw drew.
const TerrainMesh& terrain_last_mesh() { return frame_mesh; }

}  // namespace gr
