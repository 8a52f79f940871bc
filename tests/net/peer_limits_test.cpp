// What one peer can do to the others: stop reading, register players without end, connect and
// stay silent, take every place from one address, flood a client, die under its clients, stand
// still while a client ends. And what an idle session costs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx3d/process_memory.h"
#include "net/net_commands.h"
#include "net/net_thread.h"
#include "raw_peer.h"

namespace {

std::string Text(const String& s) { return StringCStr(s); }
String Num(int value) { return String(std::to_string(value).c_str()); }

// Registers one more player on a raw connection; its id, or -1 without an answer.
int32_t RegisterOnConnection(RawSocket& peer, const std::string& name) {
    if (!peer.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload(name)))) return -1;
    std::optional<std::string> answer = peer.ReadFrame();
    return answer ? PacketTarget(*answer) : -1;
}

using PeerLimitsTest = NetTest;

TEST_F(PeerLimitsTest, PeersThatStopReadingAreDroppedWhileTheHostAnswersTheOthers) {
    // A host that waited for a stalled peer would keep every other one waiting for the network
    // timeout: a long one makes such a wait stand out from any pause of a loaded machine.
    setenv("VANTOR_NET_TIMEOUT_MS", "60000", 1);
    int port = HostOnFreePort();
    unsetenv("VANTOR_NET_TIMEOUT_MS");
    // Three players whose machines never read, with small receive buffers.
    std::vector<RawSocket> stalled;
    std::vector<int32_t> stalledIds;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(RawSocket::Connect(port, 4096));
        stalledIds.push_back(RegisterOnConnection(stalled.back(), "stalled" + std::to_string(i)));
        ASSERT_GT(stalledIds.back(), 0);
    }
    int32_t flooderId = 0;
    int32_t pingerId = 0;
    RawSocket flooder = JoinRaw(port, "flooder", &flooderId);
    RawSocket pinger = JoinRaw(port, "pinger", &pingerId);
    ASSERT_EQ(NetPlayerCount(), 5.0);

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string text(1000, 'f');
        for (int i = 0; !stop && i < 200000; ++i) {
            if (!flooder.SendFrame(Packet(kNetText, stalledIds[static_cast<size_t>(i % 3)], flooderId, text))) break;
        }
    });

    // The fourth machine asks for the number of players every 0.2 s. With a host that waited for
    // each stalled peer in turn, an answer would take the network timeout (60 s) per peer.
    auto slowest = std::chrono::milliseconds(0);
    int32_t count = 5;
    int pings = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (; (count != 2 || pings < 10) && std::chrono::steady_clock::now() < deadline; ++pings) {
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(pinger.SendFrame(Packet(kNetCountRequest, 0, pingerId)));
        std::optional<std::string> answer;
        // Text messages are not sent to the pinger, so the next packet is the answer.
        answer = pinger.ReadFrame();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        ASSERT_TRUE(answer.has_value()) << "ping " << pings;
        ASSERT_EQ(PacketType(*answer), kNetCountRequest);
        count = static_cast<int32_t>(static_cast<uint8_t>((*answer)[17]));
        slowest = std::max(slowest, took);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    flood.join();
    EXPECT_EQ(count, 2) << "the stalled peers were not dropped";
    // Generous for a loaded machine, and still a sixth of one wait for a stalled peer;
    // bench/net_load measures the real figure.
    EXPECT_LT(slowest, std::chrono::milliseconds(10000));
    for (RawSocket& s : stalled) EXPECT_TRUE(s.WaitForEnd());

    // The session goes on.
    int32_t late = 0;
    RawSocket newcomer = JoinRaw(port, "late", &late);
    EXPECT_GT(late, 0);
    ASSERT_EQ(Text(NetRegisterPlayer("host")), std::to_string(late + 1));
    ASSERT_TRUE(newcomer.SendFrame(Packet(kNetText, late + 1, late, "still on")));
    std::string got;
    EXPECT_TRUE(Eventually([&] { return !(got = Text(NetPopMessage(Num(late + 1)))).empty(); }));
    EXPECT_EQ(got, "still on");
}

