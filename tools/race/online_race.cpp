// gr_race --connect: the race server's race with the local rider ridden by
// the pilot, ticks paced against the server's clock as the game's main loop
// paces them, until every rider has finished; then the results and the
// connection's figures.
#include "online_race.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "net/net.h"
#include "pilot.h"
#include "replay/replay.h"
#include "track/track.h"

namespace gr {

namespace {

const double TICK_LENGTH = 1.0 / 128.0;
const double REMOTE_SILENCE = 10;  // seconds without a remote rider's state: he left

double wall() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void nap(double seconds) {
    if (seconds <= 0) return;
    timespec ts{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    nanosleep(&ts, nullptr);
}

const char* last_message() {
    return messages.shown > 0 ? messages.lines[(messages.next + MESSAGE_RING - 1) % MESSAGE_RING] : "";
}

bool fixed_files_accepted() {
    char digest[41];
    fixed_files_digest(digest);
    for (const char* a : accepted_fixed_digests)
        if (*a && strcmp(a, digest) == 0) return true;
    return false;
}

// The local rider and every rider the server described are done (finished,
// or gone quiet so long that they left).
bool riders_done() {
    const int me = net_race.my_slot;
    if (me >= NET_NO_SLOT || !race.slots[me].bike || net_race.race_marker == NET_NO_SLOT) return false;
    for (int i = 0; i < RACE_SLOTS; i++) {
        if (!race.slots[i].bike || (i != me && net_race.rider_table[i] != NET_RIDER_REMOTE)) continue;
        if (race_timing.riders[i].left) continue;
        if (!race.slots[i].timing.finished && !rider_finished(i)) return false;
    }
    return true;
}

bool everyone_finished() { return net.state == NET_RACING && net_race.server_tick_seen && riders_done(); }

void mark_left(int slot) {
    race_timing.riders[slot].left = true;
    fprintf(stderr, "gr_race: rider in slot %d left\n", slot);
    standings_update();
}

// A remote rider has left when nothing came from him for a while of the
// machine's time and the race here has run well past his last state. Both
// count: with the server's clock sped up a busy machine's few seconds are
// many seconds of race, and a client running behind still has his last
// states to play.
void notice_departures() {
    static int32_t heard_tick[RACE_SLOTS];
    static double heard_wall[RACE_SLOTS];
    const double now = wall();
    for (int i = 0; i < RACE_SLOTS; i++)
        if (net_race.newest_state_tick[i] != heard_tick[i] || heard_wall[i] == 0) {
            heard_tick[i] = net_race.newest_state_tick[i];
            heard_wall[i] = now;
        }
    if (race.tick < race.start_tick) return;
    for (int i = 0; i < RACE_SLOTS; i++) {
        if (!race.slots[i].bike || net_race.rider_table[i] != NET_RIDER_REMOTE || race.slots[i].timing.finished) continue;
        const int32_t last_state = std::max(net_race.newest_state_tick[i], race.start_tick);
        if (now - heard_wall[i] > REMOTE_SILENCE && race.tick - last_state > REMOTE_SILENCE * 128 &&
            !race_timing.riders[i].left)
            mark_left(i);
    }
}

// The server has closed the race and moved on (every rider it had finished
// or left). All the states it relayed are here, so the race plays out up
// to the last of them; whoever has still not finished here left.
void play_out_closed_race() {
    int32_t last = race.tick;
    for (int i = 0; i < RACE_SLOTS; i++)
        if (net_race.rider_table[i] == NET_RIDER_REMOTE) last = std::max(last, net_race.newest_state_tick[i]);
    const int32_t until = last + 2 * 128;
    const int me = net_race.my_slot;
    while (race.tick < until && !riders_done()) {
        race_timing.tick = race.tick;
        if (me < NET_NO_SLOT && race.slots[me].bike && race.slots[me].mode == BIKE_LOCAL) pilot_drive(race.slots[me].bike);
        race_tick();
    }
    for (int i = 0; i < RACE_SLOTS; i++)
        if (race.slots[i].bike && net_race.rider_table[i] == NET_RIDER_REMOTE && !race.slots[i].timing.finished &&
            !rider_finished(i) && !race_timing.riders[i].left)
            mark_left(i);
}

// The gates passed since the last step are reported (the finish among them
// when the race just ended), whatever is queued goes out, then the goodbye
// until the server answers.
void leave(double speed) {
    const double flush_until = wall() + 5;
    net_update();
    while (net.socket >= 0 && !net.out.empty() && wall() < flush_until) {
        net_update();
        nap(TICK_LENGTH / speed);
    }
    net_disconnect();
    const double bye_until = wall() + 3;
    while (net.socket >= 0 && wall() < bye_until) {
        net_update();
        nap(TICK_LENGTH / speed);
    }
    net_close();
}

void print_summary() {
    for (int i = 0; i < RACE_SLOTS; i++)
        if (net_race.rider_table[i] == NET_RIDER_REMOTE || (net.states_taken[i] > 0 && i != net_race.my_slot))
            printf("remote slot %d states %d\n", i, net.states_taken[i]);
    const double ping = net.ping_samples ? net.ping_sum / double(net.ping_samples) : 0;
    printf("net ping %.1f received %ld dropped %ld\n", ping, net.received, net.dropped);
}

// Every bike's frame position on every 16th tick, as this client sees it.
void write_positions(FILE* f) {
    if (!f || race.tick % 16 != 0 || race.tick < race.start_tick) return;
    for (int i = 0; i < RACE_SLOTS; i++) {
        const Bike* b = race.slots[i].bike;
        if (!b) continue;
        const dReal* p = dBodyGetPosition(b->frame);
        fprintf(f, "%d %d %.3f %.3f %.3f\n", race.tick, i, p[0], p[1], p[2]);
    }
}

// One tick as the game runs it: the rider's controls, the network step, the race.
void tick_once() {
    const int me = net_race.my_slot;
    race_timing.tick = race.tick;
    if (me < NET_NO_SLOT && race.slots[me].bike && race.slots[me].mode == BIKE_LOCAL) pilot_drive(race.slots[me].bike);
    const int state_before = net.state;
    net_update();
    if (net.state == NET_WAITING && state_before != NET_WAITING) pilot_reset();
    if (net_may_tick() && current_track.loaded && net.state >= NET_WAITING && net.state != NET_LEAVING) race_tick();
}

FILE* positions_file = nullptr;

// The command line's settings for the online race.
void apply_online_options(const OnlineOptions& o) {
    app_state.fixed_files_match = fixed_files_accepted();
    if (!o.password.empty()) settings.connect_password = o.password;
    if (!o.name.empty()) setting_set_text(&settings.name, o.name.c_str());
    // The pilot can't hold a line with the arcade assist bending its turns.
    setting_set_choice(&settings.arcade, "No");
    settings.fake_lag = std::clamp(o.fake_lag_ms * 0.001, 0.0, 1.0);
    settings.fake_loss = std::clamp(o.fake_loss, 0, 100);
    if (!o.record.empty()) {
        demo_record_path = o.record;
        setting_set_choice(&settings.record, "Yes");
    }
}

// Runs the ticks the wall clock (scaled by the speed and the server's clock)
// owes since the last call. An empty text while the race goes on, else why
// it stopped.
std::string catch_up(double* last, double* target, double* sim, double speed) {
    const double now = wall();
    double advance = std::min(now - *last, 0.125) * speed;
    *last = now;
    *target += net_time_scale(advance, race.tick, race.start_tick);
    while (*sim < *target) {
        *sim += TICK_LENGTH;
        tick_once();
        write_positions(positions_file);
        if (net.state == NET_LEAVING || net.socket < 0) return last_message();
        if (net.state == NET_NEW_RACE) break;
    }
    return {};
}

// Races until everyone has finished, the server starts a new race, the
// connection fails or --max-seconds runs out. The failure, or empty.
std::string ride_online(const OnlineOptions& o, double speed) {
    const double give_up = wall() + (o.max_seconds >= 0 ? o.max_seconds : 900);
    double last = wall(), target = 0, sim = 0;
    bool upload_asked = false;
    while (!everyone_finished()) {
        if (wall() >= give_up)
            return net.state >= NET_WAITING ? "the race did not end before --max-seconds" : "no race before --max-seconds";
        std::string failure = catch_up(&last, &target, &sim, speed);
        if (!failure.empty()) return failure;
        if (net.state == NET_NEW_RACE) {
            play_out_closed_race();
            return {};
        }
        notice_departures();
        if (!o.sendfile.empty() && !upload_asked && net.state == NET_RACING) {
            upload_asked = true;
            net_send_file(o.sendfile.c_str());
        }
        nap(TICK_LENGTH / speed);
    }
    return {};
}

// An upload still going is seen to its end (for at most 30 s).
void finish_upload(double speed) {
    const double upload_until = wall() + 30;
    while (net.transfer.file && net.socket >= 0 && wall() < upload_until) {
        net_update();
        nap(TICK_LENGTH / speed);
    }
}

// Closes the demo being recorded; 1 if it could not be written.
int stop_recording(const OnlineOptions& o) {
    if (o.record.empty()) return 0;
    demo_record_tick(true);
    const bool open = demo_recorder.open;
    demo_record_stop();
    if (open) return 0;
    fprintf(stderr, "gr_race: could not write the demo '%s'\n", o.record.c_str());
    return 1;
}

}  // namespace

int race_online(const OnlineOptions& o, void (*print_results)(bool), void (*shut_down)()) {
    apply_online_options(o);
    net_connect(o.host.c_str());
    net_update();
    if (net.socket < 0) {
        fprintf(stderr, "gr_race: can't connect to '%s': %s\n", o.host.c_str(), last_message());
        shut_down();
        return 1;
    }
    printf("net local_port %d\n", net_local_port());
    fflush(stdout);
    if (!o.positions.empty()) positions_file = fopen(o.positions.c_str(), "w");

    const double speed = std::max(o.speed, 0.01);
    const std::string failure = ride_online(o, speed);
    if (positions_file) fclose(positions_file);
    positions_file = nullptr;
    if (!failure.empty()) {
        fprintf(stderr, "gr_race: %s\n", failure.c_str());
        net_close();
        print_summary();
        shut_down();
        return 1;
    }
    finish_upload(speed);
    leave(speed);
    print_results(true);
    print_summary();
    const int status = stop_recording(o);
    shut_down();
    return status;
}

}  // namespace gr
