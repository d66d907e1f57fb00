// The built-in shader programs: their sources, compiling and linking
// with the drivers' logs, sampler units, and the small interface the
// renderer selects programs and sets uniforms through.
#include <cmath>
#include <string>

#include "data/data.h"
#include "gfx/gl.h"

namespace gr {

namespace {

// Skinning shared by the vertex stages of slots 1 to 5: four influences per
// vertex, weights in texture coordinate set 2 and bone indices in set 3.
// Built once more with UNSKINNED defined, for meshes without bones: the
// vertex as it is, without the bone lookups every vertex would otherwise pay
// for on a software rasteriser.
const char* const skin_source = R"(
#ifdef UNSKINNED
void skin(in vec4 v, in vec3 nrm, in vec3 tan, out vec4 p, out vec3 n, out vec3 t) {
    p = v; n = nrm; t = tan;
}
#else
uniform int nbones;
uniform vec3 bone_c[MAX_BONE];
uniform vec3 bone_t[MAX_BONE];
uniform mat3 bone_r[MAX_BONE];
void skin(in vec4 v, in vec3 nrm, in vec3 tan, out vec4 p, out vec3 n, out vec3 t) {
    if (nbones == 0) {
        p = v; n = nrm; t = tan;
        return;
    }
    vec4 w = gl_MultiTexCoord2;
    vec4 b = gl_MultiTexCoord3;
    vec3 sp = vec3(0.0), sn = vec3(0.0), st = vec3(0.0);
    for (int i = 0; i < 4; i++) {
        int k = int(b[i] + 0.5);
        if (k < 0 || k >= nbones) continue;
        sp += w[i] * (bone_r[k] * (v.xyz - bone_c[k]) + bone_t[k]);
        sn += w[i] * (bone_r[k] * nrm);
        st += w[i] * (bone_r[k] * tan);
    }
    p = vec4(sp, 1.0); n = sn; t = st;
}
#endif
)";

// Light 0 and the material, as the fixed pipeline has them.
const char* const lit_vertex = R"(
varying vec3 normal, light, eyepos, tangent;
varying vec4 diffuse, ambient;
void main() {
    vec4 p; vec3 n, t;
    skin(gl_Vertex, gl_Normal, gl_MultiTexCoord1.xyz, p, n, t);
    vec4 e = gl_ModelViewMatrix * p;
    eyepos = e.xyz;
    normal = gl_NormalMatrix * n;
    tangent = gl_NormalMatrix * t;
    light = normalize(gl_LightSource[0].position.xyz);
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient + gl_LightModel.ambient * gl_FrontMaterial.ambient;
    ambient.a = min(ambient.a, 1.0);
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ProjectionMatrix * e;
}
)";

// The same skinning and eye-space outputs as lit_vertex, but passes the vertex colour in place of
// the light and material terms; the environment fragment stages multiply the map by it.
const char* const env_vertex = R"(
varying vec3 normal, eyepos, tangent;
varying vec4 colour;
void main() {
    vec4 p; vec3 n, t;
    skin(gl_Vertex, gl_Normal, gl_MultiTexCoord1.xyz, p, n, t);
    vec4 e = gl_ModelViewMatrix * p;
    eyepos = e.xyz;
    normal = gl_NormalMatrix * n;
    tangent = gl_NormalMatrix * t;
    colour = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ProjectionMatrix * e;
}
)";

// Fragment pieces: fog, the normal from a normal map, lighting.
const char* const fragment_common = R"(
vec3 fogged(vec3 c) {
    float z = gl_FragCoord.z / gl_FragCoord.w;
    float f = clamp(exp(-gl_Fog.density * z), 0.0, 1.0);
    return mix(gl_Fog.color.rgb, c, f);
}
vec3 mapped_normal(vec3 n, vec3 t, vec3 m) {
    t = normalize(t - n * dot(n, t));
    vec3 b = cross(n, t);
    return normalize(t * m.x + b * m.y + n * m.z);
}
// Ambient and diffuse light on the texel, plus the highlight (both lights
// only where the surface faces the light).
vec4 lit(vec3 n, vec3 l, vec3 eye, vec4 ambient, vec4 diffuse, vec4 texel, vec3 shine, float exponent) {
    float nl = dot(n, l);
    vec4 c = (ambient + diffuse * max(nl, 0.0)) * texel;
    if (nl > 0.0) c.rgb += shine * pow(max(dot(reflect(normalize(eye), n), l), 0.0), exponent);
    return c;
}
)";