TEST_F(PeerLimitsTest, PlayersPerConnectionAndTheDirectoryAreCapped) {
    int port = HostOnFreePort();
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    ASSERT_EQ(NetPlayerCount(), 1.0);  // the hidden request player takes id 102

    // One connection registers 1,100 players: the first 16 get ids, the rest are counted.
    testing::internal::CaptureStdout();
    RawSocket greedy = RawSocket::Connect(port);
    std::string registrations;
    for (int i = 0; i < 1100; ++i) registrations += RawSocket::Frame(Packet(kNetRegister, 0, 0, RegistrationPayload("g")));
    ASSERT_TRUE(greedy.Send(registrations));
    for (int i = 0; i < 16; ++i) {
        std::optional<std::string> answer = greedy.ReadFrame();
        ASSERT_TRUE(answer.has_value()) << i;
        ASSERT_EQ(PacketTarget(*answer), 103 + i);
    }
    EXPECT_FALSE(greedy.ReadFrame(300).has_value());
    EXPECT_TRUE(Eventually([this] {
        NetLock lock(Connection());
        return Connection().droppedConnectionPlayers == 1084;
    }));
    // The thread prints its warnings at the end of a pass; an answer comes in a later one.
    EXPECT_EQ(NetPlayerCount(), 17.0);  // the host and the 16
    std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int n = 1; n <= 1024; n *= 2) expected += "net: players per connection full, " + std::to_string(n) + " dropped\n";
    EXPECT_EQ(out, expected);

    // Others still register.
    int32_t other = 0;
    RawSocket polite = JoinRaw(port, "polite", &other);
    EXPECT_EQ(other, 119);

    // The directory holds 1,024 players: 19 so far, then 63 connections of 16 each.
    std::vector<RawSocket> crowd;
    int answered = 0;
    for (int c = 0; c < 63; ++c) {
        crowd.push_back(RawSocket::Connect(port));
        std::string sixteen;
        for (int i = 0; i < 16; ++i) sixteen += RawSocket::Frame(Packet(kNetRegister, 0, 0, RegistrationPayload("c")));
        ASSERT_TRUE(crowd.back().Send(sixteen));
        while (crowd.back().ReadFrame(c == 62 ? 500 : kPatienceMs).has_value()) {
            if (++answered % 16 == 0) break;
        }
    }
    EXPECT_EQ(answered, 1005);
    NetLock lock(Connection());
    EXPECT_EQ(Connection().droppedRegistrations, 3u);
    EXPECT_EQ(Connection().directory.size(), 1024u);
}

