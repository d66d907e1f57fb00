// Ground textures on the GL: choosing the method at load (framebuffer
// objects, CopyTexSubImage or TexSubImage), creating the coarse shading
// blocks and the near and far textures, rendering one region's picture
// (surface tiles, decals, shading; with shader ground also the normal and
// specular companions), refreshing changed shading blocks, and releasing
// everything with the terrain.
#include <algorithm>
#include <cstring>
#include <vector>

#include "data/data.h"
#include "gfx/gl.h"
#include "gfx/image.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"
#include "track/track.h"

namespace gr {

namespace {

// True only when the extension is reported and every framebuffer entry point used later by
// target_begin, target_end and release is loaded. GenerateMipmap is not part of this test:
// ground_mipmapped checks it on its own, so when it is missing, mipmaps are turned off but the
// framebuffer method is kept.
bool framebuffer_entry_points() {
    const GlExtensions& g = gl_ext;
    return g.framebuffer_object && g.GenFramebuffers && g.DeleteFramebuffers && g.BindFramebuffer && g.CheckFramebufferStatus &&
           g.FramebufferTexture2D;
}

// Whether the textures of this terrain carry mipmaps the method can keep up.
bool ground_mipmapped(const Terrain& t) {
    // With the option off, no texture of the terrain is mipmapped. Otherwise, each method needs
    // its own way of rebuilding the small levels after every render. The framebuffer method calls
    // GenerateMipmap in target_end. The copy method relies on automatic generation, set in
    // set_ground_filters. The TexSubImage method builds the levels on the CPU in upload_levels, so
    // it can always keep them.
    if (!ground_options.mipmaps) return false;
    switch (t.method) {
    case GROUND_FRAMEBUFFER: return gl_ext.GenerateMipmap != nullptr;
    case GROUND_COPYTEXSUBIMAGE: return gl_ext.generate_mipmap;
    case GROUND_TEXSUBIMAGE: return true;
    default: return false;
    }
}

// The near levels below this one get no mip levels. Their textures are
// drawn where one of their texels covers about a pixel across the view and at
// most three along it, so the smaller levels are next to never chosen (the
// frames are all but the same), yet choosing them costs a software
// rasteriser a level-of-detail computation on every pixel of the near ground,
// the largest part of the frame.
const int PLAIN_NEAR_LEVELS = 3;

// Whether the textures of near level `k` (NEAR_LEVELS for far textures) carry
// mip levels.
bool level_mipmapped(const Terrain& t, int k) { return ground_mipmapped(t) && k >= PLAIN_NEAR_LEVELS; }

// Gives the largest power of two not above v, but never less than 32. For example, 300 goes 32,
// 64, 128, 256 and gives 256, while 20 gives 32 because the loop never runs.
int power_of_two_below(int v) {
    int p = 32;
    while (p * 2 <= v) p *= 2;
    return p;
}

// The largest square the back buffer holds, for the copy method.
int drawable_limit() {
    // The copy method draws into the lower-left corner of the back buffer and copies it out, so
    // the texture side cannot exceed the viewport's shorter side. For example, 800x600 gives 512.
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    const int side = std::min(vp[2], vp[3]);
    return side >= 32 ? power_of_two_below(side) : 32;
}

void log_decal_pieces(Terrain* t) {
    // The renderer test runs once per process; every later terrain reuses the first answer.
    static bool checked = false, needed = false;
    if (!checked) {
        checked = true;
        needed = renderer_needs_decal_pieces(gl_ext.renderer.c_str());
        if (needed) log_printf("Working around ATI Radeon X1270 bug\n");
    }
    t->ground.decal_pieces = needed;
}

// The request is a method code, possibly with the shader bit set. The texture option is clamped to
// 32..1024 and rounded down to a power of two, so 700 becomes 512. Framebuffer falls back to copy
// when no framebuffer object can be made. An unknown code ends on TexSubImage with an error
// message.
int choose_method(Terrain* t, int requested) {
    const bool want_shaders = (requested & GROUND_WANT_SHADERS) != 0;
    const int wanted = requested & ~GROUND_WANT_SHADERS;
    const int size = power_of_two_below(std::clamp(ground_options.texture_size, 32, 1024));
    t->method = GROUND_NONE;
    if (wanted == GROUND_FRAMEBUFFER && framebuffer_entry_points()) {
        GLuint fbo = 0;
        gl_ext.GenFramebuffers(1, &fbo);
        // A zero name means creation failed, so the method stays GROUND_NONE and the next test
        // picks the copy method.
        if (fbo) {
            t->ground.framebuffer = fbo;
            t->framebuffer = true;
            t->method = GROUND_FRAMEBUFFER;
            t->texture_size = size;
            msg_print("Terrain texture rendering with framebuffer objects");
        }
    }
    if (t->method == GROUND_NONE && (wanted == GROUND_COPYTEXSUBIMAGE || wanted == GROUND_FRAMEBUFFER)) {
        t->method = GROUND_COPYTEXSUBIMAGE;
        // For example, a size of 512 in an 800x600 viewport gives min(512, 256, 512) = 256.
        t->texture_size = std::min({size, 256, drawable_limit()});
        msg_print("Terrain texture rendering with CopyTexSubImage");
    }
    if (t->method == GROUND_NONE && wanted == GROUND_TEXSUBIMAGE) {
        t->method = GROUND_TEXSUBIMAGE;
        t->texture_size = std::min(size, 256);
        msg_print("Terrain texture rendering with TexSubImage");
    }
    if (t->method == GROUND_NONE) {
        // Not a method this renderer knows: draw the ground the plain way.
        msg_print("Something went wrong setting up terrain texture rendering!");
        t->method = GROUND_TEXSUBIMAGE;
        t->texture_size = std::min(size, 256);
    }
    // Shader ground needs a hardware method. render_software fills only the colour texture and
    // never the normal or specular companions.
    t->shader_ground = want_shaders && shaders_in_use() && lighting.dynamic_lighting &&
                       (t->method == GROUND_COPYTEXSUBIMAGE || t->method == GROUND_FRAMEBUFFER);
    if (t->shader_ground) log_printf("Ground lit by shader programs\n");
    // Every terrain is given the cached answer, including terrains loaded after the first.
    log_decal_pieces(t);
    return t->method;
}

// ---------------------------------------------------------------------------
// Creating textures

void set_ground_filters(const Terrain& t, bool mipmapped) {
    // Clamping stops linear filtering at a texture's edge from mixing in texels from the opposite
    // edge of the same region.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A plain near level of mipmapped ground minifies as it magnifies: with
    // one filter for both the rasteriser has no level of detail to work out.
    const GLint plain = ground_mipmapped(t) ? GL_LINEAR : GL_NEAREST;
    // LINEAR_MIPMAP_NEAREST samples a single level per pixel and does not blend two levels.
    // GL_NEAREST is used only when the ground carries no mipmaps at all.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_LINEAR_MIPMAP_NEAREST : plain);
    // With the copy method, the GL rebuilds the smaller levels itself each time
    // glCopyTexSubImage2D rewrites level 0 in target_end.
    if (mipmapped && t.method == GROUND_COPYTEXSUBIMAGE) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
}

// Uploads every level of an RGB picture of `size` texels a side (the
// smaller levels built from it when the texture is mipmapped).
void upload_levels(GLuint id, int size, const uint8_t* rgb, bool mipmapped, bool create) {
    glBindTexture(GL_TEXTURE_2D, id);
    // RGB rows are 3 bytes per texel, so narrow levels (a 1-texel level is 3 bytes) are not
    // multiples of 4 and need an alignment of 1.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!mipmapped) {
        if (create) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        else glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        return;
    }
    ImageData img;
    img.width = img.height = size;
    img.channels = 3;
    img.pixels.assign(rgb, rgb + size_t(size) * size_t(size) * 3);
    image_build_mips(&img, false);
    const uint8_t* p = img.pixels.data();
    int w = size;
    // The loop walks img.pixels assuming the levels are stored one after another, each w*w*3
    // bytes. For 256, level 1 would start at byte 196608.
    for (int level = 0; level < img.levels; level++) {
        if (create) glTexImage2D(GL_TEXTURE_2D, level, GL_RGB, w, w, 0, GL_RGB, GL_UNSIGNED_BYTE, p);
        else glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, w, GL_RGB, GL_UNSIGNED_BYTE, p);
        p += size_t(w) * size_t(w) * 3;
        // The side is halved down to 1 and then kept at 1.
        w = std::max(1, w / 2);
    }
}

