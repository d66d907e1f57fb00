// Textures and models on the GL: the texture uploader and model renderer the
// caches call once a context exists, drawing a mesh (display list, vertex
// arrays or immediate mode) and drawing a skinned model in a pose.
#include <algorithm>
#include <cstring>
#include <vector>

#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "gfx/model.h"

namespace gr {

// Frame counters: mesh_draw adds to model_polygons and model_vertices, and
// render_stats_begin_frame folds each count into its maximum before zeroing it.
RenderStats render_stats;
// draw_arrays reads no_vertex_arrays here on every draw, including while a display list is being
// compiled.
GlDrawOptions gl_draw_options;

namespace {

bool clamp_to_edge_refused = false;  // the GL took GL_CLAMP_TO_EDGE badly once: use GL_CLAMP

// Repeating axes always get GL_REPEAT; clamped axes use GL_CLAMP_TO_EDGE until that has been
// refused once, then GL_CLAMP.
GLenum wrap_mode(bool repeat) {
    if (repeat) return GL_REPEAT;
    return clamp_to_edge_refused ? GL_CLAMP : GL_CLAMP_TO_EDGE;
}

void set_parameters(const TextureUpload* up) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(wrap_mode(up->repeat_s)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(wrap_mode(up->repeat_t)));
    // The error is checked only until the fallback is taken, so the probe happens on the first
    // texture after gl_renderer_install; the wrap modes are then set again with GL_CLAMP.
    if (!clamp_to_edge_refused && glGetError() == GL_INVALID_ENUM) {
        clamp_to_edge_refused = true;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(wrap_mode(up->repeat_s)));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(wrap_mode(up->repeat_t)));
    }
    const bool mipmapped = up->levels > 1;
    // One level gives GL_LINEAR; with 9 levels it is GL_LINEAR_MIPMAP_NEAREST, or
    // GL_NEAREST_MIPMAP_NEAREST once the clamp fallback is in use.
    const GLint min = !mipmapped              ? GL_LINEAR
                      : clamp_to_edge_refused ? GL_NEAREST_MIPMAP_NEAREST
                                              : GL_LINEAR_MIPMAP_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Limits sampling to the levels actually uploaded: a 256 x 256 chain of 9 levels gets a
    // maximum level of 8.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, up->levels - 1);
    // Only RGB textures get a border colour, each byte mapped to 0..1 (255 becomes 1.0).
    if (up->channels == 3) {
        const float border[4] = {up->border[0] / 255.0f, up->border[1] / 255.0f, up->border[2] / 255.0f,
                                 up->border[3] / 255.0f};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    }
}

bool compression_offered() {
    return gl_extension_listed(gl_ext.extensions.c_str(), "GL_ARB_texture_compression");
}

// Every level, from the base down; returns the bytes they took.
int64_t upload_levels(const TextureUpload* up, bool replace) {
    // Channels other than 4 are sent as RGB, so the pixel data must hold 3 bytes per pixel.
    const GLenum format = up->channels == 4 ? GL_RGBA : GL_RGB;
    GLenum internal = format;
    // A compressed internal format is asked for only when the upload requests it and the extension
    // string lists texture compression.
    if (up->compress && compression_offered()) internal = up->channels == 4 ? GL_COMPRESSED_RGBA_ARB : GL_COMPRESSED_RGB_ARB;
    // Rows are tightly packed, so a 3-pixel RGB row is 9 bytes with no padding to 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int64_t bytes = 0;
    int w = up->width, h = up->height;
    const uint8_t* p = up->pixels;
    for (int level = 0; level < up->levels; level++) {
        // Replacing writes into the existing storage and keeps its internal format, so each level
        // must match the size it was created with.
        if (replace) glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, p);
        else glTexImage2D(GL_TEXTURE_2D, level, GLint(internal), w, h, 0, format, GL_UNSIGNED_BYTE, p);
        GLint compressed = 0, size = 0;
        // The compressed size is queried only when a compressed format was requested; otherwise
        // size stays 0 and the raw size is counted.
        if (internal != format) {
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_ARB, &compressed);
            if (compressed) glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
        }
        bytes += compressed ? size : int64_t(w) * h * up->channels;
        // The source is always raw pixels, so the pointer advances by the uncompressed size even
        // when the GL stored the level compressed.
        p += size_t(w) * size_t(h) * size_t(up->channels);
        // Each level halves but never drops below 1: 8 x 2 goes to 4 x 1, then 2 x 1, then 1 x 1.
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    return bytes;
}

