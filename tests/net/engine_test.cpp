// The connection in the engine's life: created by EngineStart, and at the end a goodbye for every
// registered local player before the thread is stopped.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/net_commands.h"
#include "raw_peer.h"
#include "engine/engine.h"
#include "runtime/errors.h"
#include "support/child.h"

namespace {

// A fake host in a process of its own: answers the request player's registration, the
// handshake and one more registration, then passes every packet it gets on to the pipe.
void RunFakeHost(RawSocket& listener, int out) {
    RawSocket host = listener.Accept();
    auto answer = [&](int32_t id) {
        std::optional<std::string> p = host.ReadFrame();
        if (!p) return;
        if (PacketType(*p) == kNetRegister) host.SendFrame(Packet(kNetRegisterAnswer, id, 0));
        if (PacketType(*p) == kNetHandshake) host.SendFrame(Packet(kNetHandshake, PacketSender(*p), 0, Le32(1)));
    };
    answer(101);  // the request player
    answer(0);    // the handshake
    answer(150);  // kid
    for (std::optional<std::string> p; (p = host.ReadFrame());) {
        std::string framed = RawSocket::Frame(*p);
        if (write(out, framed.data(), framed.size()) < 0) break;
    }
}

TEST(NetEngineTest, EndOfTheProgramSaysGoodbyeForEveryPlayer) {
    int port = FreeLoopbackPort();
    RawSocket listener = RawSocket::Listen(port);
    ASSERT_TRUE(listener.Valid());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_TRUE(WaitUntilSingleThreaded());  // no lock of another thread goes into the forks
    std::fflush(nullptr);
    pid_t fakeHost = fork();
    if (fakeHost == 0) {
        close(report[0]);
        RunFakeHost(listener, report[1]);
        _exit(0);
    }
    close(report[1]);
    listener.Close();

    ChildResult r = RunInChild([port] {
        EngineStart(nullptr, 0, "", 0, "glomper32");
        std::printf("joined %g\n", NetJoin("127.0.0.1", String(std::to_string(port).c_str())));
        std::printf("kid %s\n", StringCStr(NetRegisterPlayer("kid")));
        EndProgram();
    });
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    waitpid(fakeHost, nullptr, 0);
    std::vector<std::string> after;  // what the fake host got after the registrations
    for (size_t at = 0; at + 4 <= piped.size();) {
        size_t length = (static_cast<size_t>(static_cast<uint8_t>(piped[at + 2])) << 8) | static_cast<uint8_t>(piped[at + 3]);
        after.push_back(piped.substr(at + 4, length));
        at += 4 + length;
    }

    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Init OK\njoined 1\nkid 150\nshutdown\n"), std::string::npos) << r.out;
    EXPECT_EQ(after, (std::vector<std::string>{Packet(kNetRemove, 0, 101), Packet(kNetRemove, 0, 150)}));
}

TEST(NetEngineTest, WhatTheHostSentBeforeTheProgramEndsArrives) {
    int port = FreeLoopbackPort();
    int go[2];
    int report[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(report), 0);
    ASSERT_TRUE(WaitUntilSingleThreaded());
    std::fflush(nullptr);
    // A raw peer in a process of its own: joins once the host says so, then passes on every packet
    // it gets until its connection ends.
    pid_t peer = fork();
    if (peer == 0) {
        close(go[1]);
        close(report[0]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(1);
        RawSocket s = RawSocket::Connect(port);
        s.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload("peer")));
        for (std::optional<std::string> p; (p = s.ReadFrame());) {
            std::string framed = RawSocket::Frame(*p);
            if (write(report[1], framed.data(), framed.size()) < 0) break;
        }
        _exit(0);
    }
    close(go[0]);
    close(report[1]);

    // The host program: its player is 101 and its request player 102, so the peer's is 103. It
    // sends three texts to the peer and three to every player and ends at once, before its
    // network thread has run.
    ChildResult r = RunInChild([port, go] {
        EngineStart(nullptr, 0, "", 0, "glomper32");
        bool ready = NetHost(String(std::to_string(port).c_str())) == 1.0 &&
                     StringCStr(NetRegisterPlayer("host")) == std::string("101") && NetPlayerCount() == 1.0 &&
                     write(go[1], "g", 1) == 1 && Eventually([] { return NetPlayerCount() == 2.0; });
        std::printf("ready %d\n", ready ? 1 : 0);
        NetworkThreadHeldBack heldBack;
        for (const char* text : {"p1", "p2", "p3"}) NetSendText("101", "103", text);
        for (const char* text : {"all1", "all2", "all3"}) NetSendText("101", "0", text);
        EndProgram();
    });
    close(go[1]);
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    waitpid(peer, nullptr, 0);

    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Init OK\nready 1\nshutdown\n"), std::string::npos) << r.out;
    std::string expected;
    for (const std::string& p : {Packet(kNetRegisterAnswer, 103, 0), Packet(kNetText, 103, 101, "p1"),
                                 Packet(kNetText, 103, 101, "p2"), Packet(kNetText, 103, 101, "p3"),
                                 Packet(kNetText, 103, 101, "all1"), Packet(kNetText, 103, 101, "all2"),
                                 Packet(kNetText, 103, 101, "all3")}) {
        expected += RawSocket::Frame(p);
    }
    EXPECT_EQ(piped, expected);
}

TEST(NetEngineTest, ShutDownTwiceIsHarmless) {
    ASSERT_TRUE(WaitUntilSingleThreaded());
    ChildResult r = RunInChild([] {
        EngineStart(nullptr, 0, "", 0, "glomper32");
        std::printf("connection %d\n", NetConnectionInstance != nullptr ? 1 : 0);
        EngineShutdown();
        EngineShutdown();
        std::printf("connection %d\n", NetConnectionInstance != nullptr ? 1 : 0);
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_NE(r.out.find("connection 1\nshutdown\nshutdown\nconnection 0\n"), std::string::npos) << r.out;
}

}  // namespace