// A ground texture filled with `fill` (a grey checkerboard when null).
GLuint create_ground_texture(const Terrain& t, const uint8_t* fill, bool mipmapped) {
    const int size = t.texture_size;
    std::vector<uint8_t> rgb(size_t(size) * size_t(size) * 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            uint8_t* p = &rgb[(size_t(y) * size_t(size) + size_t(x)) * 3];
            if (fill) {
                std::memcpy(p, fill, 3);
            } else {
                // Squares of 16 texels alternate between two greys. For example, x=20, y=3 gives
                // 1+0, which is odd, so the value is 96.
                const uint8_t v = ((x / 16 + y / 16) & 1) ? 96 : 160;
                p[0] = p[1] = p[2] = v;
            }
        }
    GLuint id = 0;
    glGenTextures(1, &id);
    // A zero return counts as failure in create_with_companions.
    if (!id) return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    set_ground_filters(t, mipmapped);
    // The copy method's mipmaps come from the GL as the base level changes.
    upload_levels(id, size, rgb.data(), mipmapped && t.method != GROUND_COPYTEXSUBIMAGE, true);
    return id;
}

// The textures of near level `k` (NEAR_LEVELS for a far texture).
bool create_with_companions(const Terrain& t, GroundTexture* g, int k) {
    static const uint8_t flat_normal[3] = {128, 255, 128};  // up, fully lit
    static const uint8_t no_shine[3] = {0, 255, 255};
    // All three textures of a slot share one flag, because target_end uses g->mipmapped for each
    // of them.
    g->mipmapped = level_mipmapped(t, k);
    g->texture = create_ground_texture(t, nullptr, g->mipmapped);
    if (t.shader_ground) {
        g->normal = create_ground_texture(t, flat_normal, g->mipmapped);
        g->specular = create_ground_texture(t, no_shine, g->mipmapped);
    }
    // This is false when any needed texture is missing, and create_lod_textures then stops.
    return g->texture && (!t.shader_ground || (g->normal && g->specular));
}

