// The race-server client against a scripted server on a loopback socket:
// the handshake and its refusals, the start of a race and the states of
// remote riders, the connection reset, the reliable channel, the upload, the
// password proof, chat, the fake lag and loss.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/race.h"
#include "bike/bike.h"
#include "data/data.h"
#include "net/net.h"
#include "net/net_local.h"
#include "net_test_support.h"
#include "replay/replay.h"
#include "support/game_data.h"
#include "support/test_dirs.h"
#include "track/track.h"

using namespace gr;
using namespace grtest;

namespace {

// The clock the client reads through net_clock in every test. Tests move it by hand, so resend
// intervals, timeouts, chat limits and fake lag follow the test's steps and not wall time. SetUp
// puts it back to 1000 for each test.
double fake_now = 1000;
double fake_clock() { return fake_now; }

// The scripted server's hello hands out this slot and cookie, and every race datagram names this
// race id. The assertions below compare the client's answers against the same values.
const uint32_t MY_SLOT = 3, COOKIE = 0xC00C1E5, RACE_ID = 7;

// Each test gets fresh game data, an empty message log and the fake clock. TearDown undoes all of
// these, so no socket, queue or setting reaches the next test.
class NetClient : public ::testing::Test {
protected:
    TestDirs* dirs = nullptr;
    ScriptedServer server;
    // Holds the real clock while the fake one is installed, so TearDown can restore it.
    double (*saved_clock)() = nullptr;

    void SetUp() override {
        dirs = use_game_data("redmesa");
        // The client refuses to connect while fixed files mismatch, as
        // RefusesToConnectWithModifiedShapes shows. Tests therefore start from a match.
        app_state.fixed_files_match = true;
        fake_now = 1000;
        saved_clock = net_clock;
        // The clock is swapped before any connect, so the client's first timestamps already come
        // from fake_now.
        net_clock = fake_clock;
        // times_shown counts lines in the message log, so each test starts from an empty log.
        messages_clear();
    }
    void TearDown() override {
        // The socket is closed before the clock is restored. After that, reset plus a
        // default-built struct clears counters, queues and ids.
        net_close();
        net_clock = saved_clock;
        net_reset_connection();
        net = NetConnection{};
        // Fake lag and loss are global settings; if left set they would hold or drop the next
        // test's datagrams.
        settings.fake_lag = 0;
        settings.fake_loss = 0;
        release_game_data(dirs);
    }

