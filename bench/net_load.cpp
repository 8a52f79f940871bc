// The message service under load, on loopback, in three parts:
//
// 1. Load, side by side with a plain baseline: 50 client processes; every client sends 1,000
//    messages to the next one, and checks that the messages from its predecessor arrive each once
//    and in order. The same clients' traffic goes through the message service's host and through
//    a single-threaded epoll relay of plain TCP (bench/plain_relay.h), once writing each
//    receiver's pending messages in one send and once sending each message on its own. Each of
//    [rounds] rounds runs the three, in an order that turns with every round; the rates count
//    the message phase alone (from the moment every client knows its partner until every client
//    has all of its predecessor's messages), not the joins and registrations.
// 2. Round trips: one client process, no other client connected, alternates a message to itself
//    through the host with a plain TCP ping-pong (TCP_NODELAY on both sides) to an echoing thread
//    of the host's process, for payloads of 25, 256 and 1,000 bytes; medians of each. The client
//    waits for both answers alike: it looks, and between looks spins for 2 microseconds.
// 3. Stalled peers: three registered peers that never read are flooded with messages while a
//    fourth asks the host for the player count every 0.2 s; the slowest answer, and whether the
//    stalled peers were dropped.
//
//   net_load [clients] [messages] [rounds] [parts]    (defaults 50, 1000, 3 and "lrs": load,
//                                                       round trips, stalled peers; "h": the
//                                                       load through the host alone, to profile)
//
// To profile the message phases alone:
//   mkfifo ctl ack
//   PERF_CTL_FIFO=ctl PERF_ACK_FIFO=ack perf record -D -1 --control fifo:ctl,ack -g -- net_load 50 1000 3 h
//
// The clients are new runs of this program ("net_load service-client|relay-client index port
// messages in-fd out-fd", "net_load round-trip-client port echo-port in-fd out-fd"), not forks of
// it, so that they share no memory with the host, the relay or the echo.
//
// Exit status 0 when every message arrived once and in order and the stalled peers were dropped.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/net_commands.h"
#include "plain_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 2000;  // per payload size and path
constexpr int kPayloads[] = {25, 256, 1000};
constexpr int kDeadlineSeconds = 120;

std::string Text(const String& s) { return StringCStr(s); }
String Str(const std::string& s) { return String(s.c_str()); }

long StatusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0) value = std::strtol(line + n + 1, nullptr, 10);
    }
    std::fclose(f);
    return value;
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = LoopbackAddress(0);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    close(fd);
    return ntohs(sin.sin_port);
}

bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        *line += c;
    }
    return false;
}

