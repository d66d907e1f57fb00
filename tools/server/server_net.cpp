// gr_server's sending side and its reliable channel: ordered messages to
// each client, the head resent every half second until acknowledged, and
// the client's messages delivered once, in order.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "server.h"

namespace grs {

namespace {

// Sends datagrams and runs the reliable channel in both directions. Outgoing messages get
// consecutive sequence numbers and wait in the client's queue. Only the head is in flight: it goes
// out at once and again every half second until the client acknowledges that sequence, and then
// the next one goes. Incoming messages are acknowledged, those ahead of the expected sequence are
// held sorted in early, and deliver hands each one on, in order, to description, chat, gate,
// fingerprint or upload handling.
const uint32_t EARLY_WINDOW = 1024;

void deliver(Client& c, const uint8_t* bytes, size_t length);

}  // namespace

// Address and port are already in network byte order; only successful sends are counted.
void send_to_address(uint32_t address, uint16_t port, const void* data, size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = port;
    if (sendto(server.socket, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        fprintf(stderr, "gr_server: sendto error (%s)\n", errno_text(errno));
        return;
    }
    server.datagrams_out++;
}

void send_to(const Client& c, const void* data, size_t length) { send_to_address(c.address, c.port, data, length); }

void queue_reliable(Client& c, int subtype, const void* payload, size_t length) {
    // Payloads are cut to 466 bytes, and the stored bytes are the subtype followed by the payload.
    length = std::min<size_t>(length, RELIABLE_PAYLOAD_MAX);
    Outgoing m;
    m.sequence = c.next_out++;
    m.bytes.resize(1 + length);
    m.bytes[0] = uint8_t(subtype);
    if (length) memcpy(m.bytes.data() + 1, payload, length);
    // A client that never acknowledges does not grow the queue without end.
    if (c.out.size() >= 4096) return;
    c.out.push_back(std::move(m));
}

void send_reliable_heads() {
    const double now = now_seconds();
    for (Client& c : server.clients) {
        if (!c.used || c.out.empty()) continue;
        Outgoing& m = c.out.front();
        // send_at starts at 0, so a new head goes out on the next pass.
        if (now < m.send_at) continue;
        m.send_at = now + 0.5;
        // The datagram is type 17, the sequence, then the subtype and payload: at most 472 bytes.
        uint8_t b[5 + 1 + RELIABLE_PAYLOAD_MAX];
        b[0] = 17;
        put32(b + 1, m.sequence);
        memcpy(b + 5, m.bytes.data(), m.bytes.size());
        send_to(c, b, 5 + m.bytes.size());
    }
}

void ack_received(Client& c, uint32_t sequence) {
    // Only an acknowledgment of the head removes anything; acknowledgments of other sequences are
    // ignored.
    if (!c.out.empty() && c.out.front().sequence == sequence) {
        c.out.pop_front();
        // The next one goes at once.
        if (!c.out.empty()) c.out.front().send_at = 0;
    }
}

void reliable_received(Client& c, const uint8_t* data, size_t length) {
    // [1..4] slot, [5..8] cookie, [9..12] sequence, [13] subtype, [14..] payload.
    if (length < 14) return;
    const uint32_t s = get32(data + 9);
    const int slot = int(&c - server.clients);
    uint8_t ack[13];
    ack[0] = 18;
    put32(ack + 1, s);
    // This is the distance from the expected sequence, modulo 2^32. For example, next_in 10 and s
    // 8 give 0xFFFFFFFE: an old message that is only acknowledged again, so the client stops
    // resending it.
    const uint32_t ahead = s - c.next_in;
    if (ahead >= 0x80000000u) {
        send_to(c, ack, 5);
        return;
    }
    if (ahead > 0) {
        // early is kept sorted by distance from next_in, which stays correct when the sequence
        // wraps around.
        auto at = std::lower_bound(c.early.begin(), c.early.end(), ahead,
                                   [&](const Early& e, uint32_t v) { return e.sequence - c.next_in < v; });
        if (at == c.early.end() || at->sequence != s) {
            // A message more than 1024 ahead, or arriving with 64 already held, is neither kept
            // nor acknowledged, so the client sends it again later.
            if (ahead >= EARLY_WINDOW || c.early.size() >= EARLY_MAX) return;
            Early e;
            e.sequence = s;
            e.bytes.assign(data + 13, data + length);
            c.early.insert(at, std::move(e));
        }
        send_to(c, ack, 5);
        return;
    }
    // The expected message is acknowledged and delivered, then any held messages that now follow
    // it in order.
    send_to(c, ack, 5);
    c.next_in++;
    deliver(c, data + 13, length - 13);
    // A delivery may leave the slot unused, and the drain stops then.
    while (server.clients[slot].used && !c.early.empty() && c.early.front().sequence == c.next_in) {
        Early e = std::move(c.early.front());
        c.early.erase(c.early.begin());
        c.next_in++;
        deliver(c, e.bytes.data(), e.bytes.size());
    }
}

namespace {

void relay_chat(int from, const uint8_t* text, size_t length) {
    // The text ends at the first NUL, and control characters become spaces.
    std::string line(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) < 32) ch = ' ';
    std::string name = "?";
    const std::string& d = server.clients[from].description;
    // The name is the description's third line, up to 63 characters. Lines a, b and Rider give
    // Rider; with fewer than three lines the name stays ?.
    size_t second = d.find('\n', d.find('\n') + 1);
    if (d.find('\n') != std::string::npos && second != std::string::npos) name = d.substr(second + 1, 63);
    const std::string out = name + ": " + line;
    printf("chat %s\n", out.c_str());
    fflush(stdout);
    for (Client& c : server.clients)
        if (c.used && c.described && &c != &server.clients[from]) queue_reliable(c, 19, out.data(), out.size());
}

void fingerprint(int from, const uint8_t* text, size_t length) {
    std::string hex(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
    // Only exactly 64 lowercase hex digits are accepted; anything else is ignored.
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return;
    Client& me = server.clients[from];
    me.fingerprint = hex;
    char line[96];
    snprintf(line, sizeof line, "fingerprint %d %s", from, hex.c_str());
    // The sender's fingerprint goes to every other client, and each other client's known
    // fingerprint goes back to the sender.
    for (int i = 0; i < SLOTS; i++) {
        Client& c = server.clients[i];
        if (!c.used || i == from) continue;
        queue_reliable(c, 24, line, strlen(line));
        if (c.fingerprint.empty()) continue;
        char theirs[96];
        snprintf(theirs, sizeof theirs, "fingerprint %d %s", i, c.fingerprint.c_str());
        queue_reliable(me, 24, theirs, strlen(theirs));
    }
}

void deliver(Client& c, const uint8_t* bytes, size_t length) {
    if (length < 1) return;
    const int slot = int(&c - server.clients);
    const uint8_t* p = bytes + 1;
    const size_t n = length - 1;
    switch (bytes[0]) {
    case 3:  // a new rider description, for the next race
        c.description.assign(reinterpret_cast<const char*>(p), n);
        break;
    case 19: relay_chat(slot, p, n); break;
    case 21:
        // A gate report is the race id, the gate index and the time, four bytes each.
        if (n >= 12) gate_reported(slot, get32(p), int(get32(p + 4)), int32_t(get32(p + 8)));
        break;
    case 24:
        // Subtype 24 carries either a fingerprint line or an upload command.
        if (n > 12 && memcmp(p, "fingerprint ", 12) == 0) fingerprint(slot, p + 12, n - 12);
        else upload_command(slot, p, n);
        break;
    default: break;
    }
}

}  // namespace

}  // namespace grs