    // The client's connect reaches the scripted server.
    std::vector<Bytes> connect() {
        // The update lets the client send its first connect datagram, which receive then collects.
        net_connect(server.address().c_str());
        net_update();
        return server.receive();
    }
    // One step of the client after the server said something.
    std::vector<Bytes> step(double seconds = 0) {
        // The clock moves before the update, so any timer the client checks sees the time as
        // already passed.
        fake_now += seconds;
        net_update();
        return server.receive();
    }
    void hello(uint32_t version = NET_PROTOCOL_VERSION) {
        // Layout: type, slot, cookie, protocol version. A version other than NET_PROTOCOL_VERSION
        // makes the client leave.
        server.send(Datagram(NET_HELLO_MSG).u32(MY_SLOT).u32(COOKIE).u32(version));
    }
    void race_datagram(const std::string& track, const uint8_t digest[20], uint32_t laps = 1) {
        // Layout: race id, a zero word, laps, the start tick (StartBuildsTheRiders expects 2000 in
        // race.start_tick), the 20-byte digest, then the track name as text.
        server.send(Datagram(NET_RACE_MSG).u32(RACE_ID).u32(0).u32(laps).u32(2000).raw(digest, 20).text(track));
    }
    // Hello, the race on redmesa with the right digest, one remote rider in
    // slot 5, the start at grid place 0 and the first heartbeat: racing.
    void join_race(const uint8_t* digest_override = nullptr, uint32_t marker = 0) {
        connect();
        hello();
        step();
        ASSERT_EQ(net.state, NET_HELLO);
        // Loading redmesa locally fills current_track.hash, the digest the client compares with
        // the one in the race datagram.
        ASSERT_TRUE(track_prepare("redmesa", false, false));
        uint8_t digest[20];
        // By default the real digest is copied, so the start succeeds. An override that differs
        // makes the client leave at the start instead.
        memcpy(digest, digest_override ? digest_override : current_track.hash, 20);
        race_datagram("redmesa", digest);
        step();
        ASSERT_EQ(net.state, NET_RACE);
        // The rider text has three lines: a bike line with four empty '|' fields, the number 42
        // and the name. This makes slot 5 the one remote rider.
        server.send(Datagram(NET_RIDER_MSG).u32(RACE_ID).u32(5).text("CR250|||||\n42\nRemote Rider"));
        step();
        ASSERT_EQ(net.state, NET_RIDERS);
        // The start carries the marker, which is my grid place, and my own description. Callers
        // check the resulting state themselves, since a wrong digest ends in NET_LEAVING here.
        server.send(Datagram(NET_START_MSG).u32(RACE_ID).u32(marker).text("CR250|||||\n7\nMe Myself"));
        step();
    }
    void heartbeat(int32_t server_tick, int32_t echo = 0) {
        // Layout: race id, server tick, echo. Casting the signed ticks to u32 keeps their bit
        // pattern.
        server.send(Datagram(NET_HEARTBEAT).u32(RACE_ID).u32(uint32_t(server_tick)).u32(uint32_t(echo)));
    }
};

TEST_F(NetClient, ConnectsWithItsVersionNonceAndPasswordFlag) {
    // A nonempty password sets the flag byte checked below (c[1] == 1).
    settings.connect_password = "secret";
    std::vector<Bytes> got = connect();
    ASSERT_EQ(got.size(), 1u);
    const Bytes& c = got[0];
    // 21 bytes in all. The word at offset 9 is expected to be 25, and the word at offset 13 the
    // nonce the client keeps in net.nonce.
    ASSERT_EQ(c.size(), 21u);
    EXPECT_EQ(c[0], NET_CONNECT);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(le32(c, 9), 25u);
    EXPECT_EQ(le32(c, 13), net.nonce);
    EXPECT_TRUE(net_race.online);
    // The socket is bound to a real local port; DatagramsFromAnyoneButTheServer aims at that port.
    EXPECT_GT(net_local_port(), 0);
    // Once a second while nobody answers; after ten seconds the player is told, once.
    EXPECT_TRUE(step(0.5).empty());
    // 0.5 s gives nothing. 0.5 + 0.6 = 1.1 s is past one second, so exactly one resend.
    EXPECT_EQ(of_type(step(0.6), NET_CONNECT).size(), 1u);
    // Twelve more seconds bring the total to 13.1 s, past ten. The notice must still appear once,
    // and the client keeps trying in NET_CONNECTING.
    for (int i = 0; i < 12; i++) step(1.0);
    EXPECT_EQ(times_shown("No answer from server"), 1);
    EXPECT_EQ(net.state, NET_CONNECTING);
}

TEST_F(NetClient, RefusesToConnectWithModifiedShapesOrAnUnknownHost) {
    app_state.fixed_files_match = false;
    net_connect(server.address().c_str());
    net_update();
    // A socket of -1 means the refusal happened before any socket was opened.
    EXPECT_EQ(net.socket, -1);
    EXPECT_EQ(times_shown("Fixed file mismatch\n"), 1);
    app_state.fixed_files_match = true;
    // The five bad addresses: a name that cannot resolve, port 0, a port above 65535, an empty
    // host and a port with trailing garbage. All are reported with the same message, hence the
    // count of 5.
    for (const char* bad : {"no-such-host.invalid", "127.0.0.1:0", "127.0.0.1:99999", ":19800", "127.0.0.1:12x"}) {
        net_connect(bad);
        net_update();
        EXPECT_EQ(net.socket, -1) << bad;
    }
    EXPECT_EQ(times_shown("Can't resolve address\n"), 5);
}

TEST_F(NetClient, HelloWithAnotherVersionEndsInLeaving) {
    connect();
    // Version 7 differs from NET_PROTOCOL_VERSION.
    hello(7);
    std::vector<Bytes> got = step();
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_EQ(times_shown("Server version does not match client version\n"), 1);
    // The goodbye names the slot and cookie the server gave.
    std::vector<Bytes> bye = of_type(got, NET_DISCONNECT);
    ASSERT_EQ(bye.size(), 1u);
    // 9 bytes: type, slot at offset 1, cookie at offset 5.
    EXPECT_EQ(bye[0].size(), 9u);
    EXPECT_EQ(le32(bye[0], 1), MY_SLOT);
    EXPECT_EQ(le32(bye[0], 5), COOKIE);
    // Repeated every second until the server answers; its answer resets everything.
    EXPECT_EQ(of_type(step(1.0), NET_DISCONNECT).size(), 1u);
    // A bare NET_DISCONNECT from the server counts as its answer. After it the socket is closed
    // and the client is offline.
    server.send(Datagram(NET_DISCONNECT));
    step();
    EXPECT_EQ(net.socket, -1);
    EXPECT_FALSE(net_race.online);
}

TEST_F(NetClient, ClientInfoCarriesSlotCookieProofAndDescription) {
    settings.connect_password = "message di";
    setting_set_text(&settings.name, "Test Rider");
    connect();
    // The cookie here replaces COOKIE so the proof in bytes 9..12 can be checked against a known
    // hash.
    server.send(Datagram(NET_HELLO_MSG).u32(MY_SLOT).u32(0x74736567).u32(NET_PROTOCOL_VERSION));
    std::vector<Bytes> info = of_type(step(), NET_CLIENT_INFO);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(le32(info[0], 1), MY_SLOT);
    EXPECT_EQ(le32(info[0], 5), 0x74736567u);
    // RIPEMD-160("message digest") = 5d0689ef...: bytes 9..12 are ef 89 06 5d.
    EXPECT_EQ(info[0][9], 0xef);
    EXPECT_EQ(info[0][10], 0x89);
    EXPECT_EQ(info[0][11], 0x06);
    EXPECT_EQ(info[0][12], 0x5d);
    // The nonce sits at offset 17. The rider description fills everything from offset 41 to the
    // end.
    EXPECT_EQ(le32(info[0], 17), net.nonce);
    const std::string text(info[0].begin() + 41, info[0].end());
    // The text must equal the client's own description. It must also parse back to the name and
    // bike from the settings.
    EXPECT_EQ(text, rider_description_text(1000));
    EXPECT_NE(text.find("\nTest Rider"), std::string::npos);
    RiderDescription d;
    ASSERT_TRUE(rider_description_parse(text, &d));
    EXPECT_EQ(d.name, "Test Rider");
    EXPECT_EQ(d.bike, setting_choice_name(settings.bike));
}

TEST_F(NetClient, PasswordProofOnKnownVectors) {
    // Published RIPEMD-160 texts split into a password and the cookie's four
    // bytes: "message digest" = 5d0689ef..., "abcdefghijklmnopqrstuvwxyz" = f71c2710...
    EXPECT_EQ(password_proof("message di", 0x74736567), 0x5d0689efu);
    EXPECT_EQ(password_proof("abcdefghijklmnopqrstuv", 0x7a797877), 0xf71c2710u);
}

TEST_F(NetClient, RaceOnAMissingTrackEndsInLeaving) {
    connect();
    hello();
    step();
    const uint8_t digest[20] = {};
    // The track name has no data, so the client leaves before any rider or start arrives.
    race_datagram("nosuch", digest);
    step();
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_EQ(times_shown("Can't find track 'nosuch'\n"), 1);
}

TEST_F(NetClient, StartWithAnotherDigestEndsInLeaving) {
    uint8_t wrong[20];
    // Every byte 0xab, which cannot match the real track hash, so the start is refused and the
    // message names the track.
    memset(wrong, 0xab, sizeof wrong);
    join_race(wrong);
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_EQ(times_shown("Client track modified - does not match server's track (redmesa)\n"), 1);
}

TEST_F(NetClient, StartBuildsTheRidersTheServerDescribed) {
    // Marker 2 puts my bike on grid place 2.
    join_race(nullptr, 2);
    ASSERT_EQ(net.state, NET_WAITING);
    EXPECT_EQ(net_race.my_slot, int(MY_SLOT));
    EXPECT_EQ(net_race.race_marker, 2);
    EXPECT_EQ(race.start_tick, 2000);
    EXPECT_EQ(race.laps, 1);
    ASSERT_TRUE(race.slots[MY_SLOT].bike);
    EXPECT_EQ(race.slots[MY_SLOT].mode, BIKE_LOCAL);
    EXPECT_EQ(race.slots[MY_SLOT].name, "Me Myself");
    ASSERT_TRUE(race.slots[5].bike);
    EXPECT_EQ(race.slots[5].mode, BIKE_REPLAYED);
    EXPECT_EQ(race.slots[5].name, "Remote Rider");
    // The number comes from the second line of the rider description.
    EXPECT_EQ(race_timing.riders[5].number, "42");
    int bikes = 0;
    // Only the two described riders get bikes; every other slot stays empty.
    for (const RiderSlot& s : race.slots) bikes += s.bike != nullptr;
    EXPECT_EQ(bikes, 2);
    // My bike stands on the grid place the server gave, the remote rider
    // on the first place behind the gate.
    auto placed_at = [](int slot, int P) {
        Bike* b = race.slots[slot].bike;
        const dReal* p = dBodyGetPosition(b->frame);
        const double was[3] = {p[0], p[1], p[2]};
        place_bike(b, P);
        p = dBodyGetPosition(b->frame);
        return std::fabs(p[0] - was[0]) + std::fabs(p[2] - was[2]) < 1e-6;
    };
    // Place G is one past the last start slot, where the remote rider stands. Requiring G > 3
    // keeps places 2, 3 and G distinct.
    const int G = int(track_gates.start_slots.size());
    ASSERT_GT(G, 3);
    EXPECT_TRUE(placed_at(int(MY_SLOT), 2));
    EXPECT_TRUE(placed_at(5, G));
    // Places 3 and 2 differ, so the bike moves and the helper must report false.
    EXPECT_FALSE(placed_at(int(MY_SLOT), int(MY_SLOT)));  // (the check itself can fail)
    // No tick before the server's clock is known; the heartbeat sets it.
    EXPECT_FALSE(net_may_tick());
    // The first heartbeat gives the server tick 1500, which becomes the race tick and allows
    // ticking.
    heartbeat(1500);
    step();
    EXPECT_EQ(net.state, NET_RACING);
    EXPECT_TRUE(net_may_tick());
    EXPECT_EQ(race.tick, 1500);
    EXPECT_EQ(net_race.server_tick, 1500);
    EXPECT_EQ(times_shown("1 laps"), 1);
    // Racing: my state goes on every fourth tick.
    race.tick = 1504;
    std::vector<Bytes> states = of_type(step(), NET_STATES);
    ASSERT_EQ(states.size(), 1u);
    // 60 bytes. The race id is at offset 9, the last server tick heard (1500) at 13 and my own
    // tick (1504) at 17.
    EXPECT_EQ(states[0].size(), 60u);
    EXPECT_EQ(le32(states[0], 9), RACE_ID);
    EXPECT_EQ(le32(states[0], 13), 1500u);
    EXPECT_EQ(le32(states[0], 17), 1504u);
    race.tick = 1505;
    EXPECT_TRUE(of_type(step(), NET_STATES).empty());
}

TEST_F(NetClient, StatesGoIntoTheHistoryNewestOnlyAndShortDatagramsStopAtTheEnd) {
    join_race();
    heartbeat(1500);
    step();
    ASSERT_EQ(net.state, NET_RACING);
    // A real encoded snapshot of the remote bike, so each entry decodes fully.
    StateSnapshot s = snapshot_encode(race.slots[5].bike);
    auto entry = [&](Datagram& d, int slot, int ping, int32_t time) {
        // Entry layout: slot and ping as 16-bit words, the tick, then SNAPSHOT_SIZE snapshot
        // bytes.
        d.u16(uint32_t(slot)).u16(uint32_t(ping)).u32(uint32_t(time)).raw(s.bytes, SNAPSHOT_SIZE);
    };
    // Claims five entries, holds two complete ones and part of a third.
    Datagram d(NET_STATES);
    // Race id, server tick 1510, echoed tick 1496, and a claimed count of 5.
    d.u32(RACE_ID).u32(1510).u32(1496).u32(5);
    entry(d, 5, 9, 1490);
    entry(d, MY_SLOT, 1, 1490);  // my own slot is not driven from the network
    // The third entry stops after slot and ping. Parsing ends there, and the two complete entries
    // are still taken.
    d.u16(5).u16(1);
    server.send(d);
    step();
    EXPECT_EQ(net_race.newest_state_tick[5], 1490);
    EXPECT_EQ(net.ping[5], 9);
    EXPECT_EQ(net.states_taken[5], 1);
    EXPECT_NE(history_find(5, 1490), nullptr);
    EXPECT_EQ(net_race.newest_state_tick[MY_SLOT], 0);
    EXPECT_EQ(net_race.server_tick, 1510);
    // My ping is the current tick minus the echoed 1496.
    EXPECT_EQ(net.ping[MY_SLOT], race.tick - 1496);
    // An older state for the slot changes nothing.
    Datagram older(NET_STATES);
    // Tick 1480 is older than the newest 1490 for slot 5, so the entry is ignored, ping included.
    older.u32(RACE_ID).u32(1511).u32(0).u32(1);
    entry(older, 5, 3, 1480);
    server.send(older);
    step();
    EXPECT_EQ(net_race.newest_state_tick[5], 1490);
    EXPECT_EQ(net.ping[5], 9);
    EXPECT_EQ(history_find(5, 1480), nullptr);
    // Another race's datagram is not ours.
    Datagram other(NET_STATES);
    other.u32(RACE_ID + 1).u32(1600).u32(0).u32(1);
    entry(other, 5, 3, 1590);
    server.send(other);
    step();
    EXPECT_EQ(net_race.newest_state_tick[5], 1490);
}

TEST_F(NetClient, GateCrossingsComeAndGoOnTheReliableChannel) {
    join_race();
    heartbeat(1500);
    step();
    // The server tells of the remote rider's first two gates.
    Datagram g(NET_RELIABLE);
    // Sequence 0, subtype, race id, count 2, then (slot, gate index, time) triples: slot 5 gate 0
    // at 2100 and slot 5 gate 1 at 2200.
    g.u32(0).u8(NET_SUB_GATES).u32(RACE_ID).u32(2).u32(5).u32(0).u32(2100).u32(5).u32(1).u32(2200);
    server.send(g);
    std::vector<Bytes> got = step();
    ASSERT_EQ(of_type(got, NET_ACK).size(), 1u);
    EXPECT_EQ(race.slots[5].timing.gate, 2);
    ASSERT_GE(race.slots[5].timing.times.size(), 2u);
    EXPECT_EQ(race.slots[5].timing.times[1], 2200);
    // Absurd gate indexes and slots are left alone.
    Datagram bad(NET_RELIABLE);
    // Sequence 1, count 3. Triples: slot 5 with index 0x7fffffff, slot 200 with index 0, and my
    // own slot with index 4. None may change any timing.
    bad.u32(1).u8(NET_SUB_GATES).u32(RACE_ID).u32(3).u32(5).u32(0x7fffffff).u32(1).u32(200).u32(0).u32(1).u32(MY_SLOT).u32(
        4).u32(9);
    server.send(bad);
    step();
    EXPECT_EQ(race.slots[5].timing.gate, 2);
    EXPECT_EQ(race.slots[MY_SLOT].timing.gate, 0);
    // My own crossings go out as subtype 21 with race id, index and time, one each.
    net.out.clear();
    race.slots[MY_SLOT].timing.gate = 2;
    // Two crossings are pending; the second has time -1, which goes out as 0xffffffff.
    race.slots[MY_SLOT].timing.times = {2150, -1};
    race.tick = 1501;
    step();
    ASSERT_EQ(net.out.size(), 2u);
    const std::vector<uint8_t>& m = net.out.front().bytes;
    ASSERT_EQ(m.size(), 13u);
    EXPECT_EQ(m[0], NET_SUB_GATES);
    EXPECT_EQ(le32(m, 1), RACE_ID);
    EXPECT_EQ(le32(m, 5), 0u);
    EXPECT_EQ(le32(m, 9), 2150u);
    EXPECT_EQ(le32(net.out.back().bytes, 5), 1u);
    EXPECT_EQ(le32(net.out.back().bytes, 9), 0xffffffffu);
    // Another step queues nothing new, so each crossing is queued only once.
    step();
    EXPECT_EQ(net.out.size(), 2u);
}

TEST_F(NetClient, RacingSendsRestartRequestsRiderChangesAndFingerprints) {
    join_race();
    heartbeat(1500);
    step();
    ASSERT_EQ(net.state, NET_RACING);
    // The request goes out at once, without a step. It is 13 bytes with 1 in the word at offset 9.
    net_request_restart();
    std::vector<Bytes> restart = of_type(server.receive(), NET_RESTART_REQUEST);
    ASSERT_EQ(restart.size(), 1u);
    EXPECT_EQ(restart[0].size(), 13u);
    EXPECT_EQ(le32(restart[0], 9), 1u);
    // A changed rider goes to the server, but not while a setup screen is open.
    net.out.clear();
    // While the flag is set, the changed name stays unsent.
    net_setup_screen_open = true;
    setting_set_text(&settings.name, "New Name");
    step();
    EXPECT_TRUE(net.out.empty());
    net_setup_screen_open = false;
    step();
    ASSERT_EQ(net.out.size(), 1u);
    const std::vector<uint8_t>& m = net.out.front().bytes;
    EXPECT_EQ(m[0], NET_SUB_RIDER);
    EXPECT_EQ(std::string(m.begin() + 1, m.end()), rider_description_text(NET_RELIABLE_PAYLOAD_MAX));
    // Once sent, the description is not queued again until it changes.
    step();
    EXPECT_EQ(net.out.size(), 1u);
    // "randdump": mine, then every rider's as far as it came.
    std::vector<std::string> lines = net_randdump_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 10), "CURRENT = ");
    EXPECT_EQ(lines[1], "003   7 = " + lines[0].substr(10));
    EXPECT_EQ(lines[2], "005  42 = " + std::string(64, '?'));
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    // A fingerprint command for slot 5 fills in that slot's line.
    server.send(Datagram(NET_RELIABLE).u32(0).u8(NET_SUB_COMMAND).text("fingerprint 5 " + hex));
    step();
    EXPECT_EQ(net_randdump_lines()[2], "005  42 = " + hex);
}