// A shading block's texels (or a part of them): one per grid vertex, from
// the shading or, with shader ground, from the normal map.
void block_texels(const Terrain& t, const ShadingBlock& b, int i0, int j0, int i1, int j1, std::vector<uint8_t>* out) {
    // This brings the shading of the rectangle up to date before it is read, but only for the
    // global terrain.
    if (&t == &terrain) terrain_shading_catch_up(b.start + i0, b.start_row + j0, b.start + i1, b.start_row + j1);
    // The normal map replaces the shading only when shader ground is on and a normal map exists.
    const uint8_t* source = t.shader_ground && t.normal_map ? t.normal_map : t.shading;
    const int D = t.dim;
    // i0..i1 and j0..j1 are inclusive block texel offsets, so the buffer holds (i1-i0+1)*(j1-j0+1)
    // RGB texels.
    out->resize(size_t(i1 - i0 + 1) * size_t(j1 - j0 + 1) * 3);
    uint8_t* p = out->data();
    for (int j = j0; j <= j1; j++) {
        // Grid indices are clamped, so block texels past the field's edge repeat the edge vertex.
        // For example, a start of -1 with i=0 reads column 0.
        const int r = std::clamp(b.start_row + j, 0, D - 1);
        for (int i = i0; i <= i1; i++, p += 3) {
            const int c = std::clamp(b.start + i, 0, D - 1);
            std::memcpy(p, source + (size_t(r) * size_t(D) + size_t(c)) * 3, 3);
        }
    }
}

