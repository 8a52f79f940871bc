#include "platform/hawknl/nl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/hawknl/frame_reader.h"
#include "platform/settings.h"

namespace {

constexpr int kDefaultTimeoutMs = 10000;
constexpr size_t kMaxSockets = 4096;
constexpr size_t kMaxGroups = 128;
constexpr size_t kMaxGroupSockets = 1024;
constexpr int kStallCheckMs = 100;
constexpr int kFlushCheckMs = 2;
constexpr size_t kInputBufferSize = 16384;
// What a packet socket keeps of what it handed to the system before it asks which of it the peer's
// system has acknowledged (then again once what it keeps has doubled).
constexpr size_t kKeptHandedBytes = 8192;
// How much one look of an ending connection reads and throws away at most.
constexpr int kDropReadsPerLook = 64;

using Clock = std::chrono::steady_clock;

struct Socket {
    int fd = -1;
    NLenum type = NL_RELIABLE;
    bool blocking = false;
    bool accepted = false;
    std::atomic<bool> listening{false};
    std::atomic<bool> broken{false};  // a write failed or timed out: the peer counts as gone
    std::atomic<bool> stalled{false};  // broken because the peer stopped taking in what was written
    std::mutex readLock;
    std::mutex writeLock;  // one writer at a time, so frames never interleave
    std::unique_ptr<NlFrameReader> frames;  // NL_RELIABLE_PACKETS only
    // Under readLock: what one read from the system brought in beyond the packet it completed,
    // from inStart to inEnd. While it holds bytes the socket counts as readable in polls.
    std::vector<uint8_t> in;
    size_t inStart = 0;
    size_t inEnd = 0;
    std::atomic<bool> hasInput{false};
    // Under writeLock: the bytes written that the system has not taken yet, from outStart on, and
    // when it last took some (or the queue began). Before outStart, what the system took that the
    // peer's system may not have acknowledged yet: kept so that a reset can count what it drops
    // (kept is how much of it was left at the last look at the acknowledgements). On a packet
    // socket out begins with a frame, so that the packets can be told apart.
    std::vector<uint8_t> out;
    size_t outStart = 0;
    size_t kept = 0;
    Clock::time_point lastTaken;
    std::atomic<bool> hasOutgoing{false};
    // Under writeLock: the sending side was ended (the end follows what the system holds), and by
    // nlEndGently once everything written had gone to the system; the peer ended its side after
    // that (nothing written is lost), or the end failed.
    bool finSent = false;
    bool ended = false;
    bool endConfirmed = false;
    bool endFailed = false;

    ~Socket() {
        if (fd >= 0) close(fd);
    }
};
using SocketRef = std::shared_ptr<Socket>;

// The wake-up of a socket group: an event descriptor, closed with its last user.
struct Wake {
    int fd = -1;
    ~Wake() {
        if (fd >= 0) close(fd);
    }
};

struct Group {
    std::vector<NLsocket> members;
    std::shared_ptr<Wake> wake;
};

struct Library {
    std::mutex lock;
    int initCount = 0;
    bool blockingIo = false;
    bool noDelay = false;
    int timeoutMs = kDefaultTimeoutMs;
    std::vector<SocketRef> sockets;  // index = handle
    std::vector<std::optional<Group>> groups;
    std::vector<NLaddress> localAddresses;
};

// Never destroyed: a detached thread may still be in the library while the process exits.
Library& Lib() {
    static Library* lib = new Library;
    return *lib;
}

thread_local NLenum lastError = NL_NO_ERROR;

template <typename T>
T Fail(NLenum error, T result) {
    lastError = error;
    return result;
}

NLboolean FailBool(NLenum error) { return Fail<NLboolean>(error, NL_FALSE); }
NLint FailInt(NLenum error) { return Fail<NLint>(error, NL_INVALID); }

// Errors of a connected socket that mean the peer is gone.
bool IsDisconnect(int err) {
    return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ECONNABORTED ||
           err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH;
}

NLint FailIo(int err) {
    return FailInt(IsDisconnect(err) ? NL_SOCK_DISCONNECT : NL_SYSTEM_ERROR);
}

int TimeoutFromEnvironment() {
    return static_cast<int>(platform::SettingCount("VANTOR_NET_TIMEOUT_MS", kDefaultTimeoutMs, 3600000));
}

SocketRef Find(NLsocket handle) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (handle < 0 || static_cast<size_t>(handle) >= lib.sockets.size()) return nullptr;
    return lib.sockets[static_cast<size_t>(handle)];
}

SocketRef FindOrFail(NLsocket handle) {
    SocketRef s = Find(handle);
    if (!s) lastError = NL_INVALID_SOCKET;
    return s;
}

// Stores a socket in the lowest free handle; NL_INVALID when the table is full.
NLsocket Register(const SocketRef& s) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    for (size_t i = 0; i < lib.sockets.size(); ++i) {
        if (!lib.sockets[i]) {
            lib.sockets[i] = s;
            return static_cast<NLsocket>(i);
        }
    }
    if (lib.sockets.size() >= kMaxSockets) return NL_INVALID;
    lib.sockets.push_back(s);
    return static_cast<NLsocket>(lib.sockets.size() - 1);
}

int TimeoutMs() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    return lib.timeoutMs;
}

Clock::time_point DeadlineFromNow() { return Clock::now() + std::chrono::milliseconds(TimeoutMs()); }

// Waits until fd is ready for events or the deadline passes. True when ready.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left) + 1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the next call report the error
        if (n == 0 && Clock::now() >= deadline) return false;
    }
}

