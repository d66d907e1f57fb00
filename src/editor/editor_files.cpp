// Saving the edited track (every file or none) and the scene export for a
// ray tracer ("track.pov").
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"
#include "editor/editor.h"
#include "editor/editor_local.h"
#include "gfx/model.h"

namespace gr {

namespace {

// Returns a pointer into path's own buffer after the last '/', valid only while path lives. For
// example, "a/b/c.hf" gives "c.hf".
const char* base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// On a failed open the batch is aborted here before false is returned.
bool write_edinfo(FileBatch* b) {
    const EditorState& e = *editor;
    DataFile* f = file_batch_open(b, (e.track_path + "/edinfo").c_str());
    if (!f) {
        msg_print("Can't open 'edinfo'\n");
        file_batch_abort(b);
        return false;
    }
    const std::string text = edinfo_text(e.gradients);
    file_write(f, text.data(), text.size());
    return true;
}

// The gate file is written only when gates or start slots exist.
bool has_gate_file() { return !track_gates.gates.empty() || !track_gates.start_slots.empty(); }

}  // namespace

// Every file goes into one FileBatch. The && chain skips each writer after the first failure, and
// nothing reaches disk unless the commit succeeds. On failure the batch is aborted and the saved
// terrain range is restored.
bool editor_save() {
    if (!editor) return false;
    editor_shade_flush();
    EditorState& e = *editor;
    Terrain& t = *e.terrain;
    const char* path = e.track_path.c_str();
    // Any decals set the terrain's decal_list flag before it is written.
    if (!t.decals.empty()) t.decal_list = true;
    // The terrain's range as the files on disk have it, should the save fail.
    const float low = t.low, high = t.high, loaded_low = t.loaded_low;
    FileBatch b;
    bool ok = billboards_save(path, &b) && statues_save(path, &b);
    if (ok && has_gate_file() && !gates_save(path, &b)) {
        msg_print("Can't open 'timing_gates'");
        ok = false;
    }
    // The terrain's files come last, "terrain.hf" the very last.
    ok = ok && write_edinfo(&b) && terrain_save(&b);
    if (ok && !file_batch_commit(&b)) {
        // %.950s bounds the file name's length in the message.
        msg_printf("Can't open '%.950s'", base_name(b.failed_name));
        ok = false;
    }
    if (!ok) {
        file_batch_abort(&b);
        t.low = low, t.high = high, t.loaded_low = loaded_low;
        e.status = "Save failed!";
        return false;
    }
    e.unsaved = false;
    e.status = "Saved!";
    return true;
}

// ---------------------------------------------------------------------------
// "track.pov"

namespace {

// A name as a scene identifier: letters, digits and "_" only.
std::string identifier(const std::string& name) {
    // Drops all other characters and adds a leading "_" when the result is empty or starts with a
    // digit. For example, "9-rock.obj" gives "_9rockobj".
    std::string id;
    for (char c : name)
        if (isalnum((unsigned char)c) || c == '_') id += c;
    if (id.empty() || isdigit((unsigned char)id[0])) id = "_" + id;
    return id;
}

// Declares each distinct model name once, skipping statues with no meshes. Duplicates are found by
// a linear scan of the names seen.
bool write_statue_meshes(DataFile* f) {
    std::vector<std::string> seen;
    bool ok = true;
    for (size_t i = size_t(scenery.first_file_statue); i < scenery.statues.size() && ok; i++) {
        const Statue& s = scenery.statues[i];
        if (!s.model || !s.model->meshes) continue;
        bool dup = false;
        for (const std::string& m : seen) dup = dup || m == s.model_name;
        if (dup) continue;
        seen.push_back(s.model_name);
        ok = file_printf(f, "#declare %s = ", identifier(s.model_name).c_str()) >= 0 && mesh_write_pov(s.model->meshes, f);
    }
    return ok;
}

// Each statue refers to its model's declared identifier. The 3x3 orientation is written with a
// zero translation row, and the position follows as a translate.
bool write_statues(DataFile* f) {
    bool ok = file_printf(f, "#declare statues = union {\n") >= 0;
    for (size_t i = size_t(scenery.first_file_statue); i < scenery.statues.size() && ok; i++) {
        const Statue& s = scenery.statues[i];
        if (!s.model || !s.model->meshes) continue;
        ok = file_printf(f, "\tobject {\n\t\t%s\n", identifier(s.model_name).c_str()) >= 0;
        if (ok && !s.texture_name.empty()) {
            const std::string& tex = s.texture_name;
            // A ".ppm" suffix in any case picks ppm, and anything else picks png. A leading '@' is
            // dropped from the name.
            const char* kind = tex.size() >= 4 && strcasecmp(tex.c_str() + tex.size() - 4, ".ppm") == 0 ? "ppm" : "png";
            const char* name = tex.c_str() + (tex[0] == '@' ? 1 : 0);
            ok = file_printf(f, "\t\ttexture { uv_mapping pigment { image_map { %s \"%s\"} } scale <1,-1,1> }\n", kind,
                             name) >= 0;
        }
        const float* m = s.orientation;
        ok = ok && file_printf(f, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", m[0], m[1], m[2], m[3], m[4], m[5],
                               m[6], m[7], m[8]) >= 0;
        ok = ok && file_printf(f, "\t\ttranslate <%f,%f,%f>\n\t}\n", s.x, s.y, s.z) >= 0;
    }
    return ok && file_printf(f, "}\n") >= 0;
}

// Billboards without a texture name are skipped. The others are written as calls to the texture's
// identifier.
bool write_billboards(DataFile* f) {
    bool ok = file_printf(f, "#declare billboards = union {\n") >= 0;
    for (size_t i = size_t(scenery.first_file_billboard); i < scenery.billboards.size() && ok; i++) {
        const Billboard& b = scenery.billboards[i];
        if (b.texture_name.empty()) continue;
        ok = file_printf(f, "object {\n\t%s()\n\ttranslate <%f,%f,%f>\n}\n", identifier(b.texture_name).c_str(), b.x,
                         b.y, b.z) >= 0;
    }
    return ok && file_printf(f, "}\n") >= 0;
}

// The unit height field from "terrain.png" has z flipped and shifted by 1, is scaled to the field
// size and the height range, and is lifted to low. For example, low 100 and high 300 map 0..1 to
// 100..300.
bool write_ground(DataFile* f, const Terrain& t) {
    return file_printf(f, "#declare ground = height_field {\n\tpng \"terrain.png\"\n") >= 0 &&
           file_printf(f, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", t.field_size,
                       t.high - t.low, t.field_size) >= 0 &&
           file_printf(f, "\ttranslate <0,%f,0>\n}\n", t.low) >= 0;
}

}  // namespace

// The single file goes through its own batch. Any write or commit failure aborts it and sets the
// same message and status.
bool editor_export_pov() {
    if (!editor) return false;
    EditorState& e = *editor;
    FileBatch b;
    const std::string name = e.track_path + "/track.pov";
    DataFile* f = file_batch_open(&b, name.c_str());
    bool ok = f && write_statue_meshes(f) && write_statues(f) && write_billboards(f) && write_ground(f, *e.terrain);
    if (!ok || !file_batch_commit(&b)) {
        file_batch_abort(&b);
        msg_print("Can't open 'track.pov'");
        e.status = "Export failed!";
        return false;
    }
    e.status = "Pov!";
    return true;
}

}  // namespace gr
