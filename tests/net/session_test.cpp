// One process as host and its own client, with raw peers on loopback: registration, messages,
// the player directory, removal, and what the host does with packets it must not believe.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "net/net_commands.h"
#include "net/net_thread.h"
#include "raw_peer.h"
#include "support/child.h"

namespace {

std::string Text(const String& s) { return StringCStr(s); }
String Num(int value) { return String(std::to_string(value).c_str()); }

// Pops the next message of a local player, waiting for it to arrive.
std::string AwaitMessage(int player, int timeoutMs = kPatienceMs) {
    std::string got;
    Eventually([&] { return !(got = Text(NetPopMessage(Num(player)))).empty(); }, timeoutMs);
    return got;
}

// What a descriptor of this process stands for ("socket:[inode]" for a socket), or "" when it is
// closed. Read from /proc rather than through the descriptor: the host's thread opens and closes
// it, and under ThreadSanitizer any call on a descriptor is an access that must be ordered with
// those.
std::string DescriptorTarget(int fd) {
    char target[64];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

int LowestFreeDescriptor() {
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

using SessionTest = NetTest;

TEST_F(SessionTest, HostIsItsOwnClient) {
    HostOnFreePort();
    EXPECT_EQ(Text(NetRegisterPlayer("alice")), "101");
    EXPECT_EQ(Text(NetRegisterPlayer("bob")), "102");

    // The hidden request player (registered by the first request) is neither counted nor listed.
    EXPECT_EQ(NetPlayerCount(), 2.0);
    EXPECT_EQ(Text(NetPlayerId(0)), "101");
    EXPECT_EQ(Text(NetPlayerId(1)), "102");
    EXPECT_EQ(Text(NetPlayerId(2)), "0");
    EXPECT_EQ(Text(NetPlayerId(-1)), "0");
    EXPECT_EQ(Text(NetPlayerName("102")), "bob");

    EXPECT_EQ(NetSendText("101", "102", "hi bob"), 1.0);
    EXPECT_EQ(AwaitMessage(102), "hi bob");
    EXPECT_EQ(Text(NetLastSender()), "101");
    EXPECT_EQ(Text(NetPopMessage("102")), "");
    EXPECT_EQ(Text(NetPopMessage("555")), "");  // no such local player
    EXPECT_EQ(Text(NetLastSender()), "101");

    // Target 0 is every player but the sender.
    EXPECT_EQ(NetSendText("102", "0", "to all"), 1.0);
    EXPECT_EQ(AwaitMessage(101), "to all");
    EXPECT_EQ(Text(NetLastSender()), "102");
    EXPECT_EQ(NetSendText("101", "102", "after"), 1.0);
    EXPECT_EQ(AwaitMessage(102), "after");  // bob got no copy of his own broadcast

    EXPECT_EQ(NetRemovePlayer("-4"), 1.0);
    EXPECT_EQ(NetRemovePlayer("101"), 1.0);
    EXPECT_TRUE(Eventually([] { return NetPlayerCount() == 1.0; }));
    EXPECT_EQ(Text(NetPlayerId(0)), "102");
}

TEST_F(SessionTest, UnknownNameAndNoSessionGiveTheNoAnswerResults) {
    HostOnFreePort();
    EXPECT_EQ(Text(NetPlayerName("999")), "NO_DATA");
    // A host that was never there: nothing answers.
    ASSERT_EQ(NetJoin("127.0.0.1", Num(FreeLoopbackPort())), 0.0);
    EXPECT_EQ(NetPlayerCount(), 0.0);
    EXPECT_EQ(Text(NetRegisterPlayer("nobody")), "-1");
}

TEST(SessionDispatchTest, MessageThatComesInTheSamePassAsItsPlayersIdIsDelivered) {
    // A slow client thread can find the registration answer and the first message to the new
    // player in one read of its socket.
    NetConnection* c = NetConnectionCreate();
    ASSERT_NE(c, nullptr);
    NetPlayer& p = c->localPlayers.emplace_back();
    p.id = kNetIdSent;
    p.registrationSent = true;
    NetQueueEntry answer;
    answer.message.Build(kNetRegisterAnswer, 0, 555, kNetHostThreadId);
    NetQueueEntry text;
    text.message.Build(kNetText, 2, 555, 101);
    std::memcpy(text.message.Payload(), "hi", 2);
    c->incoming = {answer, text};
    NetDispatchIncoming(*c);
    EXPECT_EQ(p.id, 555);
    ASSERT_EQ(p.queue.size(), 1u);
    EXPECT_STREQ(p.queue.front().message.PayloadText(), "hi");
    EXPECT_TRUE(c->incoming.empty());
    NetConnectionTearDown(c);
}

TEST(SessionLastSenderTest, IsZeroBeforeAnyMessage) {
    // The "threadsafe" style runs the statement in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "[%s]", StringCStr(NetLastSender()));
            _exit(0);
        },
        testing::ExitedWithCode(0), "^\\[0\\]$");
}

TEST_F(SessionTest, ANewSessionGivesIdsFrom101Again) {
    HostOnFreePort();
    EXPECT_EQ(Text(NetRegisterPlayer("first")), "101");
    EXPECT_EQ(Text(NetRegisterPlayer("second")), "102");
    HostOnFreePort();
    EXPECT_EQ(Text(NetRegisterPlayer("again")), "101");
}

TEST_F(SessionTest, MessageLongerThan1024BytesIsCut) {
    HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("p")), "101");
    std::string text(1100, 'q');
    text[1023] = 'E';
    ASSERT_EQ(NetSendText("101", "101", String(text.c_str())), 1.0);
    EXPECT_EQ(AwaitMessage(101), text.substr(0, 1024));
}

