// Engine sound descriptions: the built-in ones, ".braap" files, sound tables
// and their raw 16-bit recordings. Tables and recordings are read once per
// path and kept until the program ends.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "data/data.h"
#include "sound/sound.h"

namespace gr {

namespace {

constexpr double SPEED_OF_SOUND = 1140.63;  // feet per second
// With both sides capped at 256, the 4096-cell product cap is the one that binds: 64 by 64 passes,
// 65 by 64 fails in read_table.
constexpr int MAX_TABLE_SIDE = 256;
constexpr int MAX_TABLE_CELLS = 4096;
constexpr int MAX_REMAP = 65536;
// A recording file longer than 64 MiB is rejected whole rather than cut short.
constexpr size_t MAX_RECORDING_BYTES = size_t(64) << 20;
constexpr size_t MAX_PATH_CHARS = 1023;

// Tables live in heap objects owned by the map, so the pointers sound_table_load hands out stay
// valid as more paths are added.
std::map<std::string, std::unique_ptr<SoundTable>>& table_cache() {
    static std::map<std::string, std::unique_ptr<SoundTable>> cache;
    return cache;
}

// Map nodes do not move on insertion, so the vector pointers that cells keep stay valid for the
// program's life.
std::map<std::string, std::vector<float>>& recording_cache() {
    static std::map<std::string, std::vector<float>> cache;
    return cache;
}

// A class name ending in 'f' counts as four-stroke; a null or empty name does not.
bool is_four_stroke(const char* engine_class) {
    const size_t n = engine_class ? strlen(engine_class) : 0;
    return n > 0 && engine_class[n - 1] == 'f';
}

// One built-in table: a row at 0 rpm, loads 0 and 1, the quiet cell a
// quarter of the loud one.
SoundTable make_builtin(const char* name, bool four_stroke) {
    // Static so cells can point at the samples after returning; index 0 holds the four-stroke
    // pair, 1 the two-stroke pair, and each call rewrites its pair in place.
    static std::vector<float> samples[2][2];  // [table][load]
    std::vector<float>* s = samples[four_stroke ? 0 : 1];
    s[1].resize(1024);
    s[0].resize(1024);
    for (int i = 0; i < 1024; i++) {
        const double x = i / 1023.0;
        double w;
        if (four_stroke) {
            // Four-stroke: a rectified sine over one and a half periods, offset down and halved,
            // plus in the first quarter two full sine periods fading linearly to zero at x = 0.25.
            w = (std::fabs(std::sin(3 * M_PI * x + 0.5246)) - 0.5) * 0.5;
            if (x < 0.25) w += std::sin(16 * M_PI * x) * (1 - 4 * x);
        } else {
            w = x < 0.25 ? std::sin(8 * M_PI * x) * (1 - 4 * x) : 0;
        }
        s[1][size_t(i)] = float(w);
        s[0][size_t(i)] = float(w * 0.25);
    }
    SoundTable t;
    t.name = name;
    t.speeds = {0};
    t.loads = {0, 1};
    for (int c = 0; c < 2; c++) {
        SoundCell cell;
        cell.sample = &s[c];
        cell.length = 1024;
        cell.cycles = 1;
        cell.rpm = 0;
        cell.load = float(c);
        t.cells.push_back(cell);
    }
    return t;
}

// Raw signed 16-bit little-endian samples; null when unreadable or empty.
const std::vector<float>* recording_load(const char* path) {
    auto& cache = recording_cache();
    auto found = cache.find(path);
    if (found != cache.end()) return &found->second;
    DataFile* f = file_open(path, "rb");
    if (!f) return nullptr;
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    size_t got;
    // The size check comes before each insert, so reading stops at most one chunk past the cap,
    // and such files then fail the check below.
    while ((got = file_read(f, chunk, sizeof chunk)) > 0 && bytes.size() <= MAX_RECORDING_BYTES)
        bytes.insert(bytes.end(), chunk, chunk + got);
    file_close(f);
    // A trailing odd byte is not a sample.
    const size_t n = bytes.size() / 2;
    if (n == 0 || bytes.size() > MAX_RECORDING_BYTES) return nullptr;
    std::vector<float> s(n);
    // Low byte first; the int16_t cast restores the sign and dividing by 32768 gives [-1, 1):
    // bytes 0x00, 0x80 make -32768 and so -1.0.
    for (size_t i = 0; i < n; i++) s[i] = float(int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)))) / 32768.0f;
    return &cache.emplace(path, std::move(s)).first->second;
}