TEST_F(PeerLimitsTest, ARefusedRegistrationRefusesOnlyItself) {
    // The host refuses a registration of its own program (no answer comes, and the program gets
    // -1); once places are free, the next registrations get ids.
    struct Case {
        const char* what;
        bool fillTheDirectory;  // else the host's own connection holds its 16 players
        bool hostPlayerFirst;   // with the directory: the host registers a player before the peers
        const char* next;
        const char* after;
    };
    const Case cases[] = {
        {"players per connection", false, false, "117", "118"},
        {"the directory", true, true, "1125", "1126"},
        {"the directory, before the host's first player", true, false, "1125", "1126"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NetConnectionTearDown(NetConnectionInstance);
        NetConnectionInstance = NetConnectionCreate();
        int port = HostOnFreePort();
        std::vector<RawSocket> peers;
        if (k.fillTheDirectory) {
            if (k.hostPlayerFirst) {
                ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
            }
            // The rest of the 1,024 players, up to 1,124: 63 connections of 16 and one of 15 or 16.
            for (int c = 0; c < 64; ++c) {
                int players = c < 63 || !k.hostPlayerFirst ? 16 : 15;
                peers.push_back(RawSocket::Connect(port));
                std::string registrations;
                for (int i = 0; i < players; ++i) {
                    registrations += RawSocket::Frame(Packet(kNetRegister, 0, 0, RegistrationPayload("p")));
                }
                ASSERT_TRUE(peers.back().Send(registrations));
                for (int i = 0; i < players; ++i) ASSERT_TRUE(peers.back().ReadFrame().has_value()) << c;
            }
        } else {
            for (int id = 101; id <= 116; ++id) ASSERT_EQ(Text(NetRegisterPlayer("p")), std::to_string(id));
        }
        EXPECT_EQ(Text(NetRegisterPlayer("refused")), "-1");
        if (k.fillTheDirectory) {
            peers[0].Close();  // 16 players leave
            EXPECT_TRUE(Eventually([this] {
                NetLock lock(Connection());
                return Connection().directory.size() == 1008;
            }));
        } else {
            EXPECT_EQ(NetRemovePlayer("115"), 1.0);
            EXPECT_EQ(NetRemovePlayer("116"), 1.0);
        }
        EXPECT_EQ(Text(NetRegisterPlayer("next")), k.next);
        EXPECT_EQ(Text(NetRegisterPlayer("after")), k.after);
    }
}

TEST_F(PeerLimitsTest, SilentConnectionsAreClosedAfterTheTimeout) {
    // The host's connection to itself is the first of the hundred places; 99 silent ones take the
    // rest, and a newcomer is turned away. The places are all taken only until the first silent
    // one is closed, a timeout after it was accepted: a newcomer that comes later may find one free.
    // A machine too busy to make the connections within half the timeout gets a longer one.
    int timeoutMs = 1000;
    int port = 0;
    std::vector<RawSocket> silent;
    RawSocket refused;
    for (int tries = 1;; ++tries, timeoutMs *= 2) {
        NetConnectionTearDown(NetConnectionInstance);
        NetConnectionInstance = NetConnectionCreate();
        setenv("VANTOR_NET_TIMEOUT_MS", std::to_string(timeoutMs).c_str(), 1);
        port = HostOnFreePort();
        unsetenv("VANTOR_NET_TIMEOUT_MS");
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        silent.clear();
        for (int i = 0; i < kNetMaxConnections - 1; ++i) {
            silent.push_back(RawSocket::Connect(port));
            ASSERT_TRUE(silent.back().Valid());
        }
        refused = RawSocket::Connect(port);
        const auto made = std::chrono::steady_clock::now() - start;
        if (made < std::chrono::milliseconds(timeoutMs / 2)) break;
        testing::internal::GetCapturedStdout();
        if (tries == 3) {
            GTEST_SKIP() << "the machine was too busy: 100 connections took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(made).count() << " ms, half the timeout "
                         << timeoutMs / 2 << " ms";
        }
    }
    EXPECT_TRUE(refused.WaitForEnd());

    // After the timeout every silent connection is closed; the host's own one stays.
    for (RawSocket& s : silent) EXPECT_TRUE(s.WaitForEnd());
    int32_t id = 0;
    RawSocket newcomer = JoinRaw(port, "newcomer", &id);
    EXPECT_EQ(id, 101);
    EXPECT_EQ(Text(NetRegisterPlayer("host")), "102");
    std::string expected = "net: connections full, 1 refused\n";
    for (int n = 1; n <= 64; n *= 2) expected += "net: connections without a player, " + std::to_string(n) + " closed\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    // A connection that registered a player stays, also after the timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs * 3 / 2));
    ASSERT_TRUE(newcomer.SendFrame(Packet(kNetText, 102, id, "stayed")));
    std::string got;
    EXPECT_TRUE(Eventually([&] { return !(got = Text(NetPopMessage("102"))).empty(); }));
    EXPECT_EQ(got, "stayed");
}

bool ReadLine(int fd, std::string* line) {
    line->clear();
    for (char c; read(fd, &c, 1) == 1;) {
        if (c == '\n') return true;
        *line += c;
    }
    return false;
}

void WriteLine(int fd, const std::string& line) {
    std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
}

// A child process that the test talks to by lines: it reads what the test writes to `to` and
// writes what the test reads from `from`.
struct Child {
    pid_t pid = -1;
    int to = -1;
    int from = -1;

    // Waits for the child to end; its exit status, or -1 when it did not exit.
    int Finish() {
        close(to);
        int status = 0;
        waitpid(pid, &status, 0);
        close(from);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Forks this process, which must run no other thread, and runs body(in, out) in the child, which
// then exits.
template <typename Body>
Child Fork(Body body) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0 || !WaitUntilSingleThreaded()) return Child();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        body(down[0], up[1]);
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    return Child{pid, down[1], up[0]};
}

// An IPv4 address of this machine outside the loopback network, or "" when it has none.
std::string NonLoopbackAddress() {
    std::string found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if ((ntohl(a.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        found = inet_ntop(AF_INET, &a, text, sizeof text);
    }
    freeifaddrs(list);
    return found;
}

// A connection from address that registered a player; invalid when the host refused it.
RawSocket JoinFrom(const std::string& address, int port) {
    RawSocket peer = RawSocket::Connect(port, 0, address.c_str());
    if (!peer.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload("p"))) || !peer.ReadFrame().has_value()) {
        peer.Close();
    }
    return peer;
}

TEST_F(PeerLimitsTest, OneAddressHoldsAtMostItsShareOfTheConnections) {
    struct Case {
        const char* setting;  // VANTOR_NET_MAX_PER_ADDRESS, or none
        std::string address;  // where the peers connect from
        int share;
    };
    const Case cases[] = {
        {nullptr, NonLoopbackAddress(), 8},  // loopback is not limited by default (see the 100 places)
        {"3", "127.0.0.1", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.setting != nullptr ? k.setting : "default");
        if (k.address.empty()) {
            std::printf("no address outside the loopback network: the default share is not tried\n");
            continue;
        }
        // A fresh connection: its counts start at 0.
        NetConnectionTearDown(NetConnectionInstance);
        NetConnectionInstance = NetConnectionCreate();
        if (k.setting != nullptr) setenv("VANTOR_NET_MAX_PER_ADDRESS", k.setting, 1);
        int port = HostOnFreePort();
        unsetenv("VANTOR_NET_MAX_PER_ADDRESS");
        ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");

        testing::internal::CaptureStdout();
        std::vector<RawSocket> peers;
        for (int i = 0; i < k.share; ++i) {
            peers.push_back(JoinFrom(k.address, port));
            ASSERT_TRUE(peers.back().Valid()) << i;
        }
        RawSocket refused = RawSocket::Connect(port, 0, k.address.c_str());
        EXPECT_TRUE(refused.WaitForEnd());
        // The thread prints its warnings at the end of a pass; an answer comes in a later one.
        EXPECT_EQ(NetPlayerCount(), 1.0 + k.share);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "net: connections from one address full, 1 refused\n");

        // A place of that address comes free when one of its peers goes.
        peers[0].Close();
        RawSocket again;
        EXPECT_TRUE(Eventually([&] { return (again = JoinFrom(k.address, port)).Valid(); }));
        EXPECT_EQ(NetPlayerCount(), 1.0 + k.share);
    }
}

