// The packets on the wire, byte for byte inside the layer's frames: what a client sends to a host
// (against a fake host written on plain sockets) and what a host answers (to a raw peer).
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "net/net_commands.h"
#include "raw_peer.h"

namespace {

std::string Text(const String& s) { return StringCStr(s); }
const std::string kPad(3, '\0');

// The registration of the hidden request player: socket -1, id -1, hidden 1, empty name.
const std::string kRequestPlayerRegistration =
    Bytes({'N', 'L', 0x00, 0xAC}) + "VNTN" +
    Bytes({0x01, 0x98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}) +
    std::string(128 + 2 + 12, '\0') + kPad;

class FakeHostTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        port_ = FreeLoopbackPort();
        listener_ = RawSocket::Listen(port_);
        ASSERT_TRUE(listener_.Valid());
    }

    // NetJoin against the fake host, which checks the bytes of the request player's registration
    // and of the handshake and answers both (the request player gets 101).
    void Join() {
        auto joined = std::async(std::launch::async, [this] {
            return NetJoin("127.0.0.1", String(std::to_string(port_).c_str()));
        });
        host_ = listener_.Accept();
        ASSERT_TRUE(host_.Valid());
        EXPECT_EQ(host_.Recv(kRequestPlayerRegistration.size()), kRequestPlayerRegistration);
        ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, 101, 0)));
        EXPECT_EQ(host_.Recv(24), Bytes({'N', 'L', 0x00, 0x14}) + "VNTN" +
                                      Bytes({0x68, 0, 0, 0, 0, 0, 0, 0, 0, 0x65, 0, 0, 0}) + kPad);
        ASSERT_TRUE(host_.SendFrame(Packet(kNetHandshake, 101, 0, Le32(1))));
        EXPECT_EQ(joined.get(), 1.0);
    }

    // Runs a command in the background while the fake host plays its part.
    template <typename F>
    auto Background(F f) {
        return std::async(std::launch::async, f);
    }

    int port_ = 0;
    RawSocket listener_;
    RawSocket host_;
};