// Per-pixel light 0 on one texture, with the highlight from the material and light specular and
// the material shininess. The alpha comes from ambient plus diffuse times the texel, and fog
// touches only the colour.
const char* const lit_fragment = R"(
uniform sampler2D tex;
varying vec3 normal, light, eyepos, tangent;
varying vec4 diffuse, ambient;
void main() {
    vec4 c = lit(normalize(normal), normalize(light), eyepos, ambient, diffuse, texture2D(tex, gl_TexCoord[0].st),
                 (gl_FrontMaterial.specular * gl_LightSource[0].specular).rgb, gl_FrontMaterial.shininess);
    gl_FragColor = vec4(fogged(c.rgb), c.a);
}
)";

// The normal map's texel is decoded from 0..1 to -1..1 and turned into the surface frame built
// from the normal and tangent; nmap is set to unit 1 once the programs are built.
const char* const norm_lit_fragment = R"(
uniform sampler2D tex;
uniform sampler2D nmap;
varying vec3 normal, light, eyepos, tangent;
varying vec4 diffuse, ambient;
void main() {
    vec2 tc = gl_TexCoord[0].st;
    vec3 n = mapped_normal(normalize(normal), tangent, texture2D(nmap, tc).xyz * 2.0 - 1.0);
    vec4 c = lit(n, normalize(light), eyepos, ambient, diffuse, texture2D(tex, tc),
                 (gl_FrontMaterial.specular * gl_LightSource[0].specular).rgb, gl_FrontMaterial.shininess);
    gl_FragColor = vec4(fogged(c.rgb), c.a);
}
)";

// The specular map gives the highlight colour in rgb and the exponent in alpha, scaled to
// 0.125..128.125. Only an alpha of 1 (128.125) reaches the 127.875 threshold, which falls back to
// the material shininess; smap is on unit 2.
const char* const norm_spec_lit_fragment = R"(
uniform sampler2D tex;
uniform sampler2D nmap;
uniform sampler2D smap;
varying vec3 normal, light, eyepos, tangent;
varying vec4 diffuse, ambient;
void main() {
    vec2 tc = gl_TexCoord[0].st;
    vec3 n = mapped_normal(normalize(normal), tangent, texture2D(nmap, tc).xyz * 2.0 - 1.0);
    vec4 s = texture2D(smap, tc);
    float e = s.a * 128.0 + 0.125;
    if (e >= 127.875) e = gl_FrontMaterial.shininess;
    vec4 c = lit(n, normalize(light), eyepos, ambient, diffuse, texture2D(tex, tc),
                 s.rgb * gl_LightSource[0].specular.rgb, e);
    gl_FragColor = vec4(fogged(c.rgb), c.a);
}
)";

// An angular environment map with "up" in the centre.
const char* const env_lookup = R"(
uniform sampler2D tex;
uniform mat3 envmat;
vec4 environment(vec3 n, vec3 eye) {
    vec3 v = normalize(envmat * reflect(normalize(eye), n));
    float h = length(v.xz);
    vec2 d = h > 1e-6 ? v.xz / h : vec2(0.0);
    vec2 tc = d * acos(clamp(v.y, -1.0, 1.0)) / 6.2831853 + 0.5;
    return texture2D(tex, tc);
}
)";

// Environment texel times the vertex colour: no lighting and no fog.
const char* const env_fragment = R"(
varying vec3 normal, eyepos, tangent;
varying vec4 colour;
void main() {
    gl_FragColor = environment(normalize(normal), eyepos) * colour;
}
)";

// The environment lookup with the normal taken from the normal map on unit 1; the environment map
// stays on unit 0.
const char* const norm_env_fragment = R"(
uniform sampler2D nmap;
varying vec3 normal, eyepos, tangent;
varying vec4 colour;
void main() {
    vec3 n = mapped_normal(normalize(normal), tangent, texture2D(nmap, gl_TexCoord[0].st).xyz * 2.0 - 1.0);
    gl_FragColor = environment(n, eyepos) * colour;
}
)";

// The ground normal texture: a tile's normal turned with the tile on the
// screen and then into the frame of the coarse ground normal.
const char* const terrain_normals_vertex = R"(
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    vec4 b = gl_TextureMatrix[1] * gl_Vertex;
    gl_TexCoord[1] = vec4(b.xy / b.w, 0.0, 1.0);
    gl_Position = ftransform();
}
)";