void SetOptions(const Socket& s, bool noDelay) {
    int flags = fcntl(s.fd, F_GETFL, 0);
    fcntl(s.fd, F_SETFL, flags | O_NONBLOCK);
    // A packet is always written whole, so delaying small segments only adds latency.
    if (noDelay || s.type == NL_RELIABLE_PACKETS) {
        int one = 1;
        setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

SocketRef NewSocket(int fd, NLenum type, bool blocking) {
    auto s = std::make_shared<Socket>();
    s->fd = fd;
    s->type = type;
    s->blocking = blocking;
    if (type == NL_RELIABLE_PACKETS) s->frames = std::make_unique<NlFrameReader>();
    return s;
}

sockaddr_in ToSockaddr(const NLaddress& a) {
    sockaddr_in sin{};
    std::memcpy(&sin, a.addr, sizeof sin);
    return sin;
}

void FromSockaddr(const sockaddr_in& sin, NLaddress* a) {
    std::memset(a, 0, sizeof *a);
    std::memcpy(a->addr, &sin, sizeof sin);
    a->valid = NL_TRUE;
}

// Marks a socket whose peer is gone: later reads report the disconnection and polls see it ready.
void Break(Socket& s) {
    s.broken = true;
    s.finSent |= shutdown(s.fd, SHUT_RDWR) == 0;
}

// Breaks a socket whose peer stopped taking in what is written.
void GiveUpStalled(Socket& s, int* err, int reason) {
    *err = reason;
    s.stalled = true;
    Break(s);
}

// Sends all of data, waiting at most until the deadline. On failure the socket is broken.
bool SendAll(Socket& s, const uint8_t* data, size_t size, Clock::time_point deadline, int* err) {
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(s.fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitReady(s.fd, POLLOUT, deadline)) continue;
            GiveUpStalled(s, err, ETIMEDOUT);
            return false;
        }
        *err = n < 0 ? errno : EPIPE;
        Break(s);
        return false;
    }
    return true;
}

size_t Outgoing(const Socket& s) { return s.out.size() - s.outStart; }

// The length of the frame that begins at out[at] of a packet socket, header included.
size_t FrameSize(const Socket& s, size_t at) {
    return NlFrameReader::kHeaderSize + ((static_cast<size_t>(s.out[at + 2]) << 8) | s.out[at + 3]);
}

// Where the frame that holds out[at] begins (or out's end, for at at the end).
size_t FrameStart(const Socket& s, size_t at) {
    size_t start = 0;
    while (start < s.out.size() && start + FrameSize(s, start) <= at) start += FrameSize(s, start);
    return start;
}

// What the system holds of what was written on fd that the peer's system has not acknowledged
// (0 when it cannot tell).
size_t HeldBySystem(int fd) {
    int held = 0;
    return ioctl(fd, SIOCOUTQ, &held) == 0 && held > 0 ? static_cast<size_t>(held) : 0;
}

// The packets of the outgoing queue from at on (at the start of one) that counted accepts, each
// given its payload (every one when counted is null); 0 on a socket of another type.
NLint CountPackets(const Socket& s, size_t at, NLPacketTest counted) {
    if (s.type != NL_RELIABLE_PACKETS) return 0;
    NLint count = 0;
    for (; at < s.out.size(); at += FrameSize(s, at)) {
        NLint size = static_cast<NLint>(FrameSize(s, at) - NlFrameReader::kHeaderSize);
        if (counted == nullptr || counted(s.out.data() + at + NlFrameReader::kHeaderSize, size)) ++count;
    }
    return count;
}

// The bytes handed to the system that the peer's system has not acknowledged (writeLock held).
size_t Unacknowledged(const Socket& s) {
    size_t held = HeldBySystem(s.fd);
    if (held == 0) return 0;
    // The end of the sending side takes a place of its own until it is acknowledged.
    size_t bytes = held - (s.finSent ? 1 : 0);
    return std::min(bytes, s.outStart);
}

// Where, in out, what the peer's system has not acknowledged begins: the start of the first packet
// not acknowledged whole (writeLock held).
size_t FirstUnacknowledged(const Socket& s) {
    size_t acknowledged = s.outStart - Unacknowledged(s);
    return s.type == NL_RELIABLE_PACKETS ? FrameStart(s, acknowledged) : acknowledged;
}

// Forgets the packets handed to the system that the peer's system has acknowledged whole
// (writeLock held).
void ForgetAcknowledged(Socket& s) {
    size_t done = FirstUnacknowledged(s);
    s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(done));
    s.outStart -= done;
    s.kept = s.outStart;
}

