// Races the player starts from the menus: the grid the forty gate choices
// make with the lineup rotation written back, a time trial, a demo played
// back alone or raced against, and a points series' next event.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/race.h"
#include "data/data.h"
#include "net/net.h"
#include "replay/replay.h"
#include "track/track.h"

namespace gr {

namespace {

// A race started here leaves the server's race first.
void leave_server() {
    if (net_race.online) net_close();
}

}  // namespace

void rotate_grid(int* grid, int n, int places) {
    if (n <= 0) return;
    places %= n;
    if (places < 0) places += n;
    if (places == 0) return;
    std::vector<int> old(grid, grid + n);
    for (int i = 0; i < n; i++) grid[(i + places) % n] = old[size_t(i)];
}

int new_race_start(int rotate) {
    // Gate choices are, in order, empty, human, robot, two-stroke robot and
    // four-stroke robot: the grid codes themselves.
    leave_server();
    int grid[RACE_SLOTS] = {};
    for (int i = 0; i < GRID_SLOTS; i++) grid[i] = settings.slots[i].index;
    const int32_t minutes = int32_t(std::lround(settings.minutes.value));
    const int32_t time_limit = minutes * 60 * 128;
    const int32_t laps = int32_t(std::lround(settings.laps.value));
    const int result = race_reset(grid, false, settings.record.index != 0, time_limit, laps, settings.skill.index);
    rotate_grid(grid, GRID_SLOTS, rotate);
    for (int i = 0; i < GRID_SLOTS; i++) settings.slots[i].index = grid[i];
    return result;
}

int time_trial_start() {
    leave_server();
    return race_reset(nullptr, false, false, 0, 1000, settings.skill.index);
}

int playback_start(const std::string& path, bool race_against) {
    leave_server();
    int grid[RACE_SLOTS] = {};
    bool record = false;
    if (race_against) {
        // The demo's riders take the first slots; the player the next one.
        int riders = 0;
        if (demo_play_open(path.c_str())) riders = demo_player.riders;
        demo_play_close();
        if (riders < GRID_SLOTS) grid[riders] = GRID_HUMAN;
        record = settings.record.index != 0;
        if (record && demo_record_path.empty() && path == "@demos/default.grdemo") {
            msg_print("Can't record and play from same file - recording disabled\n");
            record = false;
        }
    }
    race.demo_name = path;
    return race_reset(grid, true, record, 0, 1000, settings.skill.index);
}

// The series riders (robots 0..R-1, the player R) in gate order: file order
// with the player last for the first event, then by the previous event's
// finishing positions, best first.
std::vector<int> series_gate_order(const PointsSeries& s) {
    const int R = int(s.rider_numbers.size());
    std::vector<int> order(size_t(R) + 1);
    for (int i = 0; i <= R; i++) order[size_t(i)] = i;
    if (s.events_done <= 0 || s.events_done > int(s.events.size())) return order;
    const std::vector<int>& last = s.events[size_t(s.events_done - 1)].positions;
    if (last.size() != order.size()) return order;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return last[size_t(a)] < last[size_t(b)]; });
    return order;
}

int series_start_event(int index, bool counts) {
    if (index < 0 || index >= int(series_state.series.size())) return 0;
    const PointsSeries& s = series_state.series[size_t(index)];
    if (s.events_done < 0 || s.events_done >= int(s.events.size())) return 0;
    const SeriesEvent& e = s.events[size_t(s.events_done)];
    if (e.track < 0 || e.track >= int(app_lists.tracks.size())) return 0;
    leave_server();
    const int R = int(s.rider_numbers.size());
    const std::vector<int> slots = series_slot_table(R);
    const std::vector<int> order = series_gate_order(s);
    int grid[RACE_SLOTS] = {};
    for (size_t k = 0; k < order.size() && k < slots.size(); k++) {
        const int rider = order[k];
        grid[slots[k]] = rider == R ? GRID_HUMAN : GRID_NUMBER + s.rider_numbers[size_t(rider)];
    }
    app_lists.current_track = e.track;
    // A damaged file's absurd values stay within what a race can hold.
    const int32_t time_limit = std::clamp(e.settings[0], 0, 24 * 60) * 60 * 128;
    const int32_t laps = std::clamp(e.settings[1], 0, 1000);
    const int result = race_reset(grid, false, settings.record.index != 0, time_limit, laps, s.robot_skill);
    race.series_event = counts && result != 0;
    series_state.running = race.series_event ? index : -1;
    return result;
}

}  // namespace gr
