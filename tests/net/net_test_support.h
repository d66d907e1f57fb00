// Helpers for the race-server client's tests: a scripted server on a
// loopback socket, datagram builders, the fake clock and the message list.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"

namespace grtest {

using Bytes = std::vector<uint8_t>;

// Builds a datagram field by field, little-endian.
struct Datagram {
    Bytes b;
    explicit Datagram(int type) { b.push_back(uint8_t(type)); }
    Datagram& u8(int v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Datagram& u16(uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    Datagram& u32(uint32_t v) {
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Datagram& raw(const void* p, size_t n) {
        const uint8_t* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Datagram& text(const std::string& s) { return raw(s.data(), s.size()); }
};

inline uint32_t le32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
                              : 0xdeadbeef;
}

// A UDP socket on 127.0.0.1 that plays the server: what the client sends
// arrives here at once (loopback), and what it sends is in the client's
// socket by the time send returns.
struct ScriptedServer {
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in client{};
    bool have_client = false;

    ScriptedServer() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~ScriptedServer() { close(fd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // Everything the client sent since the last call.
    std::vector<Bytes> receive() {
        std::vector<Bytes> out;
        uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0) break;
            client = from;
            have_client = true;
            out.emplace_back(buf, buf + got);
        }
        return out;
    }
    void send(const Bytes& b) const { sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client); }
    void send(const Datagram& d) const { send(d.b); }
};

// The datagrams of one type among those received.
inline std::vector<Bytes> of_type(const std::vector<Bytes>& all, int type) {
    std::vector<Bytes> out;
    for (const Bytes& b : all)
        if (!b.empty() && b[0] == type) out.push_back(b);
    return out;
}

// How often a line is in the message list (the newest thousand lines).
inline int times_shown(const char* text) {
    int n = 0;
    for (const auto& line : gr::messages.lines) n += strcmp(line, text) == 0;
    return n;
}

}  // namespace grtest