// Sends what the outgoing queue holds as far as the system takes it, without waiting (writeLock
// held). A peer that has taken nothing for the network timeout, or whose connection failed, is
// gone: false, with the socket broken and *err set.
bool SendOutgoing(Socket& s, int* err) {
    Clock::time_point now = Clock::now();
    while (Outgoing(s) != 0) {
        ssize_t n = send(s.fd, s.out.data() + s.outStart, Outgoing(s), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            s.outStart += static_cast<size_t>(n);
            s.lastTaken = now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        *err = n < 0 ? errno : EPIPE;
        Break(s);
        return false;
    }
    if (Outgoing(s) != 0 && now - s.lastTaken > std::chrono::milliseconds(TimeoutMs())) {
        GiveUpStalled(s, err, ETIMEDOUT);
        return false;
    }
    if (s.outStart > std::max(kKeptHandedBytes, 2 * s.kept)) ForgetAcknowledged(s);
    s.hasOutgoing = Outgoing(s) != 0;
    return true;
}

// Wakes every group wait that has this socket among its members.
void WakeGroupsOf(NLsocket handle);

// Appends the frames of count packets, which lie one after another in data, sizes[i] bytes the
// i-th, to bytes.
void AppendFrames(std::vector<uint8_t>& bytes, const uint8_t* data, const NLint* sizes, NLint count) {
    for (NLint i = 0; i < count; ++i) {
        size_t size = static_cast<size_t>(sizes[i]);
        uint8_t header[NlFrameReader::kHeaderSize];
        NlFrameHeader(size, header);
        bytes.insert(bytes.end(), header, header + sizeof header);
        bytes.insert(bytes.end(), data, data + size);
        data += size;
    }
}

// Packets written on a non-blocking packet socket (writeLock held): their frames are queued
// behind what waits already, then sent as far as the system takes them, in one send. See nl.h
// for a queue that passes its limit.
bool QueueFrames(Socket& s, NLsocket handle, const uint8_t* data, const NLint* sizes, NLint count, int* err) {
    bool wasEmpty = Outgoing(s) == 0;
    if (wasEmpty) s.lastTaken = Clock::now();
    size_t before = s.out.size();
    AppendFrames(s.out, data, sizes, count);
    size_t appended = s.out.size() - before;
    // A write that fails takes its frames back: the caller is told they were not written, so
    // they must not be counted as dropped later. (The queue only grows at its end, and only
    // under writeLock, so they are its last bytes.) A write larger than the queue's limit may
    // have gone out in part before it failed; that part stays.
    auto fail = [&] {
        if (s.out.size() >= appended && s.outStart <= s.out.size() - appended) s.out.resize(s.out.size() - appended);
        s.hasOutgoing = Outgoing(s) != 0;
        return false;
    };
    if (!SendOutgoing(s, err)) return fail();
    if (Outgoing(s) > NL_MAX_OUTGOING) {
        if (s.accepted) {
            GiveUpStalled(s, err, ECONNABORTED);  // the peer is dropped like one that went away
            return fail();
        }
        Clock::time_point deadline = DeadlineFromNow();
        while (Outgoing(s) > NL_MAX_OUTGOING) {
            if (!WaitReady(s.fd, POLLOUT, deadline)) {
                GiveUpStalled(s, err, ETIMEDOUT);
                return fail();
            }
            if (!SendOutgoing(s, err)) return fail();
        }
    }
    // A thread waiting on the socket's group must now also wait for the peer to take this in.
    if (wasEmpty && Outgoing(s) != 0) WakeGroupsOf(handle);
    return true;
}

// Up to wanted bytes of the stream for the frame reader (readLock held): from what an earlier read
// brought in, else from one read of as much as the system has; like recv otherwise.
ssize_t Receive(Socket& s, uint8_t* to, size_t wanted) {
    if (s.inStart == s.inEnd) {
        if (s.in.empty()) s.in.resize(kInputBufferSize);
        ssize_t n = recv(s.fd, s.in.data(), s.in.size(), 0);
        if (n <= 0) return n;
        s.inStart = 0;
        s.inEnd = static_cast<size_t>(n);
    }
    size_t n = std::min(wanted, s.inEnd - s.inStart);
    std::memcpy(to, s.in.data() + s.inStart, n);
    s.inStart += n;
    s.hasInput = s.inStart != s.inEnd;
    return static_cast<ssize_t>(n);
}

NLint ReadPackets(Socket& s, uint8_t* out, NLint nbytes) {
    NlFrameReader& frames = *s.frames;
    Clock::time_point deadline = s.blocking ? DeadlineFromNow() : Clock::time_point();
    for (;;) {
        if (frames.Lost()) {
            // The stream cannot be followed any more: what comes is dropped, a piece per read,
            // until the peer goes.
            s.inStart = s.inEnd;
            s.hasInput = false;
            uint8_t scratch[4096];
            ssize_t n = recv(s.fd, scratch, sizeof scratch, 0);
            if (n == 0) return FailInt(NL_MESSAGE_END);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return FailIo(errno);
            return FailInt(NL_PACKET_SYNC);
        }
        ssize_t n = Receive(s, frames.Space(), frames.Wanted());
        if (n == 0) {
            frames.Reset();
            return FailInt(NL_MESSAGE_END);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return FailIo(errno);
            if (!s.blocking) return 0;
            if (!WaitReady(s.fd, POLLIN, deadline)) return FailIo(ETIMEDOUT);
            continue;
        }
        switch (frames.Took(static_cast<size_t>(n))) {
            case NlFrameReader::Step::kNeedMore:
                continue;
            case NlFrameReader::Step::kLostSync:
                return FailInt(NL_PACKET_SYNC);
            case NlFrameReader::Step::kPacket: {
                size_t length = frames.PayloadLength();
                if (length > static_cast<size_t>(nbytes)) return FailInt(NL_BUFFER_SIZE);
                std::memcpy(out, frames.Payload(), length);
                return static_cast<NLint>(length);
            }
        }
    }
}

NLint ReadStream(Socket& s, uint8_t* out, NLint nbytes) {
    if (nbytes == 0) return 0;
    Clock::time_point deadline = s.blocking ? DeadlineFromNow() : Clock::time_point();
    for (;;) {
        ssize_t n = recv(s.fd, out, static_cast<size_t>(nbytes), 0);
        if (n > 0) return static_cast<NLint>(n);
        if (n == 0) return FailInt(NL_MESSAGE_END);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return FailIo(errno);
        if (!s.blocking) return 0;
        if (!WaitReady(s.fd, POLLIN, deadline)) return FailIo(ETIMEDOUT);
    }
}

}  // namespace

// ---- Library ------------------------------------------------------------------------------------

