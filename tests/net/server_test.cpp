// gr_server's handlers with a scripted client on a loopback socket: the
// hello, the password, the race handed out step by step, what goes again
// when a datagram is lost, the relay of gate crossings, and who may speak.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/data.h"
#include "net_test_support.h"
#include "server.h"
#include "support/test_dirs.h"

using namespace grtest;

namespace {

// A client of the server under test: its datagrams go straight into the
// handler, the server's answers arrive on this socket.
struct Rider {
    ScriptedServer socket;  // (only its receiving side is used)
    int slot = -1;
    uint32_t cookie = 0;
    uint32_t address() const { return htonl(INADDR_LOOPBACK); }
    uint16_t port() const { return htons(socket.port); }
    void send(const Bytes& b) const { grs::handle_datagram(b.data(), b.size(), address(), port()); }
    std::vector<Bytes> answers() { return socket.receive(); }
    Datagram with_head(int type) const {
        Datagram d(type);
        d.u32(uint32_t(slot)).u32(cookie);
        return d;
    }
    void connect() {
        send(Datagram(0).u8(0).u8(0).u8(0).u8(0).u32(0).u32(25).u32(1).u32(0).b);
        std::vector<Bytes> hello = of_type(answers(), 2);
        ASSERT_EQ(hello.size(), 1u);
        slot = int(le32(hello[0], 1));
        cookie = le32(hello[0], 5);
        EXPECT_EQ(le32(hello[0], 9), 6u);
    }
    void describe(const std::string& text, uint32_t proof = 0) {
        Bytes info = with_head(3).u32(proof).b;
        info.resize(41, 0);
        info.insert(info.end(), text.begin(), text.end());
        send(info);
    }
};

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        grs::server = grs::Server{};
        grs::server.options.riders = 2;
        grs::server.options.laps = 2;
        grs::server.first = 4;
        grs::server.normal = 3;
        grs::server.random_state = 1234;
        grs::server.socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    }
    void TearDown() override {
        close(grs::server.socket);
        grs::server = grs::Server{};
    }
    // Two riders described and the race made.
    void two_riders(Rider& a, Rider& b) {
        a.connect();
        b.connect();
        a.describe("CR250\n1\nAnn");
        b.describe("CR250\n2\nBen");
        grs::race_step();
        ASSERT_TRUE(grs::server.race.exists);
    }
};

TEST_F(Server, HandsOutTheRaceRiderByRiderAndSendsWhatWasLostAgain) {
    Rider a, b;
    two_riders(a, b);
    std::vector<Bytes> race = of_type(a.answers(), 4);
    ASSERT_EQ(race.size(), 1u);
    const uint32_t id = le32(race[0], 1);
    EXPECT_EQ(le32(race[0], 9), 2u);
    EXPECT_EQ(std::string(race[0].begin() + 37, race[0].end()), "redmesa");
    // The race datagram got lost: the client info that still comes gets it again.
    a.describe("CR250\n1\nAnn");
    EXPECT_EQ(of_type(a.answers(), 4).size(), 1u);
    // Track acknowledged: the other rider; then the start with Ann's place and description.
    a.send(a.with_head(5).u32(id).b);
    std::vector<Bytes> rider = of_type(a.answers(), 6);
    ASSERT_EQ(rider.size(), 1u);
    EXPECT_EQ(le32(rider[0], 5), uint32_t(b.slot));
    EXPECT_EQ(std::string(rider[0].begin() + 9, rider[0].end()), "CR250\n2\nBen");
    a.send(a.with_head(7).u32(id).u32(uint32_t(b.slot)).b);
    std::vector<Bytes> start = of_type(a.answers(), 8);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(le32(start[0], 5), 0u);
    EXPECT_EQ(std::string(start[0].begin() + 9, start[0].end()), "CR250\n1\nAnn");
    // The start got lost: the acknowledgment repeats, and so does the start.
    a.send(a.with_head(7).u32(id).u32(uint32_t(b.slot)).b);
    EXPECT_EQ(of_type(a.answers(), 8).size(), 1u);
    // Another race's acknowledgment moves nothing.
    a.send(a.with_head(7).u32(id + 1).u32(160).b);
    EXPECT_TRUE(a.answers().empty());
    // Waiting: a heartbeat with the server's clock.
    a.send(a.with_head(9).u32(id).b);
    std::vector<Bytes> beat = of_type(a.answers(), 10);
    ASSERT_EQ(beat.size(), 1u);
    EXPECT_EQ(le32(beat[0], 1), id);
}

