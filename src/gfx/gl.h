// The GL side of the graphics: which optional extensions the driver offers
// (multitexturing, framebuffer objects, shader objects) with their entry
// points, and the built-in shader programs. Only the windowed game
// includes this header; the simulation never touches GL.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <string>

namespace gr {

struct Mesh;
struct Model;
struct BonePose;

// Filled once by gl_extensions_load after the context exists. Owned here.
struct GlExtensions {
    std::string vendor, renderer, version, extensions;  // "NULL" when the driver gives none
    int version_major = 0, version_minor = 0;
    bool generate_mipmap = false;     // GL_SGIS_generate_mipmap
    bool framebuffer_object = false;  // GL_EXT_framebuffer_object
    bool multitexture = false;        // GL_ARB_multitexture
    bool fragment_shader = false;     // GL_ARB_fragment_shader
    bool vertex_shader = false;       // GL_ARB_vertex_shader
    int texture_units = 1;            // GL_MAX_TEXTURE_UNITS_ARB with multitexturing

    // Multitexturing.
    PFNGLACTIVETEXTUREARBPROC ActiveTexture = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTexture = nullptr;
    PFNGLMULTITEXCOORD2FARBPROC MultiTexCoord2f = nullptr;
    PFNGLMULTITEXCOORD3FARBPROC MultiTexCoord3f = nullptr;
    PFNGLMULTITEXCOORD4FARBPROC MultiTexCoord4f = nullptr;
    PFNGLMULTITEXCOORD4FVARBPROC MultiTexCoord4fv = nullptr;
    // Framebuffer objects.
    PFNGLGENFRAMEBUFFERSEXTPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSEXTPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFEREXTPROC BindFramebuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC CheckFramebufferStatus = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DEXTPROC FramebufferTexture2D = nullptr;
    PFNGLGENRENDERBUFFERSEXTPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSEXTPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFEREXTPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEEXTPROC RenderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC FramebufferRenderbuffer = nullptr;
    PFNGLGENERATEMIPMAPEXTPROC GenerateMipmap = nullptr;
    // Shader objects.
    PFNGLDELETEOBJECTARBPROC DeleteObject = nullptr;
    PFNGLDETACHOBJECTARBPROC DetachObject = nullptr;
    PFNGLCREATESHADEROBJECTARBPROC CreateShaderObject = nullptr;
    PFNGLSHADERSOURCEARBPROC ShaderSource = nullptr;
    PFNGLCOMPILESHADERARBPROC CompileShader = nullptr;
    PFNGLCREATEPROGRAMOBJECTARBPROC CreateProgramObject = nullptr;
    PFNGLATTACHOBJECTARBPROC AttachObject = nullptr;
    PFNGLLINKPROGRAMARBPROC LinkProgram = nullptr;
    PFNGLUSEPROGRAMOBJECTARBPROC UseProgramObject = nullptr;
    PFNGLGETOBJECTPARAMETERIVARBPROC GetObjectParameteriv = nullptr;
    PFNGLGETINFOLOGARBPROC GetInfoLog = nullptr;
    PFNGLGETUNIFORMLOCATIONARBPROC GetUniformLocation = nullptr;
    PFNGLUNIFORM1IARBPROC Uniform1i = nullptr;
    PFNGLUNIFORM3FVARBPROC Uniform3fv = nullptr;
    PFNGLUNIFORMMATRIX3FVARBPROC UniformMatrix3fv = nullptr;
    PFNGLGETUNIFORMIVARBPROC GetUniformiv = nullptr;
    PFNGLGETUNIFORMFVARBPROC GetUniformfv = nullptr;
    // Vertex attributes.
    PFNGLVERTEXATTRIBPOINTERARBPROC VertexAttribPointer = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYARBPROC EnableVertexAttribArray = nullptr;
    PFNGLDISABLEVERTEXATTRIBARRAYARBPROC DisableVertexAttribArray = nullptr;
};
extern GlExtensions gl_ext;

// True when `name` stands in the extension string as a whole word.
bool gl_extension_listed(const char* extensions, const char* name);

// Reads the strings, sets the flags and fetches the entry points; logs the
// texture units with multitexturing.
void gl_extensions_load();
// Forgets everything (the context is going).
void gl_extensions_free();
// Logs the driver's error reports through its debug-output callback, when offered.
void gl_debug_output_start();

// ---------------------------------------------------------------------------
// Shader programs: slot 0 is the fixed-function pipeline, 1..10 the programs
// (8 is the ground program without the decals' highlights, for the ground
// textures no shining decal touches; 9 and 10 the unlit ground, fogged and
// clear, drawing what the fixed pipeline draws for it with less work a pixel).

enum ShaderSlot {
    SHADER_NONE = 0,
    SHADER_LIT = 1,
    SHADER_ENV = 2,
    SHADER_NORM_LIT = 3,
    SHADER_NORM_ENV = 4,
    SHADER_NORM_SPEC_LIT = 5,
    SHADER_TERRAIN_NORMALS = 6,
    SHADER_TERRAIN = 7,
    SHADER_TERRAIN_MATTE = 8,
    SHADER_GROUND_FOGGED = 9,
    SHADER_GROUND_CLEAR = 10,
    SHADER_SLOTS = 11,
};
enum { MAX_BONE = 10 };

// The shader decision of start-up: the configuration asks for them, the
// extensions are there and there are at least four texture units. Logs the
// outcome; `why_not` says why not.
bool shaders_wanted(bool use_shader_setting, std::string* why_not);
// Compiles and links every program and binds their samplers; true on
// success. Any failure deletes every program and object (shaders stay off).
bool shader_programs_build();
// The same from other sources (index 1..10 used), as a driver would see them.
bool shader_programs_build_from(const std::string vertex[SHADER_SLOTS], const std::string fragment[SHADER_SLOTS]);
// The program sources of a slot (for tests and the build).
const char* shader_vertex_source(int slot);
const char* shader_fragment_source(int slot);
// Deletes the programs (the context is going).
void shader_programs_free();
// True once the programs are built.
bool shaders_in_use();

// Switches to a slot's program unless it is current; counts the switch.
void shader_use(int slot);
// The program handle of slot 1..10, else 0.
GLhandleARB shader_program(int slot);
// The slot in use and the number of switches so far.
int shader_current();
int shader_switches();
// Sets "envmat" (the transposed matrix) on slots 2 and 4, then selects slot 0.
void shader_set_envmat(const float m[9]);
// On the current program (1..10): "nbones", and with bones their centres,
// translations and rotations (3 x 3, not transposed).
void shader_set_bones(int count, const float* centres, const float* translations, const float* rotations);

// ---------------------------------------------------------------------------
// Textures and models on the GL

// Drawing options from the command line. Owned here; start-up sets them.
struct GlDrawOptions {
    bool no_vertex_arrays = false;  // "--novertexarrays": immediate mode
};
extern GlDrawOptions gl_draw_options;

// What the last frame drew; the maxima keep the largest seen. Owned here,
// counted by the drawing code, rolled over by render_stats_begin_frame.
struct RenderStats {
    int ground_triangles = 0, model_polygons = 0, model_vertices = 0, billboards = 0, decals = 0;
    int texture_changes = 0, shader_changes = 0;
    int ground_triangles_max = 0, model_polygons_max = 0, billboards_max = 0, decals_max = 0;
    int texture_changes_max = 0, shader_changes_max = 0;
};
extern RenderStats render_stats;
void render_stats_begin_frame();

// Installs the texture uploader and the model renderer (a context is
// current), and takes them away again before it goes.
void gl_renderer_install();
void gl_renderer_remove();

// The mesh's material colour (alpha scaled for ghosts), specular and shininess.
void mesh_material(const Mesh* m, float alpha);
// Draws one mesh from its display list, its arrays, or immediately.
void mesh_draw(const Mesh* m);
// Draws every mesh of a model in a pose: skinned by the shader in use when
// it can, else on the CPU. Null pose: the model as it is. A mesh with any
// vertex on a bone of `hidden_bones` (bit b for bone b) is left out.
void model_draw_posed(Model* model, const BonePose* pose, float alpha, uint32_t hidden_bones = 0);
// True when some vertex of a skinned mesh hangs on a bone of the mask.
bool mesh_on_bones(const Mesh* m, uint32_t bones);

}  // namespace gr
