// The message service: one machine hosts a session, every machine (the host too) is a client of
// that host over a packet-framed TCP connection, players are registered by name and get integer
// ids from the host, and text messages are queued per player.
//
// This header holds the session object (NetConnection), its players and queues, the packet
// (NetMessage) and the sequences that create, reset, stop and tear down a session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "platform/hawknl/nl.h"

// ---- The packet -----------------------------------------------------------------------------------

// Header: magic "VNTN" (0), type (4), payload length (5), target id (9), sender id (13), all
// little-endian; the payload at 17; then three bytes of padding, the first of them 0.
inline constexpr uint32_t kNetHeaderSize = 17;
inline constexpr uint32_t kNetPadding = 3;
inline constexpr uint32_t kNetOverhead = kNetHeaderSize + kNetPadding;  // 20
inline constexpr uint32_t kNetMaxPayload = 1024;
inline constexpr uint32_t kNetPacketSize = kNetMaxPayload + kNetOverhead;  // 1044
inline constexpr uint32_t kNetRegistrationLength = 152;
inline constexpr uint32_t kNetNameSize = 128;

enum NetMessageType : uint8_t {
    kNetRegister = 1,
    kNetRegisterAnswer = 2,
    kNetText = 3,
    kNetRemove = 4,
    kNetCountRequest = 101,
    kNetIdRequest = 102,
    kNetNameRequest = 103,
    kNetHandshake = 104,
};
// Types from this one on are requests to the host and its answers.
inline constexpr uint8_t kNetFirstRequestType = 100;

// Player ids below the ones the host gives out (101 and up).
inline constexpr int32_t kNetIdNew = -1;      // registration not yet sent
inline constexpr int32_t kNetIdGivenUp = -2;  // the network thread removes the player
inline constexpr int32_t kNetIdSent = -3;     // registration sent, waiting for the id
inline constexpr int32_t kNetFirstId = 101;
inline constexpr int32_t kNetEveryPlayer = -1;  // target of a message to every player
inline constexpr int32_t kNetHostThreadId = 0;  // target or sender: the host's network thread

inline constexpr int32_t kNetDefaultPort = 26000;

struct NetMessage {
    uint8_t bytes[kNetPacketSize];

    uint8_t Type() const { return bytes[4]; }
    uint32_t Length() const { return ReadU32(5); }
    int32_t Target() const { return static_cast<int32_t>(ReadU32(9)); }
    int32_t Sender() const { return static_cast<int32_t>(ReadU32(13)); }
    uint8_t* Payload() { return bytes + kNetHeaderSize; }
    const uint8_t* Payload() const { return bytes + kNetHeaderSize; }
    // The 32-bit value at the start of the payload.
    int32_t PayloadInt() const { return static_cast<int32_t>(ReadU32(kNetHeaderSize)); }
    // The payload as a text: it ends at the first zero byte, at the latest at the padding.
    const char* PayloadText() const { return reinterpret_cast<const char*>(bytes + kNetHeaderSize); }
    uint32_t WireSize() const { return Length() + kNetOverhead; }

    // A new packet: the magic and the header fields, payload and padding all zero.
    void Build(uint8_t type, uint32_t length, int32_t target, int32_t sender);
    void SetTarget(int32_t id) { WriteU32(9, static_cast<uint32_t>(id)); }
    void SetSender(int32_t id) { WriteU32(13, static_cast<uint32_t>(id)); }
    void SetPayloadInt(int32_t value) { WriteU32(kNetHeaderSize, static_cast<uint32_t>(value)); }

