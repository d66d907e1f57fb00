// Which optional GL extensions the driver offers, and their entry points.
#include <cstdio>
#include <cstring>

#include "data/data.h"
#include "gfx/gl.h"
#include "plix/plix.h"

namespace gr {

// The one shared instance: gl_extensions_load refills it and gl_extensions_free resets it.
GlExtensions gl_ext;

namespace {

std::string gl_text(GLenum what) {
    const GLubyte* s = glGetString(what);
    // glGetString can give null, and a std::string cannot be built from null, so "NULL" takes its
    // place.
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("NULL");
}

// Casts whatever plix_gl_proc gives for the name to the slot's function-pointer type.
template <typename F>
void fetch(F* slot, const char* name) {
    *slot = reinterpret_cast<F>(plix_gl_proc(name));
}

// The pointers are fetched whatever flags were set, so a non-null pointer alone does not show that
// its extension is listed.
void fetch_entry_points(GlExtensions& g) {
    fetch(&g.ActiveTexture, "glActiveTextureARB");
    fetch(&g.ClientActiveTexture, "glClientActiveTextureARB");
    fetch(&g.MultiTexCoord2f, "glMultiTexCoord2fARB");
    fetch(&g.MultiTexCoord3f, "glMultiTexCoord3fARB");
    fetch(&g.MultiTexCoord4f, "glMultiTexCoord4fARB");
    fetch(&g.MultiTexCoord4fv, "glMultiTexCoord4fvARB");
    fetch(&g.GenFramebuffers, "glGenFramebuffersEXT");
    fetch(&g.DeleteFramebuffers, "glDeleteFramebuffersEXT");
    fetch(&g.BindFramebuffer, "glBindFramebufferEXT");
    fetch(&g.CheckFramebufferStatus, "glCheckFramebufferStatusEXT");
    fetch(&g.FramebufferTexture2D, "glFramebufferTexture2DEXT");
    fetch(&g.GenRenderbuffers, "glGenRenderbuffersEXT");
    fetch(&g.DeleteRenderbuffers, "glDeleteRenderbuffersEXT");
    fetch(&g.BindRenderbuffer, "glBindRenderbufferEXT");
    fetch(&g.RenderbufferStorage, "glRenderbufferStorageEXT");
    fetch(&g.FramebufferRenderbuffer, "glFramebufferRenderbufferEXT");
    fetch(&g.GenerateMipmap, "glGenerateMipmapEXT");
    fetch(&g.DeleteObject, "glDeleteObjectARB");
    fetch(&g.DetachObject, "glDetachObjectARB");
    fetch(&g.CreateShaderObject, "glCreateShaderObjectARB");
    fetch(&g.ShaderSource, "glShaderSourceARB");
    fetch(&g.CompileShader, "glCompileShaderARB");
    fetch(&g.CreateProgramObject, "glCreateProgramObjectARB");
    fetch(&g.AttachObject, "glAttachObjectARB");
    fetch(&g.LinkProgram, "glLinkProgramARB");
    fetch(&g.UseProgramObject, "glUseProgramObjectARB");
    fetch(&g.GetObjectParameteriv, "glGetObjectParameterivARB");
    fetch(&g.GetInfoLog, "glGetInfoLogARB");
    fetch(&g.GetUniformLocation, "glGetUniformLocationARB");
    fetch(&g.Uniform1i, "glUniform1iARB");
    fetch(&g.Uniform3fv, "glUniform3fvARB");
    fetch(&g.UniformMatrix3fv, "glUniformMatrix3fvARB");
    fetch(&g.GetUniformiv, "glGetUniformivARB");
    fetch(&g.GetUniformfv, "glGetUniformfvARB");
    fetch(&g.VertexAttribPointer, "glVertexAttribPointerARB");
    fetch(&g.EnableVertexAttribArray, "glEnableVertexAttribArrayARB");
    fetch(&g.DisableVertexAttribArray, "glDisableVertexAttribArrayARB");
}

void GLAPIENTRY log_gl_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                               const void*) {
    // Notifications are dropped. Other messages are logged as "error" when of the error type, else
    // as "note".
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION) return;
    log_printf("GL %s: %s\n", type == GL_DEBUG_TYPE_ERROR ? "error" : "note", message);
}

}  // namespace

void gl_debug_output_start() {
    auto callback = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKPROC>(plix_gl_proc("glDebugMessageCallback"));
    // Needs both the entry point and GL_KHR_debug in gl_ext.extensions, so gl_extensions_load must
    // run first. Before it, the string is empty, the check fails and output stays off.
    if (!callback || !gl_extension_listed(gl_ext.extensions.c_str(), "GL_KHR_debug")) {
        log_printf("GL debug output not offered\n");
        return;
    }
    glEnable(GL_DEBUG_OUTPUT);
    callback(log_gl_message, nullptr);
    log_printf("GL debug output on\n");
}

// Matches whole words only: in "GL_ARB_multitexture2" the name GL_ARB_multitexture fails, since
// '2' follows. The search then resumes one character on for later occurrences. A null or empty
// name gives false.
bool gl_extension_listed(const char* extensions, const char* name) {
    if (!extensions || !name || !*name) return false;
    const size_t n = strlen(name);
    for (const char* p = strstr(extensions, name); p; p = strstr(p + 1, name)) {
        const bool starts = p == extensions || p[-1] == ' ';
        const bool ends = p[n] == ' ' || p[n] == 0;
        if (starts && ends) return true;
    }
    return false;
}

void gl_extensions_load() {
    GlExtensions& g = gl_ext;
    // Reset first, so a second load leaves no stale flags or pointers.
    g = GlExtensions{};
    g.vendor = gl_text(GL_VENDOR);
    g.renderer = gl_text(GL_RENDERER);
    g.version = gl_text(GL_VERSION);
    g.extensions = gl_text(GL_EXTENSIONS);
    // A version that does not start "major.minor", such as "NULL", or one with only a major part
    // gives 0.0.
    if (sscanf(g.version.c_str(), "%d.%d", &g.version_major, &g.version_minor) != 2)
        g.version_major = g.version_minor = 0;
    const char* ext = g.extensions.c_str();
    g.generate_mipmap = gl_extension_listed(ext, "GL_SGIS_generate_mipmap");
    g.framebuffer_object = gl_extension_listed(ext, "GL_EXT_framebuffer_object");
    g.multitexture = gl_extension_listed(ext, "GL_ARB_multitexture");
    g.fragment_shader = gl_extension_listed(ext, "GL_ARB_fragment_shader");
    g.vertex_shader = gl_extension_listed(ext, "GL_ARB_vertex_shader");
    // Without multitexturing, texture_units stays at 1.
    if (g.multitexture) {
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        g.texture_units = units;
        log_printf("%d texture units\n", units);
    }
    fetch_entry_points(g);
}

// Back to the defaults: empty strings, flags false, one texture unit and null entry points.
void gl_extensions_free() { gl_ext = GlExtensions{}; }

}  // namespace gr
