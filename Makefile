# The README commands. `make run` builds and starts the game; `make test`
# installs what is missing, builds with the sanitizers and runs every test,
# the ones that open windows on a virtual display (Xvfb with Mesa's llvmpipe).
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
# The virtual display of the tests that draw: it must not reset between the
# windows the tests open and close (a new window during a reset is refused).
# Mesa's software GL renders on the test's own thread (LP_NUM_THREADS=0) and
# keeps no shader disk cache (whose thread made the leak checker's tracer
# crash at exit), so the leak checker never stops a process in the middle of
# Mesa's workers.
# A test is run up to three times: the sanitizer's leak tracer now and then
# crashes at the exit of a process that opened a GL context, after the test
# itself passed; a test that fails fails all three times.
XVFB_ARGS = -screen 0 1280x1024x24 -nolisten tcp -noreset

.PHONY: all deps build run test tsan bench fuzz lines clean

all: build

deps:
	@scripts/install-deps.sh

# The game, its tools and the benchmarks build fully optimised (with debug
# information, for profilers and stack traces).
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DGR_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/gravelrun ]; then $(BUILD)/gravelrun $(ARGS); \
	else echo "No game binary is built yet ($(BUILD)/gravelrun)."; fi

test: deps
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGR_SANITIZE=ON -DGR_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
		LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true xvfb-run -a -s "$(XVFB_ARGS)" ctest --output-on-failure -j $(JOBS) --repeat until-pass:3

# ThreadSanitizer over the suites whose code shares data between threads:
# the audio device's thread (sound, plix), the window's message thread (plix),
# the log and file writes (data) and the network tests (net). A report makes
# the program exit with status 66. Left out: tests that hold wall-clock limits
# the instrumented programs miss on a busy machine (sleep precision, a whole
# race through gr_server).
TSAN_BUILD ?= build-tsan
TSAN_SUITES = sound plix data net
TSAN_SKIP = -PlixTime.*:NetRace.TwoClientsRaceALapThroughGrServer
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGR_SANITIZE=thread -DGR_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target gr_data $(addprefix gr_tests_,$(TSAN_SUITES))
	@cd $(TSAN_BUILD) && for s in $(TSAN_SUITES); do echo "== gr_tests_$$s"; \
		TSAN_OPTIONS=allocator_may_return_null=1:second_deadlock_stack=1 LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true \
		xvfb-run -a -s "$(XVFB_ARGS)" ./gr_tests_$$s --gtest_brief=1 --gtest_filter="$(TSAN_SKIP)" || exit 1; done

bench: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DGR_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/gr_bench_*; do echo "== $$b"; \
		(cd $(BUILD) && xvfb-run -a -s "$(XVFB_ARGS)" ./bench/$$(basename $$b)) || exit 1; done

# libFuzzer on every parser of the fuzzing harness, FUZZ_SECONDS each (clang
# from Debian is installed here, not by `make test`).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1
fuzz: deps
	@scripts/install-deps.sh clang
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGR_SANITIZE=ON -DGR_FUZZ=ON \
		-DGR_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target gr_fuzz
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The robots' racing lines, learned by gr_race on every generated track and
# committed under tools/mkdata/lines/ (minutes of CPU; `make test` only checks
# that they were learned on the tracks as they are).
lines: build
	@nice -n 10 tools/race/make_lines.sh $(BUILD)/gr_race tools/mkdata/lines
	@cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