// Makes one span-by-span texture per shading block, filled from block_texels, linear filtered and
// without mip levels.
bool create_shading_blocks(Terrain* t) {
    const char* msg = "Creating low detail textures";
    loading_begin(msg);
    GroundTextures& g = t->ground;
    if (log_debug_level)
        log_printf("%dx%d low detail textures needed for %dx%d field\n", g.block_side, g.block_side, t->dim, t->dim);
    std::vector<uint8_t> texels;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Pending errors are drained so that the check after each upload sees only that upload's
    // error.
    while (glGetError() != GL_NO_ERROR) {
    }
    for (ShadingBlock& b : g.blocks) {
        glGenTextures(1, &b.texture);
        if (!b.texture) return false;
        glBindTexture(GL_TEXTURE_2D, b.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        block_texels(*t, b, 0, 0, b.span - 1, b.span - 1, &texels);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, b.span, b.span, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        if (glGetError() != GL_NO_ERROR) return false;
        loading_tick(msg);
    }
    loading_end(msg);
    return true;
}

bool create_lod_textures(Terrain* t) {
    const char* msg = "Creating LOD textures";
    loading_begin(msg);
    GroundTextures& g = t->ground;
    // No near level is made deeper than size_exp+1. Levels below the texture_level option get no
    // textures, and render_texture skips any slot without one.
    const int levels = std::min(int(NEAR_LEVELS), t->size_exp + 1);
    for (int k = std::max(ground_options.texture_level, 0); k < levels; k++) {
        for (NearSlot& s : g.near[k])
            if (!create_with_companions(*t, &s.tex, k)) return false;
        loading_tick(msg);
    }
    for (GroundTexture& f : g.far) {
        if (!create_with_companions(*t, &f, NEAR_LEVELS)) return false;
        f.stamp = -1;
    }
    if (t->shader_ground) {
        // A 4x4 RGB picture of 48 bytes, used by draw_normals under the whole region.
        static const uint8_t up[4 * 4 * 3] = {
            128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255,
            128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255,
            128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255};
        glGenTextures(1, &g.flat_normal);
        glBindTexture(GL_TEXTURE_2D, g.flat_normal);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, up);
    }
    // Errors from the companion uploads are drained here, not reported.
    while (glGetError() != GL_NO_ERROR) {
    }
    loading_end(msg);
    return true;
}

// GROUND_NONE has nothing to create and still succeeds. TexSubImage skips the shading blocks: its
// pictures come from ground_compose on the CPU, and terrain_shading_refresh ignores that method.
bool build(Terrain* t) {
    ground_layout(t);
    if (t->method == GROUND_NONE) return true;
    if (t->method != GROUND_TEXSUBIMAGE && !create_shading_blocks(t)) {
        msg_print("Error creating low LOD textures");
        return false;
    }
    return create_lod_textures(t);
}

// The id is zeroed even when it was already 0, so a second release deletes nothing.
void delete_texture(unsigned* id) {
    if (*id) {
        const GLuint t = *id;
        glDeleteTextures(1, &t);
    }
    *id = 0;
}

void delete_ground_texture(GroundTexture* g) {
    delete_texture(&g->texture);
    delete_texture(&g->normal);
    delete_texture(&g->specular);
}

void release(Terrain* t) {
    GroundTextures& g = t->ground;
    for (auto& level : g.near)
        for (NearSlot& s : level) delete_ground_texture(&s.tex);
    for (GroundTexture& f : g.far) delete_ground_texture(&f);
    for (ShadingBlock& b : g.blocks) delete_texture(&b.texture);
    delete_texture(&g.flat_normal);
    // The framebuffer name is nonzero only when choose_method created one.
    if (g.framebuffer && gl_ext.DeleteFramebuffers) {
        const GLuint fbo = g.framebuffer;
        gl_ext.DeleteFramebuffers(1, &fbo);
    }
    g.framebuffer = 0;
    t->framebuffer = false;
}