NLboolean nlInit(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.initCount == 0) {
        lib.blockingIo = false;
        lib.noDelay = false;
        lib.timeoutMs = TimeoutFromEnvironment();
    }
    ++lib.initCount;
    return NL_TRUE;
}

void nlShutdown(void) {
    Library& lib = Lib();
    std::vector<SocketRef> closing;
    {
        std::lock_guard<std::mutex> guard(lib.lock);
        if (lib.initCount == 0) return;
        if (--lib.initCount > 0) return;
        for (SocketRef& s : lib.sockets) {
            if (s) closing.push_back(std::move(s));
        }
        lib.sockets.clear();
        lib.groups.clear();
    }
    for (SocketRef& s : closing) shutdown(s->fd, SHUT_RDWR);
}

NLboolean nlSelectNetwork(NLenum network) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.initCount == 0) return FailBool(NL_NO_NETWORK);
    if (network != NL_IP) return FailBool(NL_INVALID_ENUM);
    return NL_TRUE;
}

NLboolean nlEnable(NLenum name) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    switch (name) {
        case NL_BLOCKING_IO:
            lib.blockingIo = true;
            return NL_TRUE;
        case NL_TCP_NO_DELAY:
            lib.noDelay = true;
            return NL_TRUE;
        default:
            return FailBool(NL_INVALID_ENUM);
    }
}

NLenum nlGetError(void) { return lastError; }

// ---- Sockets ------------------------------------------------------------------------------------

NLsocket nlOpen(NLushort port, NLenum type) {
    bool blocking;
    bool noDelay;
    {
        Library& lib = Lib();
        std::lock_guard<std::mutex> guard(lib.lock);
        if (lib.initCount == 0) return FailInt(NL_NO_NETWORK);
        blocking = lib.blockingIo;
        noDelay = lib.noDelay;
    }
    if (type != NL_RELIABLE && type != NL_RELIABLE_PACKETS) return FailInt(NL_INVALID_ENUM);

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailInt(NL_SYSTEM_ERROR);
    SocketRef s = NewSocket(fd, type, blocking);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    sin.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        return FailInt(errno == EADDRINUSE ? NL_INVALID_PORT : NL_SYSTEM_ERROR);
    }
    SetOptions(*s, noDelay);
    NLsocket handle = Register(s);
    if (handle == NL_INVALID) return FailInt(NL_OUT_OF_MEMORY);
    return handle;
}

NLboolean nlListen(NLsocket socket) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_FALSE;
    if (listen(s->fd, SOMAXCONN) != 0) return FailBool(NL_SYSTEM_ERROR);
    s->listening = true;
    return NL_TRUE;
}

NLsocket nlAcceptConnection(NLsocket socket) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    if (!s->listening) return FailInt(NL_NOT_LISTEN);
    Clock::time_point deadline = s->blocking ? DeadlineFromNow() : Clock::time_point();
    for (;;) {
        int fd = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            bool noDelay;
            {
                Library& lib = Lib();
                std::lock_guard<std::mutex> guard(lib.lock);
                noDelay = lib.noDelay;
            }
            SocketRef a = NewSocket(fd, s->type, s->blocking);
            a->accepted = true;
            SetOptions(*a, noDelay);
            NLsocket handle = Register(a);
            if (handle == NL_INVALID) return FailInt(NL_OUT_OF_MEMORY);
            return handle;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (s->blocking && WaitReady(s->fd, POLLIN, deadline)) continue;
            return FailInt(NL_NO_PENDING);
        }
        if (errno == EINVAL) return FailInt(NL_NOT_LISTEN);  // shut down or never listening
        return FailInt(NL_SYSTEM_ERROR);
    }
}

NLboolean nlConnect(NLsocket socket, const NLaddress* address) {
    if (address == nullptr) return FailBool(NL_NULL_POINTER);
    if (!address->valid) return FailBool(NL_BAD_ADDR);
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_FALSE;
    sockaddr_in sin = ToSockaddr(*address);
    int r;
    do {
        r = connect(s->fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EINPROGRESS) {
        if (!WaitReady(s->fd, POLLOUT, DeadlineFromNow())) return FailBool(NL_SYSTEM_ERROR);
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        r = err == 0 ? 0 : -1;
    }
    if (r != 0) return FailBool(errno == ECONNREFUSED ? NL_CON_REFUSED : NL_SYSTEM_ERROR);
    return NL_TRUE;
}

namespace {

// Takes a socket out of the table and out of every group; null when the handle holds none. Its
// descriptor is closed when the last user lets go, so it cannot be reused under a call that
// another thread is still making on it.
SocketRef Unregister(NLsocket socket) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (socket < 0 || static_cast<size_t>(socket) >= lib.sockets.size()) return nullptr;
    SocketRef s = std::move(lib.sockets[static_cast<size_t>(socket)]);
    lib.sockets[static_cast<size_t>(socket)] = nullptr;
    if (s) {
        for (auto& group : lib.groups) {
            if (group) std::erase(group->members, socket);
        }
    }
    return s;
}

}  // namespace

NLboolean nlClose(NLsocket socket) {
    SocketRef s = Unregister(socket);
    if (!s) return FailBool(NL_INVALID_SOCKET);
    // Wakes a call that waits on it in another thread.
    shutdown(s->fd, SHUT_RDWR);
    return NL_TRUE;
}

NLint nlRead(NLsocket socket, void* buffer, NLint nbytes) {
    if (buffer == nullptr) return FailInt(NL_NULL_POINTER);
    if (nbytes < 0) return FailInt(NL_BUFFER_SIZE);
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    if (s->listening) return FailInt(NL_WRONG_TYPE);
    std::lock_guard<std::mutex> guard(s->readLock);
    // A peer given up for not taking anything in is gone at once. One whose connection failed
    // (it reset it, say) still gives what the system took in from it before, then the end.
    if (s->stalled) return FailInt(NL_SOCK_DISCONNECT);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return s->type == NL_RELIABLE_PACKETS ? ReadPackets(*s, out, nbytes) : ReadStream(*s, out, nbytes);
}

