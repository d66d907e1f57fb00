// Points series: the ".series" files, their standings files, recording a
// finished race as an event, round positions and the starting grid.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "track/track.h"

namespace gr {

// Every parsed series and the index of the one being raced; series_record_event reads the running
// index and writes into that series' next event.
SeriesState series_state;

namespace {

// 159 robot riders plus the player make 160 entries per positions vector, the same count as
// RIDER_SLOTS; POINTS_ENTRIES is the length of each event's moto and round points tables.
enum { SERIES_RIDERS_MAX = 159, SERIES_EVENTS_MAX = 1000, POINTS_ENTRIES = 40 };
// With every entry in this range and at most 1000 events, a rider's summed points stay within plus
// or minus 100000000, well inside int.
constexpr IntRange SERIES_POINTS{-100000, 100000};

// A double-quoted string of up to 1023 characters, or one word.
bool read_name(DataFile* f, std::string* out) {
    // Skips leading whitespace and fails only when nothing is left to read.
    if (file_scanf(f, " ") < 0 && file_peekc(f) < 0) return false;
    int c = file_peekc(f);
    if (c < 0) return false;
    out->clear();
    if (c == '"') {
        file_getc(f);
        while ((c = file_getc(f)) >= 0 && c != '"') {
            // A quoted name longer than 1023 characters fails, and so does one whose closing quote
            // never comes, since c ends negative.
            if (out->size() >= 1023) return false;
            *out += char(c);
        }
        return c == '"';
    }
    char word[1024];
    if (file_scanf(f, "%1023s", word) != 1) return false;
    *out = word;
    return true;
}

bool read_int(DataFile* f, int* v) { return file_scanf(f, "%d", v) == 1; }

// Places outside 0..39 score 0; for example, with 50 riders an unclassified rider sits at 50 and
// gets nothing.
int points_at(const int table[POINTS_ENTRIES], int position) {
    // Unclassified riders sit at position R, which may lie past the table.
    return position >= 0 && position < POINTS_ENTRIES ? table[position] : 0;
}

}  // namespace

// Reads, in order: the title, the rider count and skill word, the rider numbers, the event count,
// then for each event its title, track name, two settings, 40 moto points and 40 round points.
// Everything is built in a local series and moved to *out only on success.
bool series_parse(const char* path, const std::vector<std::string>& track_names, PointsSeries* out) {
    DataFile* f = file_open(path, "rb");
    if (!f) return false;
    PointsSeries s;
    s.path = path;
    // The '@' is stripped before one is added, so "@a.series" gives "@a.series_standings", not a
    // doubled prefix.
    std::string base = path[0] == '@' ? path + 1 : path;
    s.standings_path = "@" + base + "_standings";
    bool ok = false;
    // The do/while(false) lets each failure break out to the single file_close.
    do {
        if (!read_name(f, &s.title)) break;
        int riders;
        char skill[1024];
        if (file_scanf(f, "%d %1023s", &riders, skill) != 2 || riders < 0 || riders > SERIES_RIDERS_MAX) break;
        // Any word but "Novice" or "Amateur", a misspelling included, gives skill 2.
        s.robot_skill = !strcmp(skill, "Novice") ? 0 : !strcmp(skill, "Amateur") ? 1 : 2;
        bool good = true;
        for (int i = 0; i < riders && good; i++) {
            int n;
            good = read_int(f, &n);
            s.rider_numbers.push_back(n);
        }
        int events;
        if (!good || !read_int(f, &events) || events < 0 || events > SERIES_EVENTS_MAX) break;
        for (int e = 0; e < events && good; e++) {
            SeriesEvent ev;
            good = read_name(f, &ev.title) && read_name(f, &ev.track_name);
            if (!good) break;
            // The track name must equal an entry of track_names exactly; its index there becomes
            // ev.track.
            auto it = std::find(track_names.begin(), track_names.end(), ev.track_name);
            if (it == track_names.end()) {
                good = false;
                break;
            }
            ev.track = int(it - track_names.begin());
            good = file_scanf(f, "%d %d", &ev.settings[0], &ev.settings[1]) == 2;
            for (int i = 0; i < POINTS_ENTRIES && good; i++) good = read_int(f, &ev.moto_points[i]);
            for (int i = 0; i < POINTS_ENTRIES && good; i++) good = read_int(f, &ev.round_points[i]);
            // Points are summed over every event: keep the sums far from overflowing.
            for (int i = 0; i < POINTS_ENTRIES && good; i++)
                good = in_range(int64_t(ev.moto_points[i]), SERIES_POINTS) && in_range(int64_t(ev.round_points[i]), SERIES_POINTS);
            // One entry per robot plus the player last, each set to R (unclassified) until
            // standings are read or an event is recorded.
            ev.positions.assign(size_t(riders) + 1, riders);
            ev.round_positions.assign(size_t(riders) + 1, riders);
            s.events.push_back(ev);
        }
        // Anything after the last event is never read.
        ok = good;
    } while (false);
    file_close(f);
    if (ok) *out = std::move(s);
    return ok;
}

void series_read_standings(PointsSeries* s) {
    // Reset first, so a missing standings file leaves the series with no events done.
    s->events_done = 0;
    DataFile* f = file_open(s->standings_path.c_str(), "rb");
    if (!f) return;
    const int R = int(s->rider_numbers.size());
    char line[8192];
    // Each line is one finished event; reading stops once every event has its line.
    while (s->events_done < int(s->events.size()) && file_gets(f, line, sizeof line)) {
        std::vector<int> pos;
        const char* p = line;
        for (int i = 0; i <= R; i++) {
            char* end;
            long v = strtol(p, &end, 10);
            if (end == p) break;
            // One-based places from the file become zero-based and are clamped to 0..R; with R =
            // 10, "0" becomes 0 and "15" becomes 10, unclassified.
            pos.push_back(int(std::min<long>(std::max<long>(v - 1, 0), R)));
            p = end;
        }
        // A line with fewer than R+1 numbers ends the reading; numbers after the first R+1 are
        // ignored.
        if (int(pos.size()) != R + 1) break;
        s->events[size_t(s->events_done++)].positions = pos;
    }
    file_close(f);
    series_round_positions(s);
}

// Writes the same format series_read_standings reads: one line per finished event, places back to
// one-based. The result is file_replace_commit's.
bool series_write_standings(const PointsSeries* s) {
    DataFile* f = file_replace_open(s->standings_path.c_str());
    if (!f) return false;
    for (int e = 0; e < s->events_done; e++) {
        for (int p : s->events[size_t(e)].positions) file_printf(f, "%d ", p + 1);
        file_printf(f, "\n");
    }
    return file_replace_commit(f, s->standings_path.c_str());
}

// Moto points add up over events until one whose first round-points entry is non-zero closes a
// round; at that event riders are ranked by the sum, rank 0 best. Only finished events count.
void series_round_positions(PointsSeries* s) {
    const int R = int(s->rider_numbers.size());
    std::vector<int> sum(size_t(R) + 1, 0);
    for (int e = 0; e < s->events_done; e++) {
        SeriesEvent& ev = s->events[size_t(e)];
        for (int i = 0; i <= R; i++) sum[size_t(i)] += points_at(ev.moto_points, ev.positions[size_t(i)]);
        // An event with a zero first entry closes no round, so its moto points carry into the next
        // event's sum.
        if (ev.round_points[0] == 0) continue;
        std::vector<int> order(size_t(R) + 1);
        for (int i = 0; i <= R; i++) order[size_t(i)] = i;
        // Equal sums are split by the place in the closing moto: sums of 45 and 45 with places 2
        // and 5 put the rider placed 2 first. Full ties keep rider order because the sort is
        // stable.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            if (sum[size_t(a)] != sum[size_t(b)]) return sum[size_t(a)] > sum[size_t(b)];
            return ev.positions[size_t(a)] < ev.positions[size_t(b)];
        });
        for (int rank = 0; rank <= R; rank++) ev.round_positions[size_t(order[size_t(rank)])] = rank;
        // Cleared after each closed round so the next round sums only its own motos.
        std::fill(sum.begin(), sum.end(), 0);
    }
}

