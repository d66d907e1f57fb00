// The results file written when a race reaches its final standings.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "data/data.h"
#include "track/track.h"

namespace gr {

namespace {

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each piece is formatted into 512 bytes, so vsnprintf cuts anything longer than 511 characters
// before it is appended.
void append(std::string& out, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    out += buf;
}

// Laps counted from the first timed gate, normal gates per lap: with first 2 and normal 10, gates
// 2 to 11 are lap 1 and gate 12 begins lap 2. Zero before the first gate or without gates.
int laps_done(int gate) {
    const TrackGates& tg = track_gates;
    if (tg.normal <= 0 || gate < tg.first) return 0;
    return (gate - tg.first) / tg.normal + 1;
}

// "%3d:%02d.%03d" of a tick count.
void append_time(std::string& out, int ticks) {
    if (ticks < 0) ticks = 0;
    // Ticks run at 128 a second and are rounded to milliseconds: 7744 ticks are 60.5 s, printed as
    // "  1:00.500".
    long ms = long((double(ticks) / 128.0) * 1000.0 + 0.5);
    append(out, "%3ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

// A winner exists only once the final standings are made and their first rider has finished.
const Standing* winner() {
    const RaceTiming& rt = race_timing;
    if (!rt.final_done || rt.final_standings.empty()) return nullptr;
    const Standing* w = &rt.final_standings[0];
    const RiderTiming* r = rt.riders[w->slot].timing;
    return r && r->finished ? w : nullptr;
}

// The latest gate index both riders passed, -1 when none.
int latest_common_gate(const RiderTiming* a, const RiderTiming* b) {
    if (!a || !b) return -1;
    // Searched from the last gate both time lists cover, downward; a negative time is a gate not
    // passed.
    for (int g = int(std::min(a->times.size(), b->times.size())) - 1; g >= 0; g--)
        if (a->times[size_t(g)] >= 0 && b->times[size_t(g)] >= 0) return g;
    return -1;
}

// Seconds `me` was behind `other` at the latest gate both passed (0 without one).
double gap_seconds(int me, int other) {
    const RiderTiming* a = race_timing.riders[me].timing;
    const RiderTiming* b = race_timing.riders[other].timing;
    // latest_common_gate gives -1 when either timing is null, so the pointers are read only after
    // a common gate is found; the result is positive when me passed it later.
    const int g = latest_common_gate(a, b);
    return g < 0 ? 0 : double(a->times[size_t(g)] - b->times[size_t(g)]) / 128.0;
}

std::string clock_text(double seconds, bool thousandths) {
    // Negative and NaN times show as zero. Thousandths round to the nearest millisecond and tenths
    // truncate: 83.47 s gives "1:23.470" or "1:23.4".
    if (!(seconds > 0)) seconds = 0;
    char buf[48];
    if (thousandths) {
        const long ms = std::lround(seconds * 1000);
        snprintf(buf, sizeof buf, "%ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
    } else {
        const long tenths = long(seconds * 10);
        snprintf(buf, sizeof buf, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    }
    return buf;
}

// The best lap of a rider: its number (0 none) and seconds.
int best_lap(int slot, double* seconds) {
    const RiderTiming* r = race_timing.riders[slot].timing;
    int best = 0;
    *seconds = 0;
    // Only laps with a positive time count; the strict test keeps the earlier of two equal laps,
    // and with none the result is lap 0 at 0 s.
    for (int l = 1; r && l <= laps_done(r->gate); l++) {
        const double t = rider_lap_time(slot, l);
        if (t > 0 && (best == 0 || t < *seconds)) best = l, *seconds = t;
    }
    return best;
}

const std::vector<Standing>& current_order() {
    const RaceTiming& rt = race_timing;
    // The final order once the race is official, the live order before.
    return rt.final_done ? rt.final_standings : rt.standings;
}

}  // namespace

ResultsBoard results_board() {
    ResultsBoard b;
    const RaceTiming& rt = race_timing;
    const std::vector<Standing>& order = current_order();
    // Nothing is shown until the leader of the current order has finished.
    if (order.empty()) return b;
    const RiderTiming* leader = rt.riders[order[0].slot].timing;
    if (!leader || !leader->finished) return b;
    b.shown = true;
    b.official = rt.final_done;
    b.title = b.official ? "Final Results" : "Unofficial Results";
    char buf[64];
    for (size_t i = 0; i < order.size(); i++) {
        const Standing& e = order[i];
        const TimedRider& tr = rt.riders[e.slot];
        // A slot without timing gets no row, yet position still counts it, so the numbering can
        // skip.
        if (!tr.timing) continue;
        ResultsBoardRow row;
        row.slot = e.slot;
        row.position = std::to_string(i + 1);
        snprintf(buf, sizeof buf, "%3s", tr.number.c_str());
        row.number = buf;
        row.lap = "L" + std::to_string(laps_done(e.gate));
        // Each gap is to the rider in the row above, and the first row shows 0.000.
        snprintf(buf, sizeof buf, "%7.3f", i == 0 ? 0.0 : gap_seconds(e.slot, order[i - 1].slot));
        row.gap = buf;
        double best_time;
        const int best = best_lap(e.slot, &best_time);
        row.best = clock_text(best_time, true);
        row.best_lap = "(" + std::to_string(best) + ")";
        b.rows.push_back(std::move(row));
    }
    if (b.official) {
        // The total is the leader's finishing tick less the start tick, in seconds.
        b.total = "Total Race Time: " + clock_text(double(order[0].time - rt.start_tick) / 128.0, true);
        b.penalties = rt.penalty_lines;
    }
    return b;
}

bool timing_gap_behind(int me, int other, double* seconds) {
    if (me < 0 || me >= RIDER_SLOTS || other < 0 || other >= RIDER_SLOTS) return false;
    const RiderTiming* a = race_timing.riders[me].timing;
    const RiderTiming* b = race_timing.riders[other].timing;
    const int g = latest_common_gate(a, b);
    // True only when me passed the latest common gate strictly after other; otherwise seconds is
    // left unchanged.
    if (g < 0 || a->times[size_t(g)] <= b->times[size_t(g)]) return false;
    *seconds = double(a->times[size_t(g)] - b->times[size_t(g)]) / 128.0;
    return true;
}

PitboardText pitboard_text(int slot, bool lap_mode, double lap_mode_last, double lap_mode_best) {
    PitboardText p;
    const RaceTiming& rt = race_timing;
    if (slot < 0 || slot >= RIDER_SLOTS || !rt.riders[slot].timing) return p;
    const std::vector<Standing>& order = current_order();
    int place = 0;
    // Place is 1-based in the current order, or 0 when the slot is absent from it.
    for (size_t i = 0; i < order.size(); i++)
        if (order[i].slot == slot) place = int(i) + 1;
    p.number = rt.riders[slot].number;
    int lap, gate_in_lap;
    rider_lap(slot, &lap, &gate_in_lap);
    // The lap being raced is one past the laps completed, capped at the race's lap count when it
    // has one and never below 1: with 5 laps and lap 5 done it shows L5.
    const int racing_lap = std::max(1, rt.laps > 0 ? std::min(lap + 1, rt.laps) : lap + 1);
    char buf[64];
    if (lap_mode) snprintf(buf, sizeof buf, "P%d", place);
    else snprintf(buf, sizeof buf, "L%d P%d", racing_lap, place);
    p.place = buf;
    if (place >= 1 && order.size() > 1) {
        // Measured against the rider just ahead; the leader is compared with second place, which
        // gives a negative gap that %+ prints with its sign.
        const int other = order[size_t(place == 1 ? 1 : place - 2)].slot;
        snprintf(buf, sizeof buf, "%+.1f ", gap_seconds(slot, other));
        p.gap = buf;
    }
    double last = 0, best = 0;
    // In lap mode the caller supplies the last and best times.
    if (lap_mode) {
        last = lap_mode_last, best = lap_mode_best;
    } else {
        last = lap >= 1 ? rider_lap_time(slot, lap) : 0;
        best_lap(slot, &best);
    }
    p.last = "Last - " + clock_text(last, false) + " ";
    p.best = "Best - " + clock_text(best, false);
    // Riders ahead who passed my latest gate less than 3 s before me.
    const RiderTiming* me = rt.riders[slot].timing;
    // g is the gate just before me->gate; riders ahead who passed it 0 to 3 s before me are
    // listed, with numbers cut to five characters.
    const int g = me->gate - 1;
    for (int i = 0; g >= 0 && i + 1 < place; i++) {
        const RiderTiming* o = rt.riders[order[size_t(i)].slot].timing;
        if (!o || size_t(g) >= o->times.size() || size_t(g) >= me->times.size()) continue;
        if (o->times[size_t(g)] < 0 || me->times[size_t(g)] < 0) continue;
        const double behind = double(me->times[size_t(g)] - o->times[size_t(g)]) / 128.0;
        if (behind < 0 || behind > 3) continue;
        snprintf(buf, sizeof buf, " %.5s (%.1f) ", rt.riders[order[size_t(i)].slot].number.c_str(), behind);
        p.close.push_back(buf);
    }
    return p;
}

std::string results_text(long date) {
    const RaceTiming& rt = race_timing;
    std::string out;
    const Standing* w = winner();
    // The race duration is the winner's finishing time, or 0 when there is no winner.
    double duration = w ? double(w->time - rt.start_tick) / 128.0 : 0;
    append(out, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", duration, rt.laps, current_track.name.c_str(), date);
    // Lines end in CR LF throughout.
    append(out, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap", "Best Time");
    for (const Standing& e : rt.final_standings) {
        const TimedRider& tr = rt.riders[e.slot];
        if (!tr.timing || !tr.timing->finished) continue;
        int laps = laps_done(e.gate);
        append(out, "%4s | %12s | %4d | ", tr.number.c_str(), tr.bike.c_str(), laps);
        append_time(out, e.time - rt.start_tick);
        int best = 0;
        double best_time = 0;
        // The best lap is found as best_lap finds it, laps counted from the rider's timing gate.
        for (int l = 1; l <= laps_done(tr.timing->gate); l++) {
            double t = rider_lap_time(e.slot, l);
            if (t > 0 && (best == 0 || t < best_time)) best = l, best_time = t;
        }
        append(out, " | %4d | ", best);
        // Seconds are turned back into ticks, rounded, for append_time.
        append_time(out, int(best_time * 128.0 + 0.5));
        out += "\r\n";
    }
    // One block per finished rider: the number of gate times, then each time from the start in
    // seconds, -1 for a gate not passed, with a line break after every finish gate and after the
    // last time.
    for (const Standing& e : rt.final_standings) {
        const TimedRider& tr = rt.riders[e.slot];
        if (!tr.timing || !tr.timing->finished) continue;
        const std::vector<int>& times = tr.timing->times;
        append(out, "\r\n%d\r\n", int(times.size()));
        for (size_t j = 0; j < times.size(); j++) {
            if (times[j] < 0) append(out, "%8d", -1);
            else append(out, "%8.3f", double(times[j] - rt.start_tick) / 128.0);
            bool lap_end = gate_is_finish(int(j)) || j + 1 == times.size();
            out += lap_end ? "\r\n" : " ";
        }
    }
    return out;
}

void results_publish() {
    // The file is written only when there is a winner; series_record_event runs either way.
    if (winner()) {
        std::string text = results_text(long(time(nullptr)));
        if (DataFile* f = file_replace_open("@results.txt")) {
            file_write(f, text.data(), text.size());
            file_replace_commit(f, "@results.txt");  // a file that cannot be written is skipped
        }
    }
    series_record_event();
}

}  // namespace gr