TEST_F(SessionTest, MalformedPacketsAreDropped) {
    int port = HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    int32_t peerId = 0;
    RawSocket peer = JoinRaw(port, "peer", &peerId);
    ASSERT_EQ(peerId, 102);

    std::string text = Packet(kNetText, 101, peerId, "hello");  // 25 bytes
    std::string longer = Packet(kNetText, 101, peerId, std::string(1025, 'L'));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"19 bytes", text.substr(0, 19)},
        {"another magic", "VNTX" + text.substr(4)},
        {"payload above 1,024", longer},
        {"declared 5, read 30", text + "12345"},
        {"declared 10, read 25", text.substr(0, 5) + Le32(10) + text.substr(9)},
        {"registration of 151", Packet(kNetRegister, 0, 0, RegistrationPayload("x").substr(0, 151))},
        {"registration of 153", Packet(kNetRegister, 0, 0, RegistrationPayload("x") + "!")},
        {"id request of 3", Packet(kNetIdRequest, 0, peerId, "\x01\x02\x03")},
        {"id request of 5", Packet(kNetIdRequest, 0, peerId, Le32(0) + "!")},
        {"name request of 0", Packet(kNetNameRequest, 0, peerId)},
    };
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(peer.SendFrame(c.bytes)) << c.what;
        ASSERT_TRUE(peer.SendFrame(Packet(kNetText, 101, peerId, "ok" + std::to_string(n))));
        EXPECT_EQ(AwaitMessage(101), "ok" + std::to_string(n)) << "after " << c.what;
        ++n;
    }
    EXPECT_EQ(Text(NetPopMessage("101")), "");
    EXPECT_FALSE(peer.ReadFrame(200).has_value()) << "something was answered";
}

TEST_F(SessionTest, HostBelievesOnlyIdsRegisteredOnTheConnection) {
    int port = HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    int32_t a = 0;
    int32_t b = 0;
    RawSocket peerA = JoinRaw(port, "a", &a);
    RawSocket peerB = JoinRaw(port, "b", &b);
    ASSERT_EQ(NetPlayerCount(), 3.0);

    ASSERT_TRUE(peerA.SendFrame(Packet(kNetText, 101, b, "as b")));     // as another player
    ASSERT_TRUE(peerA.SendFrame(Packet(kNetText, 101, 0, "as host")));  // as the host's thread
    ASSERT_TRUE(peerA.SendFrame(Packet(kNetRemove, 0, b)));             // removes another player
    ASSERT_TRUE(peerA.SendFrame(Packet(kNetCountRequest, 0, b)));       // answer bounced to b
    ASSERT_TRUE(peerA.SendFrame(Packet(kNetRemove, 5, a)));             // a removal not for the host
    ASSERT_TRUE(peerA.SendFrame(Packet(kNetText, 101, a, "as a")));
    EXPECT_EQ(AwaitMessage(101), "as a");
    EXPECT_EQ(Text(NetLastSender()), std::to_string(a));
    EXPECT_EQ(Text(NetPopMessage("101")), "");
    EXPECT_EQ(NetPlayerCount(), 3.0);
    EXPECT_FALSE(peerB.ReadFrame(200).has_value());
    EXPECT_FALSE(peerA.ReadFrame(200).has_value());

    // A request answered on the connection it came on.
    ASSERT_TRUE(peerA.SendFrame(Packet(kNetCountRequest, 0, a)));
    std::optional<std::string> answer = peerA.ReadFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Packet(kNetCountRequest, a, 0, Le32(3)));
}