TEST_F(NetClient, ServerGoodbyeResetsEverything) {
    join_race();
    heartbeat(1500);
    step();
    // The queued chat must be gone after the reset, as the check on net.out below shows.
    net_queue_reliable(NET_SUB_CHAT, "hi", 2);
    server.send(Datagram(NET_DISCONNECT));
    step();
    EXPECT_EQ(times_shown("Disconnected\n"), 1);
    EXPECT_EQ(net.socket, -1);
    EXPECT_FALSE(net_race.online);
    EXPECT_EQ(net_race.my_slot, NET_NO_SLOT);
    EXPECT_EQ(net_race.race_marker, NET_NO_SLOT);
    EXPECT_EQ(net.state, NET_CONNECTING);
    EXPECT_EQ(net.cookie, 0u);
    EXPECT_EQ(net.race_id, 0u);
    EXPECT_TRUE(net.out.empty());
    EXPECT_EQ(net.next_in, 0u);
    // The off-course values return to 10 and 1.5, whatever server commands set before.
    EXPECT_EQ(net_race.off_course_bias, 10.0f);
    EXPECT_EQ(net_race.off_course_scale, 1.5f);
    EXPECT_FALSE(net_race.server_tick_seen);
}

TEST_F(NetClient, DatagramsFromAnyoneButTheServerAreDropped) {
    join_race();
    heartbeat(1500);
    step();
    ASSERT_EQ(net.state, NET_RACING);
    // Someone else on the same host aims a goodbye at the client's port.
    ScriptedServer stranger;
    // The stranger's datagram reaches the client's port from a source port other than the
    // server's.
    stranger.client.sin_family = AF_INET;
    stranger.client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stranger.client.sin_port = htons(uint16_t(net_local_port()));
    stranger.send(Datagram(NET_DISCONNECT));
    const long before = net.received;
    step();
    EXPECT_EQ(net.state, NET_RACING);
    // An unchanged received count shows the datagram was dropped before it was counted or handled.
    EXPECT_EQ(net.received, before);
}

