/*
 * Runs a single-threaded relay on loopback TCP that reads framed message-service packets, answers
 * registrations and forwards each text frame unchanged to the connection registered under its
 * target index, plus a client that registers, sends numbered texts and checks what comes back. One
 * thread in Run waits on epoll for the listener, an eventfd that stops it, and every connection.
 * Read cuts whole frames out of a connection's input window and hands them to Forward, which
 * either sends at once through Flush or queues the receiver on pending_ for one flush after the
 * wait. Connection objects live in connections_ until the relay is destroyed, so raw pointers in
 * epoll data, byIndex_ and pending_ stay valid after Drop, which marks a closed connection with fd
 * -1.
 */
#include "plain_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "net/net_connection.h"

namespace {

// Two marker bytes and a 16-bit big-endian length come before every packet.
constexpr size_t kFrameHeader = 4;
// Free space that MakeRoom guarantees before each recv, and so the most that one recv can take.
constexpr size_t kReadChunk = 64 * 1024;

void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A message-service packet in its frame.
std::string Frame(const NetMessage& m) {
    // The length bytes take the high and low halves of WireSize, and the packet follows as it is.
    std::string f = "NL";
    f += static_cast<char>(m.WireSize() >> 8);
    f += static_cast<char>(m.WireSize() & 0xFF);
    f.append(reinterpret_cast<const char*>(m.bytes), m.WireSize());
    return f;
}

// The length of the whole frame at data when size bytes hold it, else 0.
size_t WholeFrame(const uint8_t* data, size_t size) {
    // Only bytes 2 and 3 are read, and the marker bytes are not checked. Example: 'N', 'L', 0x01,
    // 0x02 give 4 + 258 = 262, which is returned once at least 262 bytes are buffered.
    if (size < kFrameHeader) return 0;
    size_t length = kFrameHeader + ((static_cast<size_t>(data[2]) << 8) | data[3]);
    return size >= length ? length : 0;
}

int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Makes room for kReadChunk more bytes behind end in a buffer whose unread bytes begin at start.
void MakeRoom(std::vector<uint8_t>& buffer, size_t& start, size_t& end) {
    // Everything was consumed, so rewinding to 0 costs nothing because no bytes need moving.
    if (start == end) {
        start = end = 0;
    } else if (start > 0 && buffer.size() - end < kReadChunk) {
        // Example: with size 65536, start 100 and end 65536, the 65436 unread bytes move to the
        // front and end becomes 65436. The resize below then grows the buffer to 130972. The shift
        // happens only when space is short.
        std::memmove(buffer.data(), buffer.data() + start, end - start);
        end -= start;
        start = 0;
    }
    // Afterwards at least kReadChunk bytes are free behind end, so recv never gets a zero-length
    // buffer.
    if (buffer.size() - end < kReadChunk) buffer.resize(end + kReadChunk);
}

}  // namespace

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    return sin;
}

// ---- The relay ------------------------------------------------------------------------------------

struct PlainRelay::Connection {
    // Set to -1 once the connection is dropped, and Run and the pending pass skip it then.
    int fd = -1;
    std::vector<uint8_t> in;
    size_t inStart = 0;
    size_t inEnd = 0;
    // Bytes for this receiver, of which out[outStart, end) is still unsent. The vector is emptied
    // only once all of it has gone.
    std::vector<uint8_t> out;
    size_t outStart = 0;
    bool waitsForRoom = false;  // the system took not all: EPOLLOUT is on
    bool pending = false;       // on the list of receivers to write after this wait
};

PlainRelay::PlainRelay(int port, bool batched) : batched_(batched) {
    // Non-blocking, so Accept can loop until accept4 fails with nothing left to take.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin = LoopbackAddress(port);
    // On failure no thread starts and stop_ and epoll_ stay -1, so Listening() is false and the
    // destructor has nothing to join or close.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(listener_, SOMAXCONN) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    stop_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    // The data pointer tells events apart: the addresses of listener_ and stop_ mark those two,
    // and any other pointer is a Connection.
    e.data.ptr = &listener_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &e);
    e.data.ptr = &stop_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &e);
    // Started only after both descriptors are registered, since Run waits on epoll_ at once.
    thread_ = std::thread([this] { Run(); });
}

PlainRelay::~PlainRelay() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        // Wakes the epoll wait through the eventfd. If the write failed, the join would block
        // forever, so the process aborts instead.
        if (write(stop_, &one, sizeof one) != sizeof one) std::abort();
        thread_.join();
    }
    // Closed only after the join, so the relay thread never works on a descriptor that was closed
    // under it.
    for (auto& c : connections_) {
        if (c->fd >= 0) close(c->fd);
    }
    for (int fd : {listener_, stop_, epoll_}) {
        if (fd >= 0) close(fd);
    }
}

