// gr_race --connect: joins a race server's race with the pilot riding the
// local rider, paced against the server's clock.
#pragma once

#include <string>

namespace gr {

struct OnlineOptions {
    std::string host;          // "HOST[:PORT]"
    std::string password;
    std::string name;          // rider name; empty keeps the default
    std::string sendfile;      // a file of "@outgoing/" to upload once racing
    std::string record;        // a demo file to record the race into
    std::string positions;     // "tick slot x y z" of every bike every 16 ticks, for comparing clients
    double fake_lag_ms = 0;
    int fake_loss = 0;
    double speed = 1;          // the server's clock rate
    double max_seconds = -1;   // wall seconds before giving up; -1: 900
};

// Runs the online race. `print_results(true)` prints the result lines with
// rider names, `shut_down` frees everything at exit. Returns the exit status.
int race_online(const OnlineOptions& o, void (*print_results)(bool with_names), void (*shut_down)());

}  // namespace gr