// Hooks in GroundRenderer order: choosing the method, building, the region-changed handler from
// elsewhere, and release.
const GroundRenderer gl_ground_renderer = {choose_method, build, ground_region_changed, release};

// ---------------------------------------------------------------------------
// Rendering one region

struct RegionPass {
    Terrain& t;
    GroundRegion r;
    int size;
    std::vector<int> decals;
};

// Draws into `texture`: the framebuffer object with the texture attached,
// or the back buffer to be copied. False (with the console message) when
// the framebuffer object is incomplete.
bool target_begin(const RegionPass& p, GLuint texture) {
    if (p.t.method == GROUND_FRAMEBUFFER) {
        // Attaching level 0 of the texture makes every following draw land in it.
        gl_ext.BindFramebuffer(GL_FRAMEBUFFER_EXT, p.t.ground.framebuffer);
        gl_ext.FramebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
        const GLenum status = gl_ext.CheckFramebufferStatus(GL_FRAMEBUFFER_EXT);
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            msg_printf("Framebuffer error %x", unsigned(status));
            gl_ext.BindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
            return false;
        }
    } else {
        // The copy method draws into the back buffer's lower-left corner and copies it out in
        // target_end.
        glDrawBuffer(GL_BACK);
        glReadBuffer(GL_BACK);
    }
    glViewport(0, 0, p.size, p.size);
    return true;
}

void target_end(const RegionPass& p, GLuint texture, bool mipmapped) {
    if (p.t.method == GROUND_FRAMEBUFFER) {
        // The texture is detached and the default framebuffer rebound before any mip levels are
        // built or the texture is sampled.
        gl_ext.FramebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
        gl_ext.BindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
        if (mipmapped) {
            glBindTexture(GL_TEXTURE_2D, texture);
            gl_ext.GenerateMipmap(GL_TEXTURE_2D);
        }
    } else {
        glBindTexture(GL_TEXTURE_2D, texture);
        // Copies the size-by-size lower-left square into level 0. With mipmapping, the automatic
        // generation set in set_ground_filters refreshes the smaller levels.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, p.size, p.size);
    }
}

// The region's square of grid cells fills the viewport.
void region_matrices(const RegionPass& p) {
    // Each tile spans 2 grid cells. Translated to z=-1, the frustum (near 0.5, half-width 0.5)
    // shows x and y from -1 to 1. The scale and shift map grid 2*r.x..2*r.x+cells onto 0..2, then
    // onto -1..1. For example, 4 tiles give 8 cells, and 2*r.x+8 lands on +1.
    const float cells = float(2 * p.r.tiles);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(-1, -1, -1);
    glScalef(2 / cells, 2 / cells, 1);
    glTranslatef(-float(2 * p.r.x), -float(2 * p.r.y), 0);
}

void region_quad(const RegionPass& p, float s0, float t0, float s1, float t1) {
    // The quad covers the whole region with texture coordinates from s0,t0 to s1,t1.
    const float x0 = float(2 * p.r.x), y0 = float(2 * p.r.y), x1 = x0 + float(2 * p.r.tiles), y1 = y0 + float(2 * p.r.tiles);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y1);
    glEnd();
}

