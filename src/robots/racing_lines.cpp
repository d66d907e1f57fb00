// The racing-line store: lines files, recording human rides between gates,
// replacement and eviction, pruning and the per-level chains robots follow.
#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "robots/robots.h"
#include "track/track.h"

namespace gr {

// The store's state: per-segment blocks of LINES_PER_SEGMENT line slots in lines, plus one chain
// of chosen line ids per level in chosen, where 0 means no pick for that segment.
LineStore line_store;

namespace {

// Ids start at 1 and only grow, so 0 can mean "none" in chains and line_by_id rejects it;
// lines_reset_store does not reset it, so ids stay distinct across reloads.
int next_line_id = 1;

// What a human rider's recorder holds: two recordings, alternating by the
// parity of the race segment, so a segment's ride waits for the gate after
// its exit (its second time) while the next one is recorded.
struct Recorder {
    std::vector<LinePoint> rec[2];
    bool invalid[2] = {false, false};
    int gates_passed = 0;        // real gates passed: the race segment being ridden
    int32_t gate_ticks[4] = {};  // exit tick of race segment k at k mod 4
};
// One recorder per race slot; lines_reset_store and lines_reset_picks both reset every one.
Recorder recorders[RACE_SLOTS];

void debug_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Does nothing unless log_debug_level is set; longer messages are cut to 1023 characters.
void debug_log(const char* format, ...) {
    if (!log_debug_level) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_printf("%s", text);
}

// Resets every field, id and statistics included, so a reused slot keeps nothing of its earlier
// line.
void empty_line(RacingLine* l) { *l = RacingLine{}; }

// Keeps point_count equal to points.size(); other code tests point_count alone to tell a used slot
// from an empty one.
void set_points(RacingLine* l, const std::vector<LinePoint>& p) {
    l->points = p;
    l->point_count = int(p.size());
}

// Halves runs, failures and sums together until the counts fit.
void fit_statistics(RacingLine* l) {
    // Halving all four together keeps the averages (sum/runs) and the failure share nearly
    // unchanged; for example runs 70000 and sum_b 140000000 become 35000 and 70000000 after one
    // pass.
    while (l->sum_b > 100000000 || l->sum_a > 100000000 || l->runs > 65535 || l->failures > 65535) {
        l->runs /= 2;
        l->failures /= 2;
        l->sum_a /= 2;
        l->sum_b /= 2;
    }
}

double dist2_xz(const LinePoint& a, const LinePoint& b) {
    // Widened to double before subtracting, so float coordinates lose no precision in the
    // difference.
    double dx = double(a.x) - b.x, dz = double(a.z) - b.z;
    return dx * dx + dz * dz;
}

// ---------------------------------------------------------------------------
// Lines file

// A line of text that is one whole integer; false otherwise.
bool parse_count(const char* text, int* out) {
    char* end = nullptr;
    // Only trailing whitespace may follow the number, so a nine-number entry header fails here;
    // read_segment relies on that to tell a segment count from an entry.
    long v = strtol(text, &end, 10);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
    if (*end) return false;
    *out = int(std::clamp(v, -2147483647L, 2147483647L));
    return true;
}

bool parse_header(const char* text, RacingLine* l) {
    int v[9];
    char extra;
    // A tenth match means trailing text after the nine numbers, which makes sscanf return 10 and
    // the header count as damaged.
    if (sscanf(text, "%d %d %d %d %d %d %d %d %d %c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
               &extra) != 9)
        return false;
    for (int i = 0; i < 9; i++)
        if (v[i] < 0) return false;
    l->point_count = v[0];
    l->time_a = v[1], l->time_b = v[2], l->runs = v[3], l->best_a = v[4], l->best_b = v[5];
    l->sum_a = v[6], l->sum_b = v[7], l->failures = v[8];
    // An entry with zero points is treated as damaged.
    return l->point_count > 0;
}

bool parse_point(const char* text, LinePoint* p) {
    char close;
    // Matches what lines_write prints, "[x y z] speed lean"; the space before %c skips whitespace,
    // so close must be the bracket after z.
    if (sscanf(text, " [%f %f %f %c %f %f", &p->x, &p->y, &p->z, &close, &p->speed, &p->lean) != 6 || close != ']')
        return false;
    return std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z) && std::isfinite(p->speed) &&
           std::isfinite(p->lean);
}

bool is_point_text(const char* text) {
    while (*text == ' ' || *text == '\t') text++;
    return *text == '[';
}

// Reads lines of text one by one with one line of look-ahead, so a damaged
// entry can be skipped without losing the next one.
struct LineReader {
    DataFile* f = nullptr;
    char text[512] = {};
    bool held = false, done = false;
    // Returns the held line without consuming it; only take() moves on, so a caller can look at a
    // line and leave it for the next reader.
    const char* peek() {
        if (!held && !done) {
            if (file_gets(f, text, sizeof text)) held = true;
            else done = true;
        }
        return held ? text : nullptr;
    }
    void take() { held = false; }
};

// One entry: its header, then its points. False when it is damaged (its
// text is consumed up to the next thing that is not one of its points).
bool read_entry(LineReader* r, RacingLine* l) {
    const char* t = r->peek();
    // A bad header line is consumed so reading can go on; end of file consumes nothing.
    if (!t || !parse_header(t, l)) {
        if (t) r->take();
        return false;
    }
    r->take();
    bool ok = true;
    l->points.clear();
    for (int i = 0; i < l->point_count; i++) {
        t = r->peek();
        // The non-point line is left unread, so it becomes the next entry's header or the next
        // segment's count.
        if (!t || !is_point_text(t)) return false;  // short: the rest is the next entry
        r->take();
        LinePoint p;
        // After one bad point the remaining points are still consumed but no longer kept, and the
        // whole entry is reported damaged.
        if (!parse_point(t, &p)) ok = false;
        else if (ok) l->points.push_back(p);
    }
    return ok;
}

void read_segment(LineReader* r, int segment) {
    const char* t = r->peek();
    int n = 0;
    // Without a count line the segment stays empty and nothing is consumed.
    if (!t || !parse_count(t, &n)) return;
    r->take();
    RacingLine* slots = segment_lines(segment);
    int stored = 0;
    for (int i = 0; i < n; i++) {
        t = r->peek();
        int next_count;
        // A bare count here means the stated count was larger than the entries really present.
        if (!t || parse_count(t, &next_count)) break;  // the next segment begins: the count was too big
        RacingLine l;
        // Damaged entries are skipped without taking a slot.
        if (!read_entry(r, &l)) continue;
        if (stored >= LINES_PER_SEGMENT) continue;  // read and dropped
        fit_statistics(&l);
        // Statistics are brought into range and each kept line gets a fresh id; ids are not stored
        // in the file.
        l.id = next_line_id++;
        slots[stored++] = std::move(l);
    }
}

// ---------------------------------------------------------------------------
// Geometry

// The centre of the circle through a line's last three points.
void end_centre(const std::vector<LinePoint>& p, double out[2]) {
    // The caller must ensure at least three points; line_transition_allowed checks point_count
    // before calling this.
    curve_centre(p[p.size() - 3], p[p.size() - 2], p[p.size() - 1], out);
}

double dist_xz(const double e[2], const LinePoint& p) { return std::hypot(p.x - e[0], p.z - e[1]); }

bool pieces_cross(const LinePoint& a, const LinePoint& b, const LinePoint& c, const LinePoint& d) {
    // Sign of the cross product: positive when r lies to one side of p→q, negative on the other,
    // zero when collinear.
    auto side = [](const LinePoint& p, const LinePoint& q, const LinePoint& r) {
        return (double(q.x) - p.x) * (double(r.z) - p.z) - (double(q.z) - p.z) * (double(r.x) - p.x);
    };
    double d1 = side(a, b, c), d2 = side(a, b, d), d3 = side(c, d, a), d4 = side(c, d, b);
    // Both ends of each piece must lie strictly on opposite sides of the other, so touching or
    // collinear pieces do not count as a crossing.
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

bool lines_cross(const RacingLine& a, const RacingLine& b) {
    // Tests every piece of a against every piece of b, so the cost grows with the product of the
    // two point counts.
    for (int i = 0; i + 1 < a.point_count; i++)
        for (int j = 0; j + 1 < b.point_count; j++)
            if (pieces_cross(a.points[size_t(i)], a.points[size_t(i) + 1], b.points[size_t(j)], b.points[size_t(j) + 1]))
                return true;
    return false;
}

// By average robot time, or the ride's time when untested.
int line_slowness(const RacingLine& l) { return l.runs > 0 ? l.sum_b / l.runs : l.time_b; }

// Crowded segments lose the line crossing most others (the slower of
// equals) and the eviction victim, until fewer than 44 remain.
void prune_segment(int segment) {
    // Each round removes up to two lines, so a segment holding 45 lines drops to 43 after one
    // round and stops.
    RacingLine* e = segment_lines(segment);
    for (;;) {
        int used = 0;
        for (int i = 0; i < LINES_PER_SEGMENT; i++) used += e[i].point_count > 0;
        if (used < 44) return;
        // worst_crossings starts at -1, so the first non-empty line is always taken and worst is
        // valid by the time empty_line runs.
        int worst = -1, worst_crossings = -1;
        for (int i = 0; i < LINES_PER_SEGMENT; i++) {
            if (!e[i].point_count) continue;
            int n = 0;
            for (int j = 0; j < LINES_PER_SEGMENT; j++)
                if (j != i && e[j].point_count && lines_cross(e[i], e[j])) n++;
            if (n > worst_crossings || (n == worst_crossings && line_slowness(e[i]) > line_slowness(e[worst]))) {
                worst = i;
                worst_crossings = n;
            }
        }
        empty_line(&e[worst]);
        int victim = line_eviction_victim(e);
        // The victim is picked only after the most-crossing line has been cleared, so it is chosen
        // from what remains.
        if (victim >= 0) empty_line(&e[victim]);
    }
}

// Each level's chain: the first lap's segments, then the lap's, wrapping.
void analyse_chain(int level) {
    LineStore& st = line_store;
    std::vector<int>& chosen = st.chosen[level];
    chosen.assign(size_t(st.segments), 0);
    // Cheapest-path search over the segments in order: total holds the cheapest cost of a chain
    // ending at line b of step s, and from holds the line chosen at step s-1.
    auto pass = [&](const std::vector<int>& order) -> double {
        const size_t n = order.size();
        std::vector<double> total(n * LINES_PER_SEGMENT, 1e300);
        std::vector<int> from(n * LINES_PER_SEGMENT, -1);
        for (size_t s = 0; s < n; s++) {
            const RacingLine* e = segment_lines(order[s]);
            const RacingLine* prev = s ? segment_lines(order[s - 1]) : nullptr;
            bool any_before = false;
            if (prev)
                for (int a = 0; a < LINES_PER_SEGMENT; a++) any_before |= total[(s - 1) * LINES_PER_SEGMENT + size_t(a)] < 1e299;
            for (int b = 0; b < LINES_PER_SEGMENT; b++) {
                if (!e[b].point_count) continue;
                double c = line_cost(e[b], level);
                // Lines that do not have enough runs for this level are skipped.
                if (c >= double(LINE_NO_TIME)) continue;
                double best = any_before ? 1e300 : 0;
                int best_a = -1;
                for (int a = 0; any_before && a < LINES_PER_SEGMENT; a++) {
                    double t = total[(s - 1) * LINES_PER_SEGMENT + size_t(a)];
                    // Only lines whose start follows on from the previous line's end curve and
                    // speed (line_transition_allowed) can be linked.
                    if (t < best && line_transition_allowed(prev[a], e[b])) best = t, best_a = a;
                }
                if (best >= 1e299) continue;
                total[s * LINES_PER_SEGMENT + size_t(b)] = best + c;
                from[s * LINES_PER_SEGMENT + size_t(b)] = best_a;
            }
        }
        // The cheapest end, followed backwards.
        int at = -1;
        double end_cost = 0;
        // Walks backwards; a predecessor of -1 marks a restart, after which the cheapest line of
        // the earlier step is chosen again.
        for (size_t s = n; s-- > 0;) {
            if (at < 0) {
                double best = 1e299;
                for (int b = 0; b < LINES_PER_SEGMENT; b++)
                    if (total[s * LINES_PER_SEGMENT + size_t(b)] < best) best = total[s * LINES_PER_SEGMENT + size_t(b)], at = b;
                // The returned cost counts only a chain reaching the last step, and is divided by
                // 128 as the debug log does for times.
                if (at >= 0 && s == n - 1) end_cost = best;
            }
            if (at < 0) continue;
            int& c = chosen[size_t(order[s])];
            // An existing pick is kept, so the first pick made while walking backwards, which is
            // the one at the end of the order, wins.
            if (!c) c = segment_lines(order[s])[at].id;
            at = from[s * LINES_PER_SEGMENT + size_t(at)];
        }
        return end_cost / 128;
    };
    std::vector<int> first, lap;
    for (int k = 0; k < st.first_segments; k++) first.push_back(k);
    // For example, 3 first-lap and 3 lap segments give first = {0,1,2} and lap = {3,4,5,3}.
    for (int k = st.first_segments; k < st.segments; k++) lap.push_back(k);
    // Wrapping: the lap's first segment again at the end, so the chain
    // closes; that last pick wins.
    if (!lap.empty()) lap.push_back(lap.front());
    double first_time = first.empty() ? 0 : pass(first);
    // Cleared so that the lap pass makes the pick for the lap's first segment.
    if (!lap.empty()) chosen[size_t(lap.front())] = 0;
    double lap_time = 0;
    if (!lap.empty()) lap_time = pass(lap);
    debug_log("First lap: %f\n", first_time);
    debug_log("Normal lap: %f\n", lap_time);
}

// Race segment counting: the real gates among gate indices below j.
int real_gates_before(int j) {
    const TrackGates& tg = track_gates;
    // For example, first 4, normal 3, first_real 3 and normal_real 2 give, for j 10, k 6, so 3 +
    // 2·2 + the real gates among index 4 up to 4 = 7.
    if (tg.first <= 0 || tg.normal <= 0 || j <= 0) return 0;
    auto count = [&](int from, int to) {
        int n = 0;
        // Sequence entries below GATE_FLAG are real gates; the others are not counted.
        for (int i = from; i < to; i++) n += tg.sequence[size_t(i)] < GATE_FLAG;
        return n;
    };
    if (j <= tg.first) return count(0, j);
    int k = j - tg.first;
    return tg.first_real + k / tg.normal * tg.normal_real + count(tg.first, tg.first + k % tg.normal);
}

// A slot whose robot personality is 0 is treated as a human rider.
bool is_human(int slot) { return slot >= 0 && slot < RACE_SLOTS && robot_states[slot].personality == 0; }

// A human's ride over race segment k is complete (the gate after its exit
// was just passed): offer it to the store.
void submit_recording(Recorder& r, int k, int32_t now) {
    const int parity = k & 1;
    std::vector<LinePoint>& rec = r.rec[parity];
    // Race segment k runs from the exit of k-1 (or the race start for k 0) to its own exit; time_a
    // covers that and time_b runs further, to the gate just passed.
    const int32_t start = k == 0 ? race_timing.start_tick : r.gate_ticks[(k - 1) & 3];
    const int32_t exit = r.gate_ticks[k & 3];
    const int segment = line_segment(k);
    // A crash, a skipped gate or an empty recording cancels the offer; line_submit's result is not
    // used.
    if (rec.empty() || r.invalid[parity] || segment < 0) {
        debug_log("auto pilot: %d canceled\n", segment);
        return;
    }
    line_submit(segment, rec, exit - start, now - start);
}

}  // namespace

// ---------------------------------------------------------------------------
// Store access

int line_segment(int k) {
    const LineStore& st = line_store;
    // Race segments past the first lap cycle through the lap segments; for example 3 first and 5
    // lap segments map race segment 10 to 3 + 7 % 5 = 5.
    if (k < 0 || st.segments <= 0) return -1;
    if (k < st.first_segments) return k;
    if (st.lap_segments <= 0) return -1;
    return st.first_segments + (k - st.first_segments) % st.lap_segments;
}

RacingLine* segment_lines(int segment) {
    // Null for any segment outside the store, including when the store is empty.
    if (segment < 0 || segment >= line_store.segments) return nullptr;
    return &line_store.lines[size_t(segment) * LINES_PER_SEGMENT];
}

RacingLine* line_by_id(int segment, int id) {
    RacingLine* e = segment_lines(segment);
    if (!e || id <= 0) return nullptr;
    for (int i = 0; i < LINES_PER_SEGMENT; i++)
        if (e[i].id == id && e[i].point_count) return &e[i];
    return nullptr;
}

void lines_reset_store(int segments, int first_segments) {
    LineStore& st = line_store;
    // Negative counts become 0 and first_segments is kept within segments, so lap_segments is
    // never negative.
    st.segments = std::max(segments, 0);
    st.first_segments = std::clamp(first_segments, 0, st.segments);
    st.lap_segments = st.segments - st.first_segments;
    st.lines.assign(size_t(st.segments) * LINES_PER_SEGMENT, RacingLine{});
    for (std::vector<int>& c : st.chosen) c.assign(size_t(st.segments), 0);
    for (Recorder& r : recorders) r = Recorder{};
}

bool lines_read(const char* name) {
    DataFile* f = file_open(name, "rb");
    if (!f) return false;
    LineReader r;
    r.f = f;
    const char* t = r.peek();
    int S = -1;
    // The file is used only when its header names exactly as many segments as the store; otherwise
    // nothing is read.
    bool ok = t && sscanf(t, "ct03 %d", &S) == 1 && S == line_store.segments;
    if (ok) {
        r.take();
        for (int k = 0; k < S; k++) read_segment(&r, k);
    }
    file_close(f);
    // True even when entries were damaged and skipped.
    return ok;
}

bool lines_write(const char* name) {
    DataFile* f = file_replace_open(name);
    if (!f) return false;
    const LineStore& st = line_store;
    file_printf(f, "ct03 %d\n", st.segments);
    for (int k = 0; k < st.segments; k++) {
        const RacingLine* e = &st.lines[size_t(k) * LINES_PER_SEGMENT];
        int n = 0;
        // Counts only used slots, so the count line matches the entries that follow, as
        // read_segment expects.
        for (int i = 0; i < LINES_PER_SEGMENT; i++) n += e[i].point_count > 0;
        file_printf(f, "%d\n", n);
        for (int i = 0; i < LINES_PER_SEGMENT; i++) {
            const RacingLine& l = e[i];
            if (!l.point_count) continue;
            file_printf(f, "%d %d %d %d %d %d %d %d %d\n", l.point_count, l.time_a, l.time_b, l.runs, l.best_a, l.best_b,
                        l.sum_a, l.sum_b, l.failures);
            for (const LinePoint& p : l.points)
                file_printf(f, "[%f %f %f] %f %f\n", double(p.x), double(p.y), double(p.z), double(p.speed), double(p.lean));
        }
    }
    // The result of the write is what file_replace_commit reports.
    return file_replace_commit(f, name);
}

// ---------------------------------------------------------------------------
// Replacement and eviction

int line_expected_time(const RacingLine& l) {
    // An untested line is judged on its ride time plus a quarter, and 640 more once it has failed.
    if (l.runs <= 0) return l.time_b * 5 / 4 + (l.failures > 0 ? 640 : 0);
    // For example, 3 runs, 1 failure and sum_b 3000 give 1000 + 640·1/4 = 1160.
    return l.sum_b / l.runs + int(640LL * l.failures / (l.runs + l.failures));
}

int line_eviction_victim(const RacingLine* e) {
    int good = 0;
    // A good line has succeeded more often than it failed.
    for (int i = 0; i < LINES_PER_SEGMENT; i++) good += e[i].point_count > 0 && e[i].failures < e[i].runs;
    int victim = -1;
    long long worst = -1;
    for (int i = 0; i < LINES_PER_SEGMENT; i++) {
        const RacingLine& l = e[i];
        if (!l.point_count) continue;
        // While fewer than 23 lines are good, only lines that are not good may be evicted.
        if (good < 23 && l.failures < l.runs) continue;
        bool unique = true;
        for (int j = 0; j < LINES_PER_SEGMENT && unique; j++)
            if (j != i && e[j].point_count && dist2_xz(l.points[0], e[j].points[0]) +
                                                      (double(l.points[0].y) - e[j].points[0].y) *
                                                          (double(l.points[0].y) - e[j].points[0].y) <
                                                  4)
                unique = false;
        long long value = line_expected_time(l);
        if (unique) value = value * 3 / 4;
        if (value > worst) worst = value, victim = i;
    }
    // -1 when no line qualifies: the segment is empty or every line is protected.
    return victim;
}

LineOffer line_submit(int segment, const std::vector<LinePoint>& points, int time_a, int time_b) {
    RacingLine* e = segment_lines(segment);
    if (!e || points.empty()) return LINE_TOO_SLOW;
    for (int i = 0; i < LINES_PER_SEGMENT; i++) {
        const RacingLine& l = e[i];
        if (l.point_count != int(points.size())) continue;
        bool same = true;
        for (size_t p = 0; p < points.size() && same; p++) {
            const LinePoint &a = l.points[p], &b = points[p];
            double dy = double(a.y) - b.y;
            // Same point count with every point within 1/16 in position and speed counts as a
            // duplicate.
            same = dist2_xz(a, b) + dy * dy <= 1.0 / 256 && std::fabs(double(a.speed) - b.speed) <= 1.0 / 16;
        }
        if (same) {
            debug_log("auto pilot: %d rejected (duplicate)\n", segment);
            return LINE_DUPLICATE;
        }
    }
    int slot = -1;
    for (int i = 0; i < LINES_PER_SEGMENT && slot < 0; i++)
        if (!e[i].point_count) slot = i;
    LineOffer outcome = LINE_STORED;
    if (slot < 0) {
        slot = line_eviction_victim(e);
        if (slot < 0) return LINE_TOO_SLOW;
        const RacingLine& v = e[slot];
        // The new line must beat the victim by a margin: for time_b 1000 the limit is 1250, so a
        // victim expected at 1200 stays.
        if (line_expected_time(v) < time_b * 5 / 4) {
            debug_log("auto pilot: %d rejected (too slow)\n", segment);
            return LINE_TOO_SLOW;
        }
        debug_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", segment,
                  v.time_a / 128.0, v.time_b / 128.0, v.runs, v.failures,
                  v.runs ? v.sum_a / 128.0 / v.runs : 0.0, v.runs ? v.sum_b / 128.0 / v.runs : 0.0, time_a / 128.0,
                  time_b / 128.0);
        outcome = LINE_REPLACED;
    }
    RacingLine& l = e[slot];
    // The slot is cleared first, so the new line starts untested, and its fresh id stops old chain
    // picks from matching it.
    empty_line(&l);
    set_points(&l, points);
    l.time_a = time_a;
    l.time_b = time_b;
    l.id = next_line_id++;
    return outcome;
}