TEST_F(FakeHostTest, ClientPacketsOnTheWire) {
    Join();

    EXPECT_EQ(NetSendText("7", "9", "hello"), 1.0);
    EXPECT_EQ(host_.Recv(29), Bytes({'N', 'L', 0x00, 0x19}) + "VNTN" +
                                  Bytes({0x03, 5, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0}) + "hello" + kPad);
    EXPECT_EQ(NetSendText("7", "0", ""), 1.0);  // 0: every player
    EXPECT_EQ(host_.Recv(24), Bytes({'N', 'L', 0x00, 0x14}) + "VNTN" +
                                  Bytes({0x03, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}) + kPad);
    std::string longest(1024, 'w');
    EXPECT_EQ(NetSendText("7", "9", String(longest.c_str())), 1.0);
    EXPECT_EQ(host_.Recv(4 + 17), Bytes({'N', 'L', 0x04, 0x14}) + "VNTN" +
                                      Bytes({0x03, 0x00, 0x04, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(host_.Recv(1027), longest + kPad);

    EXPECT_EQ(NetRemovePlayer("-3"), 1.0);  // nothing sent
    EXPECT_EQ(NetRemovePlayer("12"), 1.0);
    EXPECT_EQ(host_.Recv(24), Bytes({'N', 'L', 0x00, 0x14}) + "VNTN" +
                                  Bytes({0x04, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}) + kPad);

    auto count = Background([] { return NetPlayerCount(); });
    EXPECT_EQ(host_.Recv(24), Bytes({'N', 'L', 0x00, 0x14}) + "VNTN" +
                                  Bytes({0x65, 0, 0, 0, 0, 0, 0, 0, 0, 0x65, 0, 0, 0}) + kPad);
    // Answers of other types first: a late one and a flood of unknown ones.
    ASSERT_TRUE(host_.SendFrame(Packet(kNetIdRequest, 101, 0, Le32(77))));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(host_.SendFrame(Packet(105, 101, 0, Le32(i))));
    ASSERT_TRUE(host_.SendFrame(Packet(kNetCountRequest, 101, 0, Le32(3))));
    EXPECT_EQ(count.get(), 3.0);
    {
        NetLock lock(Connection());
        EXPECT_LE(Connection().answers.size(), kNetMaxAnswers);
    }

    auto id = Background([] { return Text(NetPlayerId(7)); });
    EXPECT_EQ(host_.Recv(28), Bytes({'N', 'L', 0x00, 0x18}) + "VNTN" +
                                  Bytes({0x66, 4, 0, 0, 0, 0, 0, 0, 0, 0x65, 0, 0, 0, 7, 0, 0, 0}) + kPad);
    ASSERT_TRUE(host_.SendFrame(Packet(kNetIdRequest, 101, 0, Le32(0))));
    EXPECT_EQ(id.get(), "0");

    auto name = Background([] { return Text(NetPlayerName("123")); });
    EXPECT_EQ(host_.Recv(28), Bytes({'N', 'L', 0x00, 0x18}) + "VNTN" +
                                  Bytes({0x67, 4, 0, 0, 0, 0, 0, 0, 0, 0x65, 0, 0, 0, 123, 0, 0, 0}) + kPad);
    ASSERT_TRUE(host_.SendFrame(Packet(kNetNameRequest, 101, 0, "zoe")));
    EXPECT_EQ(name.get(), "zoe");

    auto kid = Background([] { return Text(NetRegisterPlayer("kid")); });
    std::string expected = Bytes({'N', 'L', 0x00, 0xAC}) + "VNTN" +
                           Bytes({0x01, 0x98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0x00, 0x00, 'k', 'i', 'd'}) +
                           std::string(125 + 2 + 12, '\0') + kPad;
    EXPECT_EQ(host_.Recv(expected.size()), expected);
    ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, 150, 0)));
    EXPECT_EQ(kid.get(), "150");

    ASSERT_TRUE(host_.SendFrame(Packet(kNetText, 150, 104, "yo")));
    EXPECT_TRUE(Eventually([] { return Text(NetPopMessage("150")) == "yo"; }));
    EXPECT_EQ(Text(NetLastSender()), "104");
}

TEST_F(FakeHostTest, AnswerToARegistrationGivenUpGoesToNoOtherPlayer) {
    Join();
    auto late = Background([] { return Text(NetRegisterPlayer("late")); });
    std::optional<std::string> registration = host_.ReadFrame();
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(late.get(), "-1");  // the host was too slow

    ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, 150, 0)));
    auto next = Background([] { return Text(NetRegisterPlayer("next")); });
    // The client removes the late player again, and registers the next one.
    bool removed = false;
    bool registered = false;
    for (int i = 0; i < 2; ++i) {
        std::optional<std::string> p = host_.ReadFrame();
        ASSERT_TRUE(p.has_value());
        if (PacketType(*p) == kNetRemove) {
            removed = PacketSender(*p) == 150;
        } else if (PacketType(*p) == kNetRegister) {
            registered = PacketPayload(*p).substr(10, 5) == std::string("next\0", 5);
        }
    }
    EXPECT_TRUE(removed);
    EXPECT_TRUE(registered);
    ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, 151, 0)));
    EXPECT_EQ(next.get(), "151");
}