// The reliable channel, with the server side scripted.
TEST_F(NetClient, ReliableMessageTwiceIsAcknowledgedTwiceAndDeliveredOnce) {
    connect();
    hello();
    step();
    // The same sequence 0 arrives twice. Each copy is acknowledged, so a lost ack can be repaired,
    // but the chat is shown once.
    for (int i = 0; i < 2; i++) server.send(Datagram(NET_RELIABLE).u32(0).u8(NET_SUB_CHAT).text("twice"));
    std::vector<Bytes> acks = of_type(step(), NET_ACK);
    ASSERT_EQ(acks.size(), 2u);
    for (const Bytes& a : acks) {
        EXPECT_EQ(a.size(), 13u);
        EXPECT_EQ(le32(a, 1), MY_SLOT);
        EXPECT_EQ(le32(a, 5), COOKIE);
        EXPECT_EQ(le32(a, 9), 0u);
    }
    EXPECT_EQ(times_shown("twice"), 1);
}

TEST_F(NetClient, ReliableMessagesAreDeliveredInOrder) {
    connect();
    hello();
    step();
    // The next expected sequence becomes 5. Arrival order 5, 7, 6 keeps 7 in early until 6 comes,
    // then delivers both, leaving next_in at 8.
    net.next_in = 5;
    for (auto [seq, text] : {std::pair{5u, "m5"}, {7u, "m7"}, {6u, "m6"}})
        server.send(Datagram(NET_RELIABLE).u32(seq).u8(NET_SUB_CHAT).text(text));
    EXPECT_EQ(of_type(step(), NET_ACK).size(), 3u);
    std::vector<std::string> order;
    // Only the 'm' lines are collected, since other log lines may be present.
    for (int i = 0; i < messages.next; i++)
        if (messages.lines[i][0] == 'm') order.push_back(messages.lines[i]);
    EXPECT_EQ(order, (std::vector<std::string>{"m5", "m6", "m7"}));
    EXPECT_EQ(net.next_in, 8u);
    EXPECT_TRUE(net.early.empty());
}