void line_book_run(int segment, int id, int time_a, int time_b) {
    RacingLine* l = line_by_id(segment, id);
    // Only runs with time_a not negative and time_b at least time_a are booked.
    if (!l || time_a < 0 || time_b < time_a) return;
    // Fitted before counting as well, so the increments below start from values in range.
    fit_statistics(l);
    l->runs++;
    l->sum_a += time_a;
    l->sum_b += time_b;
    l->best_a = std::min(l->best_a, time_a);
    l->best_b = std::min(l->best_b, time_b);
    fit_statistics(l);
}

void line_book_failure(int segment, int id) {
    RacingLine* l = line_by_id(segment, id);
    if (!l) return;
    l->failures++;
    fit_statistics(l);
}

// ---------------------------------------------------------------------------
// Analysis

double line_cost(const RacingLine& l, int level) {
    // tried is 0 for an untested line, so F is then 0 instead of a division by zero.
    const double tried = l.runs + l.failures;
    const double F = tried > 0 ? l.failures / tried : 0;
    switch (level) {
        case 0:
            if (l.runs < 5) return LINE_NO_TIME;
            return double(l.sum_a) / l.runs + std::clamp(F, 0.0, 1.0) * 640;
        case 1:
            if (l.runs < 5) return LINE_NO_TIME;
            // Level 1 weighs failures by 8/7; level 2 by 4, so a 25% failure share already costs
            // the full 640, for example 6 runs and 2 failures.
            return double(l.sum_a) / l.runs + std::clamp(F * 8 / 7, 0.0, 1.0) * 640;
        case 2:
            if (l.runs < 1) return LINE_NO_TIME;
            return double(l.sum_a) / l.runs + std::clamp(F * 4, 0.0, 1.0) * 640;
        default: {
            // Lines tried more than 5 times that failed more than four times as often as they ran
            // get a flat 100000.
            if (l.runs + l.failures > 5 && 4 * l.runs < l.failures) return 100000;
            unsigned v = unsigned(l.runs + 4 * l.failures);
            int b = 0;
            while (v) b++, v >>= 1;
            // Cost grows with the bit length of runs + 4·failures, so little-tried lines are
            // cheaper; for example 3 runs and 1 failure give 7, 3 bits, 7000, and 0 for an untried
            // line.
            return 1000.0 * (b < 1 ? b : b + 4);
        }
    }
}

