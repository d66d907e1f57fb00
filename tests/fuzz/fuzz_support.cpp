// The harness's shared pieces: the target registry, the process set-up the
// targets run in, and the deterministic mutator.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "fuzz.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "support/test_dirs.h"
#include "terrain/terrain.h"

namespace grfuzz {

// A function-local static is built on first call, so the FUZZ_TARGET registrations, which are
// static objects in other files, can push into it whatever order those files are initialised in.
std::vector<FuzzTarget*>& fuzz_targets() {
    static std::vector<FuzzTarget*> targets;
    return targets;
}

// Linear search with strcmp; the first registered target of a name wins, and an unknown name gives
// nullptr.
FuzzTarget* fuzz_target(const char* name) {
    for (FuzzTarget* t : fuzz_targets())
        if (!strcmp(t->name, name)) return t;
    return nullptr;
}

// Stays null until a runner installs a handler; while null, a failed expectation aborts the
// process.
void (*fuzz_failure)(const char* what) = nullptr;

void fuzz_expect(bool ok, const char* what) {
    if (ok) return;
    if (fuzz_failure) fuzz_failure(what);
    else abort();
}

namespace {

grtest::TestDirs* dirs = nullptr;
bool ode_up = false;

}  // namespace

// Calling it again does nothing while the directories exist. GR_HOME is set before data_free, so
// the data layer drops what it held from before the switch.
void fuzz_environment_up() {
    if (dirs) return;
    dirs = new grtest::TestDirs(grtest::make_test_dirs());
    // The generated game data of this build is the program directory.
    setenv("GR_HOME", GR_FUZZ_DATA_DIR, 1);
    gr::data_free();
    gr::settings_reset();
    // ODE is initialised at most once per up/down cycle; fuzz_environment_down closes it only
    // after the world is destroyed.
    if (!ode_up) dInitODE2(0);
    ode_up = true;
    gr::physics_world_create();
}

// Frees the race, terrain and scenery state and empties the model, texture and shape caches that
// targets fill. Only then are the physics world, the data layer and the directories torn down.
void fuzz_environment_down() {
    if (!dirs) return;
    gr::race_free();
    gr::terrain_free();
    gr::scenery_free();
    gr::model_free_stale(true);
    gr::texture_free_stale(true);
    gr::collision_shape_cache_clear();
    gr::physics_world_destroy();
    gr::data_free();
    grtest::remove_test_dirs(*dirs);
    delete dirs;
    dirs = nullptr;
    if (ode_up) dCloseODE();
    ode_up = false;
}

// The path is a plain concatenation, so this relies on home_dir ending with a separator, since the
// relative names used here carry none.
void put_input(const char* home_relative, const std::string& bytes) {
    grtest::write_file(std::string(gr::home_dir()) + home_relative, bytes);
}

// Reads in 64 KiB chunks until file_read returns 0. A missing file and an empty file both give "".
std::string generated_file(const char* logical_name) {
    gr::DataFile* f = gr::file_open(logical_name, "rb");
    if (!f) return "";
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = gr::file_read(f, buf, sizeof buf)) > 0) out.append(buf, n);
    gr::file_close(f);
    return out;
}

namespace {

// Numbers a damaged or hostile file may hold where a sane one stood.
const char* const hostile_numbers[] = {
    "nan", "-nan", "inf", "-inf", "1e30", "-1e30", "1e-30", "3e38", "1e39", "2147483647", "-2147483648",
    "2147483648", "4294967295", "99999999999", "3e9", "0", "-0", "-1", "65535", "0x7fffffff", "1e300", "-999999",
};
const char* const hostile_bytes[] = {"\n", "\0", "#", "[", "]", "-", " ", ":", "|", "\xff", "=", "\"", "\r\n"};

// The letter e is included so that exponents such as 1e30 count as part of the number.
bool number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e'; }

// Replaces the number around (or after) `at` with a hostile one.
void swap_number(std::string& s, size_t at, std::mt19937_64& rng) {
    // Example: s = "a 12.5x", at = 0. The index moves forward to the '1', nothing before it is a
    // number character, and the end stops at 'x', so "12.5" is replaced.
    size_t a = at;
    while (a < s.size() && !(s[a] >= '0' && s[a] <= '9')) a++;
    // No digit from `at` onwards: the string is left unchanged.
    if (a >= s.size()) return;
    while (a > 0 && number_char(s[a - 1])) a--;
    size_t b = a;
    while (b < s.size() && number_char(s[b])) b++;
    s.replace(a, b - a, hostile_numbers[rng() % (sizeof hostile_numbers / sizeof *hostile_numbers)]);
}

// Moves one whole line, including its newline, to just after another newline. The caller must pass
// a non-empty string because of the modulo by its size.
void swap_lines(std::string& s, std::mt19937_64& rng) {
    size_t a = s.find('\n', rng() % s.size());
    if (a == std::string::npos) return;
    size_t b = s.find('\n', a + 1);
    if (b == std::string::npos) return;
    std::string line = s.substr(a + 1, b - a);
    s.erase(a + 1, b - a);
    size_t to = s.find('\n', rng() % s.size());
    // With no newline after the chosen spot, the line goes to the end.
    if (to == std::string::npos) to = s.size() - 1;
    s.insert(to + 1, line);
}

}  // namespace

std::string mutate(const std::string& seed, unsigned long long state) {
    // Seeding with `state` makes the output a pure function of seed and state, so any failure can
    // be replayed.
    std::mt19937_64 rng(state);
    std::string s = seed;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++) {
        // An earlier cut can empty the string. It is refilled with one of the first four hostile
        // numbers (the NaN and infinity spellings).
        if (s.empty()) {
            s = hostile_numbers[rng() % 4];
            continue;
        }
        size_t at = rng() % s.size();
        // Cases 0 to 2 all swap a number, so that edit is picked three times in nine.
        switch (rng() % 9) {
        case 0:
        case 1:
        case 2:  // the most telling edit for text formats
            swap_number(s, at, rng);
            break;
        case 3:
            s[at] = char(rng());
            break;
        case 4: {
            const char* b = hostile_bytes[rng() % (sizeof hostile_bytes / sizeof *hostile_bytes)];
            // strlen of "\0" is 0, so the minimum of 1 still inserts that NUL byte; "\r\n" inserts
            // both bytes.
            s.insert(at, b, std::max<size_t>(1, strlen(b)));
            break;
        }
        case 5:
            // Since at < size, s.size() - at is at least 1, so the modulo is never by zero; 1 to
            // 64 bytes are cut.
            s.erase(at, 1 + rng() % std::min<size_t>(64, s.size() - at));
            break;
        case 6: {
            size_t n = 1 + rng() % std::min<size_t>(64, s.size() - at);
            // Duplicates up to 64 bytes starting at `at` and inserts the copy at an independent
            // random position.
            s.insert(rng() % s.size(), s.substr(at, n));
            break;
        }
        case 7:
            // May empty the string; the next edit then refills it.
            s.resize(at);
            break;
        case 8:
            swap_lines(s, rng);
            break;
        }
    }
    return s;
}

}  // namespace grfuzz