void PlainRelay::Run() {
    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(epoll_, events, 64, -1);
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < n; ++i) {
            void* what = events[i].data.ptr;
            // Returns at once, so the rest of this batch and any pending writes are abandoned.
            if (what == &stop_) return;
            if (what == &listener_) {
                Accept(epoll_);
                continue;
            }
            auto& c = *static_cast<Connection*>(what);
            // The connection was dropped earlier in this batch. Its object still exists, so
            // checking fd is enough.
            if (c.fd < 0) continue;
            // EPOLLOUT is armed only while this connection has unsent bytes (see Flush).
            if ((events[i].events & EPOLLOUT) != 0) Flush(c);
            // A false from Read means end of stream or a hard error. Hang-ups and errors go
            // through Read so that recv reports them.
            if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !Read(c)) Drop(c);
        }
        // Batched mode: each receiver that got frames during this wait is written once, with all
        // its frames in one send as far as the socket takes them.
        for (Connection* c : pending_) {
            c->pending = false;
            if (c->fd >= 0) Flush(*c);
        }
        pending_.clear();
    }
}

void PlainRelay::Accept(int epoll) {
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Any failure ends the loop, normally EAGAIN once the backlog is empty.
        if (fd < 0) return;
        NoDelay(fd);
        // Held by unique_ptr so that the Connection's address, given to epoll, survives the vector
        // growing.
        auto& c = *connections_.emplace_back(std::make_unique<Connection>());
        c.fd = fd;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = &c;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
    }
}

bool PlainRelay::Read(Connection& c) {
    for (;;) {
        MakeRoom(c.in, c.inStart, c.inEnd);
        ssize_t n = recv(c.fd, c.in.data() + c.inEnd, c.in.size() - c.inEnd, MSG_DONTWAIT);
        // The peer closed, so the caller drops the connection and any partial frame is discarded.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN means everything available was taken and the connection stays; any other
            // error drops it.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c.inEnd += static_cast<size_t>(n);
        // Consumes every whole frame. A trailing partial frame stays between inStart and inEnd for
        // the next recv.
        for (size_t size; (size = WholeFrame(c.in.data() + c.inStart, c.inEnd - c.inStart)) != 0; c.inStart += size) {
            const uint8_t* frame = c.in.data() + c.inStart;
            // Too short to hold the header fields read below, so it is skipped without a reply.
            if (size < kFrameHeader + kNetOverhead) continue;
            const uint8_t* packet = frame + kFrameHeader;
            // The type is at packet byte 4, the target at 9 and the sender at 13, both
            // little-endian.
            int32_t target = Le32(packet + 9);
            int32_t sender = Le32(packet + 13);
            // Indices 0 to 99999 can register. Registering an index again points it at the newest
            // connection, and one connection may hold several indices.
            if (packet[4] == kNetRegister && sender >= 0 && sender < 100000) {
                if (byIndex_.size() <= static_cast<size_t>(sender)) byIndex_.resize(static_cast<size_t>(sender) + 1);
                byIndex_[static_cast<size_t>(sender)] = &c;
                NetMessage answer;
                answer.Build(kNetRegisterAnswer, 0, sender, kNetHostThreadId);
                std::string f = Frame(answer);
                // The answer goes through Forward like a text, so it is queued behind bytes this
                // connection has not taken yet.
                Forward(c, reinterpret_cast<const uint8_t*>(f.data()), f.size());
            } else if (packet[4] == kNetText && target >= 0 && static_cast<size_t>(target) < byIndex_.size() &&
                       byIndex_[static_cast<size_t>(target)] != nullptr) {
                // Texts to an unknown or dropped index, and every other type, are discarded
                // silently.
                Forward(*byIndex_[static_cast<size_t>(target)], frame, size);
            }
        }
    }
}

void PlainRelay::Forward(Connection& to, const uint8_t* frame, size_t size) {
    // Appending keeps the frames for one receiver in arrival order, whichever mode sends them.
    to.out.insert(to.out.end(), frame, frame + size);
    if (!batched_) {
        // While EPOLLOUT is armed the socket was full, so the bytes wait for Run's EPOLLOUT flush.
        if (!to.waitsForRoom) Flush(to);
    } else if (!to.pending) {
        // The flag keeps a receiver on pending_ at most once per wait.
        to.pending = true;
        pending_.push_back(&to);
    }
}

