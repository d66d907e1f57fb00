// gr_server's races: one starts when enough riders wait, each rider is given
// the race, the other riders and its grid place, states and gate crossings
// are relayed while it runs, and once everyone finished or left the next
// race is announced.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "server.h"

namespace grs {

namespace {

// Runs the race from race_step, called once per loop pass. With no race, it repeats the last
// announcement and creates a race once enough described riders are ready. Each grid rider then
// gets the race datagram and, acknowledgment by acknowledgment, the other riders' descriptions,
// and finally the start with its grid place. While the race runs, every running client gets the
// others' newest states every four ticks, and gate crossings are relayed reliably and checked for
// a finish. When no grid rider is left unfinished, three seconds pass, the race is closed and the
// next one is announced.
const double OVER_PAUSE = 3;  // seconds between the last finish and the next race's announcement

// Marker, grid and step are left alone here; send_race and create_race set those.
void reset_race_fields(Client& c) {
    c.race_id = server.race.id;
    c.has_state = false;
    c.state_tick = 0;
    c.echo = 0;
    c.ping = 0;
    c.gates = 0;
    c.laps_after_deadline = 0;
    c.finished = false;
}

void create_race() {
    int waiting = 0;
    for (const Client& c : server.clients) waiting += c.used && c.described && c.ready;
    if (waiting < server.options.riders) return;
    Race& r = server.race;
    r = Race{};
    r.id = server.next_race_id++;
    r.exists = true;
    r.epoch = now_seconds();
    // Far enough ahead for every rider to load the track and reach the gate:
    // fifteen seconds of race, and at least ten of the wall clock.
    const double lead = std::max(15.0, 10.0 * server.options.speed);
    // Ticks are 1/128 s of race time. At speed 1 the lead is 15 s, tick 1920. At speed 4 it is 40
    // race seconds, tick 5120, which is ten wall seconds.
    r.start_tick = int32_t(lead * 128);
    // Zero minutes gives no time limit, so the race runs by laps.
    r.time_limit = int32_t(server.options.minutes * 60 * 128);
    r.laps = server.options.laps;
    int marker = 0;
    for (Client& c : server.clients) {
        if (!c.used || !c.described || !c.ready) continue;
        c.ready = false;
        c.in_grid = true;
        // Grid places count from 0 in slot order.
        c.marker = marker++;
        send_race(c);
    }
    printf("race %u start_tick %d riders %d\n", r.id, r.start_tick, marker);
    fflush(stdout);
}

bool everyone_done() {
    // Dropped riders are reset and no longer count, so a race everyone has left is done too.
    for (const Client& c : server.clients)
        if (c.used && c.in_grid && c.race_id == server.race.id && !c.finished) return false;
    return true;
}

void announce_next_race() {
    for (Client& c : server.clients) {
        if (!c.used || c.race_id != server.race.id) continue;
        // race_id is kept, so repeat_announcement can find the last race's riders through
        // next_race_id - 1.
        c.step = STEP_NONE;
        c.in_grid = false;
        c.marker = NO_MARKER;
    }
    server.race.exists = false;
    // Zero makes the first announcement go out on the next pass.
    server.last_announce = 0;
    printf("next race %u\n", server.next_race_id);
    fflush(stdout);
}

// The riders of the last race hear of the next one until they answer.
void repeat_announcement() {
    const double now = now_seconds();
    // A next_race_id below 2 means no race has been held, so there is no one to tell.
    if (server.next_race_id < 2 || now - server.last_announce < 1) return;
    server.last_announce = now;
    uint8_t b[5];
    b[0] = 14;
    put32(b + 1, server.next_race_id);
    for (const Client& c : server.clients)
        if (c.used && c.described && !c.ready && c.race_id == server.next_race_id - 1) send_to(c, b, sizeof b);
}

// The newest state of every other rider of the race, as many datagrams as it takes.
void send_states(const Client& to) {
    const Race& r = server.race;
    uint8_t b[DATAGRAM_MAX];
    int n = 0;
    bool sent = false;
    // The header is type 11, race id, server tick, the receiver's echoed tick and the entry count:
    // 17 bytes.
    auto flush = [&]() {
        b[0] = 11;
        put32(b + 1, r.id);
        put32(b + 5, uint32_t(server_tick()));
        put32(b + 9, uint32_t(to.echo));
        put32(b + 13, uint32_t(n));
        send_to(to, b, 17 + size_t(n) * STATE_ENTRY);
        n = 0;
        sent = true;
    };
    for (int i = 0; i < SLOTS; i++) {
        const Client& c = server.clients[i];
        if (&c == &to || !c.used || !c.has_state || c.race_id != r.id) continue;
        // An entry is the slot and ping as 16-bit fields, the state tick, then the 39-byte
        // snapshot: 47 bytes. Twenty-one fit in a datagram, so 30 other riders take one datagram
        // of 21 and one of 9.
        uint8_t* e = b + 17 + size_t(n) * STATE_ENTRY;
        put16(e, uint16_t(i));
        put16(e + 2, uint16_t(std::min(c.ping, 65535)));
        put32(e + 4, uint32_t(c.state_tick));
        memcpy(e + 8, c.state, SNAPSHOT);
        if (++n == ENTRIES_PER_DATAGRAM) flush();
    }
    // With nobody to show it still carries the clock.
    if (n > 0 || !sent) flush();
}

bool finishes(Client& c, int index, int32_t time) {
    const Race& r = server.race;
    const int F = server.first, N = server.normal;
    if (F <= 0 || N <= 0) return false;
    // Gate indices count from 0. By laps, the first lap takes F gates and each further lap N. With
    // F 12, N 10 and 3 laps, the finish is the 32nd gate, index 31.
    const int count = index + 1;
    if (r.time_limit <= 0) return count >= F + (r.laps - 1) * N;
    // With a time limit, only lap ends at or after the deadline count, and the finish comes with
    // the laps-th of them (at least one).
    const bool lap_end = count >= F && (count - F) % N == 0;
    if (!lap_end || time < r.start_tick + r.time_limit) return false;
    return ++c.laps_after_deadline >= std::max(1, r.laps);
}

}  // namespace

int32_t server_tick() {
    if (!server.race.exists) return 0;
    // 128 ticks per second of race time, scaled by speed; the tick is 0 while no race exists.
    return int32_t((now_seconds() - server.race.epoch) * 128 * server.options.speed);
}

void send_race(Client& c) {
    // A client outside the grid watches without a place.
    if (!c.in_grid) c.marker = NO_MARKER;
    reset_race_fields(c);
    c.step = STEP_TRACK;
    race_datagram(c);
}

void race_datagram(const Client& c) {
    const Race& r = server.race;
    uint8_t b[DATAGRAM_MAX];
    b[0] = 4;
    put32(b + 1, r.id);
    put32(b + 5, uint32_t(r.time_limit));
    put32(b + 9, uint32_t(r.laps));
    put32(b + 13, uint32_t(r.start_tick));
    memcpy(b + 17, server.digest, 20);
    const std::string& name = server.options.track;
    // The track name fills what is left after the 37-byte header, without a terminator.
    const size_t n = std::min(name.size(), sizeof b - 37);
    memcpy(b + 37, name.data(), n);
    send_to(c, b, 37 + n);
}

void describe_next(int slot, int after) {
    Client& to = server.clients[slot];
    uint8_t b[DATAGRAM_MAX];
    put32(b + 1, server.race.id);
    // One description per call: the next grid rider after `after`, skipping the receiver. The
    // receiver's acknowledgment names that slot and brings the one after it.
    for (int j = after + 1; j < SLOTS; j++) {
        const Client& c = server.clients[j];
        if (j == slot || !c.used || !c.in_grid || c.race_id != server.race.id) continue;
        b[0] = 6;
        put32(b + 5, uint32_t(j));
        const size_t n = std::min(c.description.size(), sizeof b - 9);
        memcpy(b + 9, c.description.data(), n);
        send_to(to, b, 9 + n);
        return;
    }
    // Everyone described: the start, with the rider's place and its own description.
    b[0] = 8;
    put32(b + 5, uint32_t(to.marker));
    const size_t n = std::min(to.description.size(), sizeof b - 9);
    memcpy(b + 9, to.description.data(), n);
    send_to(to, b, 9 + n);
    // A client that is already running keeps its step when the start is sent again.
    if (to.step != STEP_RUNNING) to.step = STEP_STARTED;
}

void track_or_bike_ack(Client& c, int last_rider) {
    if (c.race_id != server.race.id || !server.race.exists) return;
    if (c.step == STEP_TRACK) c.step = STEP_RIDERS;
    // Past the start the client still acknowledges: the start got lost, it goes again.
    describe_next(int(&c - server.clients), last_rider);
}

void heartbeat(int slot) {
    const Client& c = server.clients[slot];
    uint8_t b[13];
    b[0] = 10;
    put32(b + 1, server.race.id);
    put32(b + 5, uint32_t(server_tick()));
    put32(b + 9, uint32_t(c.echo));
    send_to(c, b, sizeof b);
}

void gate_reported(int slot, uint32_t race_id, int index, int32_t time) {
    Client& c = server.clients[slot];
    const Race& r = server.race;
    if (!r.exists || race_id != r.id || c.race_id != r.id || !c.in_grid || c.finished) return;
    // This is the highest valid index plus one. F 12, N 10 and 3 laps allow indices 0 to 41; a
    // timed race allows 1000 laps' worth.
    const int most = server.first + std::max(server.normal, 0) * (r.time_limit > 0 ? 1000 : r.laps);
    if (index < 0 || index >= most) return;
    // gates only grows, whatever order the reports arrive in.
    c.gates = std::max(c.gates, index + 1);
    uint8_t p[20];
    put32(p, r.id);
    // The payload is race id, the value 1, slot, index and time. It is relayed reliably to every
    // other client in the race, watchers included.
    put32(p + 4, 1);
    put32(p + 8, uint32_t(slot));
    put32(p + 12, uint32_t(index));
    put32(p + 16, uint32_t(time));
    for (Client& other : server.clients)
        if (other.used && &other != &c && other.race_id == r.id) queue_reliable(other, 21, p, sizeof p);
    if (finishes(c, index, time)) {
        c.finished = true;
        printf("finish slot %d time %.3f\n", slot, double(time - r.start_tick) / 128.0);
        fflush(stdout);
    }
}

void client_left_race(int slot) {
    const Client& c = server.clients[slot];
    // Only logs; a dropped rider stops counting in everyone_done because its slot is reset.
    if (server.race.exists && c.in_grid && c.race_id == server.race.id && !c.finished) {
        printf("left slot %d\n", slot);
        fflush(stdout);
    }
}

void race_step() {
    Race& r = server.race;
    if (!r.exists) {
        repeat_announcement();
        create_race();
        return;
    }
    const int32_t tick = server_tick();
    // A round goes out when tick / 4 changes, so every four ticks: from tick 7 to 8 a round is
    // sent, from 8 to 11 none is.
    if (r.last_broadcast < 0 || tick / 4 != r.last_broadcast / 4) {
        r.last_broadcast = tick;
        for (const Client& c : server.clients)
            if (c.used && c.race_id == r.id && c.step == STEP_RUNNING) send_states(c);
    }
    // over_at is set once, and the announcement waits three seconds after it.
    if (r.over_at == 0 && everyone_done()) {
        r.over_at = now_seconds();
        printf("race %u over\n", r.id);
        fflush(stdout);
    }
    if (r.over_at != 0 && now_seconds() - r.over_at >= OVER_PAUSE) announce_next_race();
}

}  // namespace grs
