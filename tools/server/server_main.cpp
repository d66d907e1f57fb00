// gr_server: options, the track (its digest and lap plan), the socket and
// the loop that reads datagrams and runs the race.
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <ode/ode.h>

#include "app/app.h"
#include "bike/bike.h"
#include "data/data.h"
#include "gfx/image.h"
#include "gfx/model.h"
#include "server.h"
#include "track/track.h"

namespace grs {

namespace {

// Starts the server. It parses the options, loads the named track once through the game's own
// loaders to learn its digest and gate counts, binds a UDP socket and then loops until SIGINT or
// SIGTERM. Each pass waits up to one race tick for input, reads what has arrived, lets the race
// advance, resends reliable heads and drops silent clients, in that order. On stopping it prints
// wall and CPU time and the datagram counts, clears every slot, and frees the track, ODE and the
// data in the reverse order of loading.
volatile sig_atomic_t stop_requested = 0;
// The handler only sets the flag; the loop sees it after its current pass.
void on_signal(int) { stop_requested = 1; }

void usage(FILE* out) {
    fputs("usage: gr_server [--bind ADDR] [--port P] [--track NAME] [--laps L] [--minutes M] [--riders N]\n"
          "                 [--password TEXT] [--upload-dir DIR] [--speed X]\n",
          out);
}

// Accepts only a full, finite number: empty text, trailing characters, inf and nan are refused.
bool number(const char* text, double* out) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (!text[0] || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// 0 to go on, else the exit status.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(0);
        }
        // Every option except help takes a value, so a last option without one is an error.
        if (i + 1 >= argc) {
            fprintf(stderr, "gr_server: %s needs a value\n", a.c_str());
            return 1;
        }
        const char* v = argv[++i];
        double d = 0;
        if (a == "--bind") o->bind = v;
        else if (a == "--track") o->track = v;
        else if (a == "--password") o->password = v;
        else if (a == "--upload-dir") o->upload_dir = v;
        else if (a == "--port" || a == "--laps" || a == "--minutes" || a == "--riders" || a == "--speed") {
            // Numeric options refuse negatives here and are truncated where the field is an int,
            // so --port 8080.9 becomes 8080.
            if (!number(v, &d) || d < 0) {
                fprintf(stderr, "gr_server: bad value '%s' for %s\n", v, a.c_str());
                return 1;
            }
            if (a == "--port") o->port = int(d);
            else if (a == "--laps") o->laps = int(d);
            else if (a == "--minutes") o->minutes = d;
            else if (a == "--riders") o->riders = int(d);
            else o->speed = d;
        } else {
            fprintf(stderr, "gr_server: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 1;
        }
    }
    // A race needs laps or a time limit, so laps 0 is accepted only with minutes above zero.
    if (o->port > 65535 || o->riders < 1 || o->riders > SLOTS || o->speed <= 0 || o->speed > 64 ||
        o->minutes > 24 * 60 || o->laps > 1000 || (o->laps < 1 && o->minutes <= 0)) {
        fputs("gr_server: values out of range (port 0..65535, riders 1..160, speed up to 64, laps 1..1000)\n", stderr);
        return 1;
    }
    return 0;
}

// The track as the clients will load it: its digest and its lap plan.
bool load_track() {
    using namespace gr;
    // The track list comes from the game data, and the name must match a track's folder exactly.
    settings_reset();
    app_lists.tracks = build_track_list();
    bool known = false;
    for (const TrackEntry& t : app_lists.tracks) known = known || t.dir == server.options.track;
    if (!known) {
        fprintf(stderr, "gr_server: no track named '%s' in the game data\n", server.options.track.c_str());
        return false;
    }
    // ODE and the physics world must exist before track_prepare; unload_track tears them down
    // again.
    dInitODE2(0);
    physics_world_create();
    if (!track_prepare(server.options.track.c_str(), false, false)) {
        fprintf(stderr, "gr_server: track '%s' failed to load\n", server.options.track.c_str());
        return false;
    }
    // The 20-byte digest and the lap plan are what the race datagram and the finish check use
    // later.
    memcpy(server.digest, current_track.hash, 20);
    server.first = track_gates.first;
    server.normal = track_gates.normal;
    return true;
}

void unload_track() {
    using namespace gr;
    track_free();
    current_track = CurrentTrack{};
    physics_world_destroy();
    dCloseODE();
    texture_free_stale(true);
    model_free_stale(true);
    collision_shape_cache_clear();
    data_free();
}

int open_socket() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // Only IPv4 is resolved and the first address found is used; the port is filled in afterwards.
    if (getaddrinfo(server.options.bind.c_str(), nullptr, &hints, &found) != 0 || !found) {
        fprintf(stderr, "gr_server: can't resolve '%s'\n", server.options.bind.c_str());
        return -1;
    }
    sockaddr_in a = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    a.sin_port = htons(uint16_t(server.options.port));
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        fprintf(stderr, "gr_server: can't bind %s:%d (%s)\n", server.options.bind.c_str(), server.options.port,
                errno_text(errno));
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

// Reads the port the socket really got, which differs from the option when that is 0 and the
// system picks one.
int bound_port() {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(server.socket, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

void read_datagrams() {
    uint8_t buf[DATAGRAM_MAX];
    // At most 10000 datagrams are read per pass, so a steady stream cannot keep race_step from
    // running.
    for (int budget = 0; budget < 10000; budget++) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got = recvfrom(server.socket, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) {
            // An empty queue, an interrupted call or a refusal left by an earlier send is not
            // printed; each of them ends the pass.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED)
                fprintf(stderr, "gr_server: recvfrom error (%s)\n", errno_text(errno));
            return;
        }
        if (from.sin_family != AF_INET) continue;
        handle_datagram(buf, size_t(got), from.sin_addr.s_addr, from.sin_port);
    }
}

// Sleeps until a datagram comes or the next states round is due.
void wait_for_work() {
    pollfd p{server.socket, POLLIN, 0};
    // One race tick of wall time: at speed 1 that is 1/128 s, or 7 ms after truncation. At speed
    // 64 it is under a millisecond, and the wait is held at 1 ms.
    const double tick = 1.0 / (128.0 * server.options.speed);
    const int ms = std::max(1, int(tick * 1000));
    poll(&p, 1, ms);
}

}  // namespace

}  // namespace grs