bool read_axis(DataFile* f, int count, std::vector<float>* out) {
    for (int i = 0; i < count; i++) {
        float v;
        if (file_scanf(f, "%f", &v) != 1 || !std::isfinite(v)) return false;
        // Rows and columns must rise strictly, or blending between them divides by zero.
        if (!out->empty() && v <= out->back()) return false;
        out->push_back(v);
    }
    return true;
}

// One cell's remap list, cycle count and recording; false with the message shown.
bool read_cell(DataFile* f, int row, int column, SoundCell* cell) {
    int v;
    for (;;) {
        // Integers up to a -1 terminator; anything below -1, or a list already at MAX_REMAP,
        // fails. An immediate -1 leaves the list empty.
        if (file_scanf(f, "%d", &v) != 1 || v < -1 || cell->remap.size() >= size_t(MAX_REMAP)) {
            msg_printf("(%d, %d) Bad remap entry", row, column);
            return false;
        }
        if (v == -1) break;
        cell->remap.push_back(v);
    }
    float cycles = 0;
    char path[MAX_PATH_CHARS + 1] = {};
    const int got = file_scanf(f, "%f %1023s", &cycles, path);
    // A path longer than 1023 characters is cut by the scan width; the peeked character is then
    // not a blank, so such a path is rejected.
    const int after = file_peekc(f);
    const bool path_whole = after < 0 || isspace(after);
    const std::vector<float>* s = got == 2 && path_whole ? recording_load(path) : nullptr;
    if (!s || !std::isfinite(cycles) || cycles < 1 || cycles > 1e6f) {
        msg_printf("(%d, %d) Error reading '%.512s'", row, column, path);
        return false;
    }
    cell->cycles = int(cycles);
    // Remap entries wrap into [0, cycles): with 4 cycles, 9 becomes 1.
    for (int& r : cell->remap) r %= cell->cycles;
    cell->sample = s;
    cell->length = int(std::min<size_t>(s->size(), size_t(INT32_MAX)));
    return true;
}

// Layout: the word SOUNDTABLE with row and column counts, the rising speeds, the rising loads,
// then each cell row by row; reading stops at the first bad item.
bool read_table(const char* path, SoundTable* t) {
    DataFile* f = file_open(path, "rb");
    if (!f) return false;
    int rows = 0, columns = 0;
    bool ok = file_scanf(f, " SOUNDTABLE %d %d", &rows, &columns) == 2 && rows >= 1 && columns >= 1 &&
              rows <= MAX_TABLE_SIDE && columns <= MAX_TABLE_SIDE && rows * columns <= MAX_TABLE_CELLS &&
              read_axis(f, rows, &t->speeds) && read_axis(f, columns, &t->loads);
    for (int r = 0; ok && r < rows; r++)
        for (int c = 0; ok && c < columns; c++) {
            SoundCell cell;
            ok = read_cell(f, r, c, &cell);
            cell.rpm = t->speeds.empty() ? 0 : t->speeds[size_t(r)];
            cell.load = t->loads.empty() ? 0 : t->loads[size_t(c)];
            t->cells.push_back(std::move(cell));
        }
    file_close(f);
    t->name = path;
    return ok;
}

// ".braap" lines

