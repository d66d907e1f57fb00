// The fuzzing harness in the test suite: every target replays its kept
// corpus, then runs a fixed budget of deterministic mutations of its seeds
// under the sanitizers. GR_FUZZ_RUNS and GR_FUZZ_SECONDS change the budget
// (inputs per target, and a wall-clock cap that ends a slow target early).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/data.h"
#include "fuzz.h"
#include "support/test_dirs.h"

namespace grfuzz {
namespace {

// Label of the input being run (corpus, seed or mutation number), set just before each run and
// printed with every failure the target reports.
const char* current_input_name = "";

// Reports a target's failure as a nonfatal gtest failure, so the run carries on and the check
// after it can still keep the failing input.
void fail_in_test(const char* what) { ADD_FAILURE() << what << " (input: " << current_input_name << ")"; }

class FuzzEnvironment : public ::testing::Environment {
public:
    // Installs the reporting hook before bringing the fuzz environment up, so any failure during
    // setup or any run reports through gtest.
    void SetUp() override {
        fuzz_failure = fail_in_test;
        fuzz_environment_up();
    }
    void TearDown() override { fuzz_environment_down(); }
};
::testing::Environment* const fuzz_env = ::testing::AddGlobalTestEnvironment(new FuzzEnvironment);

// Unset or empty gives the default; text that is not a number gives atoi's 0, so GR_FUZZ_RUNS=abc
// runs no mutations, only corpus and seeds.
int env_int(const char* name, int def) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : def;
}

// XORs in each byte, then multiplies, giving every target its own fixed base for mutation seeds.
unsigned long long name_hash(const char* s) {
    unsigned long long h = 1469598103934665603ull;
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
    return h;
}

// A missing corpus directory yields no inputs; subdirectories and other non-regular entries are
// skipped.
std::vector<std::string> corpus_of(const char* target) {
    std::vector<std::string> out;
    std::filesystem::path dir = std::filesystem::path(GR_FUZZ_CORPUS) / target;
    if (!std::filesystem::is_directory(dir)) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory iteration order is unspecified, so sorting keeps the replay order the same on
    // every run.
    std::sort(files.begin(), files.end());
    for (const auto& p : files) out.push_back(grtest::read_file(p.string()));
    return out;
}

// Keeps a failing input beside the test run, so it can join the corpus.
void keep_failure(const char* target, int index, const std::string& input) {
    std::string name = std::string("fuzz-failure-") + target + "-" + std::to_string(index);
    // Written to the current working directory; the index in the name is the count of inputs run
    // so far, this one included.
    std::ofstream(name, std::ios::binary) << input;
    ADD_FAILURE() << "input kept as " << name;
}

class Fuzz : public ::testing::TestWithParam<FuzzTarget*> {};

TEST_P(Fuzz, CorpusAndSeededMutations) {
    FuzzTarget* t = GetParam();
    std::vector<std::string> seeds;
    for (const std::string& name : t->seeds) {
        std::string bytes = generated_file(name.c_str());
        EXPECT_FALSE(bytes.empty()) << "seed " << name << " is not in the generated data";
        if (!bytes.empty()) seeds.push_back(bytes);
    }
    if (t->extra_seeds)
        for (std::string& s : t->extra_seeds()) seeds.push_back(std::move(s));
    // The round-robin pick below divides by the seed count, so an empty list must stop the test
    // here.
    ASSERT_FALSE(seeds.empty());

    const int runs = env_int("GR_FUZZ_RUNS", 1000);
    const double cap = env_int("GR_FUZZ_SECONDS", 5);
    auto t0 = std::chrono::steady_clock::now();
    int done = 0;
    // Runs one input, clears the message state it left, and keeps the input only if it caused this
    // test's first failure: once HasFailure is true, no later input is kept.
    auto one = [&](const std::string& input, const std::string& label) {
        current_input_name = label.c_str();
        const bool failed_before = ::testing::Test::HasFailure();
        t->run(input);
        gr::messages_clear();
        done++;
        if (!failed_before && ::testing::Test::HasFailure()) keep_failure(t->name, done, input);
    };
    for (const std::string& c : corpus_of(t->name)) one(c, "corpus");
    for (const std::string& s : seeds) one(s, "seed");
    // Mutation stops at the first failure, and the time cap counts from t0, so corpus and seed
    // replay use up part of it.
    for (int i = 0; i < runs && !::testing::Test::HasFailure(); i++) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > cap) break;
        // Seeds are used in turn: with 2 seeds, mutation 5 uses seeds[1].
        const std::string& seed = seeds[size_t(i) % seeds.size()];
        // The mutation seed is the target's hash plus i, so the same run count always replays the
        // same inputs.
        one(mutate(seed, name_hash(t->name) + unsigned(i)), "mutation " + std::to_string(i));
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("inputs", done);
    printf("[fuzz] %s: %d inputs in %.2f s\n", t->name, done, secs);
}

// Each instance is named after its target, so one target can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Parsers, Fuzz, ::testing::ValuesIn(fuzz_targets()),
                         [](const ::testing::TestParamInfo<FuzzTarget*>& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace grfuzz