TEST_F(FakeHostTest, AfterARegistrationGivenUpEachAnswerReachesItsOwnRegistration) {
    // The next registration after one given up follows a handshake, whose answer shows whether
    // the host is still to answer the one given up or has refused it. A handshake that the last
    // session left unanswered is not taken for the next session's.
    struct Case {
        const char* what;
        std::vector<std::string> answers;  // to the registration given up, the handshake, the next one
        const char* next;
        std::optional<std::string> then;  // what the client sends after the answers
    };
    const Case cases[] = {
        {"the host answers nothing", {}, "-1", std::nullopt},
        {"the host was slow",
         {Packet(kNetRegisterAnswer, 150, 0), Packet(kNetHandshake, 101, 0, Le32(1)), Packet(kNetRegisterAnswer, 151, 0)},
         "151",
         Packet(kNetRemove, 0, 150)},
        {"the host refused it", {Packet(kNetHandshake, 101, 0, Le32(1)), Packet(kNetRegisterAnswer, 150, 0)}, "150",
         std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Join();
        auto given = Background([] { return Text(NetRegisterPlayer("given")); });
        ASSERT_TRUE(host_.ReadFrame().has_value());
        ASSERT_EQ(given.get(), "-1");

        auto next = Background([] { return Text(NetRegisterPlayer("next")); });
        EXPECT_EQ(host_.ReadFrame(), Packet(kNetHandshake, 0, 101));
        std::optional<std::string> registration = host_.ReadFrame();
        ASSERT_TRUE(registration.has_value());
        EXPECT_EQ(PacketType(*registration), kNetRegister);
        EXPECT_EQ(PacketPayload(*registration).substr(10, 5), std::string("next\0", 5));
        for (const std::string& answer : k.answers) ASSERT_TRUE(host_.SendFrame(answer));
        EXPECT_EQ(next.get(), k.next);
        EXPECT_EQ(host_.ReadFrame(k.then ? kPatienceMs : 300), k.then);
    }
}

TEST_F(FakeHostTest, AnswerIdsOutsideTheHostsRangeGiveTheNoIdResults) {
    // A host may answer a registration with any id. The network thread frees a player whose id
    // becomes -2 while its command still waits for it; the others stay negative until the command
    // gives up, or are an id. The request player of NetJoin is registered the same way.
    struct Case {
        int32_t id;
        const char* registered;
        double joined;
    };
    const Case cases[] = {
        {-2, "-1", 0.0},
        {-3, "-1", 0.0},
        {INT32_MIN, "-1", 0.0},
        {INT32_MAX, "2147483647", 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        Join();
        auto me = Background([] { return Text(NetRegisterPlayer("me")); });
        ASSERT_TRUE(host_.ReadFrame().has_value());
        ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, k.id, 0)));
        EXPECT_EQ(me.get(), k.registered);
        // The answers after it still reach their own registrations.
        auto next = Background([] { return Text(NetRegisterPlayer("next")); });
        std::optional<std::string> registration;
        while ((registration = host_.ReadFrame()) && PacketType(*registration) != kNetRegister) {
        }
        ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, 150, 0)));
        EXPECT_EQ(next.get(), "150");
        host_.Close();

        auto joined = Background([this] { return NetJoin("127.0.0.1", String(std::to_string(port_).c_str())); });
        host_ = listener_.Accept();
        ASSERT_TRUE(host_.Valid());
        EXPECT_EQ(host_.Recv(kRequestPlayerRegistration.size()), kRequestPlayerRegistration);
        ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, k.id, 0)));
        if (k.joined != 0.0) {
            EXPECT_EQ(host_.ReadFrame(), Packet(kNetHandshake, 0, k.id));
            ASSERT_TRUE(host_.SendFrame(Packet(kNetHandshake, k.id, 0, Le32(1))));
        }
        EXPECT_EQ(joined.get(), k.joined);
        host_.Close();
    }
}

TEST_F(FakeHostTest, ShutDownSaysGoodbyeForEveryPlayerWithAnId) {
    Join();
    auto kid = Background([] { return Text(NetRegisterPlayer("kid")); });
    ASSERT_TRUE(host_.ReadFrame().has_value());
    ASSERT_TRUE(host_.SendFrame(Packet(kNetRegisterAnswer, 150, 0)));
    ASSERT_EQ(kid.get(), "150");
    auto pending = Background([] { return Text(NetRegisterPlayer("pending")); });
    ASSERT_TRUE(host_.ReadFrame().has_value());  // its registration, never answered
    EXPECT_EQ(pending.get(), "-1");

    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = NetConnectionCreate();
    EXPECT_EQ(host_.ReadFrame(), Packet(kNetRemove, 0, 101));
    EXPECT_EQ(host_.ReadFrame(), Packet(kNetRemove, 0, 150));
    EXPECT_TRUE(host_.WaitForEnd());
}