bool line_transition_allowed(const RacingLine& a, const RacingLine& b) {
    if (a.point_count < 3 || b.point_count < 2) return false;
    double e[2];
    end_centre(a.points, e);
    const LinePoint& last = a.points.back();
    // Magnitudes are compared because an airborne point stores a negative speed; the line's end
    // may be at most 15 faster than the next line's start.
    if (std::fabs(last.speed) > std::fabs(b.points[0].speed) + 15) return false;
    double g = dist_xz(e, last), d0 = dist_xz(e, b.points[0]), d1 = dist_xz(e, b.points[1]);
    // The next line's first point must lie within 2.5 of the radius of the curve a ends on, and
    // its first two points within 2 of each other in distance from that centre, so b carries the
    // curve on.
    return std::fabs(d0 - g) <= 2.5 && std::fabs(d0 - d1) <= 2;
}

void lines_analyse() {
    // Pruning comes first so the chains are built only from lines that remain.
    for (int k = 0; k < line_store.segments; k++) prune_segment(k);
    for (int level = 0; level < 3; level++) analyse_chain(level);
}

int chosen_line(int skill, int segment) {
    // 0 for skills outside 0 to 2 or segments outside the chain, the same as no pick.
    if (skill < 0 || skill > 2 || segment < 0 || segment >= int(line_store.chosen[skill].size())) return 0;
    return line_store.chosen[skill][size_t(segment)];
}