unsigned texture_create(const TextureUpload* up, int64_t* bytes) {
    // Id 0 is the failure result, also returned when glGenTextures hands back no name.
    if (!up || !up->pixels || up->width < 1 || up->height < 1 || up->levels < 1) return 0;
    GLuint id = 0;
    glGenTextures(1, &id);
    if (!id) return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    // Parameters go on the newly bound texture before any level is uploaded.
    set_parameters(up);
    const int64_t b = upload_levels(up, false);
    if (bytes) *bytes = b;
    return id;
}

// Nothing is counted here; the byte total returned by upload_levels is dropped.
void texture_replace(unsigned id, const TextureUpload* up) {
    if (!id || !up || !up->pixels) return;
    glBindTexture(GL_TEXTURE_2D, id);
    upload_levels(up, true);
}

void texture_destroy(unsigned id) {
    const GLuint t = id;
    if (t) glDeleteTextures(1, &t);
}

// Installed as texture_uploader by gl_renderer_install.
const TextureUploader gl_texture_uploader = {texture_create, texture_replace, texture_destroy};

// Display lists: every mesh with shaders in use, else the static ones.
bool wants_list(const Mesh* m) { return gfx_options.shaders || (m->bone_count == 0 && !m->blended); }

// Declared ahead because mesh_compile records draw_arrays into a display list.
void draw_arrays(const Mesh* m);

// With GL_COMPILE, the client-array commands run immediately and glDrawElements copies the vertex
// data into the list. A compiled mesh therefore keeps the vertices it had at compile time. For
// that reason, CPU-skinned or blended meshes are only listed when shaders are in use.
void mesh_compile(Mesh* m) {
    if (m->display_list || !wants_list(m) || m->vertex_count == 0) return;
    const GLuint list = glGenLists(1);
    // If no list name is available, the mesh stays at 0 and mesh_draw keeps drawing it from
    // arrays.
    if (!list) return;
    glNewList(list, GL_COMPILE);
    draw_arrays(m);
    glEndList();
    m->display_list = list;
}

// Zeroing the id sends mesh_draw back to arrays and lets a later mesh_compile build a new list.
void mesh_release(Mesh* m) {
    if (m->display_list) glDeleteLists(m->display_list, 1);
    m->display_list = 0;
}

const ModelRenderer gl_model_renderer = {mesh_compile, mesh_release};

// This selects which unit the next texture-coordinate array calls affect; without the entry point,
// every call goes to the current unit.
void client_unit(int unit) {
    if (gl_ext.ClientActiveTexture) gl_ext.ClientActiveTexture(GL_TEXTURE0_ARB + GLenum(unit));
}

// Immediate mode, for "--novertexarrays".
void draw_immediate(const Mesh* m) {
    // Skinned meshes draw their posed copy; the others draw the bind pose.
    const float* p = mesh_draw_positions(m);
    const float* n = mesh_draw_normals(m);
    const float* t = m->texcoords.data();
    glBegin(GL_TRIANGLES);
    for (uint32_t index : m->triangles) {
        if (index >= uint32_t(m->vertex_count)) continue;
        // The texture coordinate and normal are set before glVertex3fv, because each vertex takes
        // the current attributes.
        glTexCoord2fv(t + index * 2);
        glNormal3fv(n + index * 3);
        glVertex3fv(p + index * 3);
    }
    glEnd();
}

