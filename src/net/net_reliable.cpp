// The reliable channel: ordered, acknowledged messages on top of the
// datagrams (chat, server commands, gate crossings, rider updates), and what
// the client does with each message the server delivers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "net/net_local.h"
#include "replay/replay.h"
#include "track/track.h"

namespace gr {

namespace {

// Sequences further ahead than this are no message of this connection.
const uint32_t EARLY_WINDOW = 1024;
// Each gate-crossing entry is three little-endian 32-bit fields: slot, gate index and time.
const size_t GATE_ENTRY = 12;

// The acknowledgement is 13 bytes: type, our slot, the connection cookie and the acknowledged
// sequence.
void send_ack(uint32_t sequence) {
    uint8_t b[13];
    b[0] = NET_ACK;
    put32(b + 1, uint32_t(net_race.my_slot));
    put32(b + 5, net.cookie);
    put32(b + 9, sequence);
    net_send(b, sizeof b);
}

// The text is cut at its first zero byte, at most 900 characters are printed, and the same text
// goes into the demo when one is being recorded.
void show_text(const uint8_t* data, size_t length) {
    std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(length, NET_RELIABLE_PAYLOAD_MAX));
    text.resize(strnlen(text.c_str(), text.size()));
    msg_printf("%.900s", text.c_str());
    if (demo_recorder.open) demo_record_message(text.c_str());
}

// The most gate indexes a remote rider can have in this race.
int gate_index_limit() {
    const TrackGates& tg = track_gates;
    if (tg.first <= 0) return 0;
    // A timed race (duration above zero) allows 1000 laps, otherwise laps plus extra laps held to
    // 1..1000. Example: first 3, normal 10, 2 laps and 1 extra give 3 + 10 * 3 = 33, so indexes
    // 0..32 are accepted. With first at 0 or below the limit is 0 and every index is refused.
    const int laps = race_timing.duration > 0 ? 1000 : std::clamp(race_timing.laps + race_timing.extra_laps, 1, 1000);
    return tg.first + std::max(tg.normal, 0) * laps;
}

// A remote rider whose count just reached a lap's end may have finished.
void mark_finish(int slot, RiderTiming& t) {
    const TrackGates& tg = track_gates;
    // Only a count on a lap boundary is checked: with first 3 and normal 10, that is gates 3, 13,
    // 23 and so on.
    if (t.finished || tg.normal <= 0 || t.gate < tg.first || (t.gate - tg.first) % tg.normal != 0) return;
    int lap, in_lap;
    rider_lap(slot, &lap, &in_lap);
    if (lap >= race_timing.laps) t.finished = 1;
}

void gate_crossings(const uint8_t* p, size_t n) {
    // p still starts at the subtype byte, so the race id is at 1, the entry count at 5 and entries
    // from 9; crossings carrying another race id are ignored.
    if (n < 9 || get32(p + 1) != net.race_id) return;
    const uint32_t count = get32(p + 5);
    const int limit = gate_index_limit();
    // The count comes from the datagram, so the loop also ends at the first entry that would pass
    // the datagram's end.
    for (uint32_t i = 0; i < count; i++) {
        const size_t at = 9 + size_t(i) * GATE_ENTRY;
        if (at > n || n - at < GATE_ENTRY) break;
        const uint32_t slot = get32(p + at);
        const uint32_t index = get32(p + at + 4);
        const int32_t time = int32_t(get32(p + at + 8));
        // Our own slot, out-of-range slots and slots without a bike take nothing from here.
        if (slot >= NET_NO_SLOT || int(slot) == net_race.my_slot || !race.slots[slot].bike) continue;
        // A time of -1 passes and matches the -1 that fills indexes not yet received.
        if (index >= uint32_t(limit) || time < -1 || time >= (1 << 30)) continue;
        RiderTiming& t = race.slots[slot].timing;
        if (t.times.size() <= index) t.times.resize(size_t(index) + 1, -1);
        t.times[index] = time;
        t.gate = int(index) + 1;
        mark_finish(int(slot), t);
    }
    // Standings are recomputed once per batch, even when every entry was skipped.
    standings_update();
}

void no_arcade() {
    // The line is logged only while the flag is still clear and an arcade choice other than index
    // 0 is set; every local bike then has its setup rebuilt from settings.
    if (settings.arcade.index != 0 && !net.arcade_disabled) log_printf("Arcade physics disabled\n");
    net.arcade_disabled = true;
    const BikeSetup setup = bike_setup_from_settings(settings);
    for (RiderSlot& s : race.slots)
        if (s.bike && s.mode == BIKE_LOCAL) apply_rider_setup(s.bike, setup, false);
}

void fingerprint(const char* args) {
    unsigned slot = NET_NO_SLOT;
    char hex[2 * NET_FINGERPRINT + 2] = {};
    // The arguments must be a slot and exactly two hex digits per fingerprint byte; anything else
    // leaves the stored fingerprint untouched.
    if (sscanf(args, "%u %65s", &slot, hex) != 2 || slot >= NET_NO_SLOT || strlen(hex) != 2 * NET_FINGERPRINT) return;
    uint8_t f[NET_FINGERPRINT];
    for (int i = 0; i < NET_FINGERPRINT; i++) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1) return;
        f[i] = uint8_t(v);
    }
    // Copied only after every byte parsed, so a bad digit halfway changes nothing.
    memcpy(net.fingerprint[slot], f, sizeof f);
    net.fingerprint_known[slot] = true;
}

}  // namespace