// Places are handed out in standings order, counting only riders that match a series rider or the
// player. The next place p therefore leaves no gaps for riders who are not in the series.
void series_record_event() {
    SeriesState& ss = series_state;
    // Nothing happens when no valid series is running or all its events are already done.
    if (ss.running < 0 || ss.running >= int(ss.series.size())) return;
    PointsSeries& s = ss.series[size_t(ss.running)];
    if (s.events_done >= int(s.events.size())) return;
    const RaceTiming& rt = race_timing;
    const int R = int(s.rider_numbers.size());
    SeriesEvent& ev = s.events[size_t(s.events_done)];
    ev.positions.assign(size_t(R) + 1, R);

    // The final standings once the race has them, else the live ones.
    const std::vector<Standing>& order = rt.final_done ? rt.final_standings : rt.standings;
    int p = 0;
    for (const Standing& e : order) {
        const TimedRider& tr = rt.riders[e.slot];
        if (tr.local) {
            // Before the final standings, the player counts only when finished with no penalty;
            // otherwise he stays at R.
            bool counts = rt.final_done || (tr.timing && tr.timing->finished && e.penalty == 0);
            // Only the first local rider found takes the player's place.
            if (counts && ev.positions[size_t(R)] == R) ev.positions[size_t(R)] = p++;
            continue;
        }
        for (int i = 0; i < R; i++) {
            char num[16];
            snprintf(num, sizeof num, "%d", s.rider_numbers[size_t(i)]);
            // Compared as decimal text, so number 7 matches "7" but not "07"; only a robot not yet
            // placed can take the place.
            if (tr.number == num && ev.positions[size_t(i)] == R) {
                ev.positions[size_t(i)] = p++;
                break;
            }
        }
    }
    s.events_done++;
    series_round_positions(&s);
    series_write_standings(&s);
}

