// The values the race reads from the race-server client, and how the game's
// clock follows the server's.
#include "net/net.h"

#include <algorithm>

namespace gr {

NetRace net_race;

void net_race_reset_offline() {
    bool online = net_race.online;
    net_race = NetRace{};
    net_race.online = online;
}

double net_time_scale(double advance, int32_t tick, int32_t start_tick) {
    if (!net_race.online) return advance;
    const double tick_seconds = 1.0 / 128.0;
    const double behind = double(int64_t(net_race.server_tick) - tick - 1) * tick_seconds;
    if (behind < 0) return advance * (0.5 + 0.5 * std::clamp(behind + 1, 0.0, 1.0));
    if (tick < start_tick) return advance * (1 + 3 * std::clamp(behind, 0.0, 1.0));
    return advance * (1 + 0.125 * std::clamp(8 * behind, 0.0, 1.0));
}

bool net_may_tick() { return !net_race.online || net_race.server_tick_seen; }

}  // namespace gr