// The address sanitizer holds freed memory back for a while, so the process's memory is not the
// program's own there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsTheProgramsOwn = false;
#else
constexpr bool kMemoryIsTheProgramsOwn = true;
#endif

// A client whose host sends it texts without pause. The client runs in a child process, so that
// its memory is its own; the test is the host, on a raw socket.
TEST(FloodedClientTest, KeepsItsMemoryAndItsQueueCapsAndStopsInTime) {
    constexpr int kFlood = 50000;  // texts of 1,000 bytes to one player: about 50 MB
    constexpr int kBatch = 100;
    constexpr long kBoundKb = 16 * 1024;  // the capped queue takes about 1 MB
    int port = FreeLoopbackPort();
    RawSocket listener = RawSocket::Listen(port);
    ASSERT_TRUE(listener.Valid());
    Child client = Fork([port](int in, int out) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(1);  // the counted warnings
        NetConnectionInstance = NetConnectionCreate();
        NetConnection& c = *NetConnectionInstance;
        bool joined = NetJoin("127.0.0.1", Num(port)) == 1.0 && Text(NetRegisterPlayer("kid")) == "150" &&
                      Text(NetRegisterPlayer("watcher")) == "151";
        WriteLine(out, joined ? "joined" : "failed");
        long before = ProcessStatusKb("VmHWM");
        // The marker comes after the flood, to another player.
        bool marked = Eventually([] { return Text(NetPopMessage("151")) == "marker"; });
        size_t queued = 0;
        uint32_t dropped = 0;
        {
            NetLock lock(c);
            for (const NetPlayer& p : c.localPlayers) queued += p.id == 150 ? p.queue.size() : 0;
            dropped = c.droppedMessages;
        }
        long grown = ProcessStatusKb("VmHWM") - before;
        WriteLine(out, std::to_string(marked) + " " + std::to_string(queued) + " " + std::to_string(dropped) +
                           (!kMemoryIsTheProgramsOwn || (before > 0 && grown < kBoundKb)
                                ? " flat"
                                : " grew by " + std::to_string(grown) + " kB"));
        std::string line;
        ReadLine(in, &line);  // the flood goes on: the client ends in the middle of it
        NetConnectionTearDown(NetConnectionInstance);
        WriteLine(out, WaitUntilSingleThreaded() ? "stopped" : "still running");
    });
    ASSERT_GT(client.pid, 0);
    RawSocket host = listener.Accept();
    ASSERT_TRUE(host.Valid());
    // The request player's registration, the join handshake and the two players.
    int32_t ids[] = {101, 150, 151};
    int registered = 0;
    for (int i = 0; i < 4; ++i) {
        std::optional<std::string> p = host.ReadFrame();
        ASSERT_TRUE(p.has_value());
        if (PacketType(*p) == kNetRegister && registered < 3) {
            ASSERT_TRUE(host.SendFrame(Packet(kNetRegisterAnswer, ids[registered++], 0)));
        } else if (PacketType(*p) == kNetHandshake) {
            ASSERT_TRUE(host.SendFrame(Packet(kNetHandshake, PacketSender(*p), 0, Le32(1))));
        }
    }
    std::string line;
    ASSERT_TRUE(ReadLine(client.from, &line));
    ASSERT_EQ(line, "joined");

    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += RawSocket::Frame(Packet(kNetText, 150, 200, std::string(1000, 'f')));
    for (int i = 0; i < kFlood / kBatch; ++i) ASSERT_TRUE(host.Send(batch)) << i;
    ASSERT_TRUE(host.SendFrame(Packet(kNetText, 151, 200, "marker")));
    ASSERT_TRUE(ReadLine(client.from, &line));
    EXPECT_EQ(line, "1 1024 " + std::to_string(kFlood - 1024) + " flat");

    std::thread flood([&] {
        while (host.Send(batch)) {
        }
    });
    WriteLine(client.to, "again");
    EXPECT_TRUE(ReadLine(client.from, &line));
    EXPECT_EQ(line, "stopped");
    EXPECT_EQ(client.Finish(), 0);
    flood.join();
}