// Each message takes the next outgoing sequence, and send_at 0 lets the next
// net_send_reliable_head call send it at once. Payloads above the maximum are cut, not refused.
void net_queue_reliable(int subtype, const void* payload, size_t length) {
    if (length > NET_RELIABLE_PAYLOAD_MAX) length = NET_RELIABLE_PAYLOAD_MAX;
    NetOutgoing m;
    m.sequence = net.next_out++;
    m.send_at = 0;
    m.bytes.resize(1 + length);
    m.bytes[0] = uint8_t(subtype);
    if (length) memcpy(m.bytes.data() + 1, payload, length);
    net.out.push_back(std::move(m));
}

void net_send_reliable_head() {
    // Only the front message is on the wire; later ones wait until its acknowledgement pops it,
    // and nothing goes out while still connecting.
    if (net.out.empty() || net.state == NET_CONNECTING) return;
    NetOutgoing& m = net.out.front();
    const double now = net_clock();
    if (now < m.send_at) return;
    // Resent every half second until acknowledged.
    m.send_at = now + 0.5;
    uint8_t b[13 + 1 + NET_RELIABLE_PAYLOAD_MAX];
    b[0] = NET_RELIABLE;
    put32(b + 1, uint32_t(net_race.my_slot));
    put32(b + 5, net.cookie);
    put32(b + 9, m.sequence);
    memcpy(b + 13, m.bytes.data(), m.bytes.size());
    net_send(b, 13 + m.bytes.size());
}

void net_ack_received(uint32_t sequence) {
    // Acknowledgements for anything but the front message are ignored, since only that one has
    // been sent.
    if (!net.out.empty() && net.out.front().sequence == sequence) net.out.pop_front();
}