TEST_F(Server, RelaysStatesAndGateCrossingsAndEndsTheRace) {
    Rider a, b;
    two_riders(a, b);
    const uint32_t id = grs::server.race.id;
    // Each acknowledges the track and the other rider, then waits.
    for (Rider* r : {&a, &b}) {
        const Rider* other = r == &a ? &b : &a;
        r->send(r->with_head(5).u32(id).b);
        r->send(r->with_head(7).u32(id).u32(uint32_t(other->slot)).b);
        r->send(r->with_head(9).u32(id).b);
        r->answers();
    }
    // Ben's state reaches Ann in the next round, with his slot and time.
    std::string snapshot(39, '\x11');
    b.send(b.with_head(11).u32(id).u32(0).u32(900).text(snapshot).b);
    grs::server.race.last_broadcast = -8;
    grs::race_step();
    std::vector<Bytes> states = of_type(a.answers(), 11);
    ASSERT_EQ(states.size(), 1u);
    ASSERT_EQ(le32(states[0], 13), 1u);
    ASSERT_EQ(states[0].size(), 17u + 47u);
    EXPECT_EQ(states[0][17], uint8_t(b.slot));
    EXPECT_EQ(le32(states[0], 21), 900u);
    EXPECT_EQ(std::string(states[0].begin() + 25, states[0].end()), snapshot);
    // Ann's last gate of two laps (index 4 + 3 - 1 = 6) finishes her; Ben hears of it.
    for (uint32_t seq = 0; seq < 2; seq++) {
        const uint32_t index = seq == 0 ? 5 : 6;
        a.send(a.with_head(17).u32(seq).u8(21).u32(id).u32(index).u32(3000 + index).b);
    }
    EXPECT_EQ(of_type(a.answers(), 18).size(), 2u);
    EXPECT_TRUE(grs::server.clients[a.slot].finished);
    grs::send_reliable_heads();
    std::vector<Bytes> relay = of_type(b.answers(), 17);
    ASSERT_EQ(relay.size(), 1u);
    EXPECT_EQ(relay[0][5], 21);
    EXPECT_EQ(le32(relay[0], 6), id);
    EXPECT_EQ(le32(relay[0], 10), 1u);
    EXPECT_EQ(le32(relay[0], 14), uint32_t(a.slot));
    EXPECT_EQ(le32(relay[0], 18), 5u);
    // Ben leaves: everyone of the race is done; the next race is announced to Ann.
    b.send(b.with_head(15).b);
    EXPECT_EQ(of_type(b.answers(), 15).size(), 1u);
    grs::race_step();
    EXPECT_NE(grs::server.race.over_at, 0);
    grs::server.race.over_at -= 10;
    grs::race_step();
    grs::race_step();
    std::vector<Bytes> next = of_type(a.answers(), 14);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(le32(next[0], 1), id + 1);
}

TEST_F(Server, ChecksSlotCookieAndSenderOnEveryDatagram) {
    Rider a, b;
    two_riders(a, b);
    a.answers();
    // A goodbye for Ann with a wrong cookie, from Ben's address, or for a slot out of range.
    Datagram wrong_cookie(15);
    wrong_cookie.u32(uint32_t(a.slot)).u32(a.cookie + 1);
    a.send(wrong_cookie.b);
    b.send(a.with_head(15).b);
    Datagram far(15);
    far.u32(100000).u32(a.cookie);
    a.send(far.b);
    EXPECT_TRUE(grs::server.clients[a.slot].used);
    // A full server says so.
    for (grs::Client& c : grs::server.clients) c.used = true;
    Rider late;
    late.send(Datagram(0).u8(0).u8(0).u8(0).u8(0).u32(0).u32(25).u32(1).u32(0).b);
    std::vector<Bytes> full = late.answers();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0], Bytes{1});
}

TEST_F(Server, WrongPasswordProofGetsAnError) {
    grs::server.options.password = "right";
    Rider a;
    a.connect();
    a.describe("CR250\n1\nAnn", 12345);
    std::vector<Bytes> err = of_type(a.answers(), 16);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(std::string(err[0].begin() + 1, err[0].end()), "Wrong password");
    EXPECT_FALSE(grs::server.clients[a.slot].used);
}

TEST_F(Server, UploadsAreWrittenWholeUnderACheckedName) {
    TestDirs dirs = make_test_dirs();
    const std::string up = dirs.root + "/up";
    std::filesystem::create_directories(up);
    grs::server.options.upload_dir = up;
    Rider a;
    a.connect();
    a.describe("CR250\n1\nAnn");
    uint32_t seq = 0;
    auto command = [&](const std::string& text) {
        a.send(a.with_head(17).u32(seq++).u8(24).text(text).b);
    };
    command("sendfile");
    command(std::string("sendpart -a\0b", 13));
    command(std::string("sendpart -\0\0", 12));
    command("namefile ..");
    EXPECT_TRUE(std::filesystem::is_empty(up));
    command("sendfile");
    command(std::string("sendpart -a\0b", 13));
    command(std::string("sendpart -\0\0", 12));
    command("namefile got.bin");
    EXPECT_EQ(read_file(up + "/got.bin"), std::string("a\0b\0\0", 5));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(up), std::filesystem::directory_iterator()), 1);
    // Without an upload folder the server says no.
    grs::server.options.upload_dir.clear();
    grs::server.clients[a.slot].out.clear();
    a.answers();
    command("sendfile");
    grs::send_reliable_heads();
    bool denied = false;
    for (const Bytes& m : of_type(a.answers(), 17))
        denied = denied || std::string(m.begin() + 6, m.end()) == "senddenied";
    EXPECT_TRUE(denied);
    remove_test_dirs(dirs);
}

}  // namespace