TEST(IdleSessionTest, HostAndJoinedClientUseAtMostOnePercentOfACore) {
    constexpr int kSeconds = 10;
    constexpr double kBoundMs = kSeconds * 1000 * 0.01;
    int port = FreeLoopbackPort();
    // The client: joins once the host runs (its request player takes id 102), then idles as long
    // as the host measures.
    Child client = Fork([=](int in, int out) {
        std::string line;
        if (!ReadLine(in, &line)) _exit(1);
        const ProgramCpuTime cpu;
        NetConnectionInstance = NetConnectionCreate();
        bool joined = NetJoin("127.0.0.1", Num(port)) == 1.0 && Text(NetRegisterPlayer("client")) == "103";
        WriteLine(out, joined ? "joined" : "failed");
        double start = cpu.Ms();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        WriteLine(out, std::to_string(cpu.Ms() - start));
        ReadLine(in, &line);
    });
    ASSERT_GT(client.pid, 0);
    const ProgramCpuTime cpu;
    NetConnectionInstance = NetConnectionCreate();
    ASSERT_EQ(NetHost(Num(port)), 1.0);
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    WriteLine(client.to, "go");
    std::string joined;
    ASSERT_TRUE(ReadLine(client.from, &joined));
    EXPECT_EQ(joined, "joined");
    double start = cpu.Ms();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    double hostMs = cpu.Ms() - start;
    std::string clientMs;
    ASSERT_TRUE(ReadLine(client.from, &clientMs));
    WriteLine(client.to, "done");
    client.Finish();
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;
    RecordProperty("host_cpu_ms", std::to_string(hostMs));
    RecordProperty("client_cpu_ms", clientMs);
    EXPECT_LE(hostMs, kBoundMs);
    EXPECT_LE(std::stod(clientMs), kBoundMs);
}