void PlainRelay::Flush(Connection& c) {
    while (c.outStart < c.out.size()) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. EAGAIN, zero or an error ends the
        // loop and leaves the bytes for later.
        ssize_t n = send(c.fd, c.out.data() + c.outStart, c.out.size() - c.outStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outStart += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    bool rest = c.outStart < c.out.size();
    if (!rest) {
        // Reset only once everything has gone, so partly sent bytes never move and outStart stays
        // valid.
        c.out.clear();
        c.outStart = 0;
    }
    // epoll_ctl runs only when the state flips: it arms EPOLLOUT while bytes remain and disarms it
    // once they are gone.
    if (rest != c.waitsForRoom) {
        c.waitsForRoom = rest;
        epoll_event e{};
        e.events = rest ? EPOLLIN | EPOLLOUT : EPOLLIN;
        e.data.ptr = &c;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e);
    }
}

void PlainRelay::Drop(Connection& c) {
    // The Connection stays in connections_. Pointers to it in pending_ or later in this batch see
    // fd -1 and skip it.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    // Every index it registered is cleared, so later texts to those indices are dropped.
    std::replace(byIndex_.begin(), byIndex_.end(), &c, static_cast<Connection*>(nullptr));
}

// ---- Its client -----------------------------------------------------------------------------------

PlainRelayClient::~PlainRelayClient() {
    if (fd_ >= 0) close(fd_);
}

bool PlainRelayClient::Connect(int port, int32_t index) {
    index_ = index;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = LoopbackAddress(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return false;
    NoDelay(fd_);
    NetMessage m;
    m.Build(kNetRegister, kNetRegistrationLength, kNetHostThreadId, index);
    std::string f = Frame(m);
    if (send(fd_, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) return false;
    // Expects the answer to be a header-only packet in its frame, exactly kFrameHeader +
    // kNetOverhead bytes, and reads until all of them are in.
    std::string answer(kFrameHeader + kNetOverhead, 0);
    size_t have = 0;
    while (have < answer.size()) {
        ssize_t n = recv(fd_, answer.data() + have, answer.size() - have, 0);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    return static_cast<uint8_t>(answer[kFrameHeader + 4]) == kNetRegisterAnswer;
}

bool PlainRelayClient::Take(int timeoutMs, int32_t predecessor, int* received, int* errors) {
    pollfd p{fd_, POLLIN, 0};
    // Nothing within the timeout, or a poll failure, counts as still open. A zero timeout skips
    // the poll and reads whatever is there.
    if (timeoutMs > 0 && poll(&p, 1, timeoutMs) <= 0) return true;
    for (;;) {
        MakeRoom(in_, inStart_, inEnd_);
        ssize_t n = recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, MSG_DONTWAIT);
        if (n == 0) return false;
        // EAGAIN means all available bytes were taken and the connection is still open.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        inEnd_ += static_cast<size_t>(n);
        for (size_t size; (size = WholeFrame(in_.data() + inStart_, inEnd_ - inStart_)) != 0; inStart_ += size) {
            NetMessage m;
            // Frames longer than the message are cut to sizeof m.bytes before NetAcceptPacket
            // judges them.
            size_t length = std::min(size - kFrameHeader, sizeof m.bytes);
            std::memcpy(m.bytes, in_.data() + inStart_ + kFrameHeader, length);
            if (!NetAcceptPacket(m, static_cast<int32_t>(length)) || m.Type() != kNetText) {
                // Rejected and non-text packets count as errors but not as received.
                ++*errors;
                continue;
            }
            ++*received;
            std::string text = m.PayloadText();
            if (m.Sender() != predecessor || text != "seq " + std::to_string(expected_)) ++*errors;
            // Resynchronises on the number received. With expected_ 5, "seq 7" counts one error
            // and then expects 8, so a gap costs one error rather than one for every later
            // message.
            expected_ = std::atoi(text.c_str() + 4) + 1;
        }
    }
}

void PlainRelayClient::Exchange(int32_t partner, int32_t predecessor, int messages, int deadlineSeconds,
                                int* received, int* errors) {
    *received = 0;
    *errors = 0;
    bool open = true;
    for (int i = 0; i < messages && open; ++i) {
        std::string text = "seq " + std::to_string(i);
        NetMessage m;
        m.Build(kNetText, static_cast<uint32_t>(text.size()), partner, index_);
        std::memcpy(m.Payload(), text.data(), text.size());
        std::string f = Frame(m);
        // A short or failed send counts as an error and the loop goes on.
        if (send(fd_, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) ++*errors;
        // Draining after every send keeps the socket buffers from filling while both sides send.
        open = Take(0, predecessor, received, errors);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    // Waits in 100 ms polls until every message has arrived, the connection has ended or the
    // deadline has passed.
    while (open && *received < messages && std::chrono::steady_clock::now() < deadline) {
        open = Take(100, predecessor, received, errors);
    }
}
