// The race-server client's per-tick step while 40 remote riders' states
// arrive (two state datagrams every fourth tick, from a loopback socket that
// plays the server), against the race tick of the same online race: the
// client's share of the tick.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <ode/ode.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "net/net.h"
#include "replay/replay.h"
#include "track/track.h"

namespace {

using Clock = std::chrono::steady_clock;
const int REMOTES = 40;
const uint32_t RACE_ID = 1;

// A nonblocking UDP socket bound to loopback on port 0, so the kernel picks a free port. `client`
// is not set up front: each received datagram overwrites it with its sender, so the client has to
// send something and be drained before `send` can reach it.
struct FakeServer {
    int fd = -1;
    sockaddr_in client{};
    std::string address;
    FakeServer() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        // Since bind asked for port 0, getsockname reads back the port the kernel chose; `address`
        // is the string the client connects to.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ~FakeServer() { close(fd); }
    // Reads until recvfrom fails, which on this nonblocking socket means the queue is empty. `n`
    // is reset each time because recvfrom may shrink it.
    void drain() {
        uint8_t buf[2048];
        socklen_t n = sizeof client;
        while (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &n) >= 0) n = sizeof client;
    }
    void send(const std::vector<uint8_t>& b) {
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
    }
};

// Appends `v` lowest byte first, keeping only `bytes` of them; put(b, 0x0102, 2) appends 0x02 then
// 0x01.
void put(std::vector<uint8_t>& b, uint32_t v, int bytes = 4) {
    for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// Every message starts with a one-byte type.
std::vector<uint8_t> head(int type) { return {uint8_t(type)}; }

// Connects, takes the race on redmesa with 40 remote riders and the first heartbeat.
bool join(FakeServer& s) {
    // The order matters: connect, let the client send, then drain to learn its address; only after
    // that can the hello be addressed to it.
    gr::net_connect(s.address.c_str());
    gr::net_update();
    s.drain();
    std::vector<uint8_t> hello = head(gr::NET_HELLO_MSG);
    put(hello, 0), put(hello, 1234), put(hello, gr::NET_PROTOCOL_VERSION);
    s.send(hello);
    gr::net_update();
    // The track is prepared before the race message because that message carries the 20-byte
    // `current_track.hash`.
    if (!gr::track_prepare("redmesa", false, false)) return false;
    std::vector<uint8_t> race = head(gr::NET_RACE_MSG);
    put(race, RACE_ID), put(race, 0), put(race, 1), put(race, 128);
    race.insert(race.end(), gr::current_track.hash, gr::current_track.hash + 20);
    for (char c : std::string("redmesa")) race.push_back(uint8_t(c));
    s.send(race);
    gr::net_update();
    // Remote riders take slots 1 to REMOTES, the slots that send_states reads back.
    for (int k = 1; k <= REMOTES; k++) {
        std::vector<uint8_t> rider = head(gr::NET_RIDER_MSG);
        put(rider, RACE_ID), put(rider, uint32_t(k));
        for (char c : std::string("CR250\n" + std::to_string(k) + "\nRemote")) rider.push_back(uint8_t(c));
        s.send(rider);
        gr::net_update();
    }
    std::vector<uint8_t> start = head(gr::NET_START_MSG);
    put(start, RACE_ID), put(start, 0);
    for (char c : std::string("CR250\n1\nMe")) start.push_back(uint8_t(c));
    s.send(start);
    gr::net_update();
    std::vector<uint8_t> beat = head(gr::NET_HEARTBEAT);
    put(beat, RACE_ID), put(beat, 200), put(beat, 0);
    s.send(beat);
    gr::net_update();
    // Drops the client's replies from the join, so the timed loop starts with an empty receive
    // queue.
    s.drain();
    return gr::net.state == gr::NET_RACING;
}

// Every remote rider's state at `tick`, in datagrams of at most 21 entries.
void send_states(FakeServer& s, int32_t tick) {
    std::vector<uint8_t> b;
    int n = 0;
    auto flush = [&]() {
        std::vector<uint8_t> d = head(gr::NET_STATES);
        // Each datagram's entry count is `n` at flush time; with 40 riders that gives 21, then 19
        // from the final flush, hence two datagrams.
        put(d, RACE_ID), put(d, uint32_t(tick + 2)), put(d, uint32_t(tick - 4)), put(d, uint32_t(n));
        d.insert(d.end(), b.begin(), b.end());
        s.send(d);
        b.clear();
        n = 0;
    };
    for (int k = 1; k <= REMOTES; k++) {
        const gr::Bike* bike = gr::race.slots[k].bike;
        if (!bike) continue;
        // The states sent are the client's own bikes re-encoded, so each one matches what the
        // client already simulates.
        const gr::StateSnapshot snap = gr::snapshot_encode(bike);
        // Each entry is a 2-byte slot, a 2-byte 3, a 4-byte tick, then SNAPSHOT_SIZE snapshot
        // bytes.
        put(b, uint32_t(k), 2), put(b, 3, 2), put(b, uint32_t(tick));
        b.insert(b.end(), snap.bytes, snap.bytes + gr::SNAPSHOT_SIZE);
        if (++n == 21) flush();
    }
    if (n) flush();
}

void BM_ClientStepWith40Remotes(benchmark::State& state) {
    benchsupport::use_build_data();
    dInitODE2(0);
    gr::physics_world_create();
    gr::settings_reset();
    gr::app_lists.tracks = gr::build_track_list();
    gr::app_state.fixed_files_match = true;
    FakeServer server;
    if (!join(server)) {
        state.SkipWithError("could not join the scripted race (is the game data built?)");
        return;
    }
    for (int& n : gr::net.states_taken) n = 0;  // (they outlive a connection)
    double net_seconds = 0, tick_seconds = 0, busy_seconds = 0;  // busy: ticks with states in and out
    long datagrams = 0;
    for (auto _ : state) {
        // One tick in four gets states. The busy and quiet counters below divide by a quarter and
        // three quarters of the ticks.
        const bool busy = gr::race.tick % 4 == 0;
        if (busy) {
            send_states(server, gr::race.tick);
            datagrams += 2;
        }
        auto t0 = Clock::now();
        // Only net_update counts as the client's time; race_tick is timed separately.
        gr::net_update();
        auto t1 = Clock::now();
        gr::race_tick();
        auto t2 = Clock::now();
        net_seconds += std::chrono::duration<double>(t1 - t0).count();
        if (busy) busy_seconds += std::chrono::duration<double>(t1 - t0).count();
        tick_seconds += std::chrono::duration<double>(t2 - t1).count();
        // Draining outside the timed span keeps the client's outgoing datagrams from filling the
        // socket buffer.
        server.drain();
    }
    int taken = 0;
    for (int k = 1; k <= REMOTES; k++) taken += gr::net.states_taken[k];
    const double ticks = double(state.iterations());
    state.counters["client_us_per_tick"] = net_seconds / ticks * 1e6;
    state.counters["client_us_busy_tick"] = busy_seconds / (ticks / 4) * 1e6;
    state.counters["client_us_quiet_tick"] = (net_seconds - busy_seconds) / (ticks * 3 / 4) * 1e6;
    state.counters["race_us_per_tick"] = tick_seconds / ticks * 1e6;
    // For example, 0.05 means the client step costs 5% of a race tick.
    state.counters["client_share_of_tick"] = net_seconds / tick_seconds;
    state.counters["states_taken"] = taken;
    state.counters["datagrams"] = double(datagrams);
    gr::net_close();
    gr::race_free();
    dCloseODE();
}
// 128 * 20 = 2560 ticks, of which 640 are busy.
BENCHMARK(BM_ClientStepWith40Remotes)->Iterations(128 * 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
