// The network layer: counted start-up, packet frames on the wire, stream ends, bounded writes,
// groups, addresses and per-thread errors.
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/hawknl/nl.h"
#include "raw_peer.h"

namespace {

class NlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nlInit()); }
    void TearDown() override { nlShutdown(); }

    // A listener of the given type on a free port, and the accepted side of a raw connection.
    NLsocket AcceptRaw(NLenum type, RawSocket* raw) {
        int port = FreeLoopbackPort();
        NLsocket listener = nlOpen(static_cast<NLushort>(port), type);
        EXPECT_NE(listener, NL_INVALID);
        EXPECT_TRUE(nlListen(listener));
        *raw = RawSocket::Connect(port);
        EXPECT_TRUE(raw->Valid());
        NLsocket accepted = NL_INVALID;
        EXPECT_TRUE(Eventually([&] { return (accepted = nlAcceptConnection(listener)) != NL_INVALID; }));
        nlClose(listener);
        return accepted;
    }

    // Reads one packet, polling while the layer says nothing is complete yet.
    NLint ReadPacket(NLsocket s, char* buffer, NLint size) {
        NLint n = 0;
        Eventually([&] { return (n = nlRead(s, buffer, size)) != 0; });
        return n;
    }
};

TEST(NlLibraryTest, InitAndShutdownAreCountedAndNeverGoBelowZero) {
    nlShutdown();
    nlShutdown();
    EXPECT_EQ(nlOpen(0, NL_RELIABLE_PACKETS), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_NO_NETWORK));

    ASSERT_TRUE(nlInit());
    ASSERT_TRUE(nlInit());
    EXPECT_TRUE(nlSelectNetwork(NL_IP));
    nlShutdown();
    NLsocket s = nlOpen(0, NL_RELIABLE_PACKETS);  // still up after one of two shutdowns
    EXPECT_NE(s, NL_INVALID);
    nlShutdown();  // the last one closes every socket
    EXPECT_EQ(nlClose(s), NL_FALSE);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_INVALID_SOCKET));
    EXPECT_EQ(nlOpen(0, NL_RELIABLE_PACKETS), NL_INVALID);
}