void draw_arrays(const Mesh* m) {
    if (gl_draw_options.no_vertex_arrays) {
        draw_immediate(m);
        return;
    }
    // Tangents and bone data travel as extra texture-coordinate arrays, so they are bound only
    // when shaders are in use and the client unit can be switched.
    const bool extra = gfx_options.shaders && gl_ext.ClientActiveTexture;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh_draw_positions(m));
    glNormalPointer(GL_FLOAT, 0, mesh_draw_normals(m));
    client_unit(0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, m->texcoords.data());
    if (extra) {
        // Tangents on unit 1; bone weights and indices on units 2 and 3.
        client_unit(1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        // For a skinned mesh, tangents.data() is the bind-pose block. For an unskinned one,
        // mesh_draw_tangents returns the same start, because its offset is 0.
        glTexCoordPointer(3, GL_FLOAT, 0, m->bone_count ? m->tangents.data() : mesh_draw_tangents(m));
        if (m->bone_count) {
            client_unit(2);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_FLOAT, 0, m->bone_weights.data());
            client_unit(3);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // Four integer bone indices per vertex, matching the V x 4 layout of bone_indices.
            glTexCoordPointer(4, GL_INT, 0, m->bone_indices.data());
        }
    }
    if (extra && m->bone_count) {
        // The shader skins the bind pose.
        glVertexPointer(3, GL_FLOAT, 0, m->positions.data());
        glNormalPointer(GL_FLOAT, 0, m->normals.data());
    }
    // The count is indices, not triangles: 3 x T.
    glDrawElements(GL_TRIANGLES, GLsizei(m->triangles.size()), GL_UNSIGNED_INT, m->triangles.data());
    if (extra) {
        // Units 3 down to 1 are disabled even when only unit 1 was enabled. Ending on unit 0 makes
        // the last texture-coordinate disable below apply to unit 0, and it leaves unit 0 active.
        for (int unit = 3; unit >= 1; unit--) {
            client_unit(unit);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        client_unit(0);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

}  // namespace

void gl_renderer_install() {
    // A new context probes GL_CLAMP_TO_EDGE again.
    clamp_to_edge_refused = false;
    texture_uploader = &gl_texture_uploader;
    model_renderer = &gl_model_renderer;
}

void gl_renderer_remove() {
    // Without these tables the caches cannot upload: texture_load returns 0 and models are not
    // compiled.
    texture_uploader = nullptr;
    model_renderer = nullptr;
}

void mesh_material(const Mesh* m, float alpha) {
    // The fade multiplies the material's own alpha, so a colour alpha of 0.5 drawn at alpha 0.4
    // gives 0.2.
    const float c[4] = {m->colour[0], m->colour[1], m->colour[2], m->colour[3] * alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, c);
    const float specular[4] = {0.3f, 0.3f, 0.3f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    // GL accepts shininess only in 0..128, so the blended marker -1 becomes 0.
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(m->shininess, 0.0f, 128.0f));
    // The colour is also set directly, for drawing without lighting.
    glColor4fv(c);
}

void mesh_draw(const Mesh* m) {
    if (!m || m->vertex_count == 0) return;
    // Counted per call whether the mesh comes from a list or from arrays.
    render_stats.model_polygons += m->triangle_count;
    render_stats.model_vertices += m->vertex_count;
    if (m->display_list) glCallList(m->display_list);
    else draw_arrays(m);
}

// True when any influence with positive weight names a bone whose bit is set. A mask of 0b100
// hides bone 2, and bones 32 and above can never be hidden.
bool mesh_on_bones(const Mesh* m, uint32_t bones) {
    if (!m || !bones || !m->bone_count) return false;
    // The scan stops at the shorter of the two arrays.
    const size_t n = std::min(m->bone_indices.size(), m->bone_weights.size());
    for (size_t i = 0; i < n; i++) {
        const int b = m->bone_indices[i];
        if (m->bone_weights[i] > 0 && b >= 0 && b < 32 && (bones >> b & 1u)) return true;
    }
    return false;
}

void model_draw_posed(Model* model, const BonePose* pose, float alpha, uint32_t hidden_bones) {
    if (!model) return;
    // Shader skinning needs shaders on, a program bound and a pose whose bone count matches the
    // model and fits in MAX_BONE; otherwise the CPU poses the meshes.
    const bool by_shader = gfx_options.shaders && shader_current() != SHADER_NONE && pose &&
                           pose->bone_count == model->bone_count && pose->bone_count <= MAX_BONE;
    if (by_shader) {
        // GLSL reads matrices by columns: hand over each rotation transposed.
        float columns[MAX_BONE * 9];
        for (int b = 0; b < pose->bone_count; b++)
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) columns[b * 9 + j * 3 + i] = pose->rotations[b * 9 + i * 3 + j];
        shader_set_bones(pose->bone_count, pose->rest, pose->current, columns);
    }
    // With nothing hidden, runs of meshes of one material go in one call each.
    Mesh* chain = !hidden_bones && model->joined ? model->joined : model->meshes;
    // Without a pose, skinned meshes draw whatever posed copy they last received.
    if (!by_shader && pose) model_skin_chain(model, chain, pose);
    for (const Mesh* m = chain; m; m = m->next) {
        if (mesh_on_bones(m, hidden_bones)) continue;
        mesh_material(m, alpha);
        mesh_draw(m);
    }
    // Bone data is cleared once the model is drawn.
    if (by_shader) shader_set_bones(0, nullptr, nullptr, nullptr);
}

void render_stats_begin_frame() {
    RenderStats& s = render_stats;
    // Maxima are taken before the counts are zeroed; model_vertices has no maximum.
    s.ground_triangles_max = std::max(s.ground_triangles_max, s.ground_triangles);
    s.model_polygons_max = std::max(s.model_polygons_max, s.model_polygons);
    s.billboards_max = std::max(s.billboards_max, s.billboards);
    s.decals_max = std::max(s.decals_max, s.decals);
    s.texture_changes_max = std::max(s.texture_changes_max, s.texture_changes);
    s.shader_changes_max = std::max(s.shader_changes_max, s.shader_changes);
    s.ground_triangles = s.model_polygons = s.model_vertices = s.billboards = s.decals = 0;
    s.texture_changes = s.shader_changes = 0;
}

}  // namespace gr
