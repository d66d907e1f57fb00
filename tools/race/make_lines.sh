#!/bin/sh
# Learns the robots' racing lines of the generated tracks (`make lines`):
#   make_lines.sh GR_RACE OUT_DIR [TRACK...]
# For each track, in a throw-away home: the pilot rides the course at several
# paces with learning on (the store keeps the clean rides of every segment),
# then robots try out and race on the expert lines and try out the amateur
# and novice lines with learning on, so the lines each level's chain may
# choose have real robot statistics. Expert lines come from the pilot at
# race pace, amateur from rides below its cruise, novice from slower ones
# still (a robot rides the speeds its line recorded). The three
# files and the digest of the track they were learned on ("digest") go to
# OUT_DIR/TRACK/. Fixed seeds: two runs give the same bytes.
set -eu
race=$1 out=$2
shift 2
tracks=${*:-redmesa pinehollow sandpoint ironworks mudbrook highline}

for track in $tracks; do
    home=$(mktemp -d "${TMPDIR:-/tmp}/gr_lines.XXXXXX")
    export XDG_DATA_HOME="$home"
    unset GR_HOME || true
    dir="$home/Gravelrun/$track"
    mkdir -p "$dir"
    # A file of another segment count is ignored: the store starts empty
    # instead of from the lines already shipped.
    for skill in novice amateur expert; do echo "ct03 0" >"$dir/lines_$skill"; done

    learn() {  # skill seed options...
        skill=$1 seed=$2
        shift 2
        "$race" --track "$track" --skill "$skill" --learn --seed "$seed" "$@" >/dev/null
    }
    seed=1
    for pace in 1.2 1.4 1.6 1.8; do learn expert $seed --pace $pace --riders 1 --laps 3; seed=$((seed + 1)); done
    for pace in 0.7 0.75; do learn amateur $seed --pace $pace --riders 1 --laps 3; seed=$((seed + 1)); done
    for pace in 0.45 0.5; do learn novice $seed --pace $pace --riders 1 --laps 3; seed=$((seed + 1)); done
    # Robots try out the expert lines first (practice: the lines ridden
    # least come first), so the fast rides get robot runs too: a line no
    # robot has ridden is never in the expert chain, and the races alone
    # only ever rode the first lines that got runs, the slow ones.
    learn expert $seed --robots --practice --riders 6 --laps 3 --max-seconds 600
    seed=$((seed + 1))
    # Then robots race on the expert lines, so the chain has robot times to
    # choose by (three laps: the lap's last segment is booked at the gate
    # after it).
    learn expert $seed --robots --riders 3 --laps 3 --max-seconds 500
    seed=$((seed + 1))
    # A few robots try out the expert lines ridden least once more, over
    # four laps: a line's run is booked only at the gate after its segment
    # (the last segment of a lap at the next lap's first gate) and not when
    # robots touched on it, so the crowded start and the lap's last segment
    # were left without runs.
    learn expert $seed --robots --practice --riders 3 --laps 4 --max-seconds 900
    seed=$((seed + 1))
    # Robots try out the amateur and novice lines too: those levels only
    # choose lines with five robot runs or more, so every line gets about
    # five. Bikes that touch book no run for the lines they were on, and on
    # the crowded start they nearly always touch: a robot alone tries out
    # the lines of the first segments, a lap at a time.
    for skill in amateur novice; do
        for i in 1 2 3; do
            learn $skill $seed --robots --practice --riders 6 --laps 3 --max-seconds 900
            seed=$((seed + 1))
        done
        for i in 1 2 3 4 5 6 7 8 9 10; do
            learn $skill $seed --robots --practice --riders 1 --laps 1 --max-seconds 600
            seed=$((seed + 1))
        done
    done
    # Where robots bunch up on the lap, touching too, a robot alone rides
    # the laps as well.
    for skill in amateur novice; do
        for i in 1 2 3 4 5 6; do
            learn $skill $seed --robots --practice --riders 1 --laps 3 --max-seconds 1200
            seed=$((seed + 1))
        done
    done

    mkdir -p "$out/$track"
    for skill in novice amateur expert; do cp "$dir/lines_$skill" "$out/$track/lines_$skill"; done
    "$race" --track "$track" --track-hash >"$out/$track/digest"
    rm -rf "$home"
    echo "make_lines: $track done"
done
