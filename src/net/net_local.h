// The race-server client's internals shared between its files: reading and
// writing little-endian fields, the socket layer and the handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/net.h"

namespace gr {

inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A datagram being read: every field is taken with its bounds checked
// against the real length.
struct Reader {
    const uint8_t* data;
    size_t length;
    bool has(size_t offset, size_t n) const { return offset <= length && n <= length - offset; }
    uint32_t u32(size_t offset) const { return has(offset, 4) ? get32(data + offset) : 0; }
    int32_t i32(size_t offset) const { return int32_t(u32(offset)); }
};

// Socket layer (net_socket.cpp).
// Splits "HOST[:PORT]" and resolves it (IPv4); false when it can't.
bool net_resolve(const char* host_port, uint32_t* address, uint16_t* port);
// A non-blocking UDP socket, or -1 (logged).
int net_open_socket();
void net_close_socket();
// Sends to the server; a failure logs "sendto error (NAME)".
bool net_send(const void* data, size_t length);
// Reads every waiting datagram from the server into the handler, through
// the fake lag and loss when they are set.
void net_receive_all();

// The connection reset: socket closed, every id, tick and counter cleared.
void net_reset_connection();
// A new state; the next periodic message goes at once.
void net_set_state(int state);

// Reliable channel (net_reliable.cpp).
void net_reliable_received(const uint8_t* data, size_t length);
void net_ack_received(uint32_t sequence);
void net_send_reliable_head();
// A delivered message: subtype and payload (data[0] is the subtype).
void net_deliver(const uint8_t* data, size_t length);
void net_server_command(const char* text);

// File transfer (net_transfer.cpp).
void net_transfer_step();
void net_transfer_permitted(bool yes);
void net_transfer_stop();

}  // namespace gr
