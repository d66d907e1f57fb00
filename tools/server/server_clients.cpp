// gr_server's side of the connection: connects and hellos, the password
// proof, rider descriptions, goodbyes, silent clients, and every datagram
// checked for its slot, cookie and sender before it counts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data.h"
#include "server.h"

namespace grs {

namespace {

// Takes every datagram the loop reads. A connect (type 0) is answered with a hello carrying the
// slot, a fresh cookie and the server version. Every later datagram must name that slot and cookie
// and come from the same address and port, or it is ignored. Counted datagrams renew the client's
// last_heard, which expire_silent_clients checks against its timeout. The client info datagram
// carries the password proof and the rider description, and the first description makes the rider
// ready for a race. Race datagrams go on to server_race.cpp and reliable ones to server_net.cpp.
const double SILENCE = 10;          // seconds before a quiet client is dropped
const double SPECTATOR_SILENCE = 600;  // warm-up riders send nothing of their own
const int FLOOD = 4000;             // datagrams per second from one client, at most

// Xorshift over server.random_state with shifts 13, 17 and 5. A zero state would stay zero, which
// main's seeding avoids.
uint32_t next_random() {
    server.random_state ^= server.random_state << 13;
    server.random_state ^= server.random_state >> 17;
    server.random_state ^= server.random_state << 5;
    return server.random_state;
}

// Type 16 followed by the text without a terminator, cut to 127 bytes so it fits the buffer.
void send_error(uint32_t address, uint16_t port, const char* text) {
    uint8_t b[128];
    b[0] = 16;
    const size_t n = strnlen(text, sizeof b - 1);
    memcpy(b + 1, text, n);
    send_to_address(address, port, b, 1 + n);
}

// Type 2, then slot, cookie and server version as little-endian 32-bit fields: 13 bytes in all.
void send_hello(const Client& c, int slot) {
    uint8_t b[13];
    b[0] = 2;
    put32(b + 1, uint32_t(slot));
    put32(b + 5, c.cookie);
    put32(b + 9, SERVER_VERSION);
    send_to(c, b, sizeof b);
}

// The proof a client with this password shows: digest bytes 3, 2, 1, 0.
uint32_t expected_proof(uint32_t cookie) {
    // The hash covers the password bytes and then the cookie as four little-endian bytes, so each
    // connection's proof differs with its random cookie.
    gr::Ripemd160 r;
    gr::ripemd160_init(&r);
    gr::ripemd160_update(&r, server.options.password.data(), server.options.password.size());
    uint8_t c[4];
    put32(c, cookie);
    gr::ripemd160_update(&r, c, 4);
    uint8_t d[20];
    gr::ripemd160_final(&r, d);
    return uint32_t(d[3]) | uint32_t(d[2]) << 8 | uint32_t(d[1]) << 16 | uint32_t(d[0]) << 24;
}

void handle_connect(const uint8_t* data, size_t length, uint32_t address, uint16_t port) {
    // Shorter connects are ignored; the client version sits at offset 9 and the nonce at offset
    // 13.
    if (length < 21) return;
    for (int i = 0; i < SLOTS; i++) {
        Client& c = server.clients[i];
        // A known address and port keeps its slot and cookie and just hears the same hello again.
        if (c.used && c.address == address && c.port == port) {
            c.last_heard = now_seconds();
            send_hello(c, i);  // our hello got lost
            return;
        }
    }
    if (get32(data + 9) != CLIENT_VERSION) {
        send_error(address, port, "Client version does not match server version");
        return;
    }
    // The lowest free slot is taken; with all 160 in use the answer is the single byte 1.
    int slot = -1;
    for (int i = 0; i < SLOTS && slot < 0; i++)
        if (!server.clients[i].used) slot = i;
    if (slot < 0) {
        const uint8_t full = 1;
        send_to_address(address, port, &full, 1);
        return;
    }
    Client& c = server.clients[slot];
    // The slot starts from a default Client, so nothing of an earlier occupant remains.
    c = Client{};
    c.used = true;
    c.address = address;
    c.port = port;
    c.cookie = next_random();
    c.nonce = get32(data + 13);
    c.last_heard = now_seconds();
    c.window_start = c.last_heard;
    printf("connect slot %d\n", slot);
    fflush(stdout);
    send_hello(c, slot);
}

void handle_client_info(int slot, const uint8_t* data, size_t length) {
    Client& c = server.clients[slot];
    // The header is 41 bytes, the proof sits at offset 9, and the description is everything after
    // offset 41, so a 41-byte datagram leaves an empty description.
    if (length < 41) return;
    // With no password set, the proof field is not checked at all.
    if (!server.options.password.empty() && get32(data + 9) != expected_proof(c.cookie)) {
        printf("wrong password slot %d\n", slot);
        fflush(stdout);
        send_error(c.address, c.port, "Wrong password");
        drop_client(slot);
        return;
    }
    c.description.assign(reinterpret_cast<const char*>(data + 41), length - 41);
    // Only the first description makes the rider ready; later ones replace the text but leave
    // ready alone.
    if (!c.described) {
        c.described = true;
        c.ready = true;
        printf("rider slot %d\n", slot);
        fflush(stdout);
    }
    // One who arrives while a race is on watches it from the warm-up; one
    // who still asks after being given the race lost the race datagram.
    if (server.race.exists && c.step == STEP_NONE && c.race_id != server.race.id) send_race(c);
    else if (server.race.exists && c.race_id == server.race.id && c.step == STEP_TRACK) race_datagram(c);
}

void handle_state(int slot, const uint8_t* data, size_t length) {
    Client& c = server.clients[slot];
    // 60 is the 21-byte header plus the 39-byte snapshot. States for another race, or from a
    // client not given this one, are dropped.
    if (length < 60 || get32(data + 9) != server.race.id || c.race_id != server.race.id) return;
    const int32_t tick = int32_t(get32(data + 17));
    const int32_t seen = int32_t(get32(data + 13));
    // The client echoes the newest server tick it saw, and ping is how far that lags now, clamped
    // at zero. For example, server tick 1000 and an echoed 980 give 20.
    if (seen > 0) c.ping = std::max(0, server_tick() - seen);
    if (c.step == STEP_STARTED) c.step = STEP_RUNNING;
    // The ping is taken even from a stale state, but a state not newer than the stored one does
    // not replace it.
    if (c.has_state && tick <= c.state_tick) return;
    c.has_state = true;
    c.state_tick = tick;
    c.echo = tick;
    memcpy(c.state, data + 21, SNAPSHOT);
}

// True when the datagram comes from the client its slot and cookie name.
Client* sender(const uint8_t* data, size_t length, uint32_t address, uint16_t port, int* slot_out) {
    if (length < 9) return nullptr;
    const uint32_t slot = get32(data + 1);
    if (slot >= SLOTS) return nullptr;
    Client& c = server.clients[slot];
    // The sender's address and port must match the slot's as well as the cookie, so a slot named
    // from elsewhere does not count.
    if (!c.used || c.cookie != get32(data + 5) || c.address != address || c.port != port) return nullptr;
    *slot_out = int(slot);
    return &c;
}

// Given the race and not yet seen waiting: acknowledgments move it on.
bool describing(const Client& c) { return c.step == STEP_TRACK || c.step == STEP_RIDERS || c.step == STEP_STARTED; }

bool flooding(Client& c) {
    const double now = now_seconds();
    // This is a fixed window: once a second has passed since it opened, the count starts over.
    // Within the window, the 4001st datagram and all later ones are refused.
    if (now - c.window_start >= 1) {
        c.window_start = now;
        c.window_count = 0;
    }
    return ++c.window_count > FLOOD;
}

}  // namespace

void handle_datagram(const uint8_t* data, size_t length, uint32_t address, uint16_t port) {
    if (length == 0) return;
    server.datagrams_in++;
    // Connects carry no slot or cookie yet, so they skip the sender check.
    if (data[0] == 0) {
        handle_connect(data, length, address, port);
        return;
    }
    int slot = -1;
    Client* c = sender(data, length, address, port, &slot);
    // Refused and flooding datagrams leave last_heard as it was.
    if (!c || flooding(*c)) return;
    c->last_heard = now_seconds();
    switch (data[0]) {
    case 3: handle_client_info(slot, data, length); break;
    case 5:  // (again, when what followed got lost)
        // Type 5 acknowledges the track; -1 makes describe_next start from slot 0.
        if (length >= 13 && get32(data + 9) == c->race_id && describing(*c)) track_or_bike_ack(*c, -1);
        break;
    case 7:
        if (length >= 17 && get32(data + 9) == c->race_id && describing(*c)) {
            const uint32_t last = get32(data + 13);
            // Type 7 names the last rider described; a slot out of range starts the list over.
            track_or_bike_ack(*c, last >= SLOTS ? -1 : int(last));
        }
        break;
    case 9:
        // A heartbeat is answered only for the race in progress, and it also moves a started
        // client to running.
        if (length >= 13 && get32(data + 9) == c->race_id && c->race_id == server.race.id && server.race.exists) {
            if (c->step == STEP_STARTED) c->step = STEP_RUNNING;
            heartbeat(slot);
        }
        break;
    case 11: handle_state(slot, data, length); break;
    case 13: printf("restart request slot %d\n", slot); break;
    case 14:  // ready for the race announced, or too late for it: watch it
        if (length < 13) break;
        // Before a race exists, answering with the announced id marks the rider ready. Once the
        // race exists, a client not yet given it gets it to watch, and one still at the track step
        // gets the race datagram again.
        if (!server.race.exists && get32(data + 9) == server.next_race_id) c->ready = true;
        else if (server.race.exists && get32(data + 9) == server.race.id && c->race_id != server.race.id) send_race(*c);
        else if (server.race.exists && get32(data + 9) == server.race.id && c->step == STEP_TRACK) race_datagram(*c);
        break;
    case 15: {
        // The goodbye is echoed before the slot is cleared, while its address is still known.
        const uint8_t bye = 15;
        send_to(*c, &bye, 1);
        printf("disconnect slot %d\n", slot);
        fflush(stdout);
        drop_client(slot);
        break;
    }
    case 17: reliable_received(*c, data, length); break;
    case 18:
        if (length >= 13) ack_received(*c, get32(data + 9));
        break;
    default: break;
    }
}

void drop_client(int slot) {
    // client_left_race runs first because it reads the client's race fields, which the reset
    // clears.
    client_left_race(slot);
    server.clients[slot] = Client{};
}

void expire_silent_clients() {
    const double now = now_seconds();
    for (int i = 0; i < SLOTS; i++) {
        Client& c = server.clients[i];
        if (!c.used) continue;
        // A watcher of the current race (one with no grid marker) may stay quiet for ten minutes.
        // Everyone else is dropped after ten seconds without a counted datagram.
        const bool spectator = server.race.exists && c.race_id == server.race.id && c.marker == NO_MARKER;
        if (now - c.last_heard < (spectator ? SPECTATOR_SILENCE : SILENCE)) continue;
        printf("timeout slot %d\n", i);
        fflush(stdout);
        drop_client(i);
    }
}

}  // namespace grs