void draw_tiles(const RegionPass& p) {
    // Tiles are grouped by surface, so each surface texture is bound once per region. The static
    // buckets are reused and cleared on each call.
    static std::vector<std::vector<int>> by_surface(SURFACE_MAX);
    const Terrain& t = p.t;
    for (auto& v : by_surface) v.clear();
    for (int y = p.r.y; y < p.r.y + p.r.tiles; y++)
        for (int x = p.r.x; x < p.r.x + p.r.tiles; x++)
            by_surface[t.tilemap[size_t(y) * size_t(t.half_size) + size_t(x)]].push_back(y * t.half_size + x);
    // Each tile samples only the part of its surface texture from 1/16 to 15/16.
    const float lo = 0.0625f, hi = 0.9375f;
    for (int s = 0; s < SURFACE_MAX; s++) {
        if (by_surface[size_t(s)].empty()) continue;
        const unsigned tex = t.surfaces[s].texture;
        if (tex) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, tex);
            glColor4f(1, 1, 1, 1);
        } else {
            // A surface without a texture is drawn in flat mid grey.
            glDisable(GL_TEXTURE_2D);
            glColor4f(0.5f, 0.5f, 0.5f, 1);
        }
        glBegin(GL_QUADS);
        for (int i : by_surface[size_t(s)]) {
            const float x = float(2 * (i % t.half_size)), y = float(2 * (i / t.half_size));
            glTexCoord2f(lo, lo);
            glVertex2f(x, y);
            glTexCoord2f(hi, lo);
            glVertex2f(x + 2, y);
            glTexCoord2f(hi, hi);
            glVertex2f(x + 2, y + 2);
            glTexCoord2f(lo, hi);
            glVertex2f(x, y + 2);
        }
        glEnd();
    }
    // Texturing and white colour are restored for the decals that follow.
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
}

// One decal's rectangle with `texture`, in pieces where the renderer needs
// them small.
void draw_decal(const RegionPass& p, const Decal& d, GLuint texture) {
    float c[4][2];
    decal_corners(p.t, d, c);
    // For example, a 256-texel texture over 8 tiles gives 256/16 = 16 texels per cell. A decal of
    // size 3, aspect 2 and spacing 1.5 spans max(6,3)/1.5 = 4 cells, which is 64 texels.
    const float texels_per_cell = float(p.size) / float(2 * p.r.tiles);
    const float across = std::max(d.size * d.aspect, d.size) / p.t.spacing * texels_per_cell;
    const int pieces = decal_piece_count(across, p.t.ground.decal_pieces);
    // Bilinear position inside the decal: u runs along the c0-c1 and c3-c2 edges, and v runs
    // between them. The i argument picks x or y.
    auto at = [&](float u, float v, int i) {
        const float a = c[0][i] + (c[1][i] - c[0][i]) * u, b = c[3][i] + (c[2][i] - c[3][i]) * u;
        return a + (b - a) * v;
    };
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    for (int j = 0; j < pieces; j++)
        for (int i = 0; i < pieces; i++) {
            const float u0 = float(i) / float(pieces), u1 = float(i + 1) / float(pieces);
            const float v0 = float(j) / float(pieces), v1 = float(j + 1) / float(pieces);
            // The piece corners follow the same winding as the whole decal, and each corner's u,v
            // doubles as its texture coordinate.
            const float corner[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
            for (const auto& q : corner) {
                glTexCoord2f(q[0], q[1]);
                glVertex2f(at(q[0], q[1], 0), at(q[0], q[1], 1));
            }
        }
    glEnd();
}

void draw_colour(RegionPass& p) {
    draw_tiles(p);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i : p.decals) {
        const Decal& d = p.t.decals[size_t(i)];
        if (!d.texture) continue;
        draw_decal(p, d, d.texture);
        render_stats.decals++;
    }
    if (!p.t.shader_ground) {
        // Twice the shading: source times destination, twice.
        const ShadingBlock& b = p.t.ground.blocks[size_t(ground_block_for(p.t, p.r))];
        glBindTexture(GL_TEXTURE_2D, b.texture);
        // Source times destination plus destination times source gives 2*src*dst. A shading texel
        // of 128 leaves the colour almost unchanged, while 255 doubles it (clamped). Shader ground
        // skips this step and lights from the normal companion instead.
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        const float span = float(b.span);
        // The offset of the region's first grid vertex inside the block plus half a texel, over
        // the span, hits texel centres. For example, r.x=4 and b.start=6 give (8-6+0.5)/span.
        const float s0 = (float(2 * p.r.x - b.start) + 0.5f) / span, t0 = (float(2 * p.r.y - b.start_row) + 0.5f) / span;
        const float side = float(2 * p.r.tiles) / span;
        region_quad(p, s0, t0, s0 + side, t0 + side);
    }
    glDisable(GL_BLEND);
}

