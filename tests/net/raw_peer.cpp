/*
 * Test-side helpers that reach the engine over loopback TCP with plain POSIX sockets and look into
 * the process itself through /proc. RawSocket owns one descriptor, is move-only and closes it on
 * destruction. Its factories open, connect, listen and accept, and Send, Recv and WaitForEnd loop
 * over partial transfers against a single deadline. ReadFrame and Frame add or strip the 'NL'
 * length header, while Packet, RegistrationPayload and the Packet* readers build and parse the
 * message-service layout inside a frame. Scans of /proc/self/fd and /proc/self/task find the
 * engine's sockets and threads, wait for thread counts, measure program CPU time and hold other
 * threads back on one processor.
 */
#include "raw_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "net/net_commands.h"

namespace {

// Family and port are stored in network byte order; port 0 lets bind pick a free one.
sockaddr_in Loopback(int port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    return sin;
}

// An EINTR restarts poll with the full timeout again. The result is true whenever poll reports any
// event, so a hangup also counts as readable and the following recv sees the end.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

// Binding to port 0 makes the kernel choose a port, which getsockname reads back before the socket
// is closed; another socket can take that port before the caller binds it.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    close(fd);
    return ntohs(sin.sin_port);
}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    // Without this check a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void RawSocket::Close() {
    // Setting -1 afterwards lets Close run again, and the destructor after it, without closing a
    // reused descriptor number.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void RawSocket::Reset() {
    if (fd_ < 0) return;
    // Linger on with a zero timeout makes close drop unsent data and send a reset instead of a
    // FIN.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

namespace {

// The last descriptor of this process for which match(fd) holds, or -1.
template <typename Match>
int FindDescriptor(Match match) {
    int found = -1;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
        // Later matches overwrite earlier ones, so the last match in directory order wins. The
        // directory's own descriptor is listed too, but it is not a socket.
        if (e->d_name[0] != '.' && match(atoi(e->d_name))) found = atoi(e->d_name);
    }
    closedir(d);
    return found;
}

// The address at one end of a socket: getsockname or getpeername; the family is 0 when it has none.
sockaddr_in EndOf(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
    sockaddr_in end{};
    socklen_t len = sizeof end;
    if (query(fd, reinterpret_cast<sockaddr*>(&end), &len) != 0) end.sin_family = 0;
    return end;
}

}  // namespace

int RawSocket::PeerFdInThisProcess() const {
    sockaddr_in own = EndOf(fd_, getsockname);
    if (own.sin_family != AF_INET) return -1;
    return FindDescriptor([&](int fd) {
        sockaddr_in peer = EndOf(fd, getpeername);
        return fd != fd_ && peer.sin_family == AF_INET && peer.sin_port == own.sin_port &&
               peer.sin_addr.s_addr == own.sin_addr.s_addr;
    });
}

int ListenerFdInThisProcess(int port) {
    return FindDescriptor([port](int fd) {
        // A failing getpeername separates the unconnected listener from accepted sockets that
        // share its local port.
        return EndOf(fd, getsockname).sin_port == htons(static_cast<uint16_t>(port)) &&
               EndOf(fd, getpeername).sin_family == 0;
    });
}

int ConnectionFdInThisProcess(int port) {
    // Any descriptor whose remote port is this port matches, including sockets the test opened
    // itself; the last one listed wins.
    return FindDescriptor([port](int fd) {
        sockaddr_in peer = EndOf(fd, getpeername);
        return peer.sin_family == AF_INET && peer.sin_port == htons(static_cast<uint16_t>(port));
    });
}

int FixSocketBuffer(int fd, int option, int bytes) {
    // Returns -1 when either the set or the read-back fails.
    if (setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes) != 0) return -1;
    int held = 0;
    socklen_t len = sizeof held;
    return getsockopt(fd, SOL_SOCKET, option, &held, &len) == 0 ? held : -1;
}

RawSocket RawSocket::Open(int receiveBuffer) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The buffer is set before connect so that it already holds during the handshake. TCP_NODELAY
    // sends small frames at once.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return RawSocket(fd);
}

bool RawSocket::ConnectTo(int port, const char* address) {
    sockaddr_in sin = Loopback(port);
    // Loopback only supplies family and port; inet_pton replaces the address and fails on text
    // that is not IPv4.
    if (inet_pton(AF_INET, address, &sin.sin_addr) != 1) return false;
    return connect(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

RawSocket RawSocket::Connect(int port, int receiveBuffer, const char* address) {
    RawSocket s = Open(receiveBuffer);
    // On failure the socket is closed, so the caller checks Valid().
    if (!s.ConnectTo(port, address)) s.Close();
    return s;
}

RawSocket RawSocket::Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR allows rebinding a port that still has connections in TIME_WAIT from earlier
    // tests.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return RawSocket();
    }
    return RawSocket(fd);
}