namespace {

// Writes count packets (see nlWritePackets) on a packet socket (writeLock held): true when they
// went out or were queued whole.
bool WritePackets(Socket& s, NLsocket handle, const uint8_t* data, const NLint* sizes, NLint count, int* err) {
    if (!s.blocking) return QueueFrames(s, handle, data, sizes, count, err);
    std::vector<uint8_t> frames;
    AppendFrames(frames, data, sizes, count);
    return SendAll(s, frames.data(), frames.size(), DeadlineFromNow(), err);
}

}  // namespace

NLint nlWritePackets(NLsocket socket, const void* buffer, const NLint* sizes, NLint count) {
    if (buffer == nullptr || sizes == nullptr) return FailInt(NL_NULL_POINTER);
    if (count <= 0) return FailInt(NL_BUFFER_SIZE);
    for (NLint i = 0; i < count; ++i) {
        if (sizes[i] < 0) return FailInt(NL_BUFFER_SIZE);
        if (static_cast<size_t>(sizes[i]) > NlFrameReader::kMaxPayload) return FailInt(NL_PACKET_SIZE);
    }
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    if (s->listening || s->type != NL_RELIABLE_PACKETS) return FailInt(NL_WRONG_TYPE);
    std::lock_guard<std::mutex> guard(s->writeLock);
    if (s->broken) return FailInt(NL_SOCK_DISCONNECT);
    int err = 0;
    if (!WritePackets(*s, socket, static_cast<const uint8_t*>(buffer), sizes, count, &err)) return FailIo(err);
    return count;
}

NLint nlWrite(NLsocket socket, const void* buffer, NLint nbytes) {
    if (buffer == nullptr) return FailInt(NL_NULL_POINTER);
    if (nbytes < 0) return FailInt(NL_BUFFER_SIZE);
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    if (s->listening) return FailInt(NL_WRONG_TYPE);
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    std::lock_guard<std::mutex> guard(s->writeLock);
    if (s->broken) return FailInt(NL_SOCK_DISCONNECT);
    int err = 0;
    if (s->type == NL_RELIABLE_PACKETS) {
        if (static_cast<size_t>(nbytes) > NlFrameReader::kMaxPayload) return FailInt(NL_PACKET_SIZE);
        // Header and payload go out as one piece, whole or not at all.
        if (!WritePackets(*s, socket, data, &nbytes, 1, &err)) return FailIo(err);
        return nbytes;
    }
    if (s->blocking) {
        if (!SendAll(*s, data, static_cast<size_t>(nbytes), DeadlineFromNow(), &err)) return FailIo(err);
        return nbytes;
    }
    for (;;) {
        ssize_t n = send(s->fd, data, static_cast<size_t>(nbytes), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<NLint>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        int e = errno;
        Break(*s);
        return FailIo(e);
    }
}

// ---- Addresses ----------------------------------------------------------------------------------

namespace {

// One end of a socket's connection: getsockname or getpeername.
using NameQuery = int (*)(int, sockaddr*, socklen_t*);

NLboolean SocketAddress(NLsocket socket, NLaddress* address, NameQuery query) {
    if (address == nullptr) return FailBool(NL_NULL_POINTER);
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_FALSE;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (query(s->fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return FailBool(NL_SYSTEM_ERROR);
    // A socket on every interface is reached from this machine through the loopback interface.
    if (sin.sin_addr.s_addr == htonl(INADDR_ANY)) sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FromSockaddr(sin, address);
    return NL_TRUE;
}

}  // namespace

NLboolean nlGetLocalAddr(NLsocket socket, NLaddress* address) { return SocketAddress(socket, address, getsockname); }

NLboolean nlGetRemoteAddr(NLsocket socket, NLaddress* address) { return SocketAddress(socket, address, getpeername); }

NLboolean nlAddrCompare(const NLaddress* address1, const NLaddress* address2) {
    if (address1 == nullptr || address2 == nullptr) return FailBool(NL_NULL_POINTER);
    sockaddr_in a = ToSockaddr(*address1);
    sockaddr_in b = ToSockaddr(*address2);
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port ? NL_TRUE : NL_FALSE;
}

NLaddress* nlGetAllLocalAddr(NLint* count) {
    if (count == nullptr) return Fail<NLaddress*>(NL_NULL_POINTER, nullptr);
    *count = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return Fail<NLaddress*>(NL_SYSTEM_ERROR, nullptr);
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    lib.localAddresses.clear();
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in sin{};
        std::memcpy(&sin, i->ifa_addr, sizeof sin);
        sin.sin_port = 0;
        NLaddress a;
        FromSockaddr(sin, &a);
        lib.localAddresses.push_back(a);
    }
    freeifaddrs(list);
    *count = static_cast<NLint>(lib.localAddresses.size());
    return lib.localAddresses.empty() ? nullptr : lib.localAddresses.data();
}

NLboolean nlGetAddrFromName(const NLchar* name, NLaddress* address) {
    if (name == nullptr || address == nullptr) return FailBool(NL_NULL_POINTER);
    std::memset(address, 0, sizeof *address);
    if (name[0] == 0) return FailBool(NL_BAD_ADDR);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return FailBool(NL_BAD_ADDR);
    sockaddr_in sin{};
    std::memcpy(&sin, found->ai_addr, sizeof sin);
    freeaddrinfo(found);
    sin.sin_port = 0;
    FromSockaddr(sin, address);
    return NL_TRUE;
}

NLboolean nlSetAddrPort(NLaddress* address, NLushort port) {
    if (address == nullptr) return FailBool(NL_NULL_POINTER);
    sockaddr_in sin = ToSockaddr(*address);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    NLboolean valid = address->valid;
    FromSockaddr(sin, address);
    address->valid = valid;
    return NL_TRUE;
}

NLchar* nlAddrToString(const NLaddress* address, NLchar* string) {
    if (address == nullptr || string == nullptr) return Fail<NLchar*>(NL_NULL_POINTER, nullptr);
    sockaddr_in sin = ToSockaddr(*address);
    char ip[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &sin.sin_addr, ip, sizeof ip);
    unsigned port = ntohs(sin.sin_port);
    if (port == 0) {
        std::snprintf(string, NL_MAX_STRING_LENGTH, "%s", ip);
    } else {
        std::snprintf(string, NL_MAX_STRING_LENGTH, "%s:%u", ip, port);
    }
    return string;
}

// ---- Socket groups ------------------------------------------------------------------------------

NLint nlGroupCreate(void) {
    auto wake = std::make_shared<Wake>();
    wake->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake->fd < 0) return FailInt(NL_SYSTEM_ERROR);
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.initCount == 0) return FailInt(NL_NO_NETWORK);
    size_t i = 0;
    while (i < lib.groups.size() && lib.groups[i]) ++i;
    if (i == lib.groups.size()) {
        if (lib.groups.size() >= kMaxGroups) return FailInt(NL_OUT_OF_GROUPS);
        lib.groups.emplace_back();
    }
    lib.groups[i].emplace(Group{{}, std::move(wake)});
    return static_cast<NLint>(i);
}

