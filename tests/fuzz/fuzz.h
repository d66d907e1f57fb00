// The fuzzing harness: every parser of the program is a FuzzTarget that takes
// one input (the bytes of one file) and must neither crash nor let a bad value
// through. The same targets run two ways: replayed with a fixed budget of
// deterministic mutations in the test suite (fuzz_test.cpp), and under
// libFuzzer with `make fuzz` (libfuzzer/fuzz_main.cpp).
//
// A parser joins with one FuzzTarget in a file of this folder:
//
//   FUZZ_TARGET(my_parser, {"@some/generated/file"}, [](const std::string& in) {
//       put_input("fz/my_file", in);         // where the parser looks for it
//       my_parser_load("@fz");
//       fuzz_expect(everything_finite(), "a value that must never pass");
//   });
//
// Seeds are generated game files (by logical name) and the kept inputs in
// corpus/<target name>/; a crash or a failed expectation found once is kept
// there and replayed by every test run.
#pragma once

#include <string>
#include <vector>

namespace grfuzz {

struct FuzzTarget {
    const char* name;
    std::vector<std::string> seeds;          // generated files, "@" names
    void (*run)(const std::string& input);   // one input; leaves no state behind
    std::vector<std::string> (*extra_seeds)() = nullptr;  // seeds made in code
};

std::vector<FuzzTarget*>& fuzz_targets();
FuzzTarget* fuzz_target(const char* name);

struct FuzzRegistration {
    explicit FuzzRegistration(FuzzTarget* t) { fuzz_targets().push_back(t); }
};

#define FUZZ_TARGET(id, ...)                                   \
    static grfuzz::FuzzTarget fuzz_target_##id{#id, __VA_ARGS__}; \
    static grfuzz::FuzzRegistration fuzz_registration_##id(&fuzz_target_##id)

// A property every input must keep (say what it is); a failure is reported
// through the runner's handler (a test failure, or an abort under libFuzzer).
void fuzz_expect(bool ok, const char* what);
extern void (*fuzz_failure)(const char* what);

// Prepares the process once: a private home directory, the generated game
// data as the program directory, the physics world and a small terrain.
void fuzz_environment_up();
void fuzz_environment_down();

// Writes the input as a file below the home directory ("fz/timing_gates").
void put_input(const char* home_relative, const std::string& bytes);
// The bytes of a generated file, or empty when it does not exist.
std::string generated_file(const char* logical_name);

// Deterministic mutation: 1 to 4 edits of `seed` (numbers swapped for
// hostile ones, bytes overwritten, ranges cut or repeated, lines swapped).
std::string mutate(const std::string& seed, unsigned long long state);

}  // namespace grfuzz