    uint32_t ReadU32(uint32_t at) const {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    }
    void WriteU32(uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
};

// The receiving rules, for a packet that a read of readLength bytes put into message: at least 20
// bytes, the magic, a payload of at most 1,024 bytes, exactly payload + 20 bytes read, and a
// registration of exactly 152 bytes. A packet that passes has every byte after its payload set to
// 0, so nothing of an earlier packet shows through.
bool NetAcceptPacket(NetMessage& message, int32_t readLength);

// Sends message (its WireSize bytes) as one packet. When the write fails it is tried once more,
// then given up. True when it went out.
bool NetSendPacket(NLsocket socket, NetMessage& message);

// Sends the packets that bytes holds one after another (sizes[i] bytes the i-th, each a whole
// packet with its magic) on one socket in one write. When the write fails it is tried once more,
// then given up. True when they went out.
bool NetSendPackets(NLsocket socket, const std::vector<uint8_t>& bytes, const std::vector<NLint>& sizes);

// Reads one packet by the receiving rules. True with a valid packet; false otherwise, with
// readResult holding what nlRead returned (NL_INVALID when the read failed).
bool NetReceivePacket(NLsocket socket, NetMessage& message, int32_t* readResult);

// True for the bytes of a text message (type 3).
NLboolean NetIsTextPacket(const void* packet, NLint size);

// ---- The session ----------------------------------------------------------------------------------

struct NetQueueEntry {
    NetMessage message;
    // Where the packet came from: an accepted connection of the host, or NL_INVALID for the own
    // socket (a packet from the host).
    NLsocket source = NL_INVALID;
    // In the incoming queue: a step of the pass has dealt with it, the later ones pass it by.
    bool handled = false;
};

// What the host's network thread has to write to one connection: whole packets, one after
// another.
struct NetOutgoing {
    NLsocket socket = NL_INVALID;
    std::vector<uint8_t> bytes;
    std::vector<NLint> sizes;
};

struct NetPlayer {
    int32_t socket = NL_INVALID;  // in the directory: the connection it registered on
    int32_t id = kNetIdNew;
    uint8_t hidden = 0;  // a machine's request player: not counted, not listed, no broadcasts
    uint8_t secondFlag = 0;
    char name[kNetNameSize] = {};
    std::list<NetQueueEntry> queue;  // text messages received for this player, oldest first
    // Local list: the registration went out, so the host's answer for it is still to come, and
    // its place among what the network thread asked the host (NetConnection::asked) and among
    // the registrations it sent (NetConnection::registrationsSent).
    bool registrationSent = false;
    uint64_t askedAs = 0;
    uint64_t registrationNumber = 0;
    // Local list: NetRemovePlayer removed it from the host's directory.
    bool removed = false;
    // Local list: which player this is, never given to another one in the connection's life. A
    // command that waits for the player's id finds it again by this number, since the network
    // thread may free the player meanwhile.
    uint64_t serial = 0;
};

// Connections that one remote address may hold on the host (and so at most 16 times as many
// players), unless VANTOR_NET_MAX_PER_ADDRESS sets another share for every address; without that
// setting the loopback addresses are not limited, so that one machine can run many clients of its
// own host.
inline constexpr int kNetDefaultMaxPerAddress = 8;

struct NetAddressShare {
    int limit = kNetDefaultMaxPerAddress;
    bool loopbackExempt = true;
};

struct NetConnection {
    int32_t nextId = kNetFirstId;
    int32_t requestPlayerId = -1;
    uint8_t hostFlag = 0;
    NLsocket listenSocket = NL_INVALID;
    NLsocket ownSocket = NL_INVALID;
    // The own socket once its host has gone (ownSocket is then NL_INVALID): nothing uses it any
    // more, and it is closed with the others when the session ends.
    NLsocket lostOwnSocket = NL_INVALID;
    std::list<NetPlayer> localPlayers;
    uint64_t lastSerial = 0;  // of the newest local player
    std::list<NetPlayer> directory;
    NLenum networkType = NL_IP;
    NLenum connectionType = NL_RELIABLE_PACKETS;
    uint8_t stopFlag = 1;
    uint8_t runningFlag = 0;
    // Set with the stop flag: until then the network thread's last pass delivers what the program
    // sent before the session ended, and the connections are ended gently before they are closed.
    std::chrono::steady_clock::time_point stopDeadline;
    // The host's connections to its peers, which the last pass hands over to be ended with the
    // own socket.
    std::vector<NLsocket> endingPeers;
    NLmutex mutex = nullptr;
    // The network thread's, within one pass. Its steps mark what they dealt with instead of
    // taking it out, and it is emptied at the end of the pass, keeping its room for the next one.
    std::vector<NetQueueEntry> incoming;
    // The network thread's, within one pass: what the host's dispatch writes to each connection,
    // gathered so that each connection gets one write.
    std::vector<NetOutgoing> outgoing;
    std::list<NetQueueEntry> answers;   // the host's answers to this machine's requests
    // What the network thread asked the host, counted in the order it went out: registrations,
    // and the handshakes that settle registrations given up. The host answers them in that order,
    // or a refused registration not at all; so once a handshake's answer comes, every registration
    // asked before it has had its answer or never gets one.
    uint64_t asked = 0;
    std::deque<uint64_t> settling;  // the places of the handshakes still to be answered
    // The registrations the network thread sent on the own socket, and on the host those that it
    // read on its side of that connection (ownAccepted): the n-th one read is the n-th one sent,
    // so a registration of this machine that the host refuses is known at once, without asking.
    uint64_t registrationsSent = 0;
    uint64_t ownRegistrationsRead = 0;
    NLsocket ownAccepted = NL_INVALID;
    // The share of one remote address, read from the settings when the network thread starts.
    NetAddressShare addressShare;
    // The socket group the running network thread waits on (NL_INVALID without a thread); waking
    // it makes the thread run a pass at once.
    NLint threadGroup = NL_INVALID;

