// Loopback peers for the network tests, written on plain POSIX sockets so that they see exactly
// the bytes on the wire, and a fixture that gives each test its own connection object.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/net_connection.h"

// How long a test waits for something that must happen: long enough that only a hang reaches it,
// however loaded the machine. Waits that must see nothing happen give their own, short time.
constexpr int kPatienceMs = 30000;

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(int fd) : fd_(fd) {}
    RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept;
    ~RawSocket() { Close(); }

    // A connection to 127.0.0.1, or to another address of this machine (invalid when refused);
    // receiveBuffer above 0 sets SO_RCVBUF first.
    static RawSocket Connect(int port, int receiveBuffer = 0, const char* address = "127.0.0.1");
    // A socket not yet connected, and its connection (false when refused).
    static RawSocket Open(int receiveBuffer = 0);
    bool ConnectTo(int port, const char* address = "127.0.0.1");
    static RawSocket Listen(int port);   // on 127.0.0.1

    bool Valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The descriptor of this process at the other end of this connection (-1 when there is none):
    // the engine's side, for tests that must fix its socket options.
    int PeerFdInThisProcess() const;
    void Close();
    // Closes with a reset instead of an orderly end.
    void Reset();

    RawSocket Accept(int timeoutMs = kPatienceMs);
    bool Send(const std::string& bytes);
    // Up to n bytes: fewer when the peer ends the stream or the time runs out.
    std::string Recv(size_t n, int timeoutMs = kPatienceMs);
    // True when the peer ends the stream (orderly or by reset) within the time; data before the
    // end is read and dropped.
    bool WaitForEnd(int timeoutMs = kPatienceMs);

    // One packet of the packet-framed stream: 'N', 'L', 16-bit big-endian length, payload.
    bool SendFrame(const std::string& payload) { return Send(Frame(payload)); }
    std::optional<std::string> ReadFrame(int timeoutMs = kPatienceMs);

    static std::string Frame(const std::string& payload);

private:
    int fd_ = -1;
};

// The descriptor of this process that listens on the port, or that is connected to it (-1 when
// there is none): the engine's sockets, for tests that must fix their options.
int ListenerFdInThisProcess(int port);
int ConnectionFdInThisProcess(int port);

// Sets a socket buffer (SO_SNDBUF or SO_RCVBUF), which also stops the kernel from resizing it;
// what the kernel then holds for it (twice the request, for its own bookkeeping), or -1.
int FixSocketBuffer(int fd, int option, int bytes);

// Bytes written out as numbers.
std::string Bytes(std::initializer_list<int> values);
std::string Le32(int32_t value);

// A message-service packet built on the test side: header, payload, three zero bytes.
std::string Packet(uint8_t type, int32_t target, int32_t sender, const std::string& payload = "");
// The 152-byte registration payload of a player with that name.
std::string RegistrationPayload(const std::string& name, uint8_t hidden = 0);
// The payload of a packet that ReadFrame returned (the bytes after the 17-byte header, without
// the 3 padding bytes), and its header fields.
std::string PacketPayload(const std::string& packet);
int PacketType(const std::string& packet);
int32_t PacketTarget(const std::string& packet);
int32_t PacketSender(const std::string& packet);

// Waits until this process runs no other thread (a network thread that was stopped may still be
// on its way out), so that a fork copies no lock that another thread holds. True when so. A
// sanitizer run-time's own thread, which takes care of itself over a fork, is not counted here
// nor below.
bool WaitUntilSingleThreaded(int timeoutMs = kPatienceMs);
// Waits until this process runs exactly that many threads. True when so.
bool WaitUntilThreads(int count, int timeoutMs = kPatienceMs);

// The processor time that the program's threads use: the thread that makes this object and those
// that start after it. A sanitizer run-time's own thread, which wakes by itself and costs the more
// the busier the machine is, is not the program's. Made while no other thread of the program runs.
class ProgramCpuTime {
public:
    ProgramCpuTime();
    double Ms() const;

private:
    std::vector<pid_t> runTime_;  // the run-time's threads
};

// Keeps the network thread (and every other thread of the process) from running while the thread
// that makes this object can: all run on that thread's processor, the others in the idle
// scheduling class, which never takes the processor from another thread. They are let go once
// that thread sleeps (as the end of a session waits for the network thread), or at the end: they
// would not run at all while another program kept that processor busy. For tests that end a
// session before the network thread has seen what was sent. The caller gets its processors back
// at the end.
class NetworkThreadHeldBack {
public:
    NetworkThreadHeldBack();
    ~NetworkThreadHeldBack();
    NetworkThreadHeldBack(const NetworkThreadHeldBack&) = delete;
    NetworkThreadHeldBack& operator=(const NetworkThreadHeldBack&) = delete;
    bool Held() const { return held_; }

private:
    cpu_set_t before_;
    bool held_ = false;
    std::vector<pid_t> others_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> lettingGo_{false};  // the thread that lets them go runs
};

// Polls until check gives true or the time runs out.
template <typename Check>
bool Eventually(Check check, int timeoutMs = kPatienceMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Each test gets a fresh connection object in NetConnectionInstance, torn down afterwards.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    NetConnection& Connection() { return *NetConnectionInstance; }
    // Hosts on a free port; the port.
    int HostOnFreePort();
    // A raw peer on the host that registered a player; its id in *id.
    RawSocket JoinRaw(int port, const std::string& name, int32_t* id, uint8_t hidden = 0);
};
