// The harness's targets under libFuzzer (built only with GR_FUZZ=ON and
// clang; `make fuzz` runs them). One program serves every target:
//   GR_FUZZ_LIST=1 gr_fuzz              prints the target names
//   GR_FUZZ_TARGET=T GR_FUZZ_SEEDS_TO=D gr_fuzz   writes T's seeds into D
//   GR_FUZZ_TARGET=T gr_fuzz [libFuzzer options] CORPUS...   fuzzes T
// A failed expectation aborts, so libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../fuzz.h"
#include "support/test_dirs.h"

namespace {

grfuzz::FuzzTarget* target = nullptr;

void fail_and_stop(const char* what) {
    fprintf(stderr, "gr_fuzz: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (getenv("GR_FUZZ_LIST")) {
        for (grfuzz::FuzzTarget* t : grfuzz::fuzz_targets()) printf("%s\n", t->name);
        exit(0);
    }
    const char* name = getenv("GR_FUZZ_TARGET");
    target = name ? grfuzz::fuzz_target(name) : nullptr;
    if (!target) {
        fprintf(stderr, "gr_fuzz: set GR_FUZZ_TARGET to one of the names GR_FUZZ_LIST=1 prints\n");
        exit(2);
    }
    grfuzz::fuzz_failure = fail_and_stop;
    grfuzz::fuzz_environment_up();
    if (const char* dir = getenv("GR_FUZZ_SEEDS_TO")) {
        int n = 0;
        auto put = [&](const std::string& bytes) {
            if (!bytes.empty()) grtest::write_file(std::string(dir) + "/seed" + std::to_string(n++), bytes);
        };
        for (const std::string& s : target->seeds) put(grfuzz::generated_file(s.c_str()));
        if (target->extra_seeds)
            for (const std::string& s : target->extra_seeds()) put(s);
        grfuzz::fuzz_environment_down();
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    target->run(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