void net_reliable_received(const uint8_t* data, size_t length) {
    // data[0] is the datagram type, 1..4 the sequence, and from 5 the subtype and payload, so six
    // bytes is the least a message can be.
    if (length < 6) return;
    const uint32_t s = get32(data + 1);
    const uint32_t ahead = s - net.next_in;  // wraps: "behind" is far ahead
    // Example: with next_in 10, sequence 8 gives ahead 0xFFFFFFFE and counts as old; sequence 12
    // gives ahead 2 and is kept for later.
    if (ahead >= 0x80000000u) {
        send_ack(s);  // an old one again: it was delivered
        return;
    }
    // Kept for later only within the window and while the list has room;
    // what is not kept is not acknowledged, so the server sends it again.
    if (ahead > 0) {
        // Ordered by distance from next_in rather than by raw sequence, so the list stays in
        // delivery order across the 32-bit wrap.
        auto at = std::lower_bound(net.early.begin(), net.early.end(), s,
                                   [](const NetEarly& e, uint32_t v) { return e.sequence - net.next_in < v - net.next_in; });
        const bool stored = at != net.early.end() && at->sequence == s;
        if (!stored) {
            if (ahead >= EARLY_WINDOW || net.early.size() >= NET_EARLY_MAX) return;
            NetEarly e;
            e.sequence = s;
            e.bytes.assign(data + 5, data + length);
            net.early.insert(at, std::move(e));
        }
        // A repeat of a stored message is acknowledged again without a second copy.
        send_ack(s);
        return;
    }
    send_ack(s);
    net.next_in++;
    net_deliver(data + 5, length - 5);
    // Messages that now follow on are handed over in order; draining stops once the socket is
    // closed, so a delivery that ended the connection leaves the rest unhandled.
    while (!net.early.empty() && net.early.front().sequence == net.next_in && net.socket >= 0) {
        NetEarly e = std::move(net.early.front());
        net.early.erase(net.early.begin());
        net.next_in++;
        net_deliver(e.bytes.data(), e.bytes.size());
    }
}

void net_deliver(const uint8_t* data, size_t length) {
    if (length < 1) return;
    // Gate crossings get the buffer from the subtype byte on, matching their offsets; chat and
    // commands get only the payload; unknown subtypes are dropped.
    switch (data[0]) {
    case NET_SUB_CHAT: show_text(data + 1, length - 1); break;
    case NET_SUB_GATES: gate_crossings(data, length); break;
    case NET_SUB_COMMAND: {
        std::string text(reinterpret_cast<const char*>(data + 1), std::min<size_t>(length - 1, NET_RELIABLE_PAYLOAD_MAX));
        text.resize(strnlen(text.c_str(), text.size()));
        net_server_command(text.c_str());
        break;
    }
    default: break;
    }
}

void net_server_command(const char* text) {
    float v;
    if (strcmp(text, "no_arcade") == 0) {
        no_arcade();
    } else if (sscanf(text, "off_course_bias %f", &v) == 1) {
        // v == v is false only for NaN, which leaves the value as it was.
        if (v == v) net_race.off_course_bias = v;
    } else if (sscanf(text, "off_course_scale %f", &v) == 1) {
        if (v == v) net_race.off_course_scale = v;
    } else if (strncmp(text, "knockout", 8) == 0 && (text[8] == 0 || text[8] == ' ')) {
        // Up to 16 integers are read, and a missing one repeats the last value read, or 0 if none.
        // Example: "knockout 3 5" sets 3, 5, then 5 in the other 14.
        const char* p = text + 8;
        int last = 0;
        for (int i = 0; i < 16; i++) {
            int value, used = 0;
            if (sscanf(p, "%d%n", &value, &used) == 1) {
                last = value;
                p += used;
            }
            net.knockout[i] = last;
        }
    } else if (strcmp(text, "sendready") == 0) {
        net_transfer_permitted(true);
    } else if (strcmp(text, "senddenied") == 0) {
        net_transfer_permitted(false);
    } else if (strncmp(text, "fingerprint ", 12) == 0) {
        fingerprint(text + 12);
    }
}

void net_send_chat(const char* text) {
    const double now = net_clock();
    // At most one chat per two seconds; the time is recorded only when a message is actually
    // queued.
    if (now - net.last_chat < 2.0) {
        msg_print("No one likes a spammer");
        return;
    }
    if (net.socket < 0) {
        msg_print("Not connected to server");
        return;
    }
    net.last_chat = now;
    net_queue_reliable(NET_SUB_CHAT, text, strlen(text));
}

// Commands have no rate limit and are queued even with no socket open.
void net_send_command(const char* text) { net_queue_reliable(NET_SUB_COMMAND, text, strlen(text)); }

}  // namespace gr