using HostWireTest = NetTest;

TEST_F(HostWireTest, HostAnswersOnTheWire) {
    int port = HostOnFreePort();
    RawSocket peer = RawSocket::Connect(port);
    ASSERT_TRUE(peer.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload("ann"))));
    EXPECT_EQ(peer.Recv(24), Bytes({'N', 'L', 0x00, 0x14}) + "VNTN" +
                                 Bytes({0x02, 0, 0, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}) + kPad);
    ASSERT_EQ(Text(NetRegisterPlayer("zed")), "102");

    struct Case {
        const char* what;
        std::string request;
        std::string answer;  // empty: none
    };
    const Case cases[] = {
        {"count", Packet(kNetCountRequest, 0, 101),
         Bytes({'N', 'L', 0, 24}) + "VNTN" + Bytes({0x65, 4, 0, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) + kPad},
        {"id of 1", Packet(kNetIdRequest, 0, 101, Le32(1)),
         Bytes({'N', 'L', 0, 24}) + "VNTN" + Bytes({0x66, 4, 0, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 0x66, 0, 0, 0}) + kPad},
        {"id of 5", Packet(kNetIdRequest, 0, 101, Le32(5)),
         Bytes({'N', 'L', 0, 24}) + "VNTN" + Bytes({0x66, 4, 0, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + kPad},
        {"name of 102", Packet(kNetNameRequest, 0, 101, Le32(102)),
         Bytes({'N', 'L', 0, 23}) + "VNTN" + Bytes({0x67, 3, 0, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 'z', 'e', 'd'}) + kPad},
        {"name of 999", Packet(kNetNameRequest, 0, 101, Le32(999)), ""},
        {"handshake", Packet(kNetHandshake, 0, 101),
         Bytes({'N', 'L', 0, 24}) + "VNTN" + Bytes({0x68, 4, 0, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}) + kPad},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(peer.SendFrame(c.request));
        if (c.answer.empty()) {
            EXPECT_FALSE(peer.ReadFrame(300).has_value()) << c.what;
        } else {
            EXPECT_EQ(peer.Recv(c.answer.size()), c.answer) << c.what;
        }
    }

    EXPECT_EQ(NetSendText("102", "101", "hi"), 1.0);
    EXPECT_EQ(peer.Recv(26), Bytes({'N', 'L', 0, 22}) + "VNTN" +
                                 Bytes({0x03, 2, 0, 0, 0, 0x65, 0, 0, 0, 0x66, 0, 0, 0, 'h', 'i'}) + kPad);
    EXPECT_EQ(NetSendText("102", "0", "all"), 1.0);  // forwarded with the receiver as target
    EXPECT_EQ(peer.Recv(27), Bytes({'N', 'L', 0, 23}) + "VNTN" +
                                 Bytes({0x03, 3, 0, 0, 0, 0x65, 0, 0, 0, 0x66, 0, 0, 0, 'a', 'l', 'l'}) + kPad);

    // What the peer sends in one piece is answered in the same order, packet by packet.
    ASSERT_TRUE(peer.Send(RawSocket::Frame(Packet(kNetText, 101, 101, "one")) +
                          RawSocket::Frame(Packet(kNetCountRequest, 0, 101)) +
                          RawSocket::Frame(Packet(kNetText, 101, 101, "two"))));
    EXPECT_EQ(peer.Recv(27 + 28 + 27),
              Bytes({'N', 'L', 0, 23}) + "VNTN" + Bytes({0x03, 3, 0, 0, 0, 0x65, 0, 0, 0, 0x65, 0, 0, 0}) + "one" +
                  kPad + Bytes({'N', 'L', 0, 24}) + "VNTN" +
                  Bytes({0x65, 4, 0, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) + kPad + Bytes({'N', 'L', 0, 23}) +
                  "VNTN" + Bytes({0x03, 3, 0, 0, 0, 0x65, 0, 0, 0, 0x65, 0, 0, 0}) + "two" + kPad);
}

}  // namespace