    // What the caps turned away and the peers the host gave up, and the warnings about them
    // still to be printed (never while the mutex is held, so that a blocked output cannot hold up
    // the session).
    uint32_t droppedMessages = 0;
    uint32_t droppedAnswers = 0;
    uint32_t droppedRegistrations = 0;
    uint32_t droppedConnectionPlayers = 0;
    uint32_t refusedConnections = 0;  // every place taken
    uint32_t refusedFromAddress = 0;  // the remote address's share taken
    uint32_t closedIdle = 0;          // no player registered within the network timeout
    uint32_t droppedStalled = 0;      // stopped taking in what the host wrote
    uint32_t garbledStreams = 0;      // lost the packet framing: what comes is thrown away
    std::vector<std::string> warnings;
};

// Caps on what peers can make a session hold.
inline constexpr size_t kNetMaxQueuedMessages = 1024;          // per player
inline constexpr size_t kNetMaxDirectory = 1024;               // players of a session
inline constexpr size_t kNetMaxPlayersPerConnection = 16;      // players registered on one connection
inline constexpr size_t kNetMaxAnswers = 16;                   // unclaimed answers

// The engine's one connection: created by EngineStart, torn down by EngineShutdown.
extern NetConnection* NetConnectionInstance;

// A new connection: no session, stop flag set, its mutex created. Null when the mutex cannot be.
NetConnection* NetConnectionCreate();

// Ends the session's network thread and closes its sockets. The thread's last pass delivers what
// the program sent before; then every connection is ended gently (see NetEndConnections), the
// host's to its peers and this machine's to its host, all until the stop deadline (the network
// timeout from now). The texts that a connection's reset dropped are named in one line, as not
// confirmed. Waits for the thread at most kNetStopWaitMs beyond the deadline: false when it did
// not end in time, and then nothing is closed. Without gently the own socket is closed at once,
// for a session that never got to the program (a join that failed).
bool NetStopThread(NetConnection& connection, bool gently = true);

// Ends connections and closes them: what waits on each is written out, then its sending side is
// ended and whatever still comes is thrown away, until its peer ends its side too (it has read
// everything) or the deadline passes. A connection whose peer did not is reset, which drops what
// its peer's system had not yet confirmed taking in; the texts dropped so (a peer that was taking
// them in at that moment may still get some).
uint32_t NetEndConnections(const std::vector<NLsocket>& sockets, std::chrono::steady_clock::time_point deadline);

// Stops the thread, frees every player, sets the fields back and restarts the network library.
// False when the thread did not stop (nothing else was done).
bool NetResetSession(NetConnection& connection);

// The goodbye (a removal for every local player with an id), the thread stopped, the library shut
// down, the mutex destroyed and everything freed. Null does nothing.
void NetConnectionTearDown(NetConnection* connection);

// Counts something turned away or given up (mutex held) and keeps the warning line
// "net: <what>, <count> <done>" for NetPrintWarnings at the first one and whenever the count
// doubles, so that a flood cannot flood the output.
void NetCount(NetConnection& connection, uint32_t& counter, const char* what, const char* done);

// Prints and forgets the warnings kept so far. Takes the mutex itself, and prints without it.
void NetPrintWarnings(NetConnection& connection);

// Makes the network thread run a pass now (for instance when a new local player is to be
// registered). The mutex must not be held.
void NetWakeThread(NetConnection& connection);

// Holds the connection's mutex for a scope.
class NetLock {
public:
    explicit NetLock(NetConnection& c) : c_(c) { nlMutexLock(&c_.mutex); }
    ~NetLock() { nlMutexUnlock(&c_.mutex); }
    NetLock(const NetLock&) = delete;
    NetLock& operator=(const NetLock&) = delete;

private:
    NetConnection& c_;
};

// ---- Waiting --------------------------------------------------------------------------------------

// Sleeps through the engine's clock; with the virtual clock it also really sleeps, since peers and
// the network thread run in real time.
void NetSleepNs(long nanoseconds);

inline constexpr long kNetPollSleepNs = 20000;    // between polls for an id or an answer
inline constexpr long kNetStopSleepNs = 50000;    // between looks at the running flag
inline constexpr int kNetWaitPolls = 250;
// The 250 polls lasted 2.5 s on the handheld, whose sleeps last at least one 10 ms tick; a wait
// keeps polling until both the polls and that time are used up.
inline constexpr int kNetWaitMs = 2500;
// How long a stop waits for the network thread beyond the stop deadline.
inline constexpr int kNetStopWaitMs = 30000;
// How long the end of the connections waits for one of them before it looks at the next.
inline constexpr int kNetEndSliceMs = 1;

// Polls done (which takes the lock itself) with kNetPollSleepNs sleeps until it gives true (true)
// or the wait is over (false).
template <typename Done>
bool NetWaitFor(Done done) {
    auto start = std::chrono::steady_clock::now();
    for (int polls = 1;; ++polls) {
        if (done()) return true;
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (polls >= kNetWaitPolls && elapsed >= std::chrono::milliseconds(kNetWaitMs)) return false;
        NetSleepNs(kNetPollSleepNs);
    }
}