TEST_F(NlTest, PacketsGoOutFramedAndComeInWhole) {
    RawSocket raw;
    NLsocket s = AcceptRaw(NL_RELIABLE_PACKETS, &raw);

    EXPECT_EQ(nlWrite(s, "abc", 3), 3);
    EXPECT_EQ(raw.Recv(7), Bytes({'N', 'L', 0x00, 0x03, 'a', 'b', 'c'}));
    std::string big(16384, 'x');
    EXPECT_EQ(nlWrite(s, big.data(), 16384), 16384);
    EXPECT_EQ(raw.Recv(4), Bytes({'N', 'L', 0x40, 0x00}));
    EXPECT_EQ(raw.Recv(16384), big);
    std::string tooBig(16385, 'x');
    EXPECT_EQ(nlWrite(s, tooBig.data(), 16385), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_PACKET_SIZE));

    // Several packets in one write: each in its own frame, in order.
    const NLint sizes[] = {2, 0, 3};
    EXPECT_EQ(nlWritePackets(s, "hiyes", sizes, 3), 3);
    EXPECT_EQ(raw.Recv(17), Bytes({'N', 'L', 0x00, 0x02, 'h', 'i', 'N', 'L', 0x00, 0x00, 'N', 'L', 0x00, 0x03}) + "yes");
    const NLint tooLarge[] = {1, 16385};
    EXPECT_EQ(nlWritePackets(s, tooBig.data(), tooLarge, 2), NL_INVALID);  // nothing of it is written
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_PACKET_SIZE));
    EXPECT_EQ(nlWritePackets(s, "x", sizes, 0), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_BUFFER_SIZE));
    EXPECT_EQ(nlWrite(s, "end", 3), 3);
    EXPECT_EQ(raw.Recv(7), Bytes({'N', 'L', 0x00, 0x03, 'e', 'n', 'd'}));

    // A packet that arrives in pieces is not handed out before it is whole.
    char buffer[64];
    ASSERT_TRUE(raw.Send(Bytes({'N', 'L', 0x00})));
    EXPECT_EQ(nlRead(s, buffer, sizeof buffer), 0);
    ASSERT_TRUE(raw.Send(Bytes({0x05, 'h', 'e'})));
    EXPECT_EQ(nlRead(s, buffer, sizeof buffer), 0);
    ASSERT_TRUE(raw.Send("llo"));
    ASSERT_EQ(ReadPacket(s, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Two packets in one piece come out one per read.
    ASSERT_TRUE(raw.Send(RawSocket::Frame("one") + RawSocket::Frame("second")));
    ASSERT_EQ(ReadPacket(s, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");
    ASSERT_EQ(ReadPacket(s, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "second");
    EXPECT_EQ(nlRead(s, buffer, sizeof buffer), 0);
}

TEST_F(NlTest, PacketLargerThanTheBufferIsDroppedAndTheNextOneRead) {
    RawSocket raw;
    NLsocket s = AcceptRaw(NL_RELIABLE_PACKETS, &raw);
    ASSERT_TRUE(raw.Send(RawSocket::Frame(std::string(100, 'z')) + RawSocket::Frame("ok")));
    char buffer[50];
    EXPECT_EQ(ReadPacket(s, buffer, sizeof buffer), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_BUFFER_SIZE));
    ASSERT_EQ(ReadPacket(s, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "ok");
}

TEST_F(NlTest, ForeignHeaderLosesSyncAndTheEndIsStillReported) {
    RawSocket raw;
    NLsocket s = AcceptRaw(NL_RELIABLE_PACKETS, &raw);
    ASSERT_TRUE(raw.Send("GET / HTTP/1.0\r\n\r\n"));
    char buffer[64];
    EXPECT_EQ(ReadPacket(s, buffer, sizeof buffer), NL_INVALID);
    EXPECT_EQ(nlGetError(), 0x116u);
    ASSERT_TRUE(raw.Send(RawSocket::Frame("late")));  // nothing after a lost sync is a packet
    EXPECT_TRUE(Eventually([&] { return nlRead(s, buffer, sizeof buffer) == NL_INVALID && nlGetError() == NL_PACKET_SYNC; }));
    raw.Close();
    EXPECT_TRUE(Eventually([&] { return nlRead(s, buffer, sizeof buffer) == NL_INVALID && nlGetError() == NL_MESSAGE_END; }));
}

TEST_F(NlTest, StreamEndsOrderlyOrByReset) {
    struct Case {
        bool reset;
        NLenum error;
    };
    for (Case c : {Case{false, NL_MESSAGE_END}, Case{true, NL_SOCK_DISCONNECT}}) {
        RawSocket raw;
        NLsocket s = AcceptRaw(NL_RELIABLE, &raw);
        ASSERT_TRUE(raw.Send("data"));
        char buffer[64];
        ASSERT_EQ(ReadPacket(s, buffer, sizeof buffer), 4);
        const NLint one = 1;
        EXPECT_EQ(nlWritePackets(s, "x", &one, 1), NL_INVALID);  // a plain stream has no packets
        EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_WRONG_TYPE));
        if (c.reset) {
            raw.Reset();
        } else {
            raw.Close();
        }
        EXPECT_EQ(ReadPacket(s, buffer, sizeof buffer), NL_INVALID);
        EXPECT_EQ(nlGetError(), c.error) << "reset " << c.reset;
        // Writing to a peer that is gone fails; it never raises SIGPIPE.
        EXPECT_TRUE(Eventually([&] { return nlWrite(s, "x", 1) == NL_INVALID; }));
        nlClose(s);
    }
}

// What reached a peer: whole packets of the given size in order, each filled with its own number,
// then at most the start of the next one. The number of whole packets.
int WholePacketsInOrder(RawSocket& raw, size_t size) {
    std::string stream;
    for (std::string more; !(more = raw.Recv(1 << 20)).empty();) stream += more;
    size_t at = 0;
    int seen = 0;
    while (stream.size() - at >= 4 + size) {
        EXPECT_EQ(stream.substr(at, 4), Bytes({'N', 'L', static_cast<int>(size >> 8), static_cast<int>(size & 0xFF)}))
            << "packet " << seen;
        EXPECT_EQ(stream.substr(at + 4, size), std::string(size, static_cast<char>(seen & 0x7F))) << "packet " << seen;
        at += 4 + size;
        ++seen;
    }
    return seen;
}

// Writes packets of 16,000 bytes, each filled with its own number, until the layer gives the
// peer up (at most 2,000); the number written.
int WriteUntilGivenUp(NLsocket s) {
    std::vector<char> packet(16000);
    int written = 0;
    for (; written < 2000; ++written) {
        std::fill(packet.begin(), packet.end(), static_cast<char>(written & 0x7F));
        if (nlWrite(s, packet.data(), static_cast<NLint>(packet.size())) == NL_INVALID) break;
    }
    return written;
}

TEST(NlWriteTest, PeerThatStopsReadingIsGivenUpWithoutSplittingAPacket) {
    // An accepted connection's peer is given up as soon as its queue passes the limit, however
    // long the timeout; a write on a connected socket waits for the peer up to the timeout.
    struct Case {
        bool accepted;
        const char* timeoutMs;
    };
    for (Case c : {Case{true, "60000"}, Case{false, "300"}}) {
        SCOPED_TRACE(c.accepted ? "accepted" : "connected");
        setenv("VANTOR_NET_TIMEOUT_MS", c.timeoutMs, 1);
        ASSERT_TRUE(nlInit());
        unsetenv("VANTOR_NET_TIMEOUT_MS");
        int port = FreeLoopbackPort();
        RawSocket raw;
        NLsocket s = NL_INVALID;
        if (c.accepted) {
            NLsocket listener = nlOpen(static_cast<NLushort>(port), NL_RELIABLE_PACKETS);
            ASSERT_TRUE(nlListen(listener));
            raw = RawSocket::Connect(port, 4096);
            ASSERT_TRUE(raw.Valid());
            ASSERT_TRUE(Eventually([&] { return (s = nlAcceptConnection(listener)) != NL_INVALID; }));
        } else {
            RawSocket listener = RawSocket::Listen(port);
            s = nlOpen(0, NL_RELIABLE_PACKETS);
            NLaddress address;
            ASSERT_TRUE(nlGetAddrFromName("127.0.0.1", &address));
            nlSetAddrPort(&address, static_cast<NLushort>(port));
            ASSERT_TRUE(nlConnect(s, &address));
            raw = listener.Accept();
        }

        auto start = std::chrono::steady_clock::now();
        int written = WriteUntilGivenUp(s);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_LT(written, 2000) << "the peer took everything";
        EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_SOCK_DISCONNECT));
        EXPECT_LT(took, std::chrono::seconds(30));
        if (!c.accepted) {
            EXPECT_GE(took, std::chrono::milliseconds(300));
        }
        EXPECT_TRUE(nlPeerStalled(s));
        EXPECT_EQ(nlWrite(s, "x", 1), NL_INVALID);  // the peer stays gone
        char buffer[16];
        EXPECT_EQ(nlRead(s, buffer, sizeof buffer), NL_INVALID);
        EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_SOCK_DISCONNECT));

        int seen = WholePacketsInOrder(raw, 16000);
        // What still waited in the queue never went out: at most the limit and one packet.
        EXPECT_LE(seen, written);
        EXPECT_GE(seen, written - (NL_MAX_OUTGOING / 16004 + 1));
        // The queue holds exactly the packets written that did not arrive: not the one whose
        // write failed.
        EXPECT_EQ(seen + nlCountOutgoing(s, nullptr), written);
        nlShutdown();
    }
}