TEST_F(NetClient, EarlyArrivalsAreBounded) {
    connect();
    hello();
    step();
    // Far ahead: neither kept nor acknowledged, so a real server sends it again later.
    server.send(Datagram(NET_RELIABLE).u32(5000).u8(NET_SUB_CHAT).text("far"));
    EXPECT_TRUE(of_type(step(), NET_ACK).empty());
    // Sequence 0 never comes, so sequences 1..200 all arrive early. Only NET_EARLY_MAX of them are
    // kept, and next_in stays at 0.
    for (uint32_t s = 1; s <= 200; s++) server.send(Datagram(NET_RELIABLE).u32(s).u8(NET_SUB_CHAT).text("x"));
    step();
    EXPECT_EQ(net.early.size(), size_t(NET_EARLY_MAX));
    EXPECT_EQ(net.next_in, 0u);
}

TEST_F(NetClient, OnlyTheHeadIsSentEveryHalfSecondUntilAcknowledged) {
    connect();
    hello();
    step();
    net.out.clear();  // the fingerprint
    net_send_command("first");
    net_send_command("second");
    auto reliable = [](const std::vector<Bytes>& got) { return of_type(got, NET_RELIABLE); };
    std::vector<Bytes> r = reliable(step());
    ASSERT_EQ(r.size(), 1u);
    // The sequence is at offset 9, the subtype at 13 and the command text from 14.
    const uint32_t first = le32(r[0], 9);
    EXPECT_EQ(r[0][13], NET_SUB_COMMAND);
    EXPECT_EQ(std::string(r[0].begin() + 14, r[0].end()), "first");
    // After 0.3 s nothing is resent. At 0.5 s the same head goes out again.
    EXPECT_TRUE(reliable(step(0.3)).empty());
    r = reliable(step(0.2));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(le32(r[0], 9), first);
    // An acknowledgment of something else changes nothing.
    server.send(Datagram(NET_ACK).u32(first + 1));
    EXPECT_TRUE(reliable(step(0.1)).empty());
    server.send(Datagram(NET_ACK).u32(first));
    // Once the head is acknowledged, the next step sends the second command at once.
    r = reliable(step(0.01));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(le32(r[0], 9), first + 1);
    EXPECT_EQ(std::string(r[0].begin() + 14, r[0].end()), "second");
}