// ---------------------------------------------------------------------------
// The race's calls

void lines_load(const char* track_path, int skill) {
    const TrackGates& tg = track_gates;
    // One store segment per real gate of the first lap plus one per real gate of the normal lap.
    lines_reset_store(tg.first_real + tg.normal_real, tg.first_real);
    line_store.skill = skill;
    line_store.path = track_path ? track_path : "";
    if (line_store.segments <= 0) return;
    const char* analysing = "Analyzing lines";
    loading_begin(analysing);
    // A missing or mismatched file leaves the store empty; analysis still runs.
    lines_read(track_path);
    lines_analyse();
    loading_end(analysing);
}

void lines_save() {
    const LineStore& st = line_store;
    // lines_clear sets skill to -1 and empties the path, so nothing is saved once the store is
    // cleared.
    if (!settings.learn_lines || st.skill < 0 || st.segments <= 0 || st.path.empty()) return;
    // The name is cut to 950 characters in the message.
    if (!lines_write(st.path.c_str())) msg_printf("Can't write '%.950s'", st.path.c_str());
}

void lines_clear() {
    lines_reset_store(0, 0);
    line_store.skill = -1;
    line_store.path.clear();
}

void lines_record_tick(Bike* b) {
    const int slot = b->slot;
    if (line_store.segments <= 0 || !is_human(slot)) return;
    const int32_t tick = race_timing.tick;
    if (tick < race_timing.start_tick) return;
    Recorder& r = recorders[slot];
    const int parity = r.gates_passed & 1;
    // Checked every tick, not only on sampling ticks, so a crash between samples still spoils the
    // segment's ride.
    if (bike_crashed(b)) r.invalid[parity] = true;
    // Samples only every LINE_POINT_TICKS ticks.
    if (tick % LINE_POINT_TICKS) return;
    const dReal* p = dBodyGetPosition(b->frame);
    const dReal* v = dBodyGetLinearVel(b->frame);
    LinePoint q;
    q.x = float(p[0]), q.y = float(p[1]), q.z = float(p[2]);
    q.speed = float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    // With neither wheel in contact the speed is stored negative, marking the point as airborne.
    if (b->front_contact.depth <= 0 && b->rear_contact.depth <= 0) q.speed = -q.speed;
    q.lean = float(bike_lean(b));
    r.rec[parity].push_back(q);
}