TEST(NlWriteTest, AcceptedPeerThatTakesNothingInForTheTimeoutIsGivenUp) {
    setenv("VANTOR_NET_TIMEOUT_MS", "300", 1);
    ASSERT_TRUE(nlInit());
    unsetenv("VANTOR_NET_TIMEOUT_MS");
    int port = FreeLoopbackPort();
    NLsocket listener = nlOpen(static_cast<NLushort>(port), NL_RELIABLE_PACKETS);
    ASSERT_TRUE(nlListen(listener));
    RawSocket raw = RawSocket::Connect(port, 4096);
    NLsocket s = NL_INVALID;
    ASSERT_TRUE(Eventually([&] { return (s = nlAcceptConnection(listener)) != NL_INVALID; }));
    NLint group = nlGroupCreate();
    ASSERT_TRUE(nlGroupAddSocket(group, s));

    // Writes never wait: packets go into the queue once the system takes no more. The system
    // may still take in more now and then; the queue is topped up until it does not.
    std::string packet(1000, 'p');
    auto fill = [&] {
        for (int i = 0; i < 50000 && nlGetOutgoing(s) == 0; ++i) ASSERT_EQ(nlWrite(s, packet.data(), 1000), 1000);
        ASSERT_GT(nlGetOutgoing(s), 0);
    };
    fill();
    auto queued = std::chrono::steady_clock::now();

    // The wait finds the peer gone once it has taken nothing for the timeout.
    NLsocket ready = NL_INVALID;
    EXPECT_TRUE(Eventually([&] {
        if (nlGroupWait(group, &ready, 1, 50) == 1) return true;
        if (nlGetOutgoing(s) == 0) fill();
        return false;
    }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - queued, std::chrono::milliseconds(300));
    EXPECT_EQ(ready, s);
    EXPECT_TRUE(nlPeerStalled(s));
    char buffer[16];
    EXPECT_EQ(nlRead(s, buffer, sizeof buffer), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_SOCK_DISCONNECT));
    nlShutdown();
}