TEST_F(NetClient, ChatIsLimitedToOneLineEveryTwoSeconds) {
    // Before any connection the chat is refused with a message.
    net_send_chat("offline");
    EXPECT_EQ(times_shown("Not connected to server"), 1);
    connect();
    hello();
    step();
    net.out.clear();
    net_send_chat("hello all");
    // A second line within two seconds is refused, so only the first is queued.
    net_send_chat("hello again");
    EXPECT_EQ(times_shown("No one likes a spammer"), 1);
    EXPECT_EQ(net.out.size(), 1u);
    // Two seconds later a line is allowed again.
    fake_now += 2.0;
    net_send_chat("later");
    EXPECT_EQ(net.out.size(), 2u);
    EXPECT_EQ(net.out.front().bytes[0], NET_SUB_CHAT);
}

TEST_F(NetClient, ServerCommands) {
    net_server_command("off_course_bias 4.5");
    net_server_command("off_course_scale 2");
    EXPECT_EQ(net_race.off_course_bias, 4.5f);
    EXPECT_EQ(net_race.off_course_scale, 2.0f);
    // Index 0 takes 3. Every later entry through index 15 takes the last value given, 9.
    net_server_command("knockout 3 9");
    EXPECT_EQ(net.knockout[0], 3);
    EXPECT_EQ(net.knockout[1], 9);
    EXPECT_EQ(net.knockout[15], 9);
    // knockout with no numbers clears the table.
    net_server_command("knockout");
    EXPECT_EQ(net.knockout[0], 0);
    net_server_command("no_arcade");
    EXPECT_TRUE(net.arcade_disabled);
    // A word that only starts with knockout is not taken as knockout.
    net_server_command("knockoutx 5");
    EXPECT_EQ(net.knockout[0], 0);
}