int main(int argc, char** argv) {
    using namespace grs;
    if (int status = parse(argc, argv, &server.options)) return status;
    if (!load_track()) return 1;
    server.socket = open_socket();
    if (server.socket < 0) {
        unload_track();
        return 1;
    }
    // Seeded from the microsecond clock and the process id; a zero seed would keep the xorshift at
    // zero.
    server.random_state = uint32_t(now_seconds() * 1e6) ^ uint32_t(getpid()) << 16;
    if (server.random_state == 0) server.random_state = 1;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    printf("server port %d track %s riders %d\n", bound_port(), server.options.track.c_str(), server.options.riders);
    fflush(stdout);
    const double started = now_seconds();
    // clock() gives the process's CPU time, reported against the wall time at the end.
    double cpu_at_start = double(clock()) / CLOCKS_PER_SEC;
    while (!stop_requested) {
        wait_for_work();
        read_datagrams();
        race_step();
        send_reliable_heads();
        expire_silent_clients();
    }
    const double wall = now_seconds() - started;
    const double cpu = double(clock()) / CLOCKS_PER_SEC - cpu_at_start;
    printf("server stopped wall %.1f cpu %.2f datagrams_in %ld datagrams_out %ld\n", wall, cpu, server.datagrams_in,
           server.datagrams_out);
    fflush(stdout);
    close(server.socket);
    // Slots are reset so their queues and buffers are emptied before the track is unloaded.
    for (Client& c : server.clients) c = Client{};
    unload_track();
    return 0;
}
