// The client's UDP socket: resolving "HOST[:PORT]", the non-blocking socket,
// sending to the server and reading what it sent, with the test impairments
// (fake lag and loss) in between.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "app/app.h"
#include "data/data.h"
#include "net/net_local.h"

namespace gr {

std::string errno_name(int e) {
    if (const char* n = strerrorname_np(e)) return n;
    return std::to_string(e);
}

bool net_resolve(const char* host_port, uint32_t* address, uint16_t* port) {
    std::string host = host_port;
    unsigned long p = NET_DEFAULT_PORT;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        const char* digits = host.c_str() + colon + 1;
        char* end = nullptr;
        p = strtoul(digits, &end, 10);
        if (!*digits || *end || p == 0 || p > 65535) return false;
        host.resize(colon);
    }
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    *address = in->sin_addr.s_addr;
    *port = htons(uint16_t(p));
    freeaddrinfo(found);
    return true;
}

int net_open_socket() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(s);
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0) {
        close(s);
        return -1;
    }
    return s;
}

void net_close_socket() {
    if (net.socket >= 0) close(net.socket);
    net.socket = -1;
}

int net_local_port() {
    if (net.socket < 0) return 0;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(net.socket, reinterpret_cast<sockaddr*>(&a), &n) < 0) return 0;
    return ntohs(a.sin_port);
}

bool net_send(const void* data, size_t length) {
    if (net.socket < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = net.server_address;
    to.sin_port = net.server_port;
    if (sendto(net.socket, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        // A server that is not up yet is no error while we knock.
        if (errno == ECONNREFUSED && net.state == NET_CONNECTING) return false;
        msg_printf("sendto error (%.100s)", errno_name(errno).c_str());
        return false;
    }
    return true;
}

namespace {

// The loss draw: 0..32767, like the C library's rand() of old.
int loss_draw() {
    net.loss_state = net.loss_state * 214013u + 2531011u;
    return int((net.loss_state >> 16) & 0x7fff);
}

bool impaired() { return settings.fake_lag > 0 || settings.fake_loss > 0; }

// Holds one datagram for the fake lag, unless the fake loss takes it.
void hold(const uint8_t* data, size_t length, double now) {
    // Loss percent of the 32768 draws are dropped: all of them at 100.
    if (int64_t(loss_draw()) * 100 < int64_t(settings.fake_loss) * 32768 || net.held.size() >= NET_FAKE_QUEUE) {
        net.dropped++;
        return;
    }
    NetHeld h;
    h.arrival = now;
    h.bytes.assign(data, data + length);
    net.held.push_back(std::move(h));
}

// Hands on every held datagram whose lag has passed.
void release_held(double now) {
    while (!net.held.empty() && net.socket >= 0 && now - net.held.front().arrival >= settings.fake_lag) {
        NetHeld h = std::move(net.held.front());
        net.held.pop_front();
        net_handle_datagram(h.bytes.data(), h.bytes.size());
    }
}

}  // namespace

void net_receive_all() {
    uint8_t buf[NET_DATAGRAM_MAX];
    const double now = net_clock();
    while (net.socket >= 0) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(net.socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            // A refused port (the server not up yet) shows up here on some systems.
            if (errno != ECONNREFUSED || net.state != NET_CONNECTING)
                log_printf("recvfrom error (%.100s)\n", errno_name(errno).c_str());
            break;
        }
        // Only the server speaks to us: anything else could end a race with one byte.
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != net.server_address ||
            from.sin_port != net.server_port)
            continue;
        if (got == 0) continue;
        net.received++;
        if (impaired()) hold(buf, size_t(got), now);
        else net_handle_datagram(buf, size_t(got));
    }
    if (!net.held.empty()) release_held(now);
}

}  // namespace gr