RawSocket RawSocket::Accept(int timeoutMs) {
    // Polling first makes a missing connection return an invalid socket after the timeout instead
    // of blocking.
    if (!WaitReadable(fd_, timeoutMs)) return RawSocket();
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return RawSocket();
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return RawSocket(fd);
}

bool RawSocket::Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error rather than raise
        // SIGPIPE; an error or zero bytes gives false.
        ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string RawSocket::Recv(size_t n, int timeoutMs) {
    std::string out;
    // One deadline covers the whole read. Each wait gets only the time still left, and zero left
    // still polls once.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0 || !WaitReadable(fd_, static_cast<int>(left.count()))) break;
        char buffer[65536];
        // At most the missing bytes are requested, so bytes of the next frame stay in the socket;
        // for n = 100000 the first read asks for 65536 and the next for 34464.
        size_t want = n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer;
        ssize_t got = recv(fd_, buffer, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

bool RawSocket::WaitForEnd(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0 || !WaitReadable(fd_, static_cast<int>(left.count()))) return false;
        char buffer[65536];
        ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means an orderly end and an error means a reset; both count as the end. Data before
        // it is thrown away.
        if (got <= 0) return true;
    }
}

std::optional<std::string> RawSocket::ReadFrame(int timeoutMs) {
    // The header and the payload each get the full timeout, so a frame may take up to twice
    // timeoutMs.
    std::string header = Recv(4, timeoutMs);
    if (header.size() != 4 || header[0] != 'N' || header[1] != 'L') return std::nullopt;
    // Big-endian: header bytes 0x01 0x02 give 258.
    size_t length = (static_cast<size_t>(static_cast<uint8_t>(header[2])) << 8) | static_cast<uint8_t>(header[3]);
    std::string payload = Recv(length, timeoutMs);
    if (payload.size() != length) return std::nullopt;
    return payload;
}

std::string RawSocket::Frame(const std::string& payload) {
    std::string f = "NL";
    // High byte first: a 300-byte payload gives 0x01 0x2C.
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
    return f + payload;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    // Each value is narrowed to char, so 255 becomes the byte 0xFF.
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string Le32(int32_t value) {
    uint32_t u = static_cast<uint32_t>(value);
    // Least significant byte first: 0x01020304 gives 04 03 02 01, and -1 gives four 0xFF bytes.
    return Bytes({static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF),
                  static_cast<int>(u >> 24)});
}

std::string Packet(uint8_t type, int32_t target, int32_t sender, const std::string& payload) {
    // Layout: "VNTN" at 0, type at 4, payload size at 5, target at 9, sender at 13, payload at 17,
    // then three zero bytes. That is 20 bytes plus the payload, matching the offsets read below.
    std::string p = "VNTN";
    p += static_cast<char>(type);
    p += Le32(static_cast<int32_t>(payload.size())) + Le32(target) + Le32(sender) + payload;
    return p + std::string(3, '\0');
}

std::string RegistrationPayload(const std::string& name, uint8_t hidden) {
    // 4 + 4 + 1 + 1 + 128 + 14 = 152 bytes. The name is cut to 127 bytes so at least one zero ends
    // it.
    std::string p = Le32(-1) + Le32(-1);
    p += static_cast<char>(hidden);
    p += '\0';
    std::string n = name.substr(0, 127);
    n.resize(128, '\0');
    return p + n + std::string(14, '\0');
}

std::string PacketPayload(const std::string& packet) {
    // Anything shorter than header plus padding yields an empty payload.
    if (packet.size() < 20) return "";
    return packet.substr(17, packet.size() - 20);
}

static int32_t FieldAt(const std::string& packet, size_t at) {
    if (packet.size() < at + 4) return 0;
    uint32_t u = 0;
    // Reads little-endian, the reverse of Le32; a field past the end reads as 0.
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(packet[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(u);
}

// -1 when the packet is too short to hold the type byte.
int PacketType(const std::string& packet) { return packet.size() > 4 ? static_cast<uint8_t>(packet[4]) : -1; }
int32_t PacketTarget(const std::string& packet) { return FieldAt(packet, 9); }
int32_t PacketSender(const std::string& packet) { return FieldAt(packet, 13); }

namespace {

// The ids of this process's threads.
std::vector<pid_t> Threads() {
    std::vector<pid_t> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            // Each entry other than "." and ".." is a thread id.
            if (e->d_name[0] != '.') ids.push_back(static_cast<pid_t>(atoi(e->d_name)));
        }
        closedir(d);
    }
    return ids;
}

// The threads of this process that are not the program's. ThreadSanitizer's run-time starts one
// of its own with the first thread that the program starts (and again in a forked child), and
// keeps it for good; a thread is started here once, so that the run-time's is there from then on
// and the count does not depend on what ran before.
size_t RunTimeThreads() {
#if defined(__SANITIZE_THREAD__)
    // A function-local static starts the thread once, even with concurrent callers.
    static const size_t count = [] {
        std::thread([] {}).join();
        return size_t{1};
    }();
    return count;
#else
    return 0;
#endif
}

// Whether a thread of this process sleeps (or waits in the system).
bool Sleeps(pid_t id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state letter sits two bytes after the last ')'; 'S' is an interruptible sleep, 'D' an
    // uninterruptible wait.
    size_t at = stat.rfind(')');  // the state follows the name, which may hold anything
    return at != std::string::npos && at + 2 < stat.size() && (stat[at + 2] == 'S' || stat[at + 2] == 'D');
}

}  // namespace

