// The message service under load, on loopback, in three parts:
//
// 1. Round trips: one client process, no other client connected, alternates a message to itself
//    through the host with a plain TCP ping-pong (TCP_NODELAY on both sides) to an echoing thread
//    of the host's process, for payloads of 25, 256 and 1,000 bytes; medians of each.
// 2. Load: 50 client processes; every client sends 1,000 messages to the next one through the
//    host, and checks that the messages from its predecessor arrive each once and in order.
//    Prints the rate and the host's memory before and after.
// 3. Stalled peers: three registered peers that never read are flooded with messages while a
//    fourth asks the host for the player count every 0.2 s; the slowest answer, and whether the
//    stalled peers were dropped.
//
//   net_load [clients] [messages]        (defaults 50 and 1000)
//
// Exit status 0 when every message arrived once and in order and the stalled peers were dropped.
#include <arpa/inet.h>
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
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

// One client process. Talks to the parent over two pipes: "go", then its id, then its partner's
// id, then its report.
int RunClient(int index, int port, int messages, int in, int out) {
    std::string line;
    if (!ReadLine(in, &line)) return 1;
    NetConnectionInstance = NetConnectionCreate();
    if (NetJoin("127.0.0.1", Str(std::to_string(port))) != 1.0) {
        WriteLine(out, "-1");
        return 1;
    }
    std::string id = Text(NetRegisterPlayer(Str("c" + std::to_string(index))));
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

    WriteLine(out, "received " + std::to_string(received) + " errors " + std::to_string(errors));
    ReadLine(in, &line);  // stay connected until everyone is done
    NetConnectionTearDown(NetConnectionInstance);
    return 0;
}

// A plain TCP listener on loopback with an echoing thread for one connection; both ends of that
// connection use TCP_NODELAY.
class Echo {
public:
    Echo() : port_(FreePort()) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sin = Loopback(port_);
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
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

    static sockaddr_in Loopback(int port) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<uint16_t>(port));
        return sin;
    }

private:
    int port_;
    int listener_;
    std::thread thread_;
};

double Micros(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

// The round-trip client: joins, then alternates one round trip through the host with one over
// the plain connection, kRoundTrips times per payload size. Reports the medians in microseconds.
int RunRoundTrips(int port, int echoPort, int out) {
    NetConnectionInstance = NetConnectionCreate();
    auto end = Clock::now() + std::chrono::seconds(10);
    while (NetJoin("127.0.0.1", Str(std::to_string(port))) != 1.0) {
        if (Clock::now() > end) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string id = Text(NetRegisterPlayer(Str("rtt")));
    int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = Echo::Loopback(echoPort);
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
            // Looks every 2 us without sleeping, so that the looks do not keep the network
            // thread from the connection's lock.
            std::string got;
            while ((got = Text(NetPopMessage(Str(id)))).empty() && Clock::now() - start < std::chrono::seconds(2)) {
                for (auto until = Clock::now() + std::chrono::microseconds(2); Clock::now() < until;) {
                }
            }
            host.push_back(Micros(start));
            if (got != message) ++errors;

            start = Clock::now();
            send(raw, message.data(), message.size(), MSG_NOSIGNAL);
            std::string back(message.size(), 0);
            size_t have = 0;
            while (have < back.size()) {
                ssize_t n = recv(raw, back.data() + have, back.size() - have, 0);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
            }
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

// Part 1, in the host's process: a host, an echo and one client process. False on errors.
bool RoundTrips() {
    const int port = FreePort();
    int up[2];
    if (pipe(up) != 0) return false;
    Echo echo;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        // The host runs a moment after the fork; the join is retried until it answers.
        _exit(RunRoundTrips(port, echo.port(), up[1]));
    }
    close(up[1]);
    NetConnectionInstance = NetConnectionCreate();
    bool hosted = NetHost(Str(std::to_string(port))) == 1.0;
    std::string report;
    bool read = ReadLine(up[0], &report);
    int status = 0;
    waitpid(pid, &status, 0);
    close(up[0]);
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
        sockaddr_in sin = Echo::Loopback(port);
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

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::max(2, std::atoi(argv[1])) : 50;
    const int messages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const int port = FreePort();

    struct Child {
        pid_t pid;
        int to;
        int from;
    };
    // The clients are forked before the host's thread exists.
    std::vector<Child> children;
    for (int i = 0; i < clients; ++i) {
        int down[2];
        int up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return 2;
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            _exit(RunClient(i, port, messages, down[0], up[1]));
        }
        close(down[0]);
        close(up[1]);
        children.push_back(Child{pid, down[1], up[0]});
    }

    NetConnectionInstance = NetConnectionCreate();
    if (NetHost(Str(std::to_string(port))) != 1.0) {
        std::printf("host failed\n");
        return 2;
    }
    long rssBefore = StatusKb("VmRSS:");
    auto start = Clock::now();
    for (Child& c : children) WriteLine(c.to, "go");
    std::vector<std::string> ids;
    for (Child& c : children) {
        std::string id;
        ReadLine(c.from, &id);
        ids.push_back(id);
    }
    for (int i = 0; i < clients; ++i) {
        WriteLine(children[static_cast<size_t>(i)].to, ids[static_cast<size_t>((i + 1) % clients)]);
        WriteLine(children[static_cast<size_t>(i)].to, ids[static_cast<size_t>((i + clients - 1) % clients)]);
    }

    int failures = 0;
    long received = 0;
    for (int i = 0; i < clients; ++i) {
        std::string report;
        ReadLine(children[static_cast<size_t>(i)].from, &report);
        int got = 0;
        int errors = 0;
        if (std::sscanf(report.c_str(), "received %d errors %d", &got, &errors) != 2 || got != messages || errors != 0) {
            std::printf("client %d (id %s): %s\n", i, ids[static_cast<size_t>(i)].c_str(), report.c_str());
            ++failures;
        }
        received += got;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long rssAfter = StatusKb("VmRSS:");
    long rssPeak = StatusKb("VmHWM:");
    uint32_t dropped;
    {
        NetLock lock(*NetConnectionInstance);
        dropped = NetConnectionInstance->droppedMessages + NetConnectionInstance->droppedAnswers +
                  NetConnectionInstance->droppedRegistrations;
    }
    for (Child& c : children) WriteLine(c.to, "done");
    for (Child& c : children) {
        int status = 0;
        waitpid(c.pid, &status, 0);
        close(c.to);
        close(c.from);
    }
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;

    std::printf("clients %d, messages each %d: %ld of %ld received in %.2f s (%.0f messages/s), %d clients "
                "with errors, %u dropped by the host\n",
                clients, messages, received, static_cast<long>(clients) * messages, seconds, received / seconds,
                failures, dropped);
    std::printf("host memory: %ld kB before, %ld kB after, %ld kB peak\n", rssBefore, rssAfter, rssPeak);
    bool roundTrips = RoundTrips();
    bool stalledDropped = StalledPeers();
    return roundTrips && stalledDropped && failures == 0 && received == static_cast<long>(clients) * messages ? 0 : 1;
}