void WriteLine(int fd, const std::string& line) {
    std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One client of the message service, in its own process. Talks to the parent over two pipes:
// "go", then its id, then its partner's and its predecessor's ids (the message phase begins),
// then its report, then "done".
int RunClient(int index, int port, int messages, int in, int out) {
    std::string line;
    if (!ReadLine(in, &line)) return 1;
    NetConnectionInstance = NetConnectionCreate();
    if (NetJoin("127.0.0.1", Str(std::to_string(port))) != 1.0) {
        WriteLine(out, "-1");
        return 1;
    }
    std::string id = Text(NetRegisterPlayer(Str(std::string("c") += std::to_string(index))));
    WriteLine(out, id);
    std::string partner;
    std::string predecessor;
    if (!ReadLine(in, &partner) || !ReadLine(in, &predecessor)) return 1;

    // Send to the partner; take in what the predecessor sends.
    int expected = 0;
    int errors = 0;
    int received = 0;
    auto take = [&] {
        for (std::string m; !(m = Text(NetPopMessage(Str(id)))).empty();) {
            ++received;
            if (Text(NetLastSender()) != predecessor || m != "seq " + std::to_string(expected)) ++errors;
            expected = std::atoi(m.c_str() + 4) + 1;
        }
    };
    for (int i = 0; i < messages; ++i) {
        if (NetSendText(Str(id), Str(partner), Str("seq " + std::to_string(i))) != 1.0) ++errors;
        take();
    }
    auto deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
    while (received < messages && Clock::now() < deadline) {
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    uint32_t dropped;
    {
        NetLock lock(*NetConnectionInstance);
        dropped = NetConnectionInstance->droppedMessages;
    }
    WriteLine(out, "received " + std::to_string(received) + " errors " + std::to_string(errors) +
                       " (dropped by the full queue: " + std::to_string(dropped) + ")");
    ReadLine(in, &line);  // stay connected until everyone is done
    NetConnectionTearDown(NetConnectionInstance);
    return 0;
}

// The same client for the plain relay: its index is its id.
int RunRelayClient(int index, int port, int messages, int in, int out) {
    std::string line;
    if (!ReadLine(in, &line)) return 1;
    PlainRelayClient client;
    if (!client.Connect(port, index)) {
        WriteLine(out, "-1");
        return 1;
    }
    WriteLine(out, std::to_string(index));
    std::string partner;
    std::string predecessor;
    if (!ReadLine(in, &partner) || !ReadLine(in, &predecessor)) return 1;
    int received = 0;
    int errors = 0;
    client.Exchange(std::atoi(partner.c_str()), std::atoi(predecessor.c_str()), messages, kDeadlineSeconds, &received,
                    &errors);
    WriteLine(out, "received " + std::to_string(received) + " errors " + std::to_string(errors));
    ReadLine(in, &line);
    return 0;
}

// Waits until this process runs no other thread (a stopped network thread may still be on its
// way out), so that a fork copies no lock that another thread holds.
bool SingleThreaded() {
    for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
            closedir(d);
        }
        if (n == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Child {
    pid_t pid;
    int to;
    int from;
};

// The kinds of client, as named on the command line of a client process.
constexpr const char* kServiceClient = "service-client";
constexpr const char* kRelayClient = "relay-client";
constexpr const char* kRoundTripClient = "round-trip-client";

int RunRoundTrips(int port, int echoPort, int in, int out);

// Starts a client: a new run of this program with the given arguments (its kind first), followed
// by the ends of the two pipes it reads and writes. Forked while this process runs no other
// thread, then executed afresh, so that no client shares a page with the host, relay or echo of
// this process (a page shared by a fork costs the process that writes it first a copy, and a
// multithreaded one a flush of every core's tables: the host's own memory would be charged for
// what a benchmark does, not what a host does). pid -1 when it could not be started.
Child StartClient(std::vector<std::string> args) {
    int down[2];
    int up[2];
    // Every end closes on exec but the two that the child is given.
    if (!SingleThreaded() || pipe2(down, O_CLOEXEC) != 0) return Child{-1, -1, -1};
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return Child{-1, -1, -1};
    }
    // The arguments are made before the fork: the child only closes and executes.
    args.insert(args.begin(), "net_load");
    args.push_back(std::to_string(down[0]));
    args.push_back(std::to_string(up[1]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        fcntl(down[0], F_SETFD, 0);
        fcntl(up[1], F_SETFD, 0);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    return Child{pid, down[1], up[0]};
}

// Starts the load clients of the given kind.
std::vector<Child> StartClients(int clients, const char* kind, int port, int messages) {
    std::vector<Child> children;
    for (int i = 0; i < clients; ++i) {
        Child c = StartClient({kind, std::to_string(i), std::to_string(port), std::to_string(messages)});
        if (c.pid < 0) break;
        children.push_back(c);
    }
    return children;
}

// A client process started by StartClient: false when argv does not name one.
bool RunAsClient(int argc, char** argv, int* status) {
    if (argc < 2) return false;
    const std::string kind = argv[1];
    if (kind == kRoundTripClient && argc == 6) {
        *status = RunRoundTrips(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
        return true;
    }
    if (argc != 7 || (kind != kServiceClient && kind != kRelayClient)) return false;
    int index = std::atoi(argv[2]);
    int port = std::atoi(argv[3]);
    int messages = std::atoi(argv[4]);
    int in = std::atoi(argv[5]);
    int out = std::atoi(argv[6]);
    *status = kind == kServiceClient ? RunClient(index, port, messages, in, out)
                                     : RunRelayClient(index, port, messages, in, out);
    return true;
}

// With PERF_CTL_FIFO and PERF_ACK_FIFO set (the two fifos of `perf record -D -1 --control
// fifo:CTL,ACK`), tells perf to "enable" or "disable" its counting and waits for its answer, so that
// a profile covers the message phases alone.
void PerfControl(const char* command) {
    const char* control = std::getenv("PERF_CTL_FIFO");
    const char* ack = std::getenv("PERF_ACK_FIFO");
    if (control == nullptr || ack == nullptr) return;
    int fd = open(control, O_WRONLY);
    if (fd < 0) return;
    std::string line = std::string(command) + "\n";
    bool sent = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!sent || (fd = open(ack, O_RDONLY)) < 0) return;
    char answer[16];
    if (read(fd, answer, sizeof answer) < 0) std::perror("perf ack");
    close(fd);
}

struct LoadResult {
    double rate = 0;  // messages per second of the message phase
    long received = 0;
    int failures = 0;  // clients that missed messages or saw them out of order
};

// Lets the clients join and register, then times the message phase: from the moment the
// partners' ids go out until every client reported. Ends the clients.
LoadResult MessagePhase(std::vector<Child>& children, int messages) {
    const size_t clients = children.size();
    for (Child& c : children) WriteLine(c.to, "go");
    std::vector<std::string> ids;
    for (Child& c : children) {
        std::string id;
        ReadLine(c.from, &id);
        ids.push_back(id);
    }
    PerfControl("enable");
    auto start = Clock::now();
    for (size_t i = 0; i < clients; ++i) {
        WriteLine(children[i].to, ids[(i + 1) % clients]);
        WriteLine(children[i].to, ids[(i + clients - 1) % clients]);
    }
    LoadResult r;
    for (size_t i = 0; i < clients; ++i) {
        std::string report;
        ReadLine(children[i].from, &report);
        int got = 0;
        int errors = 0;
        if (std::sscanf(report.c_str(), "received %d errors %d", &got, &errors) != 2 || got != messages || errors != 0) {
            std::printf("  client %zu (id %s): %s\n", i, ids[i].c_str(), report.c_str());
            ++r.failures;
        }
        r.received += got;
    }
    r.rate = static_cast<double>(r.received) / std::chrono::duration<double>(Clock::now() - start).count();
    PerfControl("disable");
    for (Child& c : children) WriteLine(c.to, "done");
    for (Child& c : children) {
        int status = 0;
        waitpid(c.pid, &status, 0);
        close(c.to);
        close(c.from);
    }
    return r;
}

// One load round through the message service's host in this process.
LoadResult ServiceRound(int clients, int messages, long* rssBefore, long* rssAfter, uint32_t* dropped) {
    const int port = FreePort();
    std::vector<Child> children = StartClients(clients, kServiceClient, port, messages);
    NetConnectionInstance = NetConnectionCreate();
    if (NetHost(Str(std::to_string(port))) != 1.0) {
        std::printf("host failed\n");
        std::exit(2);
    }
    *rssBefore = StatusKb("VmRSS:");
    LoadResult r = MessagePhase(children, messages);
    *rssAfter = StatusKb("VmRSS:");
    {
        NetLock lock(*NetConnectionInstance);
        *dropped = NetConnectionInstance->droppedMessages + NetConnectionInstance->droppedAnswers +
                   NetConnectionInstance->droppedRegistrations;
    }
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;
    return r;
}

// One load round through the plain relay, run by a thread of this process.
LoadResult RelayRound(int clients, int messages, bool batched) {
    const int port = FreePort();
    std::vector<Child> children = StartClients(clients, kRelayClient, port, messages);
    PlainRelay relay(port, batched);
    if (!relay.Listening()) {
        std::printf("relay failed\n");
        std::exit(2);
    }
    return MessagePhase(children, messages);
}

// A plain TCP listener on loopback with an echoing thread for one connection; both ends of that
// connection use TCP_NODELAY.
class Echo {
public:
    explicit Echo(int port) : port_(port) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sin = LoopbackAddress(port_);
        bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        listen(listener_, 1);
        thread_ = std::thread([this] {
            int s = accept(listener_, nullptr, nullptr);
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buffer[4096];
            for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) send(s, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            close(s);
        });
    }
    ~Echo() {
        shutdown(listener_, SHUT_RDWR);  // ends an accept whose client never came
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    int port_;
    int listener_;
    std::thread thread_;
};

double Micros(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

// Waits for an answer in the same way on both paths: looks, and between looks spins for 2 us
// without sleeping (a sleep would add a wake-up to the path, and on the host's path looks without
// a pause would keep the network thread from the connection's lock); gives up after 2 s. True
// when look() found it.
template <typename Look>
bool AwaitAnswer(Look look) {
    auto start = Clock::now();
    for (;;) {
        if (look()) return true;
        if (Clock::now() - start > std::chrono::seconds(2)) return false;
        for (auto until = Clock::now() + std::chrono::microseconds(2); Clock::now() < until;) {
        }
    }
}

// The round-trip client: once told "go", joins, then alternates one round trip through the host
// with one over the plain connection, kRoundTrips times per payload size. Reports the medians in
// microseconds.
int RunRoundTrips(int port, int echoPort, int in, int out) {
    std::string line;
    if (!ReadLine(in, &line)) return 1;
    NetConnectionInstance = NetConnectionCreate();
    if (NetJoin("127.0.0.1", Str(std::to_string(port))) != 1.0) return 1;
    std::string id = Text(NetRegisterPlayer(Str("rtt")));
    int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = LoopbackAddress(echoPort);
    if (connect(raw, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return 1;
    int one = 1;
    setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string report;
    int errors = 0;
    for (int size : kPayloads) {
        std::vector<double> host;
        std::vector<double> plain;
        std::string message(static_cast<size_t>(size), 'm');
        for (int i = 0; i < kRoundTrips; ++i) {
            message[0] = static_cast<char>('a' + i % 26);
            auto start = Clock::now();
            NetSendText(Str(id), Str(id), Str(message));
            std::string got;
            AwaitAnswer([&] { return !(got = Text(NetPopMessage(Str(id)))).empty(); });
            host.push_back(Micros(start));
            if (got != message) ++errors;

            start = Clock::now();
            send(raw, message.data(), message.size(), MSG_NOSIGNAL);
            std::string back(message.size(), 0);
            size_t have = 0;
            AwaitAnswer([&] {
                ssize_t n = recv(raw, back.data() + have, back.size() - have, MSG_DONTWAIT);
                if (n > 0) have += static_cast<size_t>(n);
                bool failed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                return have == back.size() || failed;
            });
            plain.push_back(Micros(start));
            if (back != message) ++errors;
        }
        report += " " + std::to_string(size) + " " + std::to_string(Median(host)) + " " + std::to_string(Median(plain));
    }
    close(raw);
    WriteLine(out, "errors " + std::to_string(errors) + report);
    NetConnectionTearDown(NetConnectionInstance);
    return 0;
}

// Part 2, in the host's process: a host, an echo and one client process, a new run of this
// program as the load clients are. False on errors.
bool RoundTrips() {
    const int port = FreePort();
    int echoPort = FreePort();
    while (echoPort == port) echoPort = FreePort();
    Child client = StartClient({kRoundTripClient, std::to_string(port), std::to_string(echoPort)});
    if (client.pid < 0) return false;
    Echo echo(echoPort);
    NetConnectionInstance = NetConnectionCreate();
    bool hosted = NetHost(Str(std::to_string(port))) == 1.0;
    WriteLine(client.to, "go");
    std::string report;
    bool read = ReadLine(client.from, &report);
    int status = 0;
    waitpid(client.pid, &status, 0);
    close(client.to);
    close(client.from);
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;
    if (!hosted || !read) {
        std::printf("round trips: no report\n");
        return false;
    }
    int errors = -1;
    const char* at = report.c_str();
    int used = 0;
    if (std::sscanf(at, "errors %d%n", &errors, &used) != 1) return false;
    at += used;
    std::printf("median round trip (%d each, alternating):\n", kRoundTrips);
    for (int i = 0; i < 3; ++i) {
        int size = 0;
        double host = 0;
        double plain = 0;
        if (std::sscanf(at, " %d %lf %lf%n", &size, &host, &plain, &used) != 3) return false;
        at += used;
        std::printf("  %4d bytes: %7.1f us through the host, %7.1f us plain TCP, ratio %.2f\n", size, host, plain,
                    plain > 0 ? host / plain : 0.0);
    }
    std::printf("  %d wrong answers\n", errors);
    return errors == 0;
}

// Part 3, in this process: the host, three peers that never read, a flooder and a pinger.
bool StalledPeers() {
    const int port = FreePort();
    NetConnectionInstance = NetConnectionCreate();
    if (NetHost(Str(std::to_string(port))) != 1.0) return false;
    auto open = [port](int receiveBuffer) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in sin = LoopbackAddress(port);
        connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    };
    auto sendFrame = [](int s, const std::string& payload) {
        std::string f = "NL";
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
        f += payload;
        return send(s, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
    };
    auto readExactly = [](int s, size_t n) {
        std::string out(n, 0);
        size_t have = 0;
        while (have < n) {
            ssize_t got = recv(s, out.data() + have, n - have, 0);
            if (got <= 0) return std::string();
            have += static_cast<size_t>(got);
        }
        return out;
    };
    auto readFrame = [&](int s) {
        std::string h = readExactly(s, 4);
        if (h.size() != 4) return std::string();
        return readExactly(s, (static_cast<size_t>(static_cast<uint8_t>(h[2])) << 8) | static_cast<uint8_t>(h[3]));
    };
    auto packet = [](uint8_t type, int32_t target, int32_t sender, const std::string& payload) {
        NetMessage m;
        m.Build(type, static_cast<uint32_t>(payload.size()), target, sender);
        std::memcpy(m.Payload(), payload.data(), payload.size());
        return std::string(reinterpret_cast<const char*>(m.bytes), m.WireSize());
    };
    auto registerOn = [&](int s) {
        std::string registration(kNetRegistrationLength, 0);
        if (!sendFrame(s, packet(kNetRegister, 0, 0, registration))) return -1;
        std::string answer = readFrame(s);
        if (answer.size() < kNetOverhead) return -1;
        NetMessage m;
        std::memcpy(m.bytes, answer.data(), answer.size());
        return m.Target();
    };
    int stalled[3];
    int32_t stalledIds[3];
    for (int i = 0; i < 3; ++i) {
        stalled[i] = open(4096);
        stalledIds[i] = registerOn(stalled[i]);
    }
    int flooder = open(0);
    int32_t flooderId = registerOn(flooder);
    int pinger = open(0);
    int32_t pingerId = registerOn(pinger);

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string text(1000, 'f');
        for (int i = 0; !stop && i < 1000000; ++i) {
            if (!sendFrame(flooder, packet(kNetText, stalledIds[i % 3], flooderId, text))) break;
        }
    });
    double slowest = 0;
    int32_t count = 0;
    int pings = 0;
    for (; pings < 50; ++pings) {
        auto start = Clock::now();
        sendFrame(pinger, packet(kNetCountRequest, 0, pingerId, ""));
        std::string answer = readFrame(pinger);
        slowest = std::max(slowest, Micros(start) / 1000.0);
        if (answer.size() >= kNetHeaderSize + 4) {
            NetMessage m;
            std::memcpy(m.bytes, answer.data(), answer.size());
            count = m.PayloadInt();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    shutdown(flooder, SHUT_RDWR);
    flood.join();
    for (int s : stalled) close(s);
    close(flooder);
    close(pinger);
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;
    std::printf("stalled peers: %d pings every 0.2 s while flooding, slowest answer %.1f ms; players left %d "
                "of 5 (the 3 stalled dropped: %s)\n",
                pings, slowest, count, count == 2 ? "yes" : "no");
    return count == 2;
}

// The middle of a sorted copy, and the smallest and largest value, as "median (min to max)".
std::string Spread(std::vector<double> v, const char* format) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char median[32];
    char low[32];
    char high[32];
    std::snprintf(median, sizeof median, format, Median(v));
    std::snprintf(low, sizeof low, format, v.front());
    std::snprintf(high, sizeof high, format, v.back());
    return std::string(median) + " (" + low + " to " + high + ")";
}

// Part 1: the rounds of the three ways side by side. False when a message went missing.
bool Load(int clients, int messages, int rounds, bool hostAlone) {
    enum Way { kBatched, kService, kPerMessage };
    const char* names[] = {"relay, one send per receiver", "message service", "relay, one send per message"};
    std::vector<double> rates[3];
    std::vector<double> ratios;
    bool ok = true;
    std::printf("load: %d clients x %d messages, message phase only, %d rounds (messages/s):\n", clients, messages,
                rounds);
    for (int round = 0; round < rounds; ++round) {
        double rate[3] = {};
        std::printf("  round %d:", round + 1);
        for (int k = 0; k < 3; ++k) {
            Way way = static_cast<Way>((k + round) % 3);
            if (hostAlone && way != kService) continue;
            LoadResult r;
            if (way == kService) {
                long before = 0;
                long after = 0;
                uint32_t dropped = 0;
                r = ServiceRound(clients, messages, &before, &after, &dropped);
                std::printf(" [host memory %ld kB before, %ld kB after, %u dropped]", before, after, dropped);
            } else {
                r = RelayRound(clients, messages, way == kBatched);
            }
            ok &= r.failures == 0 && r.received == static_cast<long>(clients) * messages;
            rate[way] = r.rate;
            rates[way].push_back(r.rate);
            std::printf(" %s %.0f%s", names[way], r.rate, k < 2 ? "," : "");
            std::fflush(stdout);
        }
        if (!hostAlone) {
            ratios.push_back(rate[kService] / rate[kBatched]);
            std::printf("; service / batched relay %.2f", ratios.back());
        }
        std::printf("\n");
    }
    for (int way : {kBatched, kService, kPerMessage}) {
        std::printf("  %s: median %s\n", names[way], Spread(rates[way], "%.0f").c_str());
    }
    std::printf("  message service / relay with one send per receiver, same round: median %s\n",
                Spread(ratios, "%.2f").c_str());
    std::printf("  host process peak memory: %ld kB\n", StatusKb("VmHWM:"));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    if (RunAsClient(argc, argv, &status)) return status;
    const int clients = argc > 1 ? std::max(2, std::atoi(argv[1])) : 50;
    const int messages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string parts = argc > 4 ? argv[4] : "lrs";
    bool ok = true;
    if (parts.find('l') != std::string::npos) ok &= Load(clients, messages, rounds, false);
    if (parts.find('h') != std::string::npos) ok &= Load(clients, messages, rounds, true);
    if (parts.find('r') != std::string::npos) ok &= RoundTrips();
    if (parts.find('s') != std::string::npos) ok &= StalledPeers();
    return ok ? 0 : 1;
}