TEST_F(SessionTest, PacketsOfAPeerPosingAsTheHostDoNotReachTheHostsCommands) {
    int port = HostOnFreePort();
    int32_t a = 0;
    RawSocket peer = JoinRaw(port, "a", &a);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop) {
            peer.SendFrame(Packet(kNetRegisterAnswer, 555, 0));
            for (int32_t id = 101; id < 106; ++id) peer.SendFrame(Packet(kNetCountRequest, id, 0, Le32(99)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(Text(NetRegisterPlayer("host")), "102");
    EXPECT_EQ(NetPlayerCount(), 2.0);
    stop = true;
    flood.join();
}

TEST_F(SessionTest, StaleErrorOfAnotherPeerRemovesNobody) {
    int port = HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    for (int round = 0; round < 5; ++round) {
        int32_t a = 0;
        int32_t b = 0;
        RawSocket peerA = JoinRaw(port, "a", &a);
        RawSocket peerB = JoinRaw(port, "b", &b);
        // A goes; in the same pass B sends a packet too short to be one.
        peerA.Close();
        ASSERT_TRUE(peerB.SendFrame("short"));
        ASSERT_TRUE(Eventually([] { return NetPlayerCount() == 2.0; }));
        ASSERT_TRUE(peerB.SendFrame(Packet(kNetText, 101, b, "still here")));
        EXPECT_EQ(AwaitMessage(101), "still here");
        EXPECT_EQ(NetPlayerCount(), 2.0) << "round " << round;
        peerB.Close();
        ASSERT_TRUE(Eventually([] { return NetPlayerCount() == 1.0; }));
    }
}

TEST_F(SessionTest, PeerThatGoesAwayTakesAllItsPlayersAlong) {
    int port = HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    int32_t first = 0;
    RawSocket peer = JoinRaw(port, "one", &first);
    ASSERT_TRUE(peer.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload("two"))));
    std::optional<std::string> answer = peer.ReadFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(PacketTarget(*answer), first + 1);
    ASSERT_EQ(NetPlayerCount(), 3.0);
    peer.Close();
    EXPECT_TRUE(Eventually([] { return NetPlayerCount() == 1.0; }));
    EXPECT_EQ(Text(NetPlayerName(Num(first + 1))), "NO_DATA");
}