// Fake lag: nothing is handled before the lag has passed.
TEST_F(NetClient, FakeLagHoldsDatagramsForItsTime) {
    settings.fake_lag = 0.25;
    connect();
    hello();
    // The hello has arrived but is held. At 0.2 s it is still held; at 0.25 s the lag has passed
    // and it is handled.
    step();
    EXPECT_EQ(net.state, NET_CONNECTING);
    step(0.2);
    EXPECT_EQ(net.state, NET_CONNECTING);
    step(0.05);
    EXPECT_EQ(net.state, NET_HELLO);
}

// Fake loss over many datagrams: all, about 70 % or none are handled; the queue holds 1024.
TEST_F(NetClient, FakeLossDropsItsShare) {
    connect();
    // One connection serves three loss rates. The log is cleared each round, so the count below
    // belongs to that round.
    for (int loss : {0, 30, 100}) {
        settings.fake_loss = loss;
        messages_clear();
        const long dropped = net.dropped;
        const int total = 900;
        // Nine bursts of 100 datagrams, with one step after each, make 900 per round.
        for (int i = 0; i < total; i += 100) {
            for (int k = 0; k < 100; k++) server.send(Datagram(NET_FULL));
            step();
        }
        const int handled = times_shown("Server is full\n");
        if (loss == 0) {
            EXPECT_EQ(handled, total);
        } else if (loss == 30) {
            // 30 % loss leaves about 630 of 900. The window 558..702 allows for random spread.
            EXPECT_GT(handled, total * 62 / 100);
            EXPECT_LT(handled, total * 78 / 100);
        } else {
            EXPECT_EQ(handled, 0);
        }
        // Every datagram is either handled or counted as dropped, never both and never neither.
        EXPECT_EQ(net.dropped - dropped, total - handled) << loss;
    }
    settings.fake_loss = 0;
    // A one-second lag with no time passing releases nothing. The held queue fills to
    // NET_FAKE_QUEUE, and the rest of the 1100 are dropped.
    settings.fake_lag = 1.0;
    const long dropped = net.dropped;
    for (int i = 0; i < 1100; i += 100) {
        for (int k = 0; k < 100; k++) server.send(Datagram(NET_FULL));
        step();
    }
    EXPECT_EQ(net.held.size(), size_t(NET_FAKE_QUEUE));
    EXPECT_EQ(net.dropped - dropped, 1100 - NET_FAKE_QUEUE);
}

// The upload, seen from the scripted server: every reliable message acknowledged.
class NetUpload : public NetClient {
protected:
    // Runs the client for a while and returns the command texts it sent, acknowledging each.
    std::vector<std::string> commands(double seconds) {
        std::vector<std::string> out;
        // The client runs in steps of 0.05 s. Each reliable message is acknowledged by its
        // sequence at offset 9, so the next one can follow.
        for (double t = 0; t < seconds; t += 0.05) {
            for (const Bytes& b : of_type(step(0.05), NET_RELIABLE)) {
                server.send(Datagram(NET_ACK).u32(le32(b, 9)));
                if (b.size() > 13 && b[13] == NET_SUB_COMMAND) out.emplace_back(b.begin() + 14, b.end());
            }
        }
        return out;
    }
    void ready() {
        connect();
        hello();
        step();
        // The queue is cleared so only upload commands appear afterwards.
        net.out.clear();
    }
    // Sent with the client's own next_in, so it is delivered at once and not held as early.
    void permit() { server.send(Datagram(NET_RELIABLE).u32(net.next_in).u8(NET_SUB_COMMAND).text("sendready")); }
};