TEST_F(NlTest, GroupWaitWakesForInputConnectionsAndWakeUpsAndSendsTheQueues) {
    int port = FreeLoopbackPort();
    NLsocket listener = nlOpen(static_cast<NLushort>(port), NL_RELIABLE_PACKETS);
    ASSERT_TRUE(nlListen(listener));
    NLint group = nlGroupCreate();
    ASSERT_TRUE(nlGroupAddSocket(group, listener));
    NLsocket ready[4];
    EXPECT_EQ(nlGroupWait(group, ready, 4, 0), 0);

    // A pending connection makes the listener readable.
    RawSocket raw = RawSocket::Connect(port, 4096);
    ASSERT_EQ(nlGroupWait(group, ready, 4, 5000), 1);
    EXPECT_EQ(ready[0], listener);
    NLsocket s = nlAcceptConnection(listener);
    ASSERT_NE(s, NL_INVALID);
    ASSERT_TRUE(nlGroupAddSocket(group, s));

    // A wake-up from another thread ends a wait without a limit; one given before the wait ends
    // the next wait at once.
    std::thread waker([group] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        nlGroupWake(group);
    });
    EXPECT_EQ(nlGroupWait(group, ready, 4, -1), 0);
    waker.join();
    nlGroupWake(group);
    EXPECT_EQ(nlGroupWait(group, ready, 4, -1), 0);

    // Input.
    ASSERT_TRUE(raw.SendFrame("in"));
    ASSERT_EQ(nlGroupWait(group, ready, 4, 5000), 1);
    EXPECT_EQ(ready[0], s);
    char buffer[64];
    ASSERT_EQ(nlRead(s, buffer, sizeof buffer), 2);

    // What waits in the queue goes out in order while the thread waits, as the peer reads. Both
    // ends' buffers are fixed, so that the kernel cannot grow them and take in the queue while the
    // peer reads nothing: together they hold less than the five packets written after the queue
    // first filled.
    int sendBuffer = FixSocketBuffer(raw.PeerFdInThisProcess(), SO_SNDBUF, 8192);
    int receiveBuffer = FixSocketBuffer(raw.fd(), SO_RCVBUF, 4096);
    ASSERT_EQ(sendBuffer, 2 * 8192);
    ASSERT_EQ(receiveBuffer, 2 * 4096);
    ASSERT_LT(sendBuffer + receiveBuffer, 5 * 16000);
    std::vector<char> packet(16000);
    int written = 0;
    for (; written < 2000 && nlGetOutgoing(s) == 0; ++written) {
        std::fill(packet.begin(), packet.end(), static_cast<char>(written & 0x7F));
        ASSERT_EQ(nlWrite(s, packet.data(), 16000), 16000);
    }
    for (int i = 0; i < 5; ++i, ++written) {
        std::fill(packet.begin(), packet.end(), static_cast<char>(written & 0x7F));
        ASSERT_EQ(nlWrite(s, packet.data(), 16000), 16000);
    }
    ASSERT_GT(nlGetOutgoing(s), 0);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        while (!done) nlGroupWait(group, ready, 4, 20);
    });
    std::string stream = raw.Recv(static_cast<size_t>(written) * 16004);
    done = true;
    waiter.join();
    ASSERT_EQ(stream.size(), static_cast<size_t>(written) * 16004);
    for (int i = 0; i < written; ++i) {
        ASSERT_EQ(stream.substr(static_cast<size_t>(i) * 16004 + 4, 16000), std::string(16000, static_cast<char>(i & 0x7F)))
            << i;
    }
    EXPECT_EQ(nlGetOutgoing(s), 0);
}