TEST_F(SessionTest, WhatAPeerSentBeforeItsEndIsDispatchedBeforeItIsDropped) {
    // The host's thread finds the packets and the end of the stream in one read: the test holds
    // the connection's lock while the peer sends and ends, so the thread cannot dispatch between.
    struct Case {
        const char* what;
        bool registers;  // else the peer registered before and sends a text to the host's player
        bool halfClose;  // else it closes
        const char* delivered;
    };
    const Case cases[] = {
        {"registration, then close", true, false, ""},
        {"text, then close", false, false, "last words"},
        {"text, then half-close", false, true, "last words"},
    };
    int port = HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    testing::internal::CaptureStdout();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawSocket peer;
        std::string bytes;
        if (k.registers) {
            peer = RawSocket::Connect(port);
            bytes = Packet(kNetRegister, 0, 0, RegistrationPayload("ghost"));
        } else {
            int32_t id = 0;
            peer = JoinRaw(port, "leaver", &id);
            bytes = Packet(kNetText, 101, id, "last words");
        }
        int engineFd = -1;
        ASSERT_TRUE(Eventually([&] { return (engineFd = peer.PeerFdInThisProcess()) >= 0; }));
        std::string accepted = DescriptorTarget(engineFd);
        ASSERT_NE(accepted, "");
        {
            NetLock lock(Connection());
            ASSERT_TRUE(peer.SendFrame(bytes));
            if (k.halfClose) {
                shutdown(peer.fd(), SHUT_WR);
            } else {
                peer.Close();
            }
            // The end has reached the host's side.
            ASSERT_TRUE(Eventually([&] {
                pollfd p{engineFd, POLLRDHUP, 0};
                return poll(&p, 1, 0) == 1 && (p.revents & POLLRDHUP) != 0;
            }));
        }
        // The host closes its side once it has dropped the peer.
        EXPECT_TRUE(Eventually([&] {
            return DescriptorTarget(engineFd) != accepted;
        }));
        EXPECT_EQ(Text(NetPopMessage("101")), k.delivered);
        EXPECT_EQ(NetPlayerCount(), 1.0) << "a player of the peer stayed";
        if (k.halfClose) {
            EXPECT_TRUE(peer.WaitForEnd());
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a peer that left was taken for a stalled one";
}

TEST_F(SessionTest, WhatTheHostSentBeforeItsSessionEndsArrives) {
    // The host sends three texts to one peer and three to every player, and ends its session at
    // once, before its network thread has run; each peer gets them all, then the end of its
    // connection.
    struct Case {
        const char* what;
        void (*end)();
    };
    const Case cases[] = {
        {"tear-down",
         [] {
             NetConnectionTearDown(NetConnectionInstance);
             NetConnectionInstance = NetConnectionCreate();
         }},
        {"a new host", [] { NetHost(Num(FreeLoopbackPort())); }},
        {"a new join", [] { NetJoin("127.0.0.1", Num(FreeLoopbackPort())); }},
        {"the local addresses", [] { NetLocalAddresses(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int port = HostOnFreePort();
        ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
        int32_t a = 0;
        int32_t b = 0;
        RawSocket peerA = JoinRaw(port, "a", &a);
        RawSocket peerB = JoinRaw(port, "b", &b);
        ASSERT_EQ(a, 102);
        ASSERT_EQ(b, 103);
        {
            NetworkThreadHeldBack heldBack;
            ASSERT_TRUE(heldBack.Held());
            for (const char* text : {"a1", "a2", "a3"}) ASSERT_EQ(NetSendText("101", "102", text), 1.0);
            for (const char* text : {"all1", "all2", "all3"}) ASSERT_EQ(NetSendText("101", "0", text), 1.0);
            k.end();
        }

        auto rest = [](RawSocket& peer) {
            std::vector<std::string> frames;
            while (std::optional<std::string> f = peer.ReadFrame()) frames.push_back(*f);
            return frames;
        };
        EXPECT_EQ(rest(peerA), (std::vector<std::string>{
                                   Packet(kNetText, 102, 101, "a1"), Packet(kNetText, 102, 101, "a2"),
                                   Packet(kNetText, 102, 101, "a3"), Packet(kNetText, 102, 101, "all1"),
                                   Packet(kNetText, 102, 101, "all2"), Packet(kNetText, 102, 101, "all3")}));
        EXPECT_EQ(rest(peerB), (std::vector<std::string>{Packet(kNetText, 103, 101, "all1"),
                                                         Packet(kNetText, 103, 101, "all2"),
                                                         Packet(kNetText, 103, 101, "all3")}));
    }
}

TEST_F(SessionTest, GarbledStreamIsNoLongerFollowedAndItsPeerStillLeaves) {
    int port = HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    int32_t id = 0;
    RawSocket peer = JoinRaw(port, "garbler", &id);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(peer.Send("XXXX" + RawSocket::Frame(Packet(kNetText, 101, id, "lost"))));
    EXPECT_TRUE(Eventually([this] {
        NetLock lock(Connection());
        return Connection().garbledStreams == 1;
    }));
    // The thread prints its warnings at the end of a pass; an answer comes in a later one.
    EXPECT_EQ(NetPlayerCount(), 2.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "net: garbled streams, 1 given up\n");
    ASSERT_TRUE(peer.SendFrame(Packet(kNetText, 101, id, "after")));
    peer.Close();
    EXPECT_TRUE(Eventually([] { return NetPlayerCount() == 1.0; }));
    EXPECT_EQ(Text(NetPopMessage("101")), "");
}

TEST_F(SessionTest, ConnectionsBeyondTheHundredthAreRefused) {
    int port = HostOnFreePort();
    // The host's connection to itself is the first of the hundred.
    std::vector<RawSocket> peers;
    for (int i = 0; i < kNetMaxConnections; ++i) {
        peers.push_back(RawSocket::Connect(port));
        ASSERT_TRUE(peers.back().Valid());
    }
    EXPECT_TRUE(peers.back().WaitForEnd());
    int32_t id = 0;
    ASSERT_TRUE(peers[98].SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload("last in"))));
    std::optional<std::string> answer = peers[98].ReadFrame();
    ASSERT_TRUE(answer.has_value());
    id = PacketTarget(*answer);
    EXPECT_EQ(id, 101);
    // A place comes free when a peer goes.
    peers[0].Close();
    peers.push_back(RawSocket());
    EXPECT_TRUE(Eventually([&] {
        peers.back() = RawSocket::Connect(port);
        return !peers.back().WaitForEnd(100);
    }));
}

TEST(SessionAcceptTest, NoFreeDescriptorDoesNotEndTheSession) {
    ASSERT_TRUE(WaitUntilSingleThreaded());
    ChildResult r = RunInChild([] {
        NetConnectionInstance = NetConnectionCreate();
        int port = FreeLoopbackPort();
        if (NetHost(Num(port)) != 1.0) return;
        if (StringCStr(NetRegisterPlayer("host")) != std::string("101")) return;
        RawSocket peer = RawSocket::Open();
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        int lowest = LowestFreeDescriptor();
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &low);
        peer.ConnectTo(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // accepts fail meanwhile
        setrlimit(RLIMIT_NOFILE, &old);
        peer.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload("late")));
        std::optional<std::string> answer = peer.ReadFrame();
        std::printf("answer %d\n", answer ? PacketTarget(*answer) : -1);
        NetConnectionTearDown(NetConnectionInstance);
    });
    EXPECT_EQ(r.out, "answer 102\nCleaning up...");  // then the screen's exit-time clean-up
}