// Turns the decoded tile normal about y by the screen direction in which s changes, or not at all
// where s does not change. It rebuilds the coarse normal from unit 1 with y derived from r and b,
// and expresses the tile normal in that normal's frame. Capping the horizontal part at 126/128
// keeps a normal rebuilt from r and b alone with a positive y. Green passes through from the base
// texture and alpha from the tile.
const char* const terrain_normals_fragment = R"(
uniform sampler2D tex;
uniform sampler2D base;
void main() {
    vec4 t = texture2D(tex, gl_TexCoord[0].st);
    vec3 tn = vec3(-(t.r * 2.0 - 1.0), t.b * 2.0 - 1.0, t.g * 2.0 - 1.0);
    vec2 ds = vec2(dFdx(gl_TexCoord[0].s), dFdy(gl_TexCoord[0].s));
    float len = length(ds);
    vec2 dir = len > 0.0 ? ds / len : vec2(1.0, 0.0);
    tn = vec3(tn.x * dir.x - tn.z * dir.y, tn.y, tn.x * dir.y + tn.z * dir.x);
    vec4 bt = texture2D(base, gl_TexCoord[1].st);
    vec3 bn = vec3(bt.r * 2.0 - 1.0, 0.0, bt.b * 2.0 - 1.0);
    bn.y = sqrt(max(1.0 - bn.x * bn.x - bn.z * bn.z, 0.0));
    vec3 bb = normalize(cross(vec3(1.0, 0.0, 0.0), bn));
    vec3 bt2 = cross(bn, bb);
    vec3 n = normalize(tn.x * bt2 + tn.y * bn + tn.z * bb);
    float h = length(n.xz);
    if (h > 126.0 / 128.0) n.xz *= (126.0 / 128.0) / h;
    vec3 o = (n + 1.0) * 0.5;
    gl_FragColor = vec4(o.r, bt.g, o.b, t.a);
}
)";

// No skinning and no vertex normal, since the fragment stage reads the normal from a map. Unlike
// lit_vertex, the light model's ambient is not added.
const char* const terrain_vertex = R"(
varying vec3 light, eyepos;
varying vec4 diffuse, ambient;
void main() {
    vec4 e = gl_ModelViewMatrix * gl_Vertex;
    eyepos = e.xyz;
    light = normalize(gl_LightSource[0].position.xyz);
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ProjectionMatrix * e;
}
)";

// Rebuilds a world normal from nmap's r and b with y derived, then takes it to eye space. nmap's
// green scales the diffuse and the highlight but not the ambient. smap's red is the highlight
// strength and its green the exponent on the same 0..128 + 0.125 scale.
const char* const terrain_fragment = R"(
uniform sampler2D tex;
uniform sampler2D nmap;
uniform sampler2D smap;
varying vec3 light, eyepos;
varying vec4 diffuse, ambient;
void main() {
    vec2 tc = gl_TexCoord[0].st;
    vec4 m = texture2D(nmap, tc);
    vec3 wn = vec3(m.r * 2.0 - 1.0, 0.0, m.b * 2.0 - 1.0);
    wn.y = sqrt(max(1.0 - wn.x * wn.x - wn.z * wn.z, 0.0));
    vec3 n = normalize(gl_NormalMatrix * wn);
    float L = m.g;
    vec3 l = normalize(light);
    float nl = dot(n, l);
    vec4 c = (ambient + diffuse * max(nl, 0.0) * L) * texture2D(tex, tc);
#ifndef MATTE
    if (nl > 0.0) {
        vec4 s = texture2D(smap, tc);
        vec3 r = reflect(normalize(eyepos), n);
        c.rgb += s.r * gl_LightSource[0].specular.rgb * pow(max(dot(r, l), 0.0), s.g * 128.0 + 0.125) * L;
    }
#endif
    gl_FragColor = vec4(fogged(c.rgb), c.a);
}
)";

// The unlit ground (its textures carry the light): the texel as it is, as
// the fixed pipeline's GL_REPLACE gives it, and with FOGGED the exponential
// fog on the eye-space depth the fixed pipeline fogs by. The same pixels
// with less per-pixel work than the fixed pipeline's own program on a
// software rasteriser.
const char* const ground_vertex = R"(
#ifdef FOGGED
varying float fogz;
#endif
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
#ifdef FOGGED
    fogz = abs((gl_ModelViewMatrix * gl_Vertex).z);
