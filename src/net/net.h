// The race-server client: one UDP socket to the server, the connection's
// states from the connect to the race, the reliable channel for chat, server
// commands and gate crossings, the race values the race reads, how the game's
// clock follows the server's, and the upload of a file to the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace gr {

enum {
    NET_NO_SLOT = 160,
    NET_RIDER_ME = 1,
    NET_RIDER_REMOTE = 5,
    NET_DEFAULT_PORT = 19800,
    NET_CLIENT_VERSION = 25,    // sent in the connect datagram
    NET_PROTOCOL_VERSION = 6,   // the server's hello must carry this
    NET_DATAGRAM_MAX = 1023,    // receive buffer; nothing longer is sent either
    NET_RELIABLE_PAYLOAD_MAX = 466,
    NET_STATE_ENTRY = 47,       // slot, ping, state time, snapshot
    NET_FAKE_QUEUE = 1024,      // datagrams held by the fake lag
    NET_EARLY_MAX = 64,         // reliable messages kept ahead of the next expected
    NET_FINGERPRINT = 32,
};

// Connection states, in the order a race is joined.
enum NetState {
    NET_CONNECTING = 0,
    NET_HELLO = 3,
    NET_RACE = 5,
    NET_RIDERS = 7,
    NET_WAITING = 9,
    NET_RACING = 11,
    NET_NEW_RACE = 14,
    NET_LEAVING = 15,
};

// Datagram types (byte 0). Some numbers mean one thing from the client and
// another from the server.
enum NetDatagram {
    NET_CONNECT = 0,        // client
    NET_FULL = 1,           // server
    NET_HELLO_MSG = 2,      // server
    NET_CLIENT_INFO = 3,    // client
    NET_RACE_MSG = 4,       // server
    NET_TRACK_ACK = 5,      // client
    NET_RIDER_MSG = 6,      // server
    NET_BIKE_ACK = 7,       // client
    NET_START_MSG = 8,      // server
    NET_WAITING_MSG = 9,    // client
    NET_HEARTBEAT = 10,     // server
    NET_STATES = 11,        // both: my state (client), every rider's states (server)
    NET_RESTART_REQUEST = 13,  // client
    NET_VALUE = 13,         // server
    NET_RESTART_ACK = 14,   // client
    NET_NEW_RACE_MSG = 14,  // server
    NET_DISCONNECT = 15,    // both
    NET_ERROR_MSG = 16,     // server
    NET_RELIABLE = 17,      // both
    NET_ACK = 18,           // both
    NET_REDIRECT = 25,      // server
};

// Reliable-message subtypes.
enum NetSubtype {
    NET_SUB_RIDER = 3,
    NET_SUB_CHAT = 19,
    NET_SUB_GATES = 21,
    NET_SUB_COMMAND = 24,
};

// What the race reads of the online race. Owned by the network client;
// offline defaults until it connects, reset with the connection.
struct NetRace {
    bool online = false;           // a race-server socket is open
    int my_slot = NET_NO_SLOT;     // 160: none
    int race_marker = NET_NO_SLOT; // the local rider's grid position; 160: warm-up
    int last_rider_slot = NET_NO_SLOT;
    int rider_table[160] = {};     // per slot: 1 me, 5 a rider the server describes
    int32_t newest_state_tick[160] = {};
    std::string rider_text[160];   // each rider's description as the server sent it
    int32_t start_tick = 0;        // the drop the server announced
    std::string track;             // the track the server chose
    float off_course_bias = 10;    // G, seconds
    float off_course_scale = 1.5f; // K
    int32_t server_tick = 0;       // the newest tick the server reported, advanced per tick
    bool server_tick_seen = false; // no tick runs online before the first report
};
extern NetRace net_race;

// A reliable message waiting for its acknowledgment (subtype then payload).
struct NetOutgoing {
    uint32_t sequence = 0;
    double send_at = 0;            // when the head goes (again)
    std::vector<uint8_t> bytes;
};
// A reliable message that arrived before its turn.
struct NetEarly {
    uint32_t sequence = 0;
    std::vector<uint8_t> bytes;
};
// A datagram held back by the fake lag.
struct NetHeld {
    double arrival = 0;
    std::vector<uint8_t> bytes;
};

// The upload in progress ("sendfile").
struct NetTransfer {
    struct DataFile* file = nullptr;  // the open source file
    std::string name_command;         // "namefile NAME", sent after the last part
    bool permitted = false;           // the server said "sendready"
    double next_part = 0;             // no part goes before this time
};