// A host process that is killed: its client goes on idle, answers as for a host that has gone,
// and joins another host later.
TEST_F(PeerLimitsTest, ClientOfAKilledHostIdlesAndJoinsAnotherHost) {
    constexpr int kSeconds = 2;
    constexpr double kBoundMs = kSeconds * 1000 * 0.05;  // a spinning thread takes the whole time
    int firstPort = FreeLoopbackPort();
    int secondPort = FreeLoopbackPort();
    // Both hosts are forked before this process runs a thread; each hosts when told to.
    auto host = [](int port, const char* name) {
        return [=](int in, int out) {
            std::string line;
            if (!ReadLine(in, &line)) _exit(1);
            NetConnectionInstance = NetConnectionCreate();
            bool hosting = NetHost(Num(port)) == 1.0 && Text(NetRegisterPlayer(name)) == "101";
            WriteLine(out, hosting ? "hosting" : "failed");
            // The client's player is 103 (its request player 102).
            while (ReadLine(in, &line)) NetSendText("101", "103", String(line.c_str()));
        };
    };
    Child first = Fork(host(firstPort, "first"));
    Child second = Fork(host(secondPort, "second"));
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    std::string line;
    WriteLine(first.to, "go");
    ASSERT_TRUE(ReadLine(first.from, &line));
    ASSERT_EQ(line, "hosting");
    const ProgramCpuTime cpu;
    ASSERT_EQ(NetJoin("127.0.0.1", Num(firstPort)), 1.0);
    ASSERT_EQ(Text(NetRegisterPlayer("client")), "103");
    WriteLine(first.to, "last words");
    EXPECT_TRUE(Eventually([this] {
        NetLock lock(Connection());
        return Connection().localPlayers.back().queue.size() == 1;
    }));

    kill(first.pid, SIGKILL);
    first.Finish();
    // Once the network thread has found the host gone, sends fail.
    EXPECT_TRUE(Eventually([] { return NetSendText("103", "101", "anyone?") == 0.0; }));
    // The least of up to three windows: a one-off charge to the process on a loaded machine (page
    // reclaim, say) passes, while a thread that spins fills every window.
    double idleMs = 0;
    for (int window = 0; window < 3; ++window) {
        const double start = cpu.Ms();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        idleMs = cpu.Ms() - start;
        if (idleMs <= kBoundMs) break;
    }
    RecordProperty("client_cpu_ms", std::to_string(idleMs));
    EXPECT_LE(idleMs, kBoundMs);

    // What the program sees: what had arrived, and the results of a host that does not answer.
    EXPECT_EQ(Text(NetPopMessage("103")), "last words");
    EXPECT_EQ(Text(NetLastSender()), "101");
    EXPECT_EQ(Text(NetPopMessage("103")), "");
    EXPECT_EQ(NetSendText("103", "0", "everyone?"), 0.0);
    EXPECT_EQ(NetPlayerCount(), 0.0);
    EXPECT_EQ(Text(NetPlayerId(0)), "0");
    EXPECT_EQ(Text(NetPlayerName("101")), "NO_DATA");
    EXPECT_EQ(NetRemovePlayer("103"), 1.0);
    EXPECT_EQ(Text(NetRegisterPlayer("late")), "-1");

    // A new session with another host.
    WriteLine(second.to, "go");
    ASSERT_TRUE(ReadLine(second.from, &line));
    ASSERT_EQ(line, "hosting");
    ASSERT_EQ(NetJoin("127.0.0.1", Num(secondPort)), 1.0);
    EXPECT_EQ(Text(NetRegisterPlayer("client")), "103");
    EXPECT_EQ(NetPlayerCount(), 2.0);
    EXPECT_EQ(Text(NetPlayerName("101")), "second");
    WriteLine(second.to, "welcome");
    std::string got;
    EXPECT_TRUE(Eventually([&] { return !(got = Text(NetPopMessage("103"))).empty(); }));
    EXPECT_EQ(got, "welcome");
    EXPECT_EQ(NetSendText("103", "101", "thanks"), 1.0);
    EXPECT_EQ(second.Finish(), 0);
}

// The i-th text of a client to a stopped host: its number, then dots to 1,000 bytes.
std::string NumberedText(int i) {
    std::string text = std::to_string(i);
    return text + std::string(1000 - text.size(), '.');
}