#endif
    gl_Position = ftransform();
}
)";

// Alpha is always written as 1, whatever the texture holds.
const char* const ground_fragment = R"(
uniform sampler2D tex;
#ifdef FOGGED
varying float fogz;
#endif
void main() {
    vec4 c = texture2D(tex, gl_TexCoord[0].st);
#ifdef FOGGED
    float f = clamp(exp(-gl_Fog.density * fogz), 0.0, 1.0);
    c.rgb = mix(gl_Fog.color.rgb, c.rgb, f);
#endif
    gl_FragColor = vec4(c.rgb, 1.0);
}
)";

// One slot's complete vertex and fragment source text.
struct ProgramSource {
    std::string vertex, fragment;
};
// Names used in log lines, indexed by slot; slot 0 is the fixed pipeline and has no program.
const char* const program_names[SHADER_SLOTS] = {"",         "lit",           "env",
                                                 "norm_lit", "norm_env",      "norm_spec_lit",
                                                 "terrain_normals", "terrain", "terrain_matte",
                                                 "ground_fogged", "ground_clear"};

// Begins every stage, so the bone arrays are sized by it. build_unskinned puts its own define
// after this first line.
const char* const header = "#define MAX_BONE 10\n";

// Built once, on the first call, as a function-local static, so the c_str pointers handed out
// later stay valid. The slot order must match program_names and the slot numbers used in
// shader_programs_build_from and shader_set_envmat; slot 0 stays empty.
const ProgramSource* sources() {
    static const ProgramSource table[SHADER_SLOTS] = {
        {"", ""},
        {std::string(header) + skin_source + lit_vertex, std::string(header) + fragment_common + lit_fragment},
        {std::string(header) + skin_source + env_vertex,
         std::string(header) + fragment_common + env_lookup + env_fragment},
        {std::string(header) + skin_source + lit_vertex,
         std::string(header) + fragment_common + norm_lit_fragment},
        {std::string(header) + skin_source + env_vertex,
         std::string(header) + fragment_common + env_lookup + norm_env_fragment},
        {std::string(header) + skin_source + lit_vertex,
         std::string(header) + fragment_common + norm_spec_lit_fragment},
        {std::string(header) + terrain_normals_vertex,
         std::string(header) + terrain_normals_fragment},
        {std::string(header) + terrain_vertex, std::string(header) + fragment_common + terrain_fragment},
        // The ground where no decal shines: its specular texture is all (0, 1, 1),
        // whose highlight adds exactly nothing, so the texel fetch and the power
        // are left out (a uniform condition would not spare them: the pixels of
        // a block run both ways of a branch on a software rasteriser).
        {std::string(header) + terrain_vertex,
         std::string(header) + "#define MATTE\n" + fragment_common + terrain_fragment},
        {std::string(header) + "#define FOGGED\n" + ground_vertex, std::string(header) + "#define FOGGED\n" + ground_fragment},
        {std::string(header) + ground_vertex, std::string(header) + ground_fragment},
    };
    return table;
}

// One slot's objects and cached uniform locations. A slot whose vertex stage
// skins also has a program without bones (same fragment stage), in use until
// bones are set.
struct ProgramSlot {
    // 0 means not created.
    GLhandleARB program = 0, vertex = 0, fragment = 0;
    GLhandleARB unskinned = 0, unskinned_vertex = 0;  // 0 when the slot has none
    // -1 is GL's value for a uniform that does not exist; these are looked up in the skinning
    // program only.
    GLint nbones = -1, bone_c = -1, bone_t = -1, bone_r = -1;
    // Lets shader_set_bones reset a nonzero count to zero even when the program without bones is
    // bound.
    int bones = 0;  // the count last given to the skinning program
};

