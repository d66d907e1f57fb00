// Races the player starts from the gate settings: the grid the forty gate
// choices make, the race set-up, and the lineup rotation written back.
#include <cmath>
#include <vector>

#include "app/app.h"
#include "app/game.h"
#include "app/race.h"

namespace gr {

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

}  // namespace gr