// A client sends texts to a host process, which is stopped, more than the system takes in, or
// until a send times out, and is torn down at once. Every text that NetSendText reported sent
// arrives or is named in the line: all arrive when the host is let go within the network timeout
// (unless a send timed out: the texts still queued then never leave), and another player that
// talks to the leaving client meanwhile changes nothing. The sockets' buffers are fixed, so that
// what the system takes in is small and the host's queue for its player never fills.
TEST_F(PeerLimitsTest, ClientTornDownWhileItsHostIsStoppedWritesOutWhatItSent) {
    enum class Host { kRunning, kLetGoDuringTearDown, kLetGoAfterIt };
    enum class Named { kNone, kSome, kAny };
    struct Case {
        const char* what;
        const char* timeoutMs;  // VANTOR_NET_TIMEOUT_MS of the client
        Host host;
        bool talking;   // another player sends to the client's player from before the tear-down on
        bool timedOut;  // the client sends until a send times out
        Named named;    // texts named in the line (any: the host's system may take in all of them)
    };
    const Case cases[] = {
        {"let go during the tear-down", "60000", Host::kLetGoDuringTearDown, false, false, Named::kNone},
        {"let go after it", "1000", Host::kLetGoAfterIt, false, false, Named::kSome},
        {"let go during the tear-down, talked to", "60000", Host::kLetGoDuringTearDown, true, false, Named::kNone},
        {"let go after it, talked to", "1000", Host::kLetGoAfterIt, true, false, Named::kAny},
        {"running, talked to", "60000", Host::kRunning, true, false, Named::kNone},
        {"let go during the tear-down, a send timed out", "3000", Host::kLetGoDuringTearDown, false, true, Named::kSome},
        {"let go during the tear-down, talked to, a send timed out", "3000", Host::kLetGoDuringTearDown, true, true,
         Named::kSome},
        {"let go after it, a send timed out", "1000", Host::kLetGoAfterIt, false, true, Named::kSome},
        {"let go after it, talked to, a send timed out", "1000", Host::kLetGoAfterIt, true, true, Named::kSome},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NetConnectionTearDown(NetConnectionInstance);
        NetConnectionInstance = NetConnectionCreate();
        int port = FreeLoopbackPort();
        // Once the client has been torn down, the host counts the texts to its player 101 that
        // arrived in order (fewer than its queue holds), after the client's player has gone (the
        // test gives the number of players left). Its first count of the players registers its
        // request player, 102.
        // With another player, the host's system takes in a lot that the host has not read yet when
        // the client ends, as it would with buffers that the system sizes itself.
        int hostBuffer = k.talking ? 262144 : 16384;
        Child host = Fork([port, hostBuffer](int in, int out) {
            NetConnectionInstance = NetConnectionCreate();
            bool hosting = NetHost(Num(port)) == 1.0 && Text(NetRegisterPlayer("sink")) == "101" &&
                           NetPlayerCount() == 1.0 &&
                           FixSocketBuffer(ListenerFdInThisProcess(port), SO_RCVBUF, hostBuffer) > 0;
            WriteLine(out, hosting ? "hosting" : "failed");
            std::string line;
            ReadLine(in, &line);
            double players = std::atof(line.c_str());
            bool left = Eventually([players] { return NetPlayerCount() == players; });
            int arrived = 0;
            bool inOrder = true;
            for (std::string m; !(m = Text(NetPopMessage("101"))).empty(); ++arrived) {
                inOrder &= m == NumberedText(arrived);
            }
            WriteLine(out, std::to_string(arrived) + (inOrder ? " in order" : " out of order") +
                               (left ? "" : ", the client did not leave"));
        });
        ASSERT_GT(host.pid, 0);
        // A host left stopped by a failed assertion would never end.
        std::shared_ptr<void> letGoAtLast(nullptr, [&host](void*) { kill(host.pid, SIGCONT); });
        std::string line;
        ASSERT_TRUE(ReadLine(host.from, &line));
        ASSERT_EQ(line, "hosting");
        setenv("VANTOR_NET_TIMEOUT_MS", k.timeoutMs, 1);
        ASSERT_EQ(NetJoin("127.0.0.1", Num(port)), 1.0);
        unsetenv("VANTOR_NET_TIMEOUT_MS");
        ASSERT_EQ(Text(NetRegisterPlayer("client")), "104");  // its request player is 103
        ASSERT_GT(FixSocketBuffer(ConnectionFdInThisProcess(port), SO_SNDBUF, 16384), 0);
        // The other player, 105, on a plain connection; it reads nothing, since nothing comes.
        int32_t talker = 0;
        RawSocket other = k.talking ? JoinRaw(port, "talker", &talker) : RawSocket();
        ASSERT_EQ(talker, k.talking ? 105 : 0);

        if (k.host != Host::kRunning) {
            kill(host.pid, SIGSTOP);
            int status = 0;
            ASSERT_EQ(waitpid(host.pid, &status, WUNTRACED), host.pid);
            ASSERT_TRUE(WIFSTOPPED(status));
        }
        // To a running host 500 texts; to a stopped one until the layer queues about 100 texts,
        // more than the system can take in, or until a send times out.
        NLsocket own;
        {
            NetLock lock(Connection());
            own = Connection().ownSocket;
        }
        int sent = 0;
        int reported = 0;
        for (bool more = true; more && sent < 1020; ++sent) {
            bool ok = NetSendText("104", "101", String(NumberedText(sent).c_str())) == 1.0;
            reported += ok ? 1 : 0;
            if (k.host == Host::kRunning) {
                more = sent + 1 < 500;
            } else {
                more = k.timedOut ? ok : nlGetOutgoing(own) < 100000;
            }
        }
        if (k.timedOut) {
            ASSERT_EQ(reported, sent - 1) << "no send timed out";
        } else if (k.host != Host::kRunning) {
            ASSERT_GE(nlGetOutgoing(own), 100000) << "the system took in all " << sent;
        }

        std::atomic<bool> quiet{false};
        std::thread talk;
        // Also when an assertion ends the row early.
        std::shared_ptr<void> silence(nullptr, [&](void*) {
            quiet = true;
            if (talk.joinable()) talk.join();
        });
        if (k.talking) {
            talk = std::thread([&] {
                // Often enough that the host always has one to pass on, whenever it looks.
                while (!quiet && other.SendFrame(Packet(kNetText, 104, talker, "hello"))) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
        }
        // During the tear-down the host is let go once the client's network thread has ended, that
        // is while the tear-down ends the connection.
        std::thread letGo([&] {
            if (k.host == Host::kLetGoDuringTearDown && WaitUntilThreads(k.talking ? 3 : 2)) kill(host.pid, SIGCONT);
        });
        testing::internal::CaptureStdout();
        NetConnectionTearDown(NetConnectionInstance);
        NetConnectionInstance = NetConnectionCreate();
        std::string out = testing::internal::GetCapturedStdout();
        letGo.join();
        kill(host.pid, SIGCONT);
        WriteLine(host.to, k.talking ? "2" : "1");

        int dropped = 0;
        if (!out.empty()) {
            ASSERT_EQ(std::sscanf(out.c_str(), "net: texts still on their way when the session ended, %d not confirmed\n",
                                  &dropped), 1) << out;
            EXPECT_EQ(out, "net: texts still on their way when the session ended, " + std::to_string(dropped) +
                               " not confirmed\n");
        }
        if (k.named == Named::kSome) {
            EXPECT_GT(dropped, 0);
        } else if (k.named == Named::kNone) {
            EXPECT_EQ(dropped, 0);
        }
        ASSERT_TRUE(ReadLine(host.from, &line)) << "the host ended with status " << host.Finish();
        EXPECT_EQ(line, std::to_string(reported - dropped) + " in order") << reported << " reported sent";
        host.Finish();
    }
}

// A host ends its session while a client of it sends without pause and reads slowly (it is
// stopped while the host ends): the client still gets every text the host sent before, in order,
// and the host names none.
TEST_F(PeerLimitsTest, HostThatEndsWhileItsClientSendsDeliversItsLastTexts) {
    constexpr int kTexts = 300;
    int port = FreeLoopbackPort();
    // The client's player is 104 (the request players are 102 and 103). It sends to no one until
    // the host has gone, then counts what it got.
    Child client = Fork([port](int in, int out) {
        std::string line;
        if (!ReadLine(in, &line)) _exit(1);
        NetConnectionInstance = NetConnectionCreate();
        bool joined = NetJoin("127.0.0.1", Num(port)) == 1.0 && Text(NetRegisterPlayer("client")) == "104";
        WriteLine(out, joined ? "joined" : "failed");
        while (NetSendText("104", "999", "busy") == 1.0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        int arrived = 0;
        bool inOrder = true;
        Eventually([&] {
            for (std::string m; !(m = Text(NetPopMessage("104"))).empty(); ++arrived) inOrder &= m == NumberedText(arrived);
            return arrived >= kTexts;
        });
        WriteLine(out, std::to_string(arrived) + (inOrder ? " in order" : " out of order"));
    });
    ASSERT_GT(client.pid, 0);
    std::shared_ptr<void> letGoAtLast(nullptr, [&client](void*) { kill(client.pid, SIGCONT); });
    ASSERT_EQ(NetHost(Num(port)), 1.0);
    ASSERT_EQ(Text(NetRegisterPlayer("host")), "101");
    ASSERT_EQ(NetPlayerCount(), 1.0);
    WriteLine(client.to, "go");
    std::string line;
    ASSERT_TRUE(ReadLine(client.from, &line));
    ASSERT_EQ(line, "joined");

    kill(client.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(client.pid, &status, WUNTRACED), client.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    for (int i = 0; i < kTexts; ++i) ASSERT_EQ(NetSendText("101", "104", String(NumberedText(i).c_str())), 1.0);
    // The client reads again once the host's network thread has ended, while the host ends the
    // connection.
    std::thread letGo([&] {
        if (WaitUntilThreads(2)) kill(client.pid, SIGCONT);
    });
    testing::internal::CaptureStdout();
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = NetConnectionCreate();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    letGo.join();
    kill(client.pid, SIGCONT);
    ASSERT_TRUE(ReadLine(client.from, &line));
    EXPECT_EQ(line, std::to_string(kTexts) + " in order");
    EXPECT_EQ(client.Finish(), 0);
}

}  // namespace