static Group* GroupOf(Library& lib, NLint group) {
    if (group < 0 || static_cast<size_t>(group) >= lib.groups.size()) return nullptr;
    auto& g = lib.groups[static_cast<size_t>(group)];
    return g ? &*g : nullptr;
}

static void Signal(const Wake& wake) {
    uint64_t one = 1;
    ssize_t n = write(wake.fd, &one, sizeof one);
    (void)n;  // a counter that is already full wakes the waiter just as well
}

namespace {

void WakeGroupsOf(NLsocket handle) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    for (auto& group : lib.groups) {
        if (group && std::find(group->members.begin(), group->members.end(), handle) != group->members.end()) {
            Signal(*group->wake);
        }
    }
}

}  // namespace

NLboolean nlGroupDestroy(NLint group) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (GroupOf(lib, group) == nullptr) return FailBool(NL_INVALID_GROUP);
    lib.groups[static_cast<size_t>(group)].reset();
    return NL_TRUE;
}

NLboolean nlGroupAddSocket(NLint group, NLsocket socket) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    Group* g = GroupOf(lib, group);
    if (g == nullptr) return FailBool(NL_INVALID_GROUP);
    if (socket < 0 || static_cast<size_t>(socket) >= lib.sockets.size() || !lib.sockets[static_cast<size_t>(socket)]) {
        return FailBool(NL_INVALID_SOCKET);
    }
    for (NLsocket member : g->members) {
        if (member == socket) return NL_TRUE;
    }
    if (g->members.size() >= kMaxGroupSockets) return FailBool(NL_OUT_OF_GROUP_SOCKETS);
    g->members.push_back(socket);
    return NL_TRUE;
}

NLboolean nlGroupDeleteSocket(NLint group, NLsocket socket) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    Group* g = GroupOf(lib, group);
    if (g == nullptr) return FailBool(NL_INVALID_GROUP);
    std::erase(g->members, socket);
    return NL_TRUE;
}

NLboolean nlGroupWake(NLint group) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    Group* g = GroupOf(lib, group);
    if (g == nullptr) return FailBool(NL_INVALID_GROUP);
    Signal(*g->wake);
    return NL_TRUE;
}

NLint nlGetTimeout(void) { return TimeoutMs(); }

NLboolean nlPeerStalled(NLsocket socket) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_FALSE;
    return s->stalled ? NL_TRUE : NL_FALSE;
}

NLint nlGetOutgoing(NLsocket socket) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    std::lock_guard<std::mutex> guard(s->writeLock);
    return static_cast<NLint>(Outgoing(*s));
}

NLint nlFlush(NLsocket socket, NLint timeout) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    if (s->listening) return FailInt(NL_WRONG_TYPE);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    for (;;) {
        size_t queued;
        {
            std::lock_guard<std::mutex> guard(s->writeLock);
            if (s->broken) return FailInt(NL_SOCK_DISCONNECT);
            int err = 0;
            if (!SendOutgoing(*s, &err)) return FailIo(err);
            queued = Outgoing(*s);
        }
        // What the system holds that the peer has not acknowledged yet.
        size_t left = queued + HeldBySystem(s->fd);
        if (left == 0) return 0;
        Clock::time_point now = Clock::now();
        if (now >= deadline) return static_cast<NLint>(std::min<size_t>(left, INT32_MAX));
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Room to write while the queue holds something; else a moment for the acknowledgement.
        pollfd p{s->fd, static_cast<short>(queued != 0 ? POLLOUT : 0), 0};
        int n = poll(&p, 1, static_cast<int>(std::min<long long>(wait, kFlushCheckMs)));
        if (n > 0 && (p.revents & (POLLERR | POLLHUP)) != 0 && queued == 0) return FailInt(NL_SOCK_DISCONNECT);
    }
}