bool WaitUntilSingleThreaded(int timeoutMs) { return WaitUntilThreads(1, timeoutMs); }

bool WaitUntilThreads(int count, int timeoutMs) {
    // Under ThreadSanitizer a count of 1 waits for 2 threads.
    size_t expected = static_cast<size_t>(count) + RunTimeThreads();
    return Eventually([expected] { return Threads().size() == expected; }, timeoutMs);
}

ProgramCpuTime::ProgramCpuTime() {
#if defined(__SANITIZE_THREAD__)
    std::thread([] {}).join();  // the run-time's thread is there from now on, also in a forked child
#endif
    // Any thread other than the caller is taken as the run-time's, so no program thread may be
    // running yet.
    for (pid_t id : Threads()) {
        if (id != gettid()) runTime_.push_back(id);
    }
}

double ProgramCpuTime::Ms() const {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    double ms = static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
    // A recorded thread that has ended has no schedstat file, so nothing is subtracted for it.
    for (pid_t id : runTime_) {
        // The first figure: nanoseconds on a processor.
        std::ifstream in("/proc/self/task/" + std::to_string(id) + "/schedstat");
        double ns = 0;
        if (in >> ns) ms -= ns / 1e6;
    }
    return ms;
}

NetworkThreadHeldBack::NetworkThreadHeldBack() {
    // The held state stays false when reading or pinning this thread's affinity fails, and the
    // other threads are then left alone.
    if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    held_ = true;
    sched_param none{};
    const pid_t holder = gettid();
    for (pid_t id : Threads()) {
        if (id == holder) continue;
        // A thread on its way out may be gone already.
        bool set = sched_setaffinity(id, sizeof one, &one) == 0 && sched_setscheduler(id, SCHED_IDLE, &none) == 0;
        held_ &= set || errno == ESRCH;
        if (set) others_.push_back(id);
    }
    // Detached: a program may end inside the hold, through exit.
    lettingGo_ = true;
    // The helper inherits the pinned affinity, so it first takes back the original set to run
    // elsewhere. It is not in others_, so it keeps the normal scheduler.
    std::thread([this, holder] {
        sched_setaffinity(0, sizeof before_, &before_);
        while (!done_ && !(watching_ && Sleeps(holder))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sched_param normal{};
        for (pid_t id : others_) {
            sched_setscheduler(id, SCHED_OTHER, &normal);
            sched_setaffinity(id, sizeof before_, &before_);
        }
        lettingGo_ = false;
    }).detach();
    // Not before: the start of that thread may put this one to sleep for a moment.
    watching_ = true;
}

NetworkThreadHeldBack::~NetworkThreadHeldBack() {
    // The wait on lettingGo_ keeps this object alive until the helper has finished using it.
    done_ = true;
    while (lettingGo_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sched_setaffinity(0, sizeof before_, &before_);
}

void NetTest::SetUp() {
    NetConnectionInstance = NetConnectionCreate();
    // ASSERT_NE fails the test and returns from SetUp when creation gives null.
    ASSERT_NE(NetConnectionInstance, nullptr);
}

void NetTest::TearDown() {
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;
}

int NetTest::HostOnFreePort() {
    int port = FreeLoopbackPort();
    // The port goes over as text, and 1.0 is the result expected on success.
    EXPECT_EQ(NetHost(String(std::to_string(port).c_str())), 1.0);
    return port;
}

RawSocket NetTest::JoinRaw(int port, const std::string& name, int32_t* id, uint8_t hidden) {
    RawSocket peer = RawSocket::Connect(port);
    EXPECT_TRUE(peer.Valid());
    // Target and sender are 0 in the registration request; the id comes back in the answer's
    // target field.
    EXPECT_TRUE(peer.SendFrame(Packet(kNetRegister, 0, 0, RegistrationPayload(name, hidden))));
    std::optional<std::string> answer = peer.ReadFrame();
    EXPECT_TRUE(answer.has_value());
    *id = answer ? PacketTarget(*answer) : -1;
    if (answer) {
        EXPECT_EQ(PacketType(*answer), kNetRegisterAnswer);
    }
    // The socket is returned even after a failed expectation, so the test can go on and report
    // more.
    return peer;
}
