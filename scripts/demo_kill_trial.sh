#!/bin/sh
# Kills recording races at random moments and checks that every demo left
# behind plays:
#   demo_kill_trial.sh GR_RACE [KILLS] [TRACK]
# Each round starts `gr_race --record` (4 riders, 3 laps) in a fresh home
# directory, waits until the demo file exists, sleeps a random time within
# the race and sends SIGKILL. The file must then hold a whole header and a
# chain of chunks, and `gr_race --play` must play it (exit 0) up to its last
# whole chunk. One line per round, then a summary; exit 1 if any round failed.
set -u
race=${1:?usage: demo_kill_trial.sh GR_RACE [KILLS] [TRACK]}
kills=${2:-30}
track=${3:-redmesa}
work=$(mktemp -d "${TMPDIR:-/tmp}/gr_kill_trial.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/home"

# Walks the chunk chain of a demo: prints "riders chunks first_tick last_tick
# tail", where tail is the number of bytes after the last whole chunk (a
# chunk the kill cut short). Prints "bad" when the header is not whole.
walk() {
    od -An -v -tu1 "$1" | awk '
    function xor32(a, b,   r, bit) {
        r = 0
        for (bit = 1; bit <= 2147483648; bit *= 2) {
            if ((a % 2) != (b % 2)) r += bit
            a = int(a / 2); b = int(b / 2)
        }
        return r
    }
    BEGIN { state = "header"; riders = -1; lines = 0; line1 = ""; prev = 0; chunks = 0; k = 0; first = ""; last = "" }
    {
        for (i = 1; i <= NF; i++) {
            b = $i + 0
            if (state == "header") {
                if (b == 10) {
                    lines++
                    if (riders < 0) { split(line1, f, " "); riders = f[2] + 0; need = 2 + 4 * riders }
                    if (lines == need) state = "head"
                } else if (riders < 0) line1 = line1 sprintf("%c", b)
            } else if (state == "head") {
                h[k++] = b
                if (k == 9) {
                    len = xor32(h[0] + h[1] * 256 + h[2] * 65536 + h[3] * 16777216, prev)
                    tick = h[4] + h[5] * 256 + h[6] * 65536 + h[7] * 16777216
                    prev = len; k = 0
                    if (len == 0) { chunks++; if (first == "") first = tick; last = tick }
                    else { left = len; state = "body" }
                }
            } else if (--left == 0) {
                chunks++; if (first == "") first = tick; last = tick
                state = "head"
            }
        }
    }
    END {
        if (state == "header" || riders < 0) { print "bad"; exit }
        tail = state == "head" ? k : 9 + len - left
        if (first == "") { first = -1; last = -1 }
        print riders, chunks, first, last, tail
    }'
}

# A random delay in seconds, up to $1, from the kernel's generator.
random_delay() {
    n=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    awk -v n="$n" -v max="$1" 'BEGIN { printf "%.2f", n / 4294967295 * max }'
}

# One full race first: how long recording runs, to spread the kills over.
full="$work/full.grdemo"
start=$(date +%s.%N)
"$race" --track "$track" --riders 4 --laps 3 --record "$full" >/dev/null 2>&1 || { echo "trial: the full race failed" >&2; exit 1; }
length=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "full race: $length s wall, $(wc -c <"$full") bytes, $(walk "$full" | awk '{ print $2 }') chunks"

printf '%-5s %-7s %-9s %-7s %-7s %-5s %-10s %s\n' round delay bytes chunks last tail played result
failed=0 played_ok=0 empty=0
i=1
while [ "$i" -le "$kills" ]; do
    demo="$work/kill$i.grdemo"
    rm -rf "$XDG_DATA_HOME"
    "$race" --track "$track" --riders 4 --laps 3 --seed "$i" --record "$demo" >/dev/null 2>&1 &
    pid=$!
    while [ ! -e "$demo" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
    delay=$(random_delay "$length")
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    status=$?
    result=ok
    [ "$status" -eq 137 ] || result="not-killed($status)"
    set -- $(walk "$demo")
    if [ "${1:-bad}" = bad ]; then
        printf '%-5s %-7s %-9s %-7s %-7s %-5s %-10s %s\n' "$i" "$delay" "$(wc -c <"$demo")" - - - - "FAIL: header not whole"
        failed=$((failed + 1))
        i=$((i + 1))
        continue
    fi
    chunks=$2 first=$3 last=$4 tail=$5
    out="$work/play$i.txt"
    if ! "$race" --play "$demo" >"$out" 2>"$work/play$i.err"; then
        result="FAIL: playback exit $? $(head -c 200 "$work/play$i.err")"
    fi
    played=$(awk '/^ticks / { print $2 }' "$out")
    if [ "$chunks" -gt 0 ]; then
        # Playback starts at the first chunk and must reach the last whole one.
        if [ -z "$played" ] || [ "$played" -lt $((last - first)) ]; then
            result="FAIL: played ${played:-0} ticks, chunks span $((last - first))"
        fi
    else
        empty=$((empty + 1))
    fi
    case $result in ok*) played_ok=$((played_ok + 1)) ;; *) failed=$((failed + 1)) ;; esac
    printf '%-5s %-7s %-9s %-7s %-7s %-5s %-10s %s\n' "$i" "$delay" "$(wc -c <"$demo")" "$chunks" "$last" "$tail" "${played:--}" "$result"
    i=$((i + 1))
done
echo "trial: $kills kills, $played_ok demos played to their last whole chunk ($empty held no chunk yet), $failed failed"
[ "$failed" -eq 0 ]