NLint nlCountOutgoing(NLsocket socket, NLPacketTest counted) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    std::lock_guard<std::mutex> guard(s->writeLock);
    return CountPackets(*s, FrameStart(*s, s->outStart), counted);
}

namespace {

// Reads and throws away what the system holds for reading, at most kDropReadsPerLook reads
// (readLock taken here). 1 when the stream has ended, -1 when the connection failed, else 0.
int DropInput(Socket& s) {
    std::lock_guard<std::mutex> guard(s.readLock);
    s.inStart = s.inEnd;
    s.hasInput = false;
    if (s.frames) s.frames->Reset();
    uint8_t scratch[16384];
    for (int reads = 0; reads < kDropReadsPerLook;) {
        ssize_t n = recv(s.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            ++reads;
            continue;
        }
        if (n == 0) return 1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    return 0;
}

// One look at an ending connection (see nlEndGently); true when waiting cannot change the outcome
// any more.
bool EndStep(Socket& s) {
    int input = DropInput(s);
    std::lock_guard<std::mutex> guard(s.writeLock);
    if (s.endConfirmed || s.endFailed) return true;
    if (s.broken) {
        // The sending side ended when the socket was given up, and the system's reading side with
        // it, so the peer's end cannot be seen: what the system took goes out until the peer's
        // system has acknowledged all of it, or the connection is gone.
        if (HeldBySystem(s.fd) == 0 || input < 0) return true;
        tcp_info info{};
        socklen_t length = sizeof info;
        return getsockopt(s.fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state == TCP_CLOSE;
    }
    if (input < 0 || (input > 0 && !s.ended)) {
        // Failed, or the peer ended first and reads no more: this side ends too, so that a peer
        // that waits for that end does not wait in vain.
        s.endFailed = true;
        if (!s.ended) s.finSent |= shutdown(s.fd, SHUT_WR) == 0;
        s.ended = true;
        return true;
    }
    if (input > 0) {
        s.endConfirmed = true;
        return true;
    }
    if (!s.ended) {
        int err = 0;
        if (!SendOutgoing(s, &err)) return false;  // given up: broken from now on
        if (Outgoing(s) == 0) {
            s.finSent |= shutdown(s.fd, SHUT_WR) == 0;
            s.ended = true;
        }
    }
    return false;
}

}  // namespace

NLint nlEndGently(NLsocket socket, NLint timeout) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    if (s->listening || s->blocking) return FailInt(NL_WRONG_TYPE);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    for (;;) {
        if (EndStep(*s)) return 0;
        Clock::time_point now = Clock::now();
        if (now >= deadline) return 1;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (s->broken) {
            // Shut down both ways, so always ready to poll: a look at its acknowledgements now and
            // then.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(wait, kFlushCheckMs)));
            continue;
        }
        // Input or the peer's end; room to write while the queue holds something.
        short events = static_cast<short>(POLLIN | (s->hasOutgoing ? POLLOUT : 0));
        pollfd p{s->fd, events, 0};
        poll(&p, 1, static_cast<int>(wait));
    }
}

NLint nlCloseCounting(NLsocket socket, NLPacketTest counted) {
    SocketRef s = FindOrFail(socket);
    if (!s) return NL_INVALID;
    NLint count = 0;
    {
        std::lock_guard<std::mutex> guard(s->writeLock);
        if (!s->endConfirmed) {
            // Without an end that the peer confirmed, a reset: what the peer's system has not
            // acknowledged is dropped at once, so that exactly what is counted here never arrives.
            // (An orderly close would go on sending it, and whether it arrived would depend on the
            // peer.)
            linger reset{1, 0};
            setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            count = CountPackets(*s, FirstUnacknowledged(*s), counted);
        }
    }
    // No shutdown first, which would end the stream in order: the descriptor's close resets it.
    Unregister(socket);
    return count;
}

namespace {

// What a group holds at one moment, for a poll outside the library's lock.
struct GroupMembers {
    std::vector<NLsocket> handles;
    std::vector<SocketRef> members;
    std::shared_ptr<Wake> wake;
};

bool Members(NLint group, GroupMembers* out) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.lock);
    Group* g = GroupOf(lib, group);
    if (g == nullptr) return false;
    out->wake = g->wake;
    for (NLsocket h : g->members) {
        out->handles.push_back(h);
        out->members.push_back(lib.sockets[static_cast<size_t>(h)]);
    }
    return true;
}

}  // namespace

