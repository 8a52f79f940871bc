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