// The normal companion: the coarse ground normal under a flat tile normal,
// then the decals' normal maps, through the ground-normal program.
void draw_normals(RegionPass& p) {
    // The block that holds the region's coarse normals goes on texture unit 1.
    const ShadingBlock& b = p.t.ground.blocks[size_t(ground_block_for(p.t, p.r))];
    const int before = shader_current();
    shader_use(SHADER_TERRAIN_NORMALS);
    gl_ext.ActiveTexture(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, b.texture);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // The matrix maps a coordinate g to (g - start + 0.5)/span, the same mapping draw_colour uses
    // for the shading. pop_render_state restores it.
    glScalef(1.0f / float(b.span), 1.0f / float(b.span), 1);
    glTranslatef(0.5f - float(b.start), 0.5f - float(b.start_row), 0);
    glMatrixMode(GL_MODELVIEW);
    // Unit 0 is made active again, so the following binds and decal draws use it.
    gl_ext.ActiveTexture(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, p.t.ground.flat_normal);
    // Coordinates of 0..tiles with the default repeat wrap lay the 4x4 picture once per tile.
    region_quad(p, 0, 0, float(p.r.tiles), float(p.r.tiles));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i : p.decals) {
        const Decal& d = p.t.decals[size_t(i)];
        if (d.normal_texture) draw_decal(p, d, d.normal_texture);
    }
    glDisable(GL_BLEND);
    // The program that was active before is restored, not turned off.
    shader_use(before);
}

// The specular companion: no shine but the decals' own. True when some
// decal put its highlight in.
bool draw_specular(RegionPass& p) {
    // The clear colour matches no_shine in create_with_companions, so an untouched texture keeps
    // its fresh value.
    glClearColor(0, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    bool shiny = false;
    for (int i : p.decals) {
        const Decal& d = p.t.decals[size_t(i)];
        if (!d.specular_texture) continue;
        draw_decal(p, d, d.specular_texture);
        shiny = true;
    }
    glDisable(GL_BLEND);
    return shiny;
}

void push_render_state() {
    // All attributes are saved, including the viewport that target_begin changes and the unpack
    // alignment that upload paths set.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Without ActiveTexture, only the current unit's texture matrix is pushed. The loop ends on
    // unit 0, so later binds use it, and pop_render_state must mirror this order.
    for (GLenum unit : {GL_TEXTURE1_ARB, GL_TEXTURE0_ARB}) {
        if (gl_ext.ActiveTexture) gl_ext.ActiveTexture(unit);
        else if (unit != GL_TEXTURE0_ARB) continue;
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        glLoadIdentity();
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_TEXTURE_2D);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
}

void pop_render_state() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // Unit 1 is visited first, as in push, and unit 0 is popped last.
    for (GLenum unit : {GL_TEXTURE1_ARB, GL_TEXTURE0_ARB}) {
        if (gl_ext.ActiveTexture) gl_ext.ActiveTexture(unit);
        else if (unit != GL_TEXTURE0_ARB) continue;
        glMatrixMode(GL_TEXTURE);
        glPopMatrix();
    }
    glMatrixMode(GL_MODELVIEW);
    glPopClientAttrib();
    glPopAttrib();
}

void render_software(Terrain& t, const GroundRegion& r, GroundTexture* g) {
    // The static buffer is reused between calls. ground_compose fills it and returns the number of
    // decals drawn.
    static std::vector<uint8_t> rgb;
    rgb.resize(size_t(t.texture_size) * size_t(t.texture_size) * 3);
    render_stats.decals += ground_compose(t, r, t.texture_size, rgb.data());
    // upload_levels sets the unpack alignment, so the client pixel state is saved around it.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    upload_levels(g->texture, t.texture_size, rgb.data(), g->mipmapped, false);
    glPopClientAttrib();
}