NLint nlPollGroup(NLint group, NLenum name, NLsocket* sockets, NLint number, NLint timeout) {
    if (sockets == nullptr) return FailInt(NL_NULL_POINTER);
    short events;
    switch (name) {
        case NL_READ_STATUS:
            events = POLLIN;
            break;
        case NL_WRITE_STATUS:
            events = POLLOUT;
            break;
        case NL_ERROR_STATUS:
            events = 0;
            break;
        default:
            return FailInt(NL_INVALID_ENUM);
    }
    GroupMembers snapshot;
    if (!Members(group, &snapshot)) return FailInt(NL_INVALID_GROUP);
    const std::vector<NLsocket>& handles = snapshot.handles;
    const std::vector<SocketRef>& members = snapshot.members;
    std::vector<pollfd> fds(members.size());
    bool readyNow = false;
    for (size_t i = 0; i < members.size(); ++i) {
        fds[i] = pollfd{members[i]->fd, events, 0};
        // A socket whose peer is known to be gone is readable: the read reports it. So is one
        // that holds input read earlier.
        if (name == NL_READ_STATUS && (members[i]->broken || members[i]->hasInput)) readyNow = true;
    }
    int n;
    do {
        n = poll(fds.data(), fds.size(), readyNow ? 0 : timeout);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailInt(NL_SYSTEM_ERROR);

    NLint count = 0;
    for (size_t i = 0; i < fds.size() && count < number; ++i) {
        short r = fds[i].revents;
        bool ready;
        if (name == NL_ERROR_STATUS) {
            ready = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        } else if (name == NL_WRITE_STATUS) {
            ready = (r & POLLOUT) != 0;
        } else {
            ready = (r & (POLLIN | POLLHUP | POLLERR)) != 0 || members[i]->broken || members[i]->hasInput;
        }
        if (ready) sockets[count++] = handles[i];
    }
    return count;
}

NLint nlGroupWait(NLint group, NLsocket* sockets, NLint number, NLint timeout) {
    if (sockets == nullptr) return FailInt(NL_NULL_POINTER);
    GroupMembers snapshot;
    if (!Members(group, &snapshot)) return FailInt(NL_INVALID_GROUP);
    const std::vector<NLsocket>& handles = snapshot.handles;
    const std::vector<SocketRef>& members = snapshot.members;
    const std::shared_ptr<Wake>& wake = snapshot.wake;
    // The wake-up comes first; every member waits for input, and for room to write while its
    // outgoing queue holds something.
    std::vector<pollfd> fds(members.size() + 1);
    fds[0] = pollfd{wake->fd, POLLIN, 0};
    bool readyNow = false;
    bool outgoing = false;
    for (size_t i = 0; i < members.size(); ++i) {
        Socket& s = *members[i];
        fds[i + 1] = pollfd{s.fd, static_cast<short>(POLLIN | (s.hasOutgoing ? POLLOUT : 0)), 0};
        readyNow |= s.broken || s.hasInput;
        outgoing |= s.hasOutgoing;
    }
    // While a queue waits for its peer, the wait ends now and then to see whether that peer has
    // taken nothing in for the network timeout.
    if (readyNow) {
        timeout = 0;
    } else if (outgoing && (timeout < 0 || timeout > kStallCheckMs)) {
        timeout = kStallCheckMs;
    }
    int n;
    do {
        n = poll(fds.data(), fds.size(), timeout);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailInt(NL_SYSTEM_ERROR);
    if (fds[0].revents != 0) {
        uint64_t count;
        ssize_t r = read(wake->fd, &count, sizeof count);
        (void)r;
    }

    NLint ready = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        Socket& s = *members[i];
        if (s.hasOutgoing) {
            // Also without room to write, so that a peer that takes nothing in is found out. A
            // writer that holds the lock sends the queue itself (and may be waiting for room).
            std::unique_lock<std::mutex> guard(s.writeLock, std::try_to_lock);
            int err = 0;
            if (guard.owns_lock() && !s.broken) SendOutgoing(s, &err);
        }
        short r = fds[i + 1].revents;
        if (((r & (POLLIN | POLLHUP | POLLERR)) != 0 || s.broken || s.hasInput) && ready < number) {
            sockets[ready++] = handles[i];
        }
    }
    return ready;
}

// ---- Threads and mutexes ------------------------------------------------------------------------

static_assert(sizeof(pthread_t) <= sizeof(void*), "a thread id must fit in NLthreadID");

NLthreadID nlThreadCreate(NLThreadFunc func, void* data, NLboolean joinable) {
    if (func == nullptr) return Fail<NLthreadID>(NL_NULL_POINTER, reinterpret_cast<NLthreadID>(NL_INVALID));
    pthread_t thread;
    if (pthread_create(&thread, nullptr, func, data) != 0) {
        return Fail<NLthreadID>(NL_SYSTEM_ERROR, reinterpret_cast<NLthreadID>(NL_INVALID));
    }
    if (joinable == NL_FALSE) pthread_detach(thread);
    return reinterpret_cast<NLthreadID>(static_cast<uintptr_t>(thread));
}

NLboolean nlThreadJoin(NLthreadID threadID, void** status) {
    if (threadID == reinterpret_cast<NLthreadID>(NL_INVALID)) return FailBool(NL_INVALID_ENUM);
    pthread_t thread = static_cast<pthread_t>(reinterpret_cast<uintptr_t>(threadID));
    return pthread_join(thread, status) == 0 ? NL_TRUE : FailBool(NL_SYSTEM_ERROR);
}

struct NLmutexImpl {
    pthread_mutex_t mutex;
};

NLboolean nlMutexInit(NLmutex* mutex) {
    if (mutex == nullptr) return FailBool(NL_NULL_POINTER);
    auto* m = new NLmutexImpl;
    if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
        delete m;
        return FailBool(NL_SYSTEM_ERROR);
    }
    *mutex = m;
    return NL_TRUE;
}

NLboolean nlMutexLock(NLmutex* mutex) {
    if (mutex == nullptr || *mutex == nullptr) return FailBool(NL_NULL_POINTER);
    return pthread_mutex_lock(&(*mutex)->mutex) == 0 ? NL_TRUE : FailBool(NL_SYSTEM_ERROR);
}

NLboolean nlMutexUnlock(NLmutex* mutex) {
    if (mutex == nullptr || *mutex == nullptr) return FailBool(NL_NULL_POINTER);
    return pthread_mutex_unlock(&(*mutex)->mutex) == 0 ? NL_TRUE : FailBool(NL_SYSTEM_ERROR);
}

NLboolean nlMutexDestroy(NLmutex* mutex) {
    if (mutex == nullptr || *mutex == nullptr) return FailBool(NL_NULL_POINTER);
    pthread_mutex_destroy(&(*mutex)->mutex);
    delete *mutex;
    *mutex = nullptr;
    return NL_TRUE;
}
