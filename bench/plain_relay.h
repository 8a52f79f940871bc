// The plain baseline of the message service's load test: a small single-threaded epoll relay of
// plain TCP that forwards the same packets between the same clients, and its client.
//
// The bytes are the message service's own: every packet travels in the packet-framed stream's
// frame ('N', 'L', the length as a 16-bit big-endian number) and is a message-service packet. A
// client first registers (type 1 with its index as sender) and waits for the relay's answer
// (type 2); after that every text (type 3) goes, unchanged, to the client whose index is its
// target. The relay checks nothing and keeps no directory, queue or lock: it is what forwarding
// costs on this machine.
//
// Batched, the relay appends what it forwards to each receiver's pending bytes and, after every
// wait, writes each receiver's pending bytes in one send; otherwise it sends each message on its
// own as soon as it is read (behind what a receiver has not taken yet).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(int port);

class PlainRelay {
public:
    // Listens on 127.0.0.1:port and starts the relay's thread. Listening() is false when the port
    // could not be had.
    PlainRelay(int port, bool batched);
    ~PlainRelay();  // stops the thread and closes every connection
    PlainRelay(const PlainRelay&) = delete;
    PlainRelay& operator=(const PlainRelay&) = delete;

    bool Listening() const { return listener_ >= 0; }

    struct Connection;

private:
    void Run();
    void Accept(int epoll);
    bool Read(Connection& c);
    void Forward(Connection& to, const uint8_t* frame, size_t size);
    void Flush(Connection& c);
    void Drop(Connection& c);

    bool batched_;
    int listener_ = -1;
    int stop_ = -1;  // an event descriptor
    int epoll_ = -1;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Connection*> byIndex_;  // the registered clients
    std::vector<Connection*> pending_;  // receivers with bytes to write after this wait
    std::thread thread_;
};

// One client of the relay, in the same pattern as a client of the message service in the load
// test: it sends its texts as fast as it can, taking in what arrived after each one.
class PlainRelayClient {
public:
    PlainRelayClient() = default;
    ~PlainRelayClient();
    PlainRelayClient(const PlainRelayClient&) = delete;
    PlainRelayClient& operator=(const PlainRelayClient&) = delete;

    // Connects to the relay on 127.0.0.1:port and registers as index; true once the relay answered.
    bool Connect(int port, int32_t index);
    // Sends the texts "seq 0" to "seq <messages - 1>" to partner, taking in after each send what
    // has arrived, then waits at most deadlineSeconds for the rest of predecessor's. Counts what
    // arrived, and the errors: texts from another sender or out of order, and failed sends.
    void Exchange(int32_t partner, int32_t predecessor, int messages, int deadlineSeconds, int* received,
                  int* errors);

private:
    // Reads what has arrived (waiting at most timeoutMs for the first bytes) and checks every whole
    // packet; false when the connection ended.
    bool Take(int timeoutMs, int32_t predecessor, int* received, int* errors);

    int fd_ = -1;
    int32_t index_ = -1;
    int expected_ = 0;
    std::vector<uint8_t> in_;
    size_t inStart_ = 0;
    size_t inEnd_ = 0;
};