void render_hardware(Terrain& t, const GroundRegion& r, GroundTexture* g) {
    // Each target is tried on its own, so a failed companion target does not stop the others.
    RegionPass p{t, r, t.texture_size, {}};
    decals_in_region(t, r, &p.decals);
    push_render_state();
    region_matrices(p);
    if (target_begin(p, g->texture)) {
        draw_colour(p);
        target_end(p, g->texture, g->mipmapped);
    }
    if (t.shader_ground && g->normal && target_begin(p, g->normal)) {
        draw_normals(p);
        target_end(p, g->normal, g->mipmapped);
    }
    if (t.shader_ground && g->specular && target_begin(p, g->specular)) {
        g->shiny = draw_specular(p);
        target_end(p, g->specular, g->mipmapped);
    }
    pop_render_state();
}

void render_texture(Terrain& t, int key) {
    GroundTexture* g = ground_key_texture(t, key);
    // A slot without textures, for example a near level below texture_level, is skipped.
    if (!g || !g->texture) return;
    const GroundRegion r = ground_key_region(t, key);
    if (t.method == GROUND_TEXSUBIMAGE) render_software(t, r, g);
    else render_hardware(t, r, g);
}

}  // namespace

void ground_renderer_install() { ground_renderer = &gl_ground_renderer; }

void ground_renderer_remove() {
    // The GL objects go with the context: release them while it is current.
    if (ground_renderer == &gl_ground_renderer && terrain.heights) {
        release(&terrain);
        terrain.method = GROUND_NONE;
    }
    ground_renderer = nullptr;
}

void ground_textures_update() {
    Terrain& t = terrain;
    // Draws all unrendered far textures first, marking each done, then moves the windows, then
    // renders at most one more texture per call.
    if (!t.heights || t.method == GROUND_NONE || ground_renderer != &gl_ground_renderer) return;
    static std::vector<int> keys;
    ground_far_unrendered(t, &keys);
    for (int key : keys) {
        render_texture(t, key);
        ground_texture_done(&t, key);
    }
    ground_windows_move(&t);
    const int key = ground_next_texture(t);
    if (key < 0) return;
    render_texture(t, key);
    ground_texture_done(&t, key);
}

void terrain_shading_refresh(int count) {
    Terrain& t = terrain;
    if (!t.heights || ground_renderer != &gl_ground_renderer) return;
    if (t.method != GROUND_COPYTEXSUBIMAGE && t.method != GROUND_FRAMEBUFFER) return;
    static std::vector<uint8_t> texels;
    // A negative count processes every pending block. Otherwise at most count blocks are taken.
    for (int done = 0; count < 0 || done < count; done++) {
        const int index = ground_block_take(&t);
        if (index < 0) break;
        const ShadingBlock& b = t.ground.blocks[size_t(index)];
        // The changed vertices' texels; the border texels repeat the edge.
        const int last = b.span - 1, D = t.dim;
        // The changed grid range becomes block texel offsets. A change that reaches the field's
        // edge extends to the block's first or last texel, so border texels that repeat the edge
        // are refreshed too. For example, with start 30 and span 34, columns 40..45 become 10..15.
        const int i0 = b.c0 <= 0 ? 0 : std::clamp(b.c0 - b.start, 0, last);
        const int i1 = b.c1 >= D - 1 ? last : std::clamp(b.c1 - b.start, 0, last);
        const int j0 = b.r0 <= 0 ? 0 : std::clamp(b.r0 - b.start_row, 0, last);
        const int j1 = b.r1 >= D - 1 ? last : std::clamp(b.r1 - b.start_row, 0, last);
        // An empty range or a missing texture skips the upload, but the region is still stamped
        // below.
        if (i1 >= i0 && j1 >= j0 && b.texture) {
            block_texels(t, b, i0, j0, i1, j1, &texels);
            glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glBindTexture(GL_TEXTURE_2D, b.texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, i0, j0, i1 - i0 + 1, j1 - j0 + 1, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
            glPopClientAttrib();
        }
        ground_stamp_region(&t, b.c0, b.r0, b.c1, b.r1);
    }
}

}  // namespace gr