void lines_reset_picks() {
    // Only robots keep a personality; the other riders record.
    for (int i = 0; i < RACE_SLOTS; i++)
        if (race.slots[i].mode != BIKE_ROBOT || !race.slots[i].bike) robot_states[i] = RobotState{};
    for (RacingLine& l : line_store.lines) l.last_picked = -LINE_NO_TIME;
    // Robots can measure from this tick; every recording starts again empty.
    line_store.loaded_tick = race.tick;
    for (Recorder& r : recorders) r = Recorder{};
}

void lines_gate_passed(int slot, int j) {
    if (slot < 0 || slot >= RACE_SLOTS || line_store.segments <= 0) return;
    // For a human the gate is expected to end race segment gates_passed; any other k means gates
    // were skipped or repeated.
    const int k = real_gates_before(j);  // the race segment this gate ends
    const int32_t now = race_timing.tick;
    if (!is_human(slot)) {
        robot_gate_passed(slot, k);
        return;
    }
    Recorder& r = recorders[slot];
    if (k != r.gates_passed) {
        // A gate was skipped: nothing recorded around it is a clean ride.
        r.rec[0].clear(), r.rec[1].clear();
        r.invalid[0] = r.invalid[1] = true;
    } else if (k >= 1) {
        r.gate_ticks[k & 3] = now;
        // Segment k-1's recording waited for this gate to measure time_b; the segment k ride stays
        // in rec[k & 1] until the next gate.
        submit_recording(r, k - 1, now);
    }
    r.gate_ticks[k & 3] = now;
    // Four exit-tick slots keep the exits of k-1, k and k+1 apart, as submit_recording needs.
    r.gates_passed = k + 1;
    const int next = (k + 1) & 1;
    // The next segment's recording starts empty and valid, even after a skipped gate.
    r.rec[next].clear();
    r.invalid[next] = false;
}

