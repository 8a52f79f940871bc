// The connection in the engine's life: created by EngineStart, and at the end a goodbye for every
// registered local player before the thread is stopped.
#include <string>
#include <thread>
#include <vector>

#include "net/net_commands.h"
#include "raw_peer.h"
#include "runtime/engine.h"
#include "runtime/errors.h"
#include "support/child.h"

namespace {

TEST(NetEngineTest, EndOfTheProgramSaysGoodbyeForEveryPlayer) {
    int port = FreeLoopbackPort();
    RawSocket listener = RawSocket::Listen(port);
    ASSERT_TRUE(listener.Valid());
    std::vector<std::string> after;  // what the fake host got after the registrations
    std::thread fakeHost([&] {
        RawSocket host = listener.Accept(20000);
        auto answer = [&](int32_t id) {
            std::optional<std::string> p = host.ReadFrame(10000);
            if (!p) return;
            if (PacketType(*p) == kNetRegister) host.SendFrame(Packet(kNetRegisterAnswer, id, 0));
            if (PacketType(*p) == kNetHandshake) host.SendFrame(Packet(kNetHandshake, PacketSender(*p), 0, Le32(1)));
        };
        answer(101);  // the request player
        answer(0);    // the handshake
        answer(150);  // kid
        for (std::optional<std::string> p; (p = host.ReadFrame(10000));) after.push_back(*p);
    });

    ChildResult r = RunInChild([port] {
        EngineStart(nullptr, 0, "", 0, "glomper32");
        std::printf("joined %g\n", NetJoin("127.0.0.1", String(std::to_string(port).c_str())));
        std::printf("kid %s\n", StringCStr(NetRegisterPlayer("kid")));
        EndProgram();
    });
    fakeHost.join();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Init OK\njoined 1\nkid 150\nshutdown\n"), std::string::npos) << r.out;
    EXPECT_EQ(after, (std::vector<std::string>{Packet(kNetRemove, 0, 101), Packet(kNetRemove, 0, 150)}));
}

TEST(NetEngineTest, ShutDownTwiceIsHarmless) {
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