struct ShaderState {
    ProgramSlot slots[SHADER_SLOTS];
    // Per slot, [0] is the location in the program without bones and [1] in the skinning program,
    // the order shader_set_envmat walks them; -1 until first looked up.
    GLint envmat[SHADER_SLOTS][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
                                     {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    // The slot last chosen through shader_use; 0 is the fixed pipeline.
    int current = 0;
    bool skinned_bound = false;  // the current slot's skinning program is bound (not the one without bones)
    // Counts only real changes made by shader_use; delete_all does not reset it.
    int switches = 0;
    // True only after every slot built and the samplers were set.
    bool built = false;
};
ShaderState shader_state;

// Each entry point is checked first, so this can run before any program exists or without shader
// support. Objects are detached before they are deleted. The locations are cleared with the
// programs they belong to, so a rebuild looks them up afresh.
void delete_all() {
    GlExtensions& g = gl_ext;
    for (ProgramSlot& s : shader_state.slots) {
        if (g.DetachObject) {
            const GLhandleARB pairs[2][2] = {{s.program, s.vertex}, {s.unskinned, s.unskinned_vertex}};
            for (const auto& pair : pairs) {
                if (!pair[0]) continue;
                if (pair[1]) g.DetachObject(pair[0], pair[1]);
                if (s.fragment) g.DetachObject(pair[0], s.fragment);
            }
        }
        for (GLhandleARB h : {s.program, s.vertex, s.fragment, s.unskinned, s.unskinned_vertex})
            if (h && g.DeleteObject) g.DeleteObject(h);
        s = ProgramSlot{};
    }
    if (g.UseProgramObject) g.UseProgramObject(0);
    for (auto& e : shader_state.envmat) e[0] = e[1] = -1;
    shader_state.current = 0;
    shader_state.skinned_bound = false;
    shader_state.built = false;
}

// The program a slot draws meshes without bones with.
GLhandleARB program_without_bones(const ProgramSlot& s) { return s.unskinned ? s.unskinned : s.program; }

// Logs an object's info log when it has one; true when `status` is set.
bool checked(GLhandleARB object, GLenum status, const char* what, const char* name) {
    // The log length counts the terminator, so only a length above 1 means there is text. A log is
    // printed even when the status is good, for example warnings.
    GlExtensions& g = gl_ext;
    GLint ok = 0, length = 0;
    g.GetObjectParameteriv(object, status, &ok);
    g.GetObjectParameteriv(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length > 1) {
        std::string text(size_t(length), '\0');
        GLsizei got = 0;
        g.GetInfoLog(object, length, &got, text.data());
        text.resize(size_t(got));
        if (!text.empty()) log_printf("%s for %s:\n%s\n", what, name, text.c_str());
    }
    return ok != 0;
}

// Returns 0 after deleting the object when compiling fails; callers treat 0 as failure.
GLhandleARB compile(GLenum type, const std::string& source, const char* what, const char* name) {
    GlExtensions& g = gl_ext;
    GLhandleARB s = g.CreateShaderObject(type);
    const GLcharARB* text = source.c_str();
    g.ShaderSource(s, 1, &text, nullptr);
    g.CompileShader(s);
    if (!checked(s, GL_OBJECT_COMPILE_STATUS_ARB, what, name)) {
        g.DeleteObject(s);
        return 0;
    }
    return s;
}

// The slot's program without bones, from its vertex source with UNSKINNED
// defined after the first line. Left out (the skinning program then draws
// everything) when the source has no such variant or it fails to build.
void build_unskinned(ProgramSlot* s, const std::string& vertex, const char* name) {
    // Needs s->fragment already compiled, since the fragment object is shared with the skinning
    // program. Putting the define after the first line keeps the header line first. On a failed
    // link only this program's own objects are deleted, leaving the shared fragment object for the
    // skinning program.
    GlExtensions& g = gl_ext;
    if (vertex.find("#ifdef UNSKINNED") == std::string::npos) return;
    const size_t line = vertex.find('\n');
    std::string source = vertex;
    source.insert(line == std::string::npos ? source.size() : line + 1, "#define UNSKINNED\n");
    const std::string label = std::string(name) + " without bones";
    s->unskinned_vertex = compile(GL_VERTEX_SHADER_ARB, source, "vertex shader status", label.c_str());
    if (!s->unskinned_vertex) return;
    s->unskinned = g.CreateProgramObject();
    g.AttachObject(s->unskinned, s->unskinned_vertex);
    g.AttachObject(s->unskinned, s->fragment);
    g.LinkProgram(s->unskinned);
    if (checked(s->unskinned, GL_OBJECT_LINK_STATUS_ARB, "link status", label.c_str())) return;
    g.DetachObject(s->unskinned, s->unskinned_vertex);
    g.DetachObject(s->unskinned, s->fragment);
    g.DeleteObject(s->unskinned);
    g.DeleteObject(s->unskinned_vertex);
    s->unskinned = s->unskinned_vertex = 0;
}

// On failure the objects already made stay in the slot; shader_programs_build_from then frees them
// through delete_all. Slots whose source has no bone uniforms get -1 for all four.
bool build_slot(int slot, const std::string& vertex, const std::string& fragment) {
    GlExtensions& g = gl_ext;
    const char* name = program_names[slot];
    ProgramSlot& s = shader_state.slots[slot];
    s.vertex = compile(GL_VERTEX_SHADER_ARB, vertex, "vertex shader status", name);
    if (!s.vertex) return false;
    s.fragment = compile(GL_FRAGMENT_SHADER_ARB, fragment, "fragment shader status", name);
    if (!s.fragment) return false;
    s.program = g.CreateProgramObject();
    g.AttachObject(s.program, s.vertex);
    g.AttachObject(s.program, s.fragment);
    g.LinkProgram(s.program);
    if (!checked(s.program, GL_OBJECT_LINK_STATUS_ARB, "link status", name)) return false;
    build_unskinned(&s, vertex, name);
    s.nbones = g.GetUniformLocation(s.program, "nbones");
    s.bone_c = g.GetUniformLocation(s.program, "bone_c");
    s.bone_t = g.GetUniformLocation(s.program, "bone_t");
    s.bone_r = g.GetUniformLocation(s.program, "bone_r");
    return true;
}

// Sampler units are per-program state, so each of the slot's programs is bound in turn to set it.
// The last one is left bound, and callers bind 0 afterwards.
void bind_sampler(int slot, const char* name, int unit) {
    const ProgramSlot& s = shader_state.slots[slot];
    for (GLhandleARB p : {s.program, s.unskinned}) {
        if (!p) continue;
        gl_ext.UseProgramObject(p);
        const GLint at = gl_ext.GetUniformLocation(p, name);
        if (at >= 0) gl_ext.Uniform1i(at, unit);
    }
}

// Every entry point this file calls, checked together so that building never calls a missing one.
bool entry_points_present() {
    const GlExtensions& g = gl_ext;
    return g.CreateShaderObject && g.ShaderSource && g.CompileShader && g.CreateProgramObject && g.AttachObject &&
           g.LinkProgram && g.UseProgramObject && g.GetObjectParameteriv && g.GetInfoLog && g.GetUniformLocation &&
           g.Uniform1i && g.Uniform3fv && g.UniformMatrix3fv && g.DeleteObject && g.DetachObject;
}

}  // namespace

// Slot 0 and slots out of range give an empty string.
const char* shader_vertex_source(int slot) {
    return slot > 0 && slot < SHADER_SLOTS ? sources()[slot].vertex.c_str() : "";
}
const char* shader_fragment_source(int slot) {
    return slot > 0 && slot < SHADER_SLOTS ? sources()[slot].fragment.c_str() : "";
}

// The first failing check writes the reason; why_not is left untouched when shaders are wanted.
bool shaders_wanted(bool use_shader_setting, std::string* why_not) {
    const GlExtensions& g = gl_ext;
    if (!use_shader_setting) *why_not = "use_shader is off";
    else if (!g.vertex_shader || !g.fragment_shader || !entry_points_present()) *why_not = "no shader objects";
    else if (!g.multitexture || g.texture_units < 4) *why_not = "fewer than four texture units";
    else return true;
    return false;
}

// Copies the stock sources so the same build path can also take replaced sources.
bool shader_programs_build() {
    std::string vertex[SHADER_SLOTS], fragment[SHADER_SLOTS];
    for (int slot = 1; slot < SHADER_SLOTS; slot++) {
        vertex[slot] = sources()[slot].vertex;
        fragment[slot] = sources()[slot].fragment;
    }
    return shader_programs_build_from(vertex, fragment);
}

// Any existing programs are deleted first. One failing slot discards all of them, leaving the
// fixed pipeline and built false.
bool shader_programs_build_from(const std::string vertex[SHADER_SLOTS], const std::string fragment[SHADER_SLOTS]) {
    delete_all();
    if (!entry_points_present()) return false;
    for (int slot = 1; slot < SHADER_SLOTS; slot++)
        if (!build_slot(slot, vertex[slot], fragment[slot])) {
            delete_all();
            return false;
        }
    // Samplers named tex stay on unit 0, the default. The matte terrain, slot 8, never reads smap,
    // so only nmap is set for it.
    for (int slot : {3, 4, 5, 7, 8}) bind_sampler(slot, "nmap", 1);
    for (int slot : {5, 7}) bind_sampler(slot, "smap", 2);
    bind_sampler(6, "base", 1);
    gl_ext.UseProgramObject(0);
    shader_state.current = 0;
    shader_state.built = true;
    return true;
}

void shader_programs_free() { delete_all(); }

bool shaders_in_use() { return shader_state.built; }

// Unknown slots, repeats of the current slot and unbuilt slots are ignored. The program without
// bones is bound first; skinned_bound is true only when the slot has no such program and its only
// program is the skinning one.
void shader_use(int slot) {
    if (slot < 0 || slot >= SHADER_SLOTS || slot == shader_state.current) return;
    const ProgramSlot& s = shader_state.slots[slot];
    if (slot != 0 && !s.program) return;
    if (gl_ext.UseProgramObject) gl_ext.UseProgramObject(slot ? program_without_bones(s) : 0);
    shader_state.current = slot;
    shader_state.skinned_bound = slot && !s.unskinned;
    shader_state.switches++;
}

// The skinning program, or 0 for slot 0, a slot out of range or a slot that is not built.
GLhandleARB shader_program(int slot) {
    return slot >= 1 && slot < SHADER_SLOTS ? shader_state.slots[slot].program : 0;
}

int shader_current() { return shader_state.current; }
int shader_switches() { return shader_state.switches; }

// Sets envmat in both programs of the two environment slots, finding each location on first use.
// Nothing happens before the programs are built. The fixed pipeline is bound afterwards, so
// callers must select their slot again.
void shader_set_envmat(const float m[9]) {
    if (!shader_state.built) return;
    for (int slot : {2, 4}) {
        shader_use(slot);
        const ProgramSlot& s = shader_state.slots[slot];
        int k = 0;
        for (GLhandleARB p : {s.unskinned, s.program}) {
            GLint& at = shader_state.envmat[slot][k++];
            if (!p) continue;
            gl_ext.UseProgramObject(p);
            if (at < 0) at = gl_ext.GetUniformLocation(p, "envmat");
            // GL matrices are column-major: passing the rows as columns transposes.
            if (at >= 0) gl_ext.UniformMatrix3fv(at, 1, GL_FALSE, m);
        }
    }
    shader_use(0);
}

// Acts on the current slot, with count clamped to 0..MAX_BONE. centres and translations hold count
// triples and rotations count 3x3 matrices, each read column-major by GL. The skinning program is
// bound when bones are given or an earlier count must be reset. nbones is set to 0 there before
// switching back, so the skinning program also passes meshes without bones through unchanged.
// Example: three bones on slot 1 bind the skinning program and upload three of each; a later call
// with zero writes nbones = 0 and rebinds the program without bones.
void shader_set_bones(int count, const float* centres, const float* translations, const float* rotations) {
    const int slot = shader_state.current;
    if (slot < 1 || slot >= SHADER_SLOTS) return;
    ProgramSlot& s = shader_state.slots[slot];
    if (count < 0) count = 0;
    if (count > MAX_BONE) count = MAX_BONE;
    // Uniforms go to the bound program: the skinning one takes the bones.
    if (!shader_state.skinned_bound && (count > 0 || s.bones > 0)) {
        gl_ext.UseProgramObject(s.program);
        shader_state.skinned_bound = true;
    }
    if (shader_state.skinned_bound && s.nbones >= 0) gl_ext.Uniform1i(s.nbones, count);
    s.bones = count;
    if (count == 0) {
        // Meshes without bones are drawn by the program without the lookups.
        if (shader_state.skinned_bound && s.unskinned) {
            gl_ext.UseProgramObject(s.unskinned);
            shader_state.skinned_bound = false;
        }
        return;
    }
    if (s.bone_c >= 0) gl_ext.Uniform3fv(s.bone_c, count, centres);
    if (s.bone_t >= 0) gl_ext.Uniform3fv(s.bone_t, count, translations);
    if (s.bone_r >= 0) gl_ext.UniformMatrix3fv(s.bone_r, count, GL_FALSE, rotations);
}

}  // namespace gr