// Only events_done drops to 0; the old positions stay in memory but every loop stops at
// events_done, and the rewritten standings file has no lines.
void series_reset_points(PointsSeries* s) {
    s->events_done = 0;
    series_write_standings(s);
}

void series_load_all(const std::vector<std::string>& track_names) {
    SeriesState& ss = series_state;
    ss.series.clear();
    for (const char* const* n = file_list(); *n; n++) {
        std::string name = *n;
        // A name shorter than 7 characters cannot end in ".series".
        if (name.size() < 7 || name.compare(name.size() - 7, 7, ".series") != 0) continue;
        PointsSeries s;
        // A file that does not parse is skipped without a report.
        if (!series_parse(("@" + name).c_str(), track_names, &s)) continue;
        series_read_standings(&s);
        ss.series.push_back(std::move(s));
    }
}

SeriesStandings series_standings(const PointsSeries& s) {
    SeriesStandings out;
    const int R = int(s.rider_numbers.size());
    // The next event's title while events remain; %.900s keeps the text within the 1024-byte
    // buffer.
    const int done = std::clamp(s.events_done, 0, int(s.events.size()));
    char text[1024];
    if (done < int(s.events.size()))
        snprintf(text, sizeof text, "Next Event: %.900s", s.events[size_t(done)].title.c_str());
    else
        snprintf(text, sizeof text, "%.900s Final Standings", s.title.c_str());
    out.title = text;
    // Rounds: runs of motos ended by one whose round points start non-zero.
    std::vector<std::vector<int>> rounds(1);
    for (int e = 0; e < int(s.events.size()); e++) {
        rounds.back().push_back(e);
        // For example, 5 events whose first round-points entry is non-zero at events 1 and 3 give
        // rounds {0,1}, {2,3} and {4}; the last event never opens an empty round.
        if (s.events[size_t(e)].round_points[0] != 0 && e + 1 < int(s.events.size())) rounds.emplace_back();
    }
    for (size_t k = 0; k < rounds.size(); k++) out.rounds.push_back("Rd " + std::to_string(k + 1));
    auto position = [&](int e, int rider) {
        const std::vector<int>& p = s.events[size_t(e)].positions;
        // A rider with no stored position shows R+1, the unclassified place.
        return size_t(rider) < p.size() ? p[size_t(rider)] + 1 : R + 1;
    };
    for (int rider = 0; rider <= R; rider++) {
        SeriesStandingsRow row;
        row.rider = rider;
        for (const std::vector<int>& motos : rounds) {
            const int last = motos.back();
            std::string places;
            int shown = 0;
            for (int e : motos) {
                if (e >= done) break;
                places += (shown++ ? "-" : "") + std::to_string(position(e, rider));
            }
            if (shown == 0) {
                row.cells.emplace_back();
            } else if (last >= done) {
                row.cells.push_back("- (" + places + "-)");
            } else {
                // A completed round scores round_points at the rider's rank in its last moto;
                // ranks of 40 and beyond score 0.
                const SeriesEvent& ev = s.events[size_t(last)];
                const size_t rank = size_t(rider) < ev.round_positions.size() ? size_t(ev.round_positions[size_t(rider)]) : 0;
                const int points = rank < 40 ? ev.round_points[rank] : 0;
                row.total += points;
                row.cells.push_back(std::to_string(points) + " (" + places + ")");
            }
        }
        out.rows.push_back(std::move(row));
    }
    // Highest total first; the stable sort keeps rider order for equal totals, so the player comes
    // last among them.
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const SeriesStandingsRow& a, const SeriesStandingsRow& b) { return a.total > b.total; });
    return out;
}

std::vector<int> series_slot_table(int riders) {
    // One slot for every series rider and one for the player.
    const size_t want = size_t(riders) + 1;
    std::vector<int> t;
    // Up to 14 riders use the even slots 6, 8, …, 34; at most 15 are needed, one per rider plus
    // the player.
    if (riders <= 14) {
        for (int s = 6; s <= 34 && t.size() < want; s += 2) t.push_back(s);
        return t;
    }
    // Centre outwards from slot 10, then upwards from 21.
    t.push_back(10);
    // Alternates below and above 10, reaching slots 0..20; riders = 3 wants 4 slots and gets 10,
    // 9, 11, 8.
    for (int k = 1; k <= 10 && t.size() < want; k++) {
        t.push_back(10 - k);
        if (t.size() < want) t.push_back(10 + k);
    }
    // With 159 riders this adds 21..159, making all 160 slots.
    for (int s = 21; t.size() < want && s < RIDER_SLOTS; s++) t.push_back(s);
    return t;
}

}  // namespace gr
