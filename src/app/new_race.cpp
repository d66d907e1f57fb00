// Races the player starts from the menus: the grid the forty gate choices
// make with the lineup rotation written back, a time trial, and a demo
// played back alone or raced against.
#include <cmath>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/race.h"
#include "data/data.h"
#include "net/net.h"
#include "replay/replay.h"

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

}  // namespace gr