NLboolean StartsWithB(const void* packet, NLint size) {
    return size > 0 && static_cast<const char*>(packet)[0] == 'b' ? NL_TRUE : NL_FALSE;
}

TEST_F(NlTest, FlushWritesTheQueueOutWithinItsTimeAndCountsWhatIsLeft) {
    // A peer that reads nothing for a while, then reads everything; then one that goes away. Both
    // ends' buffers are fixed, so that the kernel cannot take the queue in while the peer sleeps.
    for (bool peerReads : {true, false}) {
        SCOPED_TRACE(peerReads ? "the peer reads" : "the peer goes");
        RawSocket raw;
        NLsocket s = AcceptRaw(NL_RELIABLE_PACKETS, &raw);
        ASSERT_EQ(FixSocketBuffer(raw.PeerFdInThisProcess(), SO_SNDBUF, 8192), 2 * 8192);
        ASSERT_EQ(FixSocketBuffer(raw.fd(), SO_RCVBUF, 4096), 2 * 4096);
        const std::string a(1000, 'a');
        const std::string b(1000, 'b');
        int written = 0;
        for (; written < 2000 && nlGetOutgoing(s) == 0; ++written) ASSERT_EQ(nlWrite(s, a.data(), 1000), 1000);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(nlWrite(s, b.data(), 1000), 1000);
        EXPECT_EQ(nlCountOutgoing(s, StartsWithB), 3);
        EXPECT_GE(nlCountOutgoing(s, nullptr), 3);
        EXPECT_GT(nlFlush(s, 0), 0);
        auto start = std::chrono::steady_clock::now();
        EXPECT_GT(nlFlush(s, 100), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_EQ(nlCountOutgoing(s, StartsWithB), 3);
        EXPECT_FALSE(nlPeerStalled(s));  // the time ran out, the peer is not given up

        if (peerReads) {
            // Room for a whole segment again, so that the peer's window opens at once.
            ASSERT_GT(FixSocketBuffer(raw.fd(), SO_RCVBUF, 1 << 20), 0);
            std::string stream;
            std::thread reader([&] { stream = raw.Recv(static_cast<size_t>(written + 3) * 1004); });
            EXPECT_EQ(nlFlush(s, kPatienceMs), 0);
            reader.join();
            std::string expected;
            for (int i = 0; i < written; ++i) expected += RawSocket::Frame(a);
            for (int i = 0; i < 3; ++i) expected += RawSocket::Frame(b);
            EXPECT_TRUE(stream == expected) << "whole packets in order";
            EXPECT_EQ(nlCountOutgoing(s, nullptr), 0);
        } else {
            raw.Reset();
            EXPECT_EQ(nlFlush(s, kPatienceMs), NL_INVALID);
            EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_SOCK_DISCONNECT));
            EXPECT_EQ(nlCountOutgoing(s, StartsWithB), 3);  // what a close drops now
        }
        nlClose(s);
    }
    EXPECT_EQ(nlCountOutgoing(12345, nullptr), NL_INVALID);
}

TEST_F(NlTest, GroupPollListsTheReadableSockets) {
    RawSocket raws[3];
    NLsocket sockets[3];
    NLint group = nlGroupCreate();
    ASSERT_NE(group, NL_INVALID);
    for (int i = 0; i < 3; ++i) {
        sockets[i] = AcceptRaw(NL_RELIABLE_PACKETS, &raws[i]);
        ASSERT_TRUE(nlGroupAddSocket(group, sockets[i]));
    }
    NLsocket ready[3] = {NL_INVALID, NL_INVALID, NL_INVALID};
    EXPECT_EQ(nlPollGroup(group, NL_READ_STATUS, ready, 3, 0), 0);

    ASSERT_TRUE(raws[1].SendFrame("x"));
    EXPECT_EQ(nlPollGroup(group, NL_READ_STATUS, ready, 3, 2000), 1);
    EXPECT_EQ(ready[0], sockets[1]);

    raws[2].Close();  // an ended stream reads as readable: the read reports the end
    EXPECT_TRUE(Eventually([&] { return nlPollGroup(group, NL_READ_STATUS, ready, 3, 0) == 2; }));
    EXPECT_EQ(ready[0], sockets[1]);
    EXPECT_EQ(ready[1], sockets[2]);
    EXPECT_EQ(nlPollGroup(group, NL_READ_STATUS, ready, 1, 0), 1);  // at most as many as asked

    ASSERT_TRUE(nlGroupDeleteSocket(group, sockets[1]));
    nlClose(sockets[2]);  // a closed socket leaves its groups
    EXPECT_EQ(nlPollGroup(group, NL_READ_STATUS, ready, 3, 0), 0);
    EXPECT_TRUE(nlGroupDestroy(group));
    EXPECT_EQ(nlPollGroup(group, NL_READ_STATUS, ready, 3, 0), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_INVALID_GROUP));
}

