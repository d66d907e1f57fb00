#!/bin/sh
# Runs every libFuzzer target of the harness for a while (make fuzz):
#   fuzz.sh BUILD_DIR SECONDS_PER_TARGET [JOBS]
# Each target starts from its seeds (the generated game data) and its kept
# corpus (tests/fuzz/corpus/NAME); new coverage goes to BUILD_DIR/fuzz-work,
# crashes to BUILD_DIR/fuzz-crashes. JOBS targets run at once (default 1).
# One summary line per target.
set -u
build=${1:?usage: fuzz.sh BUILD_DIR SECONDS [JOBS]}
seconds=${2:-600}
jobs=${3:-1}
src=$(cd "$(dirname "$0")/.." && pwd)
fuzz="$build/gr_fuzz"
work="$build/fuzz-work"
crashes="$build/fuzz-crashes"
mkdir -p "$work" "$crashes"

run_target() {
    t=$1
    mkdir -p "$work/$t" "$src/tests/fuzz/corpus/$t"
    GR_FUZZ_TARGET=$t GR_FUZZ_SEEDS_TO="$work/$t" "$fuzz" >/dev/null 2>&1
    log="$work/$t.log"
    (cd "$build" && GR_FUZZ_TARGET=$t nice -n 10 "$fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$crashes/$t-" -rss_limit_mb=4096 "$work/$t" "$src/tests/fuzz/corpus/$t") >"$log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    found=$(ls "$crashes" | grep -c "^$t-" || true)
    echo "$t: executions ${runs:-?} coverage ${cov:-?} crashes $found (exit $rc)"
    [ "$rc" -eq 0 ]
}

# Each of the JOBS lanes takes every JOBS-th target in turn.
status=0
targets=$(GR_FUZZ_LIST=1 "$fuzz")
lane=0 pids=
while [ "$lane" -lt "$jobs" ]; do
    (
        i=0 failed=0
        for t in $targets; do
            [ $((i % jobs)) -eq "$lane" ] && { run_target "$t" || failed=1; }
            i=$((i + 1))
        done
        exit $failed
    ) &
    pids="$pids $!"
    lane=$((lane + 1))
done
for pid in $pids; do wait "$pid" || status=1; done
exit $status