// The connection to the race server. Owned here; reset by the connection
// reset (disconnect, the server's goodbye, a redirect).
struct NetConnection {
    int socket = -1;                 // the UDP socket, -1 for none
    uint32_t server_address = 0;     // IPv4, network byte order
    uint16_t server_port = 0;        // network byte order
    std::string pending_host;        // "HOST[:PORT]" to connect to
    int state = NET_CONNECTING;
    uint32_t cookie = 0;
    uint32_t nonce = 0;
    uint32_t race_id = 0;            // 0 before the first race
    int32_t last_server_tick = 0;
    double last_sent = 0;            // time of the last periodic message
    double connect_time = 0;         // when the connect was first sent
    bool no_answer_shown = false;
    // The race the server announced.
    int32_t time_limit = 0;          // ticks, 0 none
    int32_t laps = 0;
    uint8_t track_digest[20] = {};
    uint32_t value = 0;              // the server's value datagram
    // Reliable channel.
    std::deque<NetOutgoing> out;
    uint32_t next_out = 0;
    uint32_t next_in = 0;
    std::vector<NetEarly> early;     // sorted by sequence
    // Per slot.
    bool networked[160] = {};        // driven from the network
    int ping[160] = {};              // ticks
    int states_taken[160] = {};      // state entries that went into the history
    uint8_t fingerprint[160][NET_FINGERPRINT] = {};
    bool fingerprint_known[160] = {};
    int reported_gates = 0;          // my gate crossings queued so far
    std::string sent_description;    // my description as last sent
    bool arcade_disabled = false;
    int knockout[16] = {};
    // Test impairment.
    std::deque<NetHeld> held;
    uint32_t loss_state = 1;         // the loss draw's generator
    // Counters for the runner's summary.
    long received = 0;               // datagrams read from the server
    long dropped = 0;                // datagrams the fake loss (or a full lag queue) dropped
    double ping_sum = 0;
    long ping_samples = 0;
    double last_chat = -1e9;         // when the last chat line went
    NetTransfer transfer;
};
extern NetConnection net;

// The clock the client times its resends and periods with (seconds,
// monotonic). Tests replace it.
extern double (*net_clock)();
// Set while a bike setup screen is open: rider changes wait until it closes.
extern bool net_setup_screen_open;

// Offline: clears the rider tables, the last rider slot and race marker
// become 160, the other counters 0.
void net_race_reset_offline();

// Online, the frame's advance scaled to follow the server: faster when
// behind (up to 4x before the start, 1.125x after), slower when ahead (down
// to half). `tick` is the race's current tick, `start_tick` the drop.
double net_time_scale(double advance, int32_t tick, int32_t start_tick);
// False online until the server reported its first tick: the race waits.
bool net_may_tick();

// Connects to "HOST[:PORT]" at the next net_update.
void net_connect(const char* host);
// Once per simulation tick: connects if asked to, handles every datagram
// that came, resends what is due and sends the state's periodic message.
void net_update();
// Disconnect: in state 0 a local reset, otherwise the goodbye is repeated
// (state 15) until the server answers.
void net_disconnect();
// Shutdown: one goodbye when connected, then the connection is reset.
void net_close();
// Asks the server to restart the race (only while racing).
void net_request_restart();
// A chat line: at most one every two seconds.
void net_send_chat(const char* text);
// A command for the server (reliable subtype 24).
void net_send_command(const char* text);
// Queues a reliable message (subtype and payload, at most 466 bytes).
void net_queue_reliable(int subtype, const void* payload, size_t length);
// The local port of the open socket, 0 without one.
int net_local_port();
// Handles one datagram as if it came from the server now.
void net_handle_datagram(const uint8_t* data, size_t length);

// "sendfile NAME": uploads "@outgoing/NAME" to the server.
void net_send_file(const char* name);

// The local rider's description from the settings.
std::string rider_description_text(size_t space);
// A rider description split into its fields; texture names that are not
// plain data names ("@" and letters, digits, "_", "-", ".") become "".
struct RiderDescription {
    std::string bike, riding_gear, bike_graphics, wheel_graphics, helmet;
    std::string number, name;
};
bool rider_description_parse(const std::string& text, RiderDescription* out);
// Bytes 9..12 of the client info: the password proof for a cookie.
uint32_t password_proof(const char* password, uint32_t cookie);

// The program's own integrity fingerprint, and the console's "randdump"
// lines: it, then every rider's as received ("?" for what has not come).
void net_fingerprint(uint8_t out[NET_FINGERPRINT]);
std::vector<std::string> net_randdump_lines();

// The symbolic name of an errno value ("ECONNREFUSED"), or the number.
std::string errno_name(int e);

}  // namespace gr