TEST_F(NetUpload, NamesWithOtherCharactersAreRefused) {
    for (const char* name : {"a/b", "../x", "-rf", "x y"}) {
        messages_clear();
        net_send_file(name);
        EXPECT_EQ(times_shown("Filename may only contain alphanumeric characters, '_' or '.'"), 1) << name;
    }
    // 1020 characters is refused as too long.
    net_send_file(std::string(1020, 'a').c_str());
    EXPECT_EQ(times_shown("Filename too long"), 1);
    // The name is valid but no such file exists in outgoing.
    net_send_file("missing.txt");
    EXPECT_EQ(times_shown("Can't open file"), 1);
}

TEST_F(NetUpload, EmptyFileSendsTheRequestThenOnlyTheName) {
    write_file(dirs->home + "outgoing/empty.txt", "");
    ready();
    // The leading spaces are dropped, as the later "namefile empty.txt" shows.
    net_send_file("  empty.txt");
    EXPECT_EQ(times_shown("Sending file"), 1);
    // Before permission, only the "sendfile" request goes out.
    EXPECT_EQ(commands(0.5), (std::vector<std::string>{"sendfile"}));
    permit();
    // An empty file sends no parts, only the name.
    EXPECT_EQ(commands(1.0), (std::vector<std::string>{"namefile empty.txt"}));
}

TEST_F(NetUpload, PartsOf256BytesThenTheNameWithEveryByteIntact) {
    std::string data(600, '\0');
    // The (i * 37) & 0xff pattern includes zero and high bytes, so any altered or lost byte shows
    // up in the joined comparison.
    for (size_t i = 0; i < data.size(); i++) data[i] = char((i * 37) & 0xff);
    write_file(dirs->home + "outgoing/part_test.bin", data);
    ready();
    net_send_file("part_test.bin");
    EXPECT_EQ(commands(0.3), (std::vector<std::string>{"sendfile"}));
    permit();
    std::vector<std::string> sent = commands(3.0);
    ASSERT_EQ(sent.size(), 4u);
    std::string joined;
    // 600 bytes split as 256 + 256 + 88.
    const size_t sizes[3] = {256, 256, 88};
    for (int i = 0; i < 3; i++) {
        // Each part is the 10-character prefix "sendpart -" followed by raw bytes.
        ASSERT_EQ(sent[size_t(i)].compare(0, 10, "sendpart -"), 0);
        EXPECT_EQ(sent[size_t(i)].size() - 10, sizes[i]);
        joined += sent[size_t(i)].substr(10);
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(sent[3], "namefile part_test.bin");
}

TEST_F(NetUpload, DeniedStopsTheTransfer) {
    write_file(dirs->home + "outgoing/x.txt", "abc");
    ready();
    net_send_file("x.txt");
    commands(0.3);
    // "senddenied" arrives in place of permission. No parts follow, and the file is closed.
    server.send(Datagram(NET_RELIABLE).u32(net.next_in).u8(NET_SUB_COMMAND).text("senddenied"));
    EXPECT_TRUE(commands(1.0).empty());
    EXPECT_EQ(times_shown("Send file denied"), 1);
    EXPECT_EQ(net.transfer.file, nullptr);
}

TEST(NetErrnoNames, SymbolicNames) {
    EXPECT_EQ(errno_name(ECONNREFUSED), "ECONNREFUSED");
    EXPECT_EQ(errno_name(EAGAIN), "EAGAIN");
    // An unknown number comes back as its decimal text.
    EXPECT_EQ(errno_name(99999), "99999");
}

TEST(NetRiderDescription, ParsesBothFormsAndCleansTexturesFromTheNetwork) {
    RiderDescription d;
    // The fields are bike, riding gear, bike graphics, wheel graphics and helmet. The plain path
    // in the helmet field comes back empty.
    ASSERT_TRUE(rider_description_parse("YZ250|@rider_body-red.png|@b.png||/etc/passwd\n12\nSam", &d));
    EXPECT_EQ(d.bike, "YZ250");
    EXPECT_EQ(d.riding_gear, "@rider_body-red.png");
    EXPECT_EQ(d.bike_graphics, "@b.png");
    EXPECT_EQ(d.wheel_graphics, "");
    EXPECT_EQ(d.helmet, "");
    EXPECT_EQ(d.number, "12");
    EXPECT_EQ(d.name, "Sam");
    // The short form has no '|' fields on its bike line.
    ASSERT_TRUE(rider_description_parse("CR125\n5\nAl", &d));
    EXPECT_EQ(d.bike, "CR125");
    EXPECT_EQ(d.name, "Al");
    // Fewer than three lines, or an empty bike, fails.
    for (const char* bad : {"", "CR125", "CR125\n5", "\n5\nname"}) EXPECT_FALSE(rider_description_parse(bad, &d)) << bad;
    // '@' names holding '..' or '/' are emptied, and the 500-character name is cut to 63.
    ASSERT_TRUE(rider_description_parse("X|@../../x.png|@a/b.png\n1\n" + std::string(500, 'n'), &d));
    EXPECT_EQ(d.riding_gear, "");
    EXPECT_EQ(d.bike_graphics, "");
    EXPECT_EQ(d.name.size(), 63u);
}

}  // namespace