namespace {

// The track's hooks: segment counts when gates load, gate passages.
void store_reset_hook(int segments) { lines_reset_store(segments, track_gates.first_real); }
// Installs the hooks when this file's static variables are initialised, so the track's callbacks
// reach this store.
const bool hooks_installed = [] {
    racing_lines_reset = store_reset_hook;
    racing_line_gate_passed = lines_gate_passed;
    return true;
}();

}  // namespace

void curve_centre(const LinePoint& a, const LinePoint& b, const LinePoint& c, double out[2]) {
    double ax = a.x, az = a.z, bx = b.x, bz = b.z, cx = c.x, cz = c.z;
    // d is zero when the three points are collinear in the x-z plane.
    double d = 2 * (ax * (bz - cz) + bx * (cz - az) + cx * (az - bz));
    double tx = cx - bx, tz = cz - bz;
    double tl = std::hypot(tx, tz);
    // If b and c coincide, the +x direction is used, so the division below stays finite.
    if (tl < 1e-6) tx = 1, tz = 0, tl = 1;
    const double far = 10000;
    if (std::fabs(d) > 1e-9) {
        double a2 = ax * ax + az * az, b2 = bx * bx + bz * bz, c2 = cx * cx + cz * cz;
        out[0] = (a2 * (bz - cz) + b2 * (cz - az) + c2 * (az - bz)) / d;
        out[1] = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
        // A centre closer than 10000 to c is used as found.
        if (std::hypot(out[0] - cx, out[1] - cz) <= far) return;
    }
    out[0] = cx - tz / tl * far;
    // For nearly straight pieces the centre is put 10000 away along the left normal of b→c, so a
    // straight end behaves as a very wide curve.
    out[1] = cz + tx / tl * far;
}

}  // namespace gr