// The rest of the line after `keyword` when the line starts with it (blanks
// before allowed) and a blank or the end follows; else null.
const char* keyword_rest(const char* line, const char* keyword) {
    while (*line == ' ' || *line == '\t') line++;
    const size_t n = strlen(keyword);
    if (strncmp(line, keyword, n) != 0) return nullptr;
    const char c = line[n];
    if (c != 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') return nullptr;
    return line + n;
}

// Reads up to ENGINE_LIST_MAX numbers and returns how many; stops at the first non-number or
// non-finite value, so "1 2 x 3" gives 2.
int read_list(const char* text, float* out) {
    int n = 0;
    while (n < ENGINE_LIST_MAX) {
        char* end = nullptr;
        const float v = strtof(text, &end);
        if (end == text || !std::isfinite(v)) break;
        out[n++] = v;
        text = end;
    }
    return n;
}

std::string trimmed(const char* s) {
    std::string t = s;
    const size_t a = t.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    const size_t b = t.find_last_not_of(" \t\r\n");
    return t.substr(a, b - a + 1);
}

// One whole line however long; false at the end of the file.
bool read_line(DataFile* f, std::string* line) {
    line->clear();
    char buf[1024];
    while (file_gets(f, buf, sizeof buf)) {
        *line += buf;
        if (!line->empty() && line->back() == '\n') return true;
    }
    return !line->empty();
}

void braap_statement(const char* line, EngineSoundDesc* d) {
    // sscanf fills only the fields it matched, so these defaults stand for the numbers a pipe line
    // leaves out: "pipe 3" keeps spread 0.918, gain -0.85 and taps 0 to 15.
    float p[3] = {5.0f, 0.9182072f, -0.85f};
    int taps[2] = {0, 15};
    float v;
    const char* rest;
    // These scanned keywords must start at the line's first character, unlike the keyword_rest
    // ones, which allow leading blanks; the first branch that matches wins.
    if (sscanf(line, "pipe %f %f %f %d %d", &p[0], &p[1], &p[2], &taps[0], &taps[1]) >= 1) {
        engine_sound_pipe(d, p[0], p[1], p[2], taps[0], taps[1]);
    } else if (sscanf(line, "minrpm %f", &v) == 1) {
        if (std::isfinite(v)) d->min_rpm = v;
    } else if (sscanf(line, "lowtorque %f", &v) == 1) {
        if (std::isfinite(v)) d->low_torque = v;
    } else if (sscanf(line, "hightorque %f", &v) == 1) {
        if (std::isfinite(v)) d->high_torque = v;
    } else if ((rest = keyword_rest(line, "bias"))) {
        d->bias_count = read_list(rest, d->bias);
    } else if ((rest = keyword_rest(line, "scale"))) {
        d->scale_count = read_list(rest, d->scale);
    } else if ((rest = keyword_rest(line, "soundtable"))) {
        const std::string path = trimmed(rest);
        const SoundTable* t = path.size() <= MAX_PATH_CHARS ? sound_table_load(path.c_str()) : nullptr;
        if (t) d->table = t;
        else msg_printf("Error reading '%.512s'", path.c_str());
    }
}

}  // namespace

const SoundTable* sound_table_builtin(const char* name) {
    static const SoundTable four = make_builtin("default_four_stroke", true);
    static const SoundTable two = make_builtin("default_two_stroke", false);
    return strcmp(name, "default_four_stroke") == 0 ? &four : &two;
}

const SoundTable* sound_table_load(const char* path) {
    auto& cache = table_cache();
    auto found = cache.find(path);
    if (found != cache.end()) return found->second.get();
    auto t = std::make_unique<SoundTable>();
    if (!read_table(path, t.get())) return nullptr;
    return cache.emplace(path, std::move(t)).first->second.get();
}