TEST(SessionHostFailureTest, HostThatFailsAfterListeningClosesItsListener) {
    int port = FreeLoopbackPort();
    ASSERT_TRUE(WaitUntilSingleThreaded());
    ChildResult r = RunInChild([port] {
        NetConnectionInstance = NetConnectionCreate();
        NetHost(Num(FreeLoopbackPort()));  // the library is up; sockets come from the next host
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        NetResetSession(*NetConnectionInstance);
        int lowest = LowestFreeDescriptor();
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(lowest + 1);  // room for the listener only
        setrlimit(RLIMIT_NOFILE, &low);
        double result = NetHost(Num(port));
        setrlimit(RLIMIT_NOFILE, &old);
        RawSocket again = RawSocket::Listen(port);
        std::printf("host %g, port free %d\n", result, again.Valid() ? 1 : 0);
        NetConnectionTearDown(NetConnectionInstance);
    });
    EXPECT_EQ(r.out, "host 0, port free 1\nCleaning up...");  // then the screen's exit-time clean-up
}

TEST_F(SessionTest, PlayerQueuesAreCapped) {
    HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1030; ++i) ASSERT_EQ(NetSendText("101", "101", Num(i)), 1.0);
    EXPECT_TRUE(Eventually([this] {
        NetLock lock(Connection());
        return Connection().droppedMessages == 6;
    }));
    // The thread prints its warnings at the end of a pass; an answer comes in a later one.
    EXPECT_EQ(NetPlayerCount(), 1.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "net: player message queue full, 1 dropped\n"
              "net: player message queue full, 2 dropped\n"
              "net: player message queue full, 4 dropped\n");
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(Text(NetPopMessage("101")), std::to_string(i));
    EXPECT_EQ(Text(NetPopMessage("101")), "");
}

TEST_F(SessionTest, PeerThatStopsReadingIsGivenUpAndTheHostGoesOn) {
    setenv("VANTOR_NET_TIMEOUT_MS", "300", 1);
    int port = HostOnFreePort();
    unsetenv("VANTOR_NET_TIMEOUT_MS");
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    RawSocket peer = RawSocket::Connect(port, 4096);
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload("sleepy"))));
    std::optional<std::string> answer = peer.ReadFrame();
    ASSERT_TRUE(answer.has_value());
    String target = Num(PacketTarget(*answer));

    std::string text(1000, 'm');
    int sent = 0;
    testing::internal::CaptureStdout();
    while (sent < 20000 && NetPlayerCount() == 2.0) {
        for (int i = 0; i < 200; ++i, ++sent) ASSERT_EQ(NetSendText("101", target, String(text.c_str())), 1.0);
    }
    EXPECT_LT(sent, 20000);
    EXPECT_TRUE(Eventually([] { return NetPlayerCount() == 1.0; }));
    ASSERT_EQ(NetSendText("101", "101", "alive"), 1.0);
    EXPECT_EQ(AwaitMessage(101), "alive");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "net: peers that stopped reading, 1 dropped\n");

    // The peer got whole packets only, then the end.
    const std::string expected = RawSocket::Frame(Packet(kNetText, PacketTarget(*answer), 101, text));
    std::string stream;
    for (std::string more; !(more = peer.Recv(1 << 20)).empty();) stream += more;
    ASSERT_GT(stream.size(), expected.size());
    size_t whole = stream.size() / expected.size();
    for (size_t i = 0; i < whole; ++i) ASSERT_EQ(stream.substr(i * expected.size(), expected.size()), expected) << i;
    EXPECT_EQ(stream.substr(whole * expected.size()), expected.substr(0, stream.size() % expected.size()));
}

TEST_F(SessionTest, SessionsStartAndStopBackToBack) {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(NetHost(Num(FreeLoopbackPort())), 1.0) << i;
    EXPECT_EQ(Text(NetRegisterPlayer("p")), "101");
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = NetConnectionCreate();
    EXPECT_TRUE(WaitUntilSingleThreaded());
}

}  // namespace