TEST_F(NlTest, AcceptSaysWhetherTheSocketListens) {
    NLsocket s = nlOpen(static_cast<NLushort>(FreeLoopbackPort()), NL_RELIABLE_PACKETS);
    EXPECT_EQ(nlAcceptConnection(s), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_NOT_LISTEN));
    ASSERT_TRUE(nlListen(s));
    EXPECT_EQ(nlAcceptConnection(s), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_NO_PENDING));
}

TEST_F(NlTest, ErrorsAreKeptPerThread) {
    char buffer[4];
    EXPECT_EQ(nlRead(9999, buffer, 4), NL_INVALID);
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_INVALID_SOCKET));
    NLenum other = NL_NO_ERROR;
    std::thread([&] {
        nlAcceptConnection(nlOpen(0, NL_RELIABLE));
        other = nlGetError();
    }).join();
    EXPECT_EQ(other, static_cast<NLenum>(NL_NOT_LISTEN));
    EXPECT_EQ(nlGetError(), static_cast<NLenum>(NL_INVALID_SOCKET));
}

TEST_F(NlTest, AddressesAndTheirText) {
    NLaddress a;
    ASSERT_TRUE(nlGetAddrFromName("127.0.0.1", &a));
    ASSERT_TRUE(nlSetAddrPort(&a, 8080));
    char text[NL_MAX_STRING_LENGTH];
    EXPECT_STREQ(nlAddrToString(&a, text), "127.0.0.1:8080");
    EXPECT_FALSE(nlGetAddrFromName("", &a));

    // A socket on every interface is reached here through the loopback address.
    NLsocket s = nlOpen(0, NL_RELIABLE_PACKETS);
    ASSERT_TRUE(nlGetLocalAddr(s, &a));
    nlSetAddrPort(&a, 0);
    EXPECT_STREQ(nlAddrToString(&a, text), "127.0.0.1");

    NLint count = 0;
    NLaddress* all = nlGetAllLocalAddr(&count);
    ASSERT_GT(count, 0);
    bool loopback = false;
    for (NLint i = 0; i < count; ++i) loopback |= std::string(nlAddrToString(&all[i], text)) == "127.0.0.1";
    EXPECT_TRUE(loopback);
}

TEST(NlThreadTest, ThreadsAndMutexes) {
    NLmutex mutex = nullptr;
    ASSERT_TRUE(nlMutexInit(&mutex));
    static int counter = 0;
    struct Arg {
        NLmutex* mutex;
    } arg{&mutex};
    auto body = [](void* data) -> void* {
        auto* a = static_cast<Arg*>(data);
        for (int i = 0; i < 10000; ++i) {
            nlMutexLock(a->mutex);
            ++counter;
            nlMutexUnlock(a->mutex);
        }
        return nullptr;
    };
    NLthreadID t1 = nlThreadCreate(body, &arg, NL_TRUE);
    NLthreadID t2 = nlThreadCreate(body, &arg, NL_TRUE);
    ASSERT_NE(t1, reinterpret_cast<NLthreadID>(NL_INVALID));
    ASSERT_NE(t2, reinterpret_cast<NLthreadID>(NL_INVALID));
    EXPECT_TRUE(nlThreadJoin(t1, nullptr));
    EXPECT_TRUE(nlThreadJoin(t2, nullptr));
    EXPECT_EQ(counter, 20000);
    EXPECT_TRUE(nlMutexDestroy(&mutex));
    EXPECT_EQ(mutex, nullptr);
    EXPECT_FALSE(nlMutexLock(&mutex));
}

}  // namespace
