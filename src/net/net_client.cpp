// The race-server client's connection: connecting, the periodic message of
// each state, the handlers of the server's datagrams, the race it starts and
// the reset when the connection ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "net/net_local.h"
#include "replay/replay.h"
#include "track/track.h"

namespace gr {

// The one connection. net_reset_connection replaces it wholesale with a fresh value, carrying over
// only the summary counters, the chat time and the pending host.
NetConnection net;
bool net_setup_screen_open = false;

namespace {

// The default net_clock. CLOCK_MONOTONIC does not jump when the wall clock is set, so resend and
// period intervals stay true.
double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Ticks run at 128 per second, as announce_race's division shows, so a day is 11,059,200 ticks.
const int32_t MAX_TIME_LIMIT = 24 * 3600 * 128;  // a day of racing
const int32_t MAX_LAPS = 1000;
const size_t TRACK_NAME_MAX = 150;
// 1023 - 41 = 982 bytes, so a client info with a description at byte 41 never exceeds the receive
// size.
const size_t CLIENT_INFO_SPACE = NET_DATAGRAM_MAX - 41;  // the description's room in the client info

// Ticks from the network are taken only within about three months of racing,
// so that no sum or difference of them overflows.
bool sane_tick(int64_t t) { return t >= 0 && t < (int64_t(1) << 30); }

// A slot is held only in 0..159. 160 means the server has not given one yet.
bool have_slot() { return net_race.my_slot >= 0 && net_race.my_slot < NET_NO_SLOT; }

// The fixed head of most client datagrams: type, my slot, cookie.
size_t head(uint8_t* b, int type) {
    // Layout: byte 0 type, bytes 1..4 my slot (160 when none), bytes 5..8 cookie. The 9 returned
    // is where the next field goes.
    b[0] = uint8_t(type);
    put32(b + 1, uint32_t(net_race.my_slot));
    put32(b + 5, net.cookie);
    return 9;
}

void send_connect() {
    log_printf("Contacting server\n");
    // The buffer is zeroed, so unset fields go as zero. Byte 1 says whether a password will be
    // proven; bytes 13..16 carry the nonce that a redirect must echo back.
    uint8_t b[21] = {};
    b[0] = NET_CONNECT;
    b[1] = settings.connect_password && !settings.connect_password->empty() ? 1 : 0;
    put32(b + 9, NET_CLIENT_VERSION);
    put32(b + 13, net.nonce);
    net_send(b, sizeof b);
}

void send_client_info() {
    log_printf("Sending client info\n");
    // Zero-filled, so bytes 13..16 and 21..40 go as zeros around the proof at 9 and the nonce at
    // 17.
    uint8_t b[NET_DATAGRAM_MAX] = {};
    head(b, NET_CLIENT_INFO);
    const char* pw = settings.connect_password ? settings.connect_password->c_str() : "";
    put32(b + 9, *pw ? password_proof(pw, net.cookie) : 0);
    put32(b + 17, net.nonce);
    std::string d = rider_description_text(CLIENT_INFO_SPACE);
    memcpy(b + 41, d.data(), d.size());
    // Remembered so that report_rider_change only sends a description that differs from what the
    // server last got.
    net.sent_description = d;
    net_send(b, 41 + d.size());
}

void send_short(int type, const char* log, bool with_race, bool with_rider) {
    if (log) log_printf("%s", log);
    // Room for the head (9), the race id (4) and the rider slot (4).
    uint8_t b[17];
    size_t n = head(b, type);
    if (with_race) put32(b + n, net.race_id), n += 4;
    if (with_rider) put32(b + n, uint32_t(net_race.last_rider_slot)), n += 4;
    net_send(b, n);
}

// Called at most once a second from net_update, or on the next update after net_set_state.
// NET_RACING sends nothing here; its traffic goes per tick.
void send_periodic() {
    switch (net.state) {
    case NET_CONNECTING: send_connect(); break;
    case NET_HELLO: send_client_info(); break;
    case NET_RACE: send_short(NET_TRACK_ACK, "Sending track acknowledgment\n", true, false); break;
    case NET_RIDERS:
        // The ack carries the highest rider slot accepted so far, or 160 before any.
        log_printf("Sending bike acknowledgment %d\n", net_race.last_rider_slot);
        send_short(NET_BIKE_ACK, nullptr, true, true);
        break;
    case NET_WAITING: send_short(NET_WAITING_MSG, nullptr, true, false); break;
    case NET_NEW_RACE: send_short(NET_RESTART_ACK, "Sending restart\n", true, false); break;
    case NET_LEAVING: send_short(NET_DISCONNECT, "Disconnecting\n", false, false); break;
    default: break;
    }
}

// My bike's state on every fourth tick while racing with a grid place.
void send_bike_state() {
    // Only on ticks divisible by 4, and only with a slot and a grid place. A race_marker of 160
    // (warm-up) sends nothing.
    if (race.tick % 4 != 0 || !have_slot() || net_race.race_marker == NET_NO_SLOT) return;
    const Bike* bike = race.slots[net_race.my_slot].bike;
    if (!bike) return;
    // Head 9 bytes, then race id at 9, the echoed server tick at 13 and race.tick at 17; the
    // snapshot starts at 21. time_bookkeeping measures ping as race.tick minus the echoed value.
    uint8_t b[60];
    size_t n = head(b, NET_STATES);
    put32(b + n, net.race_id);
    put32(b + n + 4, uint32_t(net.last_server_tick));
    put32(b + n + 8, uint32_t(race.tick));
    StateSnapshot s = snapshot_encode(bike);
    memcpy(b + 21, s.bytes, SNAPSHOT_SIZE);
    net_send(b, sizeof b);
}

// Every gate my bike passed since the last report, one message each.
void report_gates() {
    // reported_gates counts the gates already queued and is zeroed by handle_start. With t.gate 3
    // and two already reported, only gate index 2 is queued. A gate without a recorded time goes
    // with time -1.
    if (!have_slot()) return;
    const RiderTiming& t = race.slots[net_race.my_slot].timing;
    if (!race.slots[net_race.my_slot].bike) return;
    while (net.reported_gates < t.gate) {
        const int index = net.reported_gates++;
        uint8_t p[12];
        put32(p, net.race_id);
        put32(p + 4, uint32_t(index));
        put32(p + 8, uint32_t(index < int(t.times.size()) ? t.times[size_t(index)] : -1));
        net_queue_reliable(NET_SUB_GATES, p, sizeof p);
    }
}

// A changed rider setup goes to the server once the setup screens are closed.
void report_rider_change() {
    // The comparison uses the 982-byte rendering, matching what send_client_info stored. The
    // message itself is re-rendered to fit the 466-byte reliable payload.
    if (net_setup_screen_open) return;
    std::string d = rider_description_text(CLIENT_INFO_SPACE);
    if (d == net.sent_description) return;
    net.sent_description = d;
    d = rider_description_text(NET_RELIABLE_PAYLOAD_MAX);
    net_queue_reliable(NET_SUB_RIDER, d.data(), d.size());
}

// "%d minutes + %d laps", "%d minutes" or "%d laps".
void announce_race() {
    // Rounded to whole minutes: 7680 ticks / 128 / 60 = 1. handle_race rejects a race with both
    // the limit and the laps at zero, so the laps branch always has laps.
    const int minutes = int(std::lround(double(net.time_limit) / 128.0 / 60.0));
    if (net.time_limit > 0 && net.laps > 0) msg_printf("%d minutes + %d laps", minutes, net.laps);
    else if (net.time_limit > 0) msg_printf("%d minutes", minutes);
    else msg_printf("%d laps", net.laps);
}

// An echo of 0 means none. A ping is kept only between 0 and 7679 ticks (a minute at 128 per
// second). The first report snaps race.tick to the server and releases net_may_tick.
// last_server_tick only grows, so a late datagram cannot move the server clock back.
void time_bookkeeping(int32_t server_tick, int32_t echoed) {
    // An echo from the future or from a minute ago is no measure of anything.
    const int64_t ping = int64_t(race.tick) - echoed;
    if (echoed != 0 && have_slot() && ping >= 0 && ping < 128 * 60) {
        net.ping[net_race.my_slot] = int(ping);
        net.ping_sum += ping;
        net.ping_samples++;
    }
    if (!net_race.server_tick_seen) {
        race.tick = server_tick;
        net_race.server_tick_seen = true;
    }
    if (server_tick > net.last_server_tick) {
        net.last_server_tick = server_tick;
        net_race.server_tick = server_tick;
    }
}

// Clears the per-race rider tables before a new race. states_taken survives as a summary counter;
// the fingerprint bytes stay but count as unknown.
void clear_slot_tables() {
    for (int i = 0; i < NET_NO_SLOT; i++) {
        net_race.rider_table[i] = 0;
        net_race.newest_state_tick[i] = 0;
        net_race.rider_text[i].clear();
        net.networked[i] = false;
        net.ping[i] = 0;
        net.fingerprint_known[i] = false;
    }
    net_race.last_rider_slot = NET_NO_SLOT;
    history_reset_all();
}

void handle_hello(const Reader& r) {
    // Needs bytes 1..12: slot, cookie, protocol version. A slot of 160 or more is ignored, so the
    // connect keeps being resent.
    if (net.state != NET_CONNECTING || !r.has(1, 12)) return;
    const uint32_t slot = r.u32(1);
    if (slot >= NET_NO_SLOT) return;
    net_race.my_slot = int(slot);
    net.cookie = r.u32(5);
    // On a mismatch, NET_LEAVING repeats the goodbye until the server answers.
    if (r.u32(9) != NET_PROTOCOL_VERSION) {
        msg_print("Server version does not match client version\n");
        net_set_state(NET_LEAVING);
        return;
    }
    net_set_state(NET_HELLO);
    // Our fingerprint, for the others' "randdump".
    uint8_t f[NET_FINGERPRINT];
    net_fingerprint(f);
    // "fingerprint " is 12 characters, then 64 hex digits and a NUL. Each snprintf writes two
    // digits plus a NUL, which the next pair overwrites.
    char text[12 + 2 * NET_FINGERPRINT + 1] = "fingerprint ";
    for (int i = 0; i < NET_FINGERPRINT; i++) snprintf(text + 12 + 2 * i, 3, "%02x", f[i]);
    net_send_command(text);
}

void handle_race(const Reader& r) {
    // Layout: race id at 1, limit at 5, laps at 9, start tick at 13, a 20-byte digest at 17..36,
    // and the name from 37. has(1, 36) guarantees length ≥ 37, so r.length - 37 cannot wrap.
    if ((net.state != NET_HELLO && net.state != NET_NEW_RACE) || !have_slot() || !r.has(1, 36)) return;
    const uint32_t id = r.u32(1);
    // While race_id is 0 any id is taken. After that only the same id, or the larger one
    // NET_NEW_RACE_MSG stored, is accepted.
    if (net.race_id != 0 && id != net.race_id) return;
    const int32_t limit = r.i32(5), laps = r.i32(9);
    if (limit < 0 || limit > MAX_TIME_LIMIT || laps < 0 || laps > MAX_LAPS || (limit == 0 && laps == 0) ||
        !sane_tick(r.i32(13))) {
        log_printf("Race datagram with %d ticks and %d laps ignored\n", limit, laps);
        return;
    }
    // Up to 151 bytes, cut at the first NUL, so a name over 150 characters is caught and refused
    // below.
    std::string name(reinterpret_cast<const char*>(r.data + 37), std::min(r.length - 37, TRACK_NAME_MAX + 1));
    name.resize(strnlen(name.c_str(), name.size()));
    bool known = false;
    // The name must match the directory of a listed track.
    for (const TrackEntry& t : app_lists.tracks) known = known || t.dir == name;
    if (!known || name.size() > TRACK_NAME_MAX) {
        msg_printf("Can't find track '%.150s'\n", name.c_str());
        net_set_state(NET_LEAVING);
        return;
    }
    net.race_id = id;
    net.time_limit = limit;
    net.laps = laps;
    net_race.start_tick = r.i32(13);
    memcpy(net.track_digest, r.data + 17, 20);
    net_race.track = name;
    // Riders of the previous race must not carry into the new one's rider messages.
    clear_slot_tables();
    net_set_state(NET_RACE);
}

void handle_rider(const Reader& r) {
    // Riders arrive in rising slot order. A slot at or below the last accepted one is a repeat:
    // with last 4, slot 3 is skipped and slot 7 is taken, and the ack then reports 7.
    if ((net.state != NET_RACE && net.state != NET_RIDERS) || !r.has(1, 8) || r.u32(1) != net.race_id) return;
    const uint32_t k = r.u32(5);
    if (k >= NET_NO_SLOT || int(k) == net_race.my_slot) return;
    if (net_race.last_rider_slot != NET_NO_SLOT && int(k) <= net_race.last_rider_slot) return;
    net_race.rider_table[k] = NET_RIDER_REMOTE;
    // The description is the rest of the datagram, unparsed here.
    net_race.rider_text[k].assign(reinterpret_cast<const char*>(r.data + 9), r.length - 9);
    history_reset(int(k));
    net_race.last_rider_slot = int(k);
    net_set_state(NET_RIDERS);
}

void handle_start(const Reader& r) {
    if ((net.state != NET_RACE && net.state != NET_RIDERS) || !r.has(1, 8) || r.u32(1) != net.race_id) return;
    const uint32_t marker = r.u32(5);
    // A marker of 160 or more becomes 160: warm-up, with no grid place, so send_bike_state stays
    // silent.
    net_race.race_marker = marker < NET_NO_SLOT ? int(marker) : NET_NO_SLOT;
    const int me = net_race.my_slot;
    net_race.rider_table[me] = NET_RIDER_ME;
    net_race.rider_text[me].assign(reinterpret_cast<const char*>(r.data + 9), r.length - 9);
    // Cleared so that time_bookkeeping snaps race.tick to the first report and the race waits for
    // it.
    net_race.server_tick_seen = false;
    net_race.server_tick = 0;
    net.last_server_tick = 0;
    net.reported_gates = 0;
    int grid[RACE_SLOTS];
    for (int i = 0; i < RACE_SLOTS; i++) grid[i] = net_race.rider_table[i];
    const bool ok = race_reset(grid, false, settings.record.index != 0, net.time_limit, net.laps, settings.skill.index);
    for (int i = 0; i < NET_NO_SLOT; i++) {
        // Only remote riders that race_reset actually gave a bike take network states.
        net.networked[i] = net_race.rider_table[i] == NET_RIDER_REMOTE && race.slots[i].bike;
        net_race.newest_state_tick[i] = 0;
    }
    // Waiting is set first; a missing track or a digest differing from the server's then switches
    // to leaving.
    net_set_state(NET_WAITING);
    if (!ok) {
        msg_printf("Can't find track '%.150s'\n", net_race.track.c_str());
        net_set_state(NET_LEAVING);
        return;
    }
    if (memcmp(current_track.hash, net.track_digest, 20) != 0) {
        msg_printf("Client track modified - does not match server's track (%.100s)\n", net_race.track.c_str());
        net_set_state(NET_LEAVING);
    }
}

void handle_heartbeat(const Reader& r) {
    // Layout: race id at 1, server tick at 5, echo at 9. The first heartbeat or states datagram in
    // NET_WAITING announces the race and starts racing.
    if ((net.state != NET_WAITING && net.state != NET_RACING) || !r.has(1, 12) || r.u32(1) != net.race_id) return;
    if (!sane_tick(r.i32(5))) return;
    time_bookkeeping(r.i32(5), r.i32(9));
    if (net.state == NET_WAITING) {
        announce_race();
        net_set_state(NET_RACING);
    }
}

void handle_states(const Reader& r) {
    // Header: race id, server tick at 5, echo at 9, count at 13. Entries start at 17, 47 bytes
    // each: entry 2 begins at 17 + 94 = 111.
    if ((net.state != NET_WAITING && net.state != NET_RACING) || !r.has(1, 16) || r.u32(1) != net.race_id) return;
    if (!sane_tick(r.i32(5))) return;
    const uint32_t count = r.u32(13);
    for (uint32_t i = 0; i < count; i++) {
        const size_t at = 17 + size_t(i) * NET_STATE_ENTRY;
        // A count larger than the datagram holds stops at the first entry that doesn't fit; the
        // entries before it are still used.
        if (!r.has(at, NET_STATE_ENTRY)) {
            log_printf("State packet too small\n");
            break;
        }
        const int slot = get16(r.data + at);
        const int32_t time = r.i32(at + 4);
        if (slot >= NET_NO_SLOT || !net.networked[slot] || !race.slots[slot].bike || !sane_tick(time)) continue;
        // Only states newer than the slot's newest are taken, so duplicates and reordered older
        // ones are dropped.
        if (time <= net_race.newest_state_tick[slot]) continue;
        net_race.newest_state_tick[slot] = time;
        net.ping[slot] = get16(r.data + at + 2);
        StateSnapshot s;
        memcpy(s.bytes, r.data + at + 8, SNAPSHOT_SIZE);
        add_state_to_history(slot, s, time);
        net.states_taken[slot]++;
    }
    time_bookkeeping(r.i32(5), r.i32(9));
    if (net.state == NET_WAITING) {
        announce_race();
        net_set_state(NET_RACING);
    }
}

void handle_redirect(const Reader& r) {
    // Honoured only while connecting, and only if it echoes our nonce. The host is at most 127
    // bytes, cut at a NUL.
    if (net.state != NET_CONNECTING || !r.has(1, 4) || r.u32(1) != net.nonce) return;
    std::string host(reinterpret_cast<const char*>(r.data + 5), std::min<size_t>(r.length - 5, 128));
    host.resize(strnlen(host.c_str(), host.size()));
    if (host.empty() || host.size() > 127) return;
    // The reset closes the old socket; the connect then runs at once instead of waiting for the
    // next tick.
    net_reset_connection();
    net_connect(host.c_str());
    net_update();
}

void connect_now() {
    // Cleared first, so a failed attempt is not retried on every tick.
    const std::string host = net.pending_host;
    net.pending_host.clear();
    if (!app_state.fixed_files_match) {
        msg_print("Fixed file mismatch\n");
        return;
    }
    uint32_t address;
    uint16_t port;
    if (!net_resolve(host.c_str(), &address, &port)) {
        msg_print("Can't resolve address\n");
        return;
    }
    // The fingerprint reads the whole program once: not in the middle of the handshake.
    uint8_t fingerprint[NET_FINGERPRINT];
    net_fingerprint(fingerprint);
    const int s = net_open_socket();
    if (s < 0) {
        msg_print("Can't create socket\n");
        return;
    }
    // The reset also clears net_race, so online, the socket and the addresses must be set after
    // it.
    net_reset_connection();
    net.socket = s;
    net.server_address = address;
    net.server_port = port;
    net_race.online = true;
    net.state = NET_CONNECTING;
    const double now = net_clock();
    net.last_sent = now;
    net.connect_time = now;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The microseconds of the wall clock pass through one linear congruential step. The same value
    // seeds the fake loss draw.
    net.nonce = uint32_t(ts.tv_nsec / 1000) * 1103515245u + 12345u;
    net.loss_state = net.nonce;
    // The first connect goes now; net_update repeats it once a second until the hello comes.
    send_connect();
}

}  // namespace

double (*net_clock)() = monotonic_seconds;

// Setting last_sent far in the past makes the next net_update send the new state's message at
// once.
void net_set_state(int state) {
    net.state = state;
    net.last_sent = -1e9;
}

// The transfer is stopped and the socket closed before the fresh value replaces net. A pending
// host survives, so a connect that was just requested still happens.
void net_reset_connection() {
    net_transfer_stop();
    net_close_socket();
    NetConnection fresh;
    // The counters outlive the connection: the runner reports them after it.
    fresh.received = net.received;
    fresh.dropped = net.dropped;
    fresh.ping_sum = net.ping_sum;
    fresh.ping_samples = net.ping_samples;
    fresh.last_chat = net.last_chat;
    fresh.pending_host = net.pending_host;
    for (int i = 0; i < NET_NO_SLOT; i++) fresh.states_taken[i] = net.states_taken[i];
    net = std::move(fresh);
    net_race = NetRace{};
}

// A null host becomes empty, which net_update treats as nothing to connect.
void net_connect(const char* host) { net.pending_host = host ? host : ""; }

void net_update() {
    if (net.socket < 0) {
        if (net.pending_host.empty()) return;
        connect_now();
        if (net.socket < 0) return;
    }
    // Between reports the server clock is advanced one tick per update; a newer report from
    // time_bookkeeping overwrites it.
    if (net_race.server_tick > 0) net_race.server_tick++;
    net_receive_all();
    // A handled datagram (a goodbye, a redirect) may have closed the socket.
    if (net.socket < 0) return;
    net_transfer_step();
    net_send_reliable_head();
    const double now = net_clock();
    // "No answer" is shown once, after 10 seconds without a hello.
    if (net.state == NET_CONNECTING && !net.no_answer_shown && now - net.connect_time >= 10) {
        net.no_answer_shown = true;
        msg_print("No answer from server");
    }
    if (net.state == NET_RACING) {
        report_gates();
        report_rider_change();
        send_bike_state();
        return;
    }
    // Every other state sends its message at most once a second.
    if (now - net.last_sent < 1.0) return;
    net.last_sent = now;
    send_periodic();
}

void net_disconnect() {
    // Without a socket there is nothing to say goodbye to; only a requested connect is cancelled.
    if (net.socket < 0) {
        net.pending_host.clear();
        return;
    }
    if (net.state == NET_CONNECTING) {
        net.pending_host.clear();
        net_reset_connection();
        return;
    }
    net_set_state(NET_LEAVING);
    // The first goodbye goes now; net_update resends it one second later until the server's
    // disconnect resets the connection.
    net.last_sent = net_clock();
    send_periodic();
}

void net_close() {
    net.pending_host.clear();
    if (net.socket < 0) return;
    // A single goodbye, unrepeated, since the reset follows at once.
    if (net.state != NET_CONNECTING) send_short(NET_DISCONNECT, "Disconnecting\n", false, false);
    net_reset_connection();
}

void net_request_restart() {
    if (net.socket < 0 || net.state != NET_RACING) return;
    log_printf("Requesting restart\n");
    // The head followed by the value 1 at bytes 9..12.
    uint8_t b[13];
    head(b, NET_RESTART_REQUEST);
    put32(b + 9, 1);
    net_send(b, sizeof b);
}

void net_handle_datagram(const uint8_t* data, size_t length) {
    if (!data || length == 0) return;
    // Reads are bounded by the clamped length, at most the 1023-byte datagram.
    const Reader r{data, std::min<size_t>(length, NET_DATAGRAM_MAX)};
    switch (data[0]) {
    case NET_FULL: msg_print("Server is full\n"); break;
    case NET_HELLO_MSG: handle_hello(r); break;
    case NET_RACE_MSG: handle_race(r); break;
    case NET_RIDER_MSG: handle_rider(r); break;
    case NET_START_MSG: handle_start(r); break;
    case NET_HEARTBEAT: handle_heartbeat(r); break;
    case NET_STATES: handle_states(r); break;
    case NET_VALUE:
        if ((net.state == NET_WAITING || net.state == NET_RACING) && r.has(1, 4)) net.value = r.u32(1);
        break;
    case NET_NEW_RACE_MSG:
        // Only a larger race id starts a new race; storing it lets handle_race accept that race.
        if ((net.state == NET_WAITING || net.state == NET_RACING) && r.has(1, 4) && r.u32(1) > net.race_id) {
            net.race_id = r.u32(1);
            net_set_state(NET_NEW_RACE);
        }
        break;
    case NET_DISCONNECT:
        msg_print("Disconnected\n");
        net_reset_connection();
        break;
    case NET_ERROR_MSG: {
        // Up to 512 bytes after the type byte, cut at a NUL; the client then leaves.
        std::string text(reinterpret_cast<const char*>(data + 1), std::min<size_t>(r.length - 1, 512));
        text.resize(strnlen(text.c_str(), text.size()));
        msg_printf("%.512s", text.c_str());
        net_set_state(NET_LEAVING);
        break;
    }
    case NET_RELIABLE: net_reliable_received(r.data, r.length); break;
    case NET_ACK:
        if (r.has(1, 4)) net_ack_received(r.u32(1));
        break;
    case NET_REDIRECT: handle_redirect(r); break;
    default: break;
    }
}

}  // namespace gr
