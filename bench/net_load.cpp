// The message service under load, on loopback: one host and 50 client processes; every client
// sends 1,000 messages to the next one through the host, and checks that the messages from its
// predecessor arrive each once and in order. Prints the host's memory before and after, and the
// median round trip of one message through the host against a plain TCP ping-pong.
//
//   net_load [clients] [messages]        (defaults 50 and 1000)
//
// Exit status 0 when every message arrived once and in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

constexpr int kRoundTrips = 500;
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
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // The first client also times round trips of one message to itself through the host.
    std::string rtt;
    if (index == 0) {
        std::vector<double> samples;
        for (int i = 0; i < kRoundTrips; ++i) {
            std::string m = "ping " + std::to_string(i);
            auto start = Clock::now();
            NetSendText(Str(id), Str(id), Str(m));
            std::string got;
            while ((got = Text(NetPopMessage(Str(id)))).empty() && Clock::now() - start < std::chrono::seconds(2)) {
            }
            if (got != m) ++errors;
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        rtt = " rtt " + std::to_string(Median(samples));
    }
    WriteLine(out, "received " + std::to_string(received) + " errors " + std::to_string(errors) + rtt);
    ReadLine(in, &line);  // stay connected until everyone is done
    NetConnectionTearDown(NetConnectionInstance);
    return 0;
}

// Median round trip of a 25-byte message over a plain TCP connection to an echoing thread.
double RawPingPong() {
    int port = FreePort();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    listen(listener, 1);
    std::thread echo([listener] {
        int s = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buffer[64];
        for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) send(s, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        close(s);
    });
    int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<double> samples;
    char message[25] = "ping through plain tcp..";
    for (int i = 0; i < kRoundTrips; ++i) {
        auto start = Clock::now();
        send(c, message, sizeof message, MSG_NOSIGNAL);
        size_t got = 0;
        char buffer[25];
        while (got < sizeof buffer) {
            ssize_t n = recv(c, buffer + got, sizeof buffer - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(c);
    echo.join();
    close(listener);
    return Median(samples);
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
    double rtt = 0;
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
        size_t at = report.find(" rtt ");
        if (at != std::string::npos) rtt = std::atof(report.c_str() + at + 5);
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

    double raw = RawPingPong();
    std::printf("clients %d, messages each %d: %ld of %ld received in %.2f s (%.0f messages/s), %d clients "
                "with errors, %u dropped by the host\n",
                clients, messages, received, static_cast<long>(clients) * messages, seconds, received / seconds,
                failures, dropped);
    std::printf("host memory: %ld kB before, %ld kB after, %ld kB peak\n", rssBefore, rssAfter, rssPeak);
    std::printf("median round trip: %.1f us through the host, %.1f us plain TCP ping-pong, ratio %.1f\n", rtt, raw,
                raw > 0 ? rtt / raw : 0.0);
    return failures == 0 && received == static_cast<long>(clients) * messages ? 0 : 1;
}
