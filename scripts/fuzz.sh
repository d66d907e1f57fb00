#!/bin/sh
# Runs every libFuzzer target of the harness for a while (make fuzz):
#   fuzz.sh BUILD_DIR SECONDS_PER_TARGET
# Each target starts from its seeds (the generated game data) and its kept
# corpus (tests/fuzz/corpus/NAME); new coverage goes to BUILD_DIR/fuzz-work,
# crashes to BUILD_DIR/fuzz-crashes. One summary line per target.
set -u
build=${1:?usage: fuzz.sh BUILD_DIR SECONDS}
seconds=${2:-600}
src=$(cd "$(dirname "$0")/.." && pwd)
fuzz="$build/tests/gr_fuzz"
work="$build/fuzz-work"
crashes="$build/fuzz-crashes"
mkdir -p "$work" "$crashes"
status=0
for t in $(GR_FUZZ_LIST=1 "$fuzz"); do
    mkdir -p "$work/$t" "$src/tests/fuzz/corpus/$t"
    GR_FUZZ_TARGET=$t GR_FUZZ_SEEDS_TO="$work/$t" "$fuzz" >/dev/null 2>&1
    log="$work/$t.log"
    (cd "$build" && GR_FUZZ_TARGET=$t nice -n 10 "$fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$crashes/$t-" -rss_limit_mb=4096 "$work/$t" "$src/tests/fuzz/corpus/$t") >"$log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    found=$(ls "$crashes" | grep -c "^$t-" || true)
    echo "$t: executions ${runs:-?} coverage ${cov:-?} crashes $found (exit $rc)"
    [ "$rc" -eq 0 ] || status=1
done
exit $status
