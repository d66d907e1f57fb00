// Hostile input: random and truncated datagrams of every type, in every
// connection state, into the client's handler and into gr_server's.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "data/data.h"
#include "net/net.h"
#include "net/net_local.h"
#include "net_test_support.h"
#include "replay/replay.h"
#include "server.h"
#include "support/game_data.h"
#include "track/track.h"

using namespace gr;
using namespace grtest;

namespace {

// Well-formed datagrams of every type the server sends, for this race.
std::vector<Bytes> server_datagrams(uint32_t race_id, const uint8_t digest[20]) {
    // SNAPSHOT_SIZE filler bytes, so each state entry has its full length.
    std::string snapshot(SNAPSHOT_SIZE, '\x40');
    // Each datagram fills its whole layout, so the prefixes below cut it at every field boundary.
    return {
        Datagram(NET_FULL).b,
        Datagram(NET_HELLO_MSG).u32(3).u32(77).u32(6).b,
        Datagram(NET_RACE_MSG).u32(race_id).u32(0).u32(2).u32(1800).raw(digest, 20).text("redmesa").b,
        Datagram(NET_RIDER_MSG).u32(race_id).u32(9).text("CR250|a|b|c|d\n1\nx").b,
        Datagram(NET_START_MSG).u32(race_id).u32(1).text("CR250\n2\nme").b,
        Datagram(NET_HEARTBEAT).u32(race_id).u32(100).u32(50).b,
        Datagram(NET_STATES).u32(race_id).u32(120).u32(60).u32(2).u16(9).u16(4).u32(110).text(snapshot).u16(9).u16(4).u32(
            111).text(snapshot).b,
        Datagram(NET_VALUE).u32(5).b,
        Datagram(NET_NEW_RACE_MSG).u32(race_id + 1).b,
        Datagram(NET_ERROR_MSG).text("bad").b,
        Datagram(NET_RELIABLE).u32(0).u8(NET_SUB_GATES).u32(race_id).u32(1).u32(9).u32(0).u32(300).b,
        Datagram(NET_RELIABLE).u32(1).u8(NET_SUB_COMMAND).text("knockout 1 2").b,
        Datagram(NET_RELIABLE).u32(2).u8(NET_SUB_CHAT).text("hello").b,
        Datagram(NET_ACK).u32(0).b,
        Datagram(NET_REDIRECT).u32(0).text("127.0.0.1:1").b,
        Datagram(NET_DISCONNECT).b,
    };
}

// enter_state compares states with >=, so this order must follow the state enumeration.
const int states[] = {NET_CONNECTING, NET_HELLO, NET_RACE, NET_RIDERS, NET_WAITING, NET_RACING, NET_NEW_RACE, NET_LEAVING};

// Puts the client in a state as if it had got there, without a socket.
void enter_state(int state, uint32_t race_id) {
    // The reset runs before every datagram, so each one meets only the state set up here.
    net_reset_connection();
    net_race.online = true;
    net.state = state;
    if (state != NET_CONNECTING) {
        net_race.my_slot = 3;
        net.cookie = 77;
    }
    // From NET_RACE on the race id is known. From NET_WAITING on, slot 3 is marked as me in the
    // rider table.
    if (state >= NET_RACE) net.race_id = race_id;
    if (state >= NET_WAITING) net_race.rider_table[3] = NET_RIDER_ME;
}

TEST(NetFuzz, ClientHandlesRandomAndTruncatedDatagramsInEveryState) {
    TestDirs* dirs = use_game_data("redmesa");
    app_state.fixed_files_match = true;
    // The local track gives the real digest, so the race datagram passes its check.
    ASSERT_TRUE(track_prepare("redmesa", false, false));
    uint8_t digest[20];
    memcpy(digest, current_track.hash, 20);
    // A fixed seed makes every run feed the same bytes, so a failure repeats.
    std::mt19937 rng(12345);
    const uint32_t race_id = 4;
    const std::vector<Bytes> valid = server_datagrams(race_id, digest);
    int handled = 0;
    for (int state : states) {
        // Every prefix of every well-formed datagram.
        for (const Bytes& d : valid)
            for (size_t n = 0; n <= d.size(); n++) {
                enter_state(state, race_id);
                net_handle_datagram(d.data(), n);
                handled++;
            }
        // Random bytes behind every type byte, lengths up to past the buffer.
        enter_state(state, race_id);
        for (int i = 0; i < 3000; i++) {
            Bytes d(rng() % 1100);
            for (uint8_t& b : d) b = uint8_t(rng());
            // Type bytes 0..26.
            if (!d.empty()) d[0] = uint8_t(rng() % 27);
            // Keep some fields sane so the deeper paths are reached.
            if (d.size() > 5 && rng() % 2) {
                // race_id fits in one byte, so bytes 1..4 carry it little-endian and race-id
                // checks pass.
                d[1] = uint8_t(race_id), d[2] = d[3] = d[4] = 0;
            }
            net_handle_datagram(d.data(), d.size());
            handled++;
            // One time in four after a state change, the state under test is restored.
            if (net.state != state && rng() % 4 == 0) enter_state(state, race_id);
        }
    }
    EXPECT_GT(handled, 20000);
    // Even after every input, the early queue stays within its bound.
    EXPECT_LE(net.early.size(), size_t(NET_EARLY_MAX));
    net_reset_connection();
    release_game_data(dirs);
}

// The server's handlers, fed from a loopback address; what it answers goes
// to a socket nobody reads.
TEST(NetFuzz, ServerHandlesRandomAndTruncatedDatagrams) {
    TestDirs* dirs = use_game_data("redmesa");
    grs::server = grs::Server{};
    grs::server.options.riders = 2;
    grs::server.options.upload_dir = dirs->home;
    grs::server.first = 3;
    grs::server.normal = 5;
    grs::server.random_state = 99;
    // A real nonblocking socket lets the server send its replies. They go to the sink, which is
    // never read.
    grs::server.socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ScriptedServer sink;
    const uint32_t address = htonl(INADDR_LOOPBACK);
    const uint16_t port = htons(sink.port);
    std::mt19937 rng(777);
    // Two proper riders first, so a race exists for the rest to poke at.
    auto connect_from = [&](uint16_t from_port) {
        // Connect layout as the client sends it: type 0, zero flag bytes, and 25 at offset 9.
        Bytes c = Datagram(0).u8(0).u8(0).u8(0).u8(0).u32(0).u32(25).u32(1).u32(0).b;
        grs::handle_datagram(c.data(), c.size(), address, from_port);
    };
    connect_from(port);
    // The second rider comes from another port on the same address.
    connect_from(htons(uint16_t(sink.port ^ 1)));
    for (int slot = 0; slot < 2; slot++) {
        const grs::Client& c = grs::server.clients[slot];
        ASSERT_TRUE(c.used);
        // Client info of type 3 with slot, cookie and a zero proof, padded to 41 bytes before the
        // description.
        Bytes info = Datagram(3).u32(uint32_t(slot)).u32(c.cookie).u32(0).u32(0).u32(0).b;
        info.resize(41, 0);
        const std::string d = "CR250\n1\nfuzz";
        info.insert(info.end(), d.begin(), d.end());
        grs::handle_datagram(info.data(), info.size(), c.address, c.port);
    }
    // With both riders described, one race step creates the race.
    grs::race_step();
    ASSERT_TRUE(grs::server.race.exists);
    const uint32_t cookie = grs::server.clients[0].cookie;
    const uint32_t id = grs::server.race.id;
    // One datagram of each type the server takes, built with rider 0's cookie and the current race
    // id.
    std::vector<Bytes> valid = {
        Datagram(5).u32(0).u32(cookie).u32(id).b,
        Datagram(7).u32(0).u32(cookie).u32(id).u32(1).b,
        Datagram(9).u32(0).u32(cookie).u32(id).b,
        Datagram(11).u32(0).u32(cookie).u32(id).u32(0).u32(40).text(std::string(39, 'a')).b,
        Datagram(13).u32(0).u32(cookie).u32(1).b,
        Datagram(14).u32(0).u32(cookie).u32(id + 1).b,
        Datagram(17).u32(0).u32(cookie).u32(0).u8(21).u32(id).u32(2).u32(500).b,
        Datagram(17).u32(0).u32(cookie).u32(1).u8(24).text("sendfile").b,
        Datagram(17).u32(0).u32(cookie).u32(2).u8(24).text("sendpart -\x01\x02").b,
        Datagram(17).u32(0).u32(cookie).u32(3).u8(24).text("namefile ..").b,
        Datagram(17).u32(0).u32(cookie).u32(4).u8(19).text("chat").b,
        Datagram(17).u32(0).u32(cookie).u32(5).u8(24).text("fingerprint " + std::string(64, 'a')).b,
        Datagram(18).u32(0).u32(cookie).u32(0).b,
    };
    int handled = 0;
    for (const Bytes& d : valid)
        for (size_t n = 0; n <= d.size(); n++) {
            grs::handle_datagram(d.data(), n, address, port);
            handled++;
        }
    for (int i = 0; i < 30000; i++) {
        Bytes d(rng() % 1100);
        for (uint8_t& b : d) b = uint8_t(rng());
        if (!d.empty()) d[0] = uint8_t(rng() % 20);
        // Half the time the slot (0..2) and rider 0's cookie are written at offsets 1 and 5, so
        // the deeper handlers are reached.
        if (d.size() >= 9 && rng() % 2) {
            grs::put32(d.data() + 1, rng() % 3);
            grs::put32(d.data() + 5, grs::server.clients[0].cookie);
        }
        // Two datagrams in three come from the known port; the rest come from random ports.
        grs::handle_datagram(d.data(), d.size(), address, rng() % 3 ? port : htons(uint16_t(rng())));
        // A race step every 64 datagrams lets races advance under the noise.
        if (i % 64 == 0) grs::race_step();
        handled++;
    }
    EXPECT_GT(handled, 30000);
    for (const grs::Client& c : grs::server.clients) {
        // Every client's queues must stay bounded after all the input.
        EXPECT_LE(c.early.size(), size_t(grs::EARLY_MAX));
        EXPECT_LE(c.out.size(), 4096u);
    }
    close(grs::server.socket);
    // The global server is reset so no state reaches other tests.
    grs::server = grs::Server{};
    release_game_data(dirs);
}

TEST(NetServerUpload, NamesAreChecked) {
    // Letters, digits, '_' and '.' pass. Empty names, "." and "..", and names with a slash, a
    // space, a leading '-', a backslash or a newline fail.
    for (const char* ok : {"a.txt", "A_b.9", "x"}) EXPECT_TRUE(grs::upload_name_ok(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "a b", "-x", "a\\b", "x\n"}) EXPECT_FALSE(grs::upload_name_ok(bad)) << bad;
}

}  // namespace