// Sets only taps first through last; the rest keep their delay and gain. Tap distances step from
// the whole length down to length minus min(length, spread).
void engine_sound_pipe(EngineSoundDesc* d, double length, double spread, double gain, int first, int last) {
    const int f = std::clamp(first, 0, ENGINE_TAPS - 1);
    const int e = std::clamp(last, f, ENGINE_TAPS - 1);
    const double m = std::min(length, spread);
    const int n = e - f;
    for (int i = f; i <= e; i++) {
        const double k = i - f;
        // x grows from 0 at the first tap to n + 1 at the last, faster near the end: with taps 0
        // to 15, k = 15 gives 16, so the last tap's distance is length minus m.
        const double x = n > 0 ? k + (k / n) * (k / n) : 0;
        double delay = std::trunc((length - x * m / (n + 1)) / SPEED_OF_SOUND * double(ENGINE_RATE) * 2);
        // A tap must reach into the past of the ring, never the sample being made.
        if (!(delay >= 1)) delay = 1;
        if (delay > ENGINE_RING - 1) delay = ENGINE_RING - 1;
        // Stored as ring length minus delay, so adding the write index and masking reads delay
        // samples back.
        d->pipe_delay[i] = ENGINE_RING - int(delay);
        // The gain is shared evenly by the taps; a non-finite share mutes them.
        const double g = gain / (n + 1);
        d->pipe_gain[i] = std::isfinite(g) ? float(std::clamp(g, -16.0, 16.0)) : 0.0f;
    }
}

void engine_sound_builtin(const char* engine_class, EngineSoundDesc* d) {
    *d = EngineSoundDesc{};
    // A class starting with "50" is two-stroke even when it ends in 'f', and a null class is
    // four-stroke.
    const bool fifty = engine_class && strncmp(engine_class, "50", 2) == 0;
    const bool four = !engine_class || (!fifty && is_four_stroke(engine_class));
    d->table = sound_table_builtin(four ? "default_four_stroke" : "default_two_stroke");
    d->firings_per_rev = four ? 0.5f : 1.0f;
    d->low_torque = four ? -2.5f : -3.5f;
    d->high_torque = four ? 2.5f : fifty ? 1.5f : 3.5f;
    d->min_rpm = 1000;
    if (four) engine_sound_pipe(d, 5.0, 0.9182072, -0.85, 0, 15);
    else engine_sound_pipe(d, 1.75, 0.3, -0.75, 0, 15);
}

// Starts from the description already in d, with the pipe reset to gain 0 and the bias and scale
// lists cleared; false only when the file cannot be opened.
bool engine_sound_read_braap(const char* name, EngineSoundDesc* d) {
    DataFile* f = file_open(name, "rb");
    if (!f) return false;
    engine_sound_pipe(d, 1.0, 1.0, 0.0, 0, 15);
    d->bias_count = d->scale_count = 0;
    std::string line;
    while (read_line(f, &line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        braap_statement(line.c_str(), d);
    }
    file_close(f);
    // At least one entry each, so fire's modulo by the counts never divides by zero.
    if (d->scale_count == 0) d->scale[0] = 1, d->scale_count = 1;
    if (d->bias_count == 0) d->bias[0] = 0, d->bias_count = 1;
    return true;
}

// Candidates from most to least specific: "bikes/red-sport-v2.png" gives bikes/red-sport-v2.braap,
// bikes/red-sport.braap, then bikes/red.braap. Dots and dashes before the last slash are left
// alone.
std::vector<std::string> engine_sound_braap_names(const char* texture) {
    std::vector<std::string> names;
    if (!texture || !*texture) return names;
    std::string base = texture;
    const size_t slash = base.rfind('/');
    const size_t stem = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot >= stem) base.resize(dot);
    names.push_back(base + ".braap");
    for (size_t dash; (dash = base.rfind('-')) != std::string::npos && dash >= stem;) {
        base.resize(dash);
        names.push_back(base + ".braap");
    }
    return names;
}

bool engine_sound_set_pipe(EngineSound* s, const char* args) {
    if (!s) return false;
    const bool four = is_four_stroke(s->engine_class.c_str());
    float p[3] = {four ? 5.0f : 1.75f, four ? 0.9182072f : 0.3f, four ? -0.85f : -0.75f};
    int taps[2] = {0, 15};
    if (args) sscanf(args, "%f %f %f %d %d", &p[0], &p[1], &p[2], &taps[0], &taps[1]);
    engine_sound_pipe(&s->desc, p[0], p[1], p[2], taps[0], taps[1]);
    return true;
}

}  // namespace gr
