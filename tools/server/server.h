// gr_server: a reference race server. It takes riders, runs one race after
// another on one track and relays the riders' states, gate crossings and
// chat between them; riders may upload a file into a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace grs {

enum {
    SLOTS = 160,
    DATAGRAM_MAX = 1023,
    SNAPSHOT = 39,
    STATE_ENTRY = 47,
    ENTRIES_PER_DATAGRAM = (DATAGRAM_MAX - 17) / STATE_ENTRY,
    RELIABLE_PAYLOAD_MAX = 466,
    EARLY_MAX = 64,
    SERVER_VERSION = 6,
    CLIENT_VERSION = 25,
    NO_MARKER = 160,
};

struct Options {
    std::string bind = "0.0.0.0";
    int port = 19800;
    std::string track = "redmesa";
    int laps = 1;
    double minutes = 0;
    int riders = 1;
    std::string password;
    std::string upload_dir;
    double speed = 1;
};

struct Outgoing {
    uint32_t sequence = 0;
    double send_at = 0;
    std::vector<uint8_t> bytes;  // subtype, payload
};
struct Early {
    uint32_t sequence = 0;
    std::vector<uint8_t> bytes;
};

// How far a client has come in the current race.
enum RaceStep {
    STEP_NONE,      // not in this race
    STEP_TRACK,     // race datagram sent, waiting for the track acknowledgment
    STEP_RIDERS,    // riders being described
    STEP_STARTED,   // start sent
    STEP_RUNNING,   // waiting or racing: gets heartbeats and states
};

struct Client {
    bool used = false;
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;     // network byte order
    uint32_t cookie = 0;
    uint32_t nonce = 0;
    bool described = false;
    std::string description;
    double last_heard = 0;
    // The race.
    uint32_t race_id = 0;  // the race this client was given (0 none)
    int step = STEP_NONE;
    int marker = NO_MARKER;
    bool in_grid = false;
    bool ready = false;    // takes the next race
    bool has_state = false;
    int32_t state_tick = 0;
    uint8_t state[SNAPSHOT] = {};
    int32_t echo = 0;      // the client's own tick in its newest state
    int ping = 0;          // ticks
    int gates = 0;         // gate crossings reported
    int laps_after_deadline = 0;
    bool finished = false;
    bool left = false;
    // Reliable channel.
    std::deque<Outgoing> out;
    uint32_t next_out = 0, next_in = 0;
    std::vector<Early> early;
    std::string fingerprint;
    // Upload.
    bool uploading = false;
    std::vector<uint8_t> upload;
    // Flood control.
    double window_start = 0;
    int window_count = 0;
};

struct Race {
    uint32_t id = 0;
    bool exists = false;   // created, not yet over
    double epoch = 0;      // wall time of server tick 0
    int32_t start_tick = 0;
    int32_t time_limit = 0;
    int laps = 0;
    int32_t last_broadcast = -1;  // tick of the last states round
    double over_at = 0;    // when everyone finished or left (0: still on)
    bool announced_next = false;
};

struct Server {
    Options options;
    int socket = -1;
    Client clients[SLOTS];
    Race race;
    uint32_t next_race_id = 1;
    uint8_t digest[20] = {};
    int first = 0, normal = 0;  // the track's lap plan
    uint32_t random_state = 0;
    double last_announce = 0;   // the next race's announcement goes again every second
    long datagrams_in = 0, datagrams_out = 0;
};
extern Server server;

double now_seconds();
int32_t server_tick();

// Sending (server_net.cpp).
void send_to(const Client& c, const void* data, size_t length);
void send_to_address(uint32_t address, uint16_t port, const void* data, size_t length);
void queue_reliable(Client& c, int subtype, const void* payload, size_t length);
void send_reliable_heads();
void reliable_received(Client& c, const uint8_t* data, size_t length);
void ack_received(Client& c, uint32_t sequence);

// Datagrams from the clients (server_clients.cpp).
void handle_datagram(const uint8_t* data, size_t length, uint32_t address, uint16_t port);
void drop_client(int slot);
void expire_silent_clients();

// The race (server_race.cpp).
void race_step();
// Gives a client the current race (its fields reset); race_datagram only sends it (again).
void send_race(Client& c);
void race_datagram(const Client& c);
void track_or_bike_ack(Client& c, int last_rider);
void heartbeat(int slot);
void gate_reported(int slot, uint32_t race_id, int index, int32_t time);
void client_left_race(int slot);
void describe_next(int slot, int after);

// Uploads (server_upload.cpp).
void upload_command(int slot, const uint8_t* text, size_t length);
bool upload_name_ok(const std::string& name);

// The symbolic name of an errno value.
inline const char* errno_text(int e) {
    const char* n = strerrorname_np(e);
    return n ? n : "unknown";
}

// Little-endian fields.
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace grs
