#include "net/net_thread.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/settings.h"

namespace {

void Lock(NetConnection& c) { nlMutexLock(&c.mutex); }
void Unlock(NetConnection& c) { nlMutexUnlock(&c.mutex); }

// Adds a packet to what the dispatch writes to a connection. True when that has reached
// kNetWriteBatchBytes.
bool Post(NetConnection& c, NLsocket socket, const NetMessage& m) {
    auto batch = std::find_if(c.outgoing.begin(), c.outgoing.end(),
                              [socket](const NetOutgoing& o) { return o.socket == socket; });
    if (batch == c.outgoing.end()) {
        batch = std::find_if(c.outgoing.begin(), c.outgoing.end(), [](const NetOutgoing& o) { return o.sizes.empty(); });
        if (batch == c.outgoing.end()) batch = c.outgoing.insert(c.outgoing.end(), NetOutgoing());
        batch->socket = socket;
    }
    batch->bytes.insert(batch->bytes.end(), m.bytes, m.bytes + m.WireSize());
    batch->sizes.push_back(static_cast<NLint>(m.WireSize()));
    return batch->bytes.size() >= kNetWriteBatchBytes;
}

// Writes what waits for the connections, each in one write, with the lock released around the
// writes; all, or only the batches that reached kNetWriteBatchBytes.
void WriteBatches(NetConnection& c, bool all) {
    Unlock(c);
    for (NetOutgoing& o : c.outgoing) {
        if (o.sizes.empty() || (!all && o.bytes.size() < kNetWriteBatchBytes)) continue;
        NetSendPackets(o.socket, o.bytes, o.sizes);
        o.bytes.clear();
        o.sizes.clear();
    }
    Lock(c);
}

using SteadyClock = std::chrono::steady_clock;

struct AcceptedConnection {
    NLsocket socket;
    SteadyClock::time_point since;
    // Registered a player (or is this machine's own connection): it may stay without players.
    bool settled;
    bool own;             // this machine's own connection
    bool known;           // the peer's address could be read ...
    NLaddress address{};  // ... and is this one, without its port
    bool garbled = false;  // the stream lost its framing
};

bool IsLoopback(const NLaddress& address) {
    NLchar text[NL_MAX_STRING_LENGTH];
    return nlAddrToString(&address, text) != nullptr && std::strncmp(text, "127.", 4) == 0;
}

struct ThreadState {
    NetMessage buffer;  // what the thread reads
    NLint group = NL_INVALID;  // the accepted connections, the own and the listening socket
    NLsocket ready[kNetMaxConnections + 2];  // what the last wait found readable
    NLint readyCount = 0;
    std::vector<AcceptedConnection> accepted;  // open accepted connections
    NLaddress ownAddress{};                    // the own socket's end of its connection
    NetAddressShare share;
    // Connections whose peer is gone; they are dropped once what they sent before is dispatched.
    std::vector<NLsocket> gone;

    bool IsReady(NLsocket s) const { return std::find(ready, ready + readyCount, s) != ready + readyCount; }
};

// The registration of a local player: its fields from the socket on are the payload.
void BuildRegistration(const NetPlayer& p, NetMessage& m) {
    m.Build(kNetRegister, kNetRegistrationLength, kNetHostThreadId, kNetHostThreadId);
    uint8_t* payload = m.Payload();
    m.WriteU32(kNetHeaderSize + 0, static_cast<uint32_t>(p.socket));
    m.WriteU32(kNetHeaderSize + 4, static_cast<uint32_t>(p.id));
    payload[8] = p.hidden;
    payload[9] = p.secondFlag;
    std::memcpy(payload + 10, p.name, kNetNameSize);
    // Two bytes of padding and twelve that the receiver ignores stay 0.
}

// True when a player was given up after its registration went out, its answer has not come, and
// no handshake has been asked of the host since (lock held). The host answers registrations in
// order but a refused one never, so the next registration's answer could be this one's.
bool SettlingDue(const NetConnection& c) {
    return std::any_of(c.localPlayers.begin(), c.localPlayers.end(), [&c](const NetPlayer& p) {
        return p.id == kNetIdGivenUp && p.registrationSent && (c.settling.empty() || c.settling.back() < p.askedAs);
    });
}

// True when a new player waits for its registration while settling is due (lock taken here).
bool SettlingFirst(NetConnection& c) {
    NetLock lock(c);
    bool waiting = std::any_of(c.localPlayers.begin(), c.localPlayers.end(),
                               [](const NetPlayer& p) { return p.id == kNetIdNew; });
    return waiting && SettlingDue(c);
}

// Asks the host for a handshake, whose answer settles the registrations asked before it (lock
// held, released around the send). It must come from a player of this machine that the host
// knows; without one nothing is asked.
void AskSettlingHandshake(NetConnection& c) {
    auto sender = std::find_if(c.localPlayers.begin(), c.localPlayers.end(),
                               [](const NetPlayer& p) { return p.id >= 0 && !p.removed; });
    if (sender == c.localPlayers.end()) return;
    NetMessage m;
    m.Build(kNetHandshake, 0, kNetHostThreadId, sender->id);
    uint64_t place = ++c.asked;
    c.settling.push_back(place);
    NLsocket own = c.ownSocket;
    Unlock(c);
    bool sent = NetSendPacket(own, m);
    Lock(c);
    if (!sent) std::erase(c.settling, place);
}

// Registrations of new local players; removal of players that gave up.
void SendRegistrations(NetConnection& c) {
    Lock(c);
    for (auto it = c.localPlayers.begin(); it != c.localPlayers.end();) {
        NetPlayer& p = *it;
        // (The command may give the player up while the handshake is sent.)
        if (p.id == kNetIdNew && SettlingDue(c)) AskSettlingHandshake(c);
        if (p.id == kNetIdNew) {
            NetMessage m;
            BuildRegistration(p, m);
            NLsocket own = c.ownSocket;
            uint64_t place = ++c.asked;
            Unlock(c);
            bool sent = NetSendPacket(own, m);
            Lock(c);
            p.registrationSent = sent;
            p.askedAs = place;
            if (sent) p.registrationNumber = ++c.registrationsSent;
            // The command may have given up meanwhile; it stays given up.
            if (p.id == kNetIdNew) p.id = kNetIdSent;
            ++it;
        } else if (p.id == kNetIdGivenUp && !p.registrationSent) {
            it = c.localPlayers.erase(it);
        } else {
            // A player given up after its registration went out waits for its answer, or for a
            // handshake's answer that shows it was refused, so that the answer cannot go to the
            // next player in line (see TakeRegistrationAnswers).
            ++it;
        }
    }
    Unlock(c);
}

// A connection that is done with: out of the group, closed, and every player registered on it
// removed (the handle will be reused by a later connection).
void DropConnection(NetConnection& c, ThreadState& st, NLsocket peer) {
    bool stalled = nlPeerStalled(peer) != NL_FALSE;
    nlGroupDeleteSocket(st.group, peer);
    nlClose(peer);
    std::erase_if(st.accepted, [peer](const AcceptedConnection& a) { return a.socket == peer; });
    NetLock lock(c);
    c.directory.remove_if([peer](const NetPlayer& d) { return d.socket == peer; });
    if (c.ownAccepted == peer) c.ownAccepted = NL_INVALID;
    if (stalled) NetCount(c, c.droppedStalled, "peers that stopped reading", "dropped");
}

// The connections whose peer went away in this pass, now that what they sent is dispatched.
void DropGone(NetConnection& c, ThreadState& st) {
    for (NLsocket peer : st.gone) DropConnection(c, st, peer);
    st.gone.clear();
}

// Closes the connections that registered no player within the network timeout, so that peers
// that only connect cannot hold every place. This machine's own connection is never closed.
// Returns how long the thread may wait before it must look again, in milliseconds (-1: until
// something happens).
int CloseIdleConnections(NetConnection& c, ThreadState& st) {
    auto limit = std::chrono::milliseconds(nlGetTimeout());
    SteadyClock::time_point now = SteadyClock::now();
    std::vector<NLsocket> idle;
    SteadyClock::time_point next = SteadyClock::time_point::max();
    {
        NetLock lock(c);
        for (AcceptedConnection& a : st.accepted) {
            if (a.settled) continue;
            a.settled = std::any_of(c.directory.begin(), c.directory.end(),
                                    [&a](const NetPlayer& d) { return d.socket == a.socket; });
            if (a.settled) continue;
            if (now - a.since > limit) {
                idle.push_back(a.socket);
            } else {
                next = std::min(next, a.since + limit);
            }
        }
    }
    for (NLsocket s : idle) {
        DropConnection(c, st, s);
        NetLock lock(c);
        NetCount(c, c.closedIdle, "connections without a player", "closed");
    }
    if (next == SteadyClock::time_point::max()) return -1;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
}

// True when one more connection from the address of a would take more than its share.
bool OverShare(const ThreadState& st, const AcceptedConnection& a) {
    if (a.own || !a.known || (st.share.loopbackExempt && IsLoopback(a.address))) return false;
    auto held = std::count_if(st.accepted.begin(), st.accepted.end(), [&a](const AcceptedConnection& b) {
        return !b.own && b.known && nlAddrCompare(&b.address, &a.address);
    });
    return held >= st.share.limit;
}

// Accepts one pending connection, or refuses it at a cap. False when the listening socket
// stopped listening: the session on this machine is over.
bool Accept(NetConnection& c, ThreadState& st, NLsocket listener) {
    NLsocket s = nlAcceptConnection(listener);
    if (s != NL_INVALID) {
        AcceptedConnection a{s, SteadyClock::now(), false, false, false};
        NLaddress remote;
        if (nlGetRemoteAddr(s, &remote)) {
            a.own = a.settled = nlAddrCompare(&remote, &st.ownAddress);
            a.known = nlSetAddrPort(&remote, 0);
            a.address = remote;
        }
        uint32_t* refused = nullptr;
        const char* what = nullptr;
        if (static_cast<int>(st.accepted.size()) >= kNetMaxConnections) {
            refused = &c.refusedConnections;
            what = "connections full";
        } else if (OverShare(st, a)) {
            refused = &c.refusedFromAddress;
            what = "connections from one address full";
        }
        if (refused != nullptr || !nlGroupAddSocket(st.group, s)) {
            nlClose(s);
            if (refused != nullptr) {
                NetLock lock(c);
                NetCount(c, *refused, what, "refused");
            }
        } else {
            st.accepted.push_back(a);
            if (a.own) {
                NetLock lock(c);
                c.ownAccepted = s;
            }
        }
        return true;
    }
    // Errors that a peer can cause (an aborted connection, no free descriptors) pass; the
    // session ends only when the socket no longer listens.
    NLenum error = nlGetError();
    if (error != NL_NOT_LISTEN && error != NL_INVALID_SOCKET) return true;
    NetLock lock(c);
    if (c.listenSocket != NL_INVALID) nlClose(c.listenSocket);
    if (c.ownSocket != NL_INVALID) nlClose(c.ownSocket);
    c.listenSocket = NL_INVALID;
    c.ownSocket = NL_INVALID;
    return false;
}

// The errors of a read that say the peer is gone.
bool IsPeerGone(NLenum error) { return error == NL_SOCK_DISCONNECT || error == NL_MESSAGE_END; }

// The host has gone (its connection ended): the thread no longer waits on the own socket, which
// would be readable for ever, and nothing is sent on it any more, so that sends fail. It stays
// open until the session ends, so that its handle cannot pass to another socket while a command
// may still hold it.
void LoseHost(NetConnection& c, ThreadState& st, NLsocket own) {
    nlGroupDeleteSocket(st.group, own);
    {
        NetLock lock(c);
        if (c.ownSocket != own) return;
        c.ownSocket = NL_INVALID;
        c.lostOwnSocket = own;
    }
    // This side ends too: a host that ended its side waits for that before it closes.
    nlEndGently(own, 0);
}

// A stream that lost its framing is no longer followed: the layer throws away what comes.
void CountGarbled(NetConnection& c, ThreadState& st, NLsocket peer) {
    for (AcceptedConnection& a : st.accepted) {
        if (a.socket != peer || a.garbled) continue;
        a.garbled = true;
        NetLock lock(c);
        NetCount(c, c.garbledStreams, "garbled streams", "given up");
    }
}

// Reads the accepted connections that the last wait found readable.
void ReadConnections(NetConnection& c, ThreadState& st) {
    std::vector<NLsocket> readable;
    for (const AcceptedConnection& a : st.accepted) {
        if (st.IsReady(a.socket)) readable.push_back(a.socket);
    }
    for (NLsocket peer : readable) {
        // What the peer has sent, in order, up to kNetReadsPerPass packets.
        for (int reads = 0; reads < kNetReadsPerPass; ++reads) {
            int32_t r;
            if (NetReceivePacket(peer, st.buffer, &r)) {
                c.incoming.push_back(NetQueueEntry{st.buffer, peer});
                continue;
            }
            // A short or bad packet is just dropped; only a failed read says anything about the
            // peer.
            if (r > 0) continue;
            if (r == NL_INVALID) {
                NLenum error = nlGetError();
                if (IsPeerGone(error)) {
                    // Its players stay until what it sent before it went is dispatched.
                    st.gone.push_back(peer);
                } else if (error == NL_PACKET_SYNC) {
                    CountGarbled(c, st, peer);
                }
            }
            break;
        }
    }
}

// The host's part of a pass: accept at most one connection, read every readable one. False when
// the listening socket stopped listening: the session on this machine is over.
bool ServeConnections(NetConnection& c, ThreadState& st) {
    NLsocket listener;
    {
        NetLock lock(c);
        listener = c.listenSocket;
    }
    if (listener == NL_INVALID) return true;

    // A pending connection makes the listening socket readable.
    if (st.IsReady(listener) && !Accept(c, st, listener)) return false;
    ReadConnections(c, st);
    return true;
}

// ---- Dispatch (lock held) -------------------------------------------------------------------------

// A packet from an accepted connection must be a registration, or come from a player that
// registered on that same connection; the id requests carry exactly one 32-bit value.
bool FromItsConnection(const NetConnection& c, const NetQueueEntry& e) {
    const NetMessage& m = e.message;
    if (m.Type() == kNetRegister) return true;
    if ((m.Type() == kNetIdRequest || m.Type() == kNetNameRequest) && m.Length() != 4) return false;
    for (const NetPlayer& d : c.directory) {
        if (d.socket == e.source && d.id == m.Sender()) return true;
    }
    return false;
}

void Enqueue(NetConnection& c, NetPlayer& p, const NetQueueEntry& e) {
    if (p.queue.size() >= kNetMaxQueuedMessages) {
        NetCount(c, c.droppedMessages, "player message queue full", "dropped");
        return;
    }
    p.queue.push_back(e);
}

// Text messages to local players. A message to one player goes to the first local player with
// that id and is done; a message to every player (-1) stays for the host to forward.
void DeliverLocally(NetConnection& c) {
    for (NetQueueEntry& e : c.incoming) {
        if (e.handled || e.message.Type() != kNetText) continue;
        int32_t target = e.message.Target();
        for (NetPlayer& p : c.localPlayers) {
            if (p.id != target) continue;
            Enqueue(c, p, e);
            if (target != kNetEveryPlayer) {
                e.handled = true;
                break;
            }
        }
    }
}

// A registration of this machine's own that the host refuses, the number-th it read on its own
// connection: the local player that sent it gets no answer, so no answer may be matched to it
// (see TakeRegistrationAnswers); one that its command gave up already is forgotten.
void RefuseOwnRegistration(NetConnection& c, uint64_t number) {
    for (auto p = c.localPlayers.begin(); p != c.localPlayers.end(); ++p) {
        if (!p->registrationSent || p->registrationNumber != number) continue;
        p->registrationSent = false;
        if (p->id == kNetIdGivenUp) c.localPlayers.erase(p);
        return;
    }
}

// Registers the player of a type 1 packet; true when the answer to its connection filled a batch.
bool RegisterPeerPlayer(NetConnection& c, const NetQueueEntry& e) {
    uint64_t own = e.source == c.ownAccepted ? ++c.ownRegistrationsRead : 0;
    auto refuse = [&](uint32_t& counter, const char* what) {
        NetCount(c, counter, what, "dropped");
        if (own != 0) RefuseOwnRegistration(c, own);
        return false;
    };
    if (c.directory.size() >= kNetMaxDirectory || c.nextId == INT32_MAX) {
        return refuse(c.droppedRegistrations, "player directory full");
    }
    // A machine registers a few local players; a connection that registers more is refused.
    auto onConnection = std::count_if(c.directory.begin(), c.directory.end(),
                                      [&e](const NetPlayer& d) { return d.socket == e.source; });
    if (static_cast<size_t>(onConnection) >= kNetMaxPlayersPerConnection) {
        return refuse(c.droppedConnectionPlayers, "players per connection full");
    }
    const uint8_t* payload = e.message.Payload();
    NetPlayer& d = c.directory.emplace_back();
    d.socket = e.source;
    d.id = c.nextId++;
    d.hidden = payload[8];
    std::memcpy(d.name, payload + 10, kNetNameSize - 1);
    d.name[kNetNameSize - 1] = 0;
    NetMessage answer;
    answer.Build(kNetRegisterAnswer, 0, d.id, kNetHostThreadId);
    return Post(c, e.source, answer);
}

// The answer to a request, or false when there is none to give.
bool AnswerRequest(const NetConnection& c, const NetMessage& request, NetMessage& answer) {
    int32_t requester = request.Sender();
    switch (request.Type()) {
        case kNetCountRequest: {
            int32_t count = 0;
            for (const NetPlayer& d : c.directory) count += d.hidden == 0 ? 1 : 0;
            answer.Build(kNetCountRequest, 4, requester, kNetHostThreadId);
            answer.SetPayloadInt(count);
            return true;
        }
        case kNetIdRequest: {
            int32_t index = request.PayloadInt();
            int32_t id = 0;
            int32_t position = 0;
            for (const NetPlayer& d : c.directory) {
                if (d.hidden != 0) continue;
                if (position++ == index) {
                    id = d.id;
                    break;
                }
            }
            answer.Build(kNetIdRequest, 4, requester, kNetHostThreadId);
            answer.SetPayloadInt(id);
            return true;
        }
        case kNetNameRequest: {
            int32_t id = request.PayloadInt();
            for (const NetPlayer& d : c.directory) {
                if (d.id != id) continue;
                uint32_t length = static_cast<uint32_t>(std::strlen(d.name));
                if (length == 0) return false;
                answer.Build(kNetNameRequest, length, requester, kNetHostThreadId);
                std::memcpy(answer.Payload(), d.name, length);
                return true;
            }
            return false;
        }
        case kNetHandshake:
            answer.Build(kNetHandshake, 4, requester, kNetHostThreadId);
            answer.SetPayloadInt(1);
            return true;
        default:
            return false;
    }
}

// One packet of an accepted connection; true when it is done with. *full: what it sent filled
// a batch.
bool HostHandle(NetConnection& c, NetQueueEntry& e, bool* full) {
    NetMessage& m = e.message;
    if (m.Type() == kNetText) {
        if (m.Target() == kNetEveryPlayer) {
            for (const NetPlayer& d : c.directory) {
                if (d.hidden != 0 || d.id == m.Sender()) continue;
                m.SetTarget(d.id);
                *full |= Post(c, d.socket, m);
            }
            m.SetTarget(kNetEveryPlayer);
            return true;
        }
        for (const NetPlayer& d : c.directory) {
            if (d.id != m.Target()) continue;
            *full |= Post(c, d.socket, m);
            break;
        }
        return true;
    }
    if (m.Target() != kNetHostThreadId) return false;
    switch (m.Type()) {
        case kNetRegister:
            *full |= RegisterPeerPlayer(c, e);
            return true;
        case kNetRemove:
            c.directory.remove_if([&m](const NetPlayer& d) { return d.id == m.Sender(); });
            return true;
        case kNetCountRequest:
        case kNetIdRequest:
        case kNetNameRequest:
        case kNetHandshake: {
            NetMessage answer;
            // Answered on the connection the request came on.
            if (AnswerRequest(c, m, answer)) *full |= Post(c, e.source, answer);
            return true;
        }
        default:
            return false;
    }
}

// What each connection is sent goes out in one write after the last packet (in the order the
// packets were handled), or earlier when it has reached kNetWriteBatchBytes.
void HostDispatch(NetConnection& c) {
    bool posted = false;
    for (NetQueueEntry& e : c.incoming) {
        if (e.handled || e.source == NL_INVALID) continue;  // from the host itself: client business
        bool full = false;
        e.handled = HostHandle(c, e, &full);
        posted = true;
        if (full) WriteBatches(c, false);
    }
    if (posted) WriteBatches(c, true);
}

// Packets that the host's thread sent to this machine.
bool FromHost(const NetQueueEntry& e) { return e.source == NL_INVALID && e.message.Sender() == kNetHostThreadId; }

// The answer to the settling handshake at that place: every registration asked before it that is
// still without an answer was refused. Players given up are forgotten; one still waiting gets -1
// when its command gives up.
void Settle(NetConnection& c, uint64_t place) {
    for (auto p = c.localPlayers.begin(); p != c.localPlayers.end();) {
        if (p->registrationSent && p->askedAs < place) {
            p->registrationSent = false;
            if (p->id == kNetIdGivenUp) {
                p = c.localPlayers.erase(p);
                continue;
            }
        }
        ++p;
    }
}

// Registration answers: ids for the local players waiting for them, and the answers to settling
// handshakes, in the order they came. Returns the ids of players that were given up after their
// registration went out; the host has just registered them, so they are to be removed there again.
std::vector<int32_t> TakeRegistrationAnswers(NetConnection& c) {
    std::vector<int32_t> unwanted;
    for (NetQueueEntry& e : c.incoming) {
        if (e.handled || !FromHost(e)) continue;
        if (e.message.Type() == kNetHandshake && !c.settling.empty()) {
            Settle(c, c.settling.front());
            c.settling.pop_front();
            e.handled = true;
            continue;
        }
        if (e.message.Type() != kNetRegisterAnswer) continue;
        // Answers come in the order the registrations went out, which is list order.
        for (auto p = c.localPlayers.begin(); p != c.localPlayers.end(); ++p) {
            if (!p->registrationSent || (p->id != kNetIdSent && p->id != kNetIdGivenUp)) continue;
            if (p->id == kNetIdSent) {
                p->id = e.message.Target();
                p->registrationSent = false;
            } else {
                unwanted.push_back(e.message.Target());
                c.localPlayers.erase(p);
            }
            break;
        }
    }
    return unwanted;
}

// Answers to requests, for the waiting command.
void TakeRequestAnswers(NetConnection& c) {
    for (const NetQueueEntry& e : c.incoming) {
        if (e.handled || !FromHost(e) || e.message.Type() < kNetFirstRequestType) continue;
        // The newest answer is the one a command can still be waiting for: room is made by
        // dropping the oldest.
        if (c.answers.size() >= kNetMaxAnswers) {
            c.answers.pop_front();
            NetCount(c, c.droppedAnswers, "answer queue full", "dropped");
        }
        c.answers.push_back(e);
    }
}

}  // namespace

void NetDispatchIncoming(NetConnection& c) {
    Lock(c);
    for (NetQueueEntry& e : c.incoming) e.handled = e.source != NL_INVALID && !FromItsConnection(c, e);
    // A player's id is known before messages to it that came in the same pass are delivered.
    std::vector<int32_t> unwanted = TakeRegistrationAnswers(c);
    DeliverLocally(c);
    if (c.listenSocket != NL_INVALID) HostDispatch(c);
    TakeRequestAnswers(c);
    c.incoming.clear();
    NLsocket own = c.ownSocket;
    Unlock(c);
    for (int32_t id : unwanted) {
        NetMessage removal;
        removal.Build(kNetRemove, 0, kNetHostThreadId, id);
        NetSendPacket(own, removal);
    }
}

int NetReadOwnSocket(NetConnection& c, NetMessage& buffer, int32_t* lastRead) {
    NLsocket own;
    {
        NetLock lock(c);
        own = c.ownSocket;
    }
    *lastRead = 0;
    if (own == NL_INVALID) return 0;
    int packets = 0;
    while (packets < kNetReadsPerPass && NetReceivePacket(own, buffer, lastRead)) {
        c.incoming.push_back(NetQueueEntry{buffer, NL_INVALID});
        ++packets;
    }
    return packets;
}

namespace {

// Waits for the sockets of the thread's group, at most timeout milliseconds.
void WaitForSockets(ThreadState& st, int timeout) {
    st.readyCount = nlGroupWait(st.group, st.ready, kNetMaxConnections + 2, timeout);
    if (st.readyCount == NL_INVALID) {
        nlGetError();
        st.readyCount = 0;
    }
}

// The pass once the session is to end, so that what the program sent before arrives: every
// connection that has something is read and what came is dispatched. On the host that goes on
// until what the program wrote on its own socket has all been read on the host's side of that
// connection, at most until the stop deadline. The connections to the peers are then handed over
// to be ended.
void LastPass(NetConnection& c, ThreadState& st) {
    SteadyClock::time_point deadline;
    NLsocket own;
    bool hosting;
    {
        NetLock lock(c);
        deadline = c.stopDeadline;
        own = c.ownSocket;
        hosting = c.listenSocket != NL_INVALID;
    }
    auto ownSide = std::find_if(st.accepted.begin(), st.accepted.end(), [](const AcceptedConnection& a) { return a.own; });
    NLsocket ownAccepted = ownSide != st.accepted.end() ? ownSide->socket : NL_INVALID;
    for (int wait = 0;;) {
        // Looked at before the wait: when the host's side had taken in everything the program
        // wrote by then, and the wait finds nothing there to read, it has all been read.
        bool ownWritten = !hosting || own == NL_INVALID || nlFlush(own, 0) <= 0;
        WaitForSockets(st, wait);
        int32_t lastRead = 0;
        if (own != NL_INVALID && st.IsReady(own)) NetReadOwnSocket(c, st.buffer, &lastRead);
        if (hosting) ReadConnections(c, st);
        NetDispatchIncoming(c);
        DropGone(c, st);
        bool ownSideRead = ownAccepted != NL_INVALID && st.IsReady(ownAccepted);
        SteadyClock::time_point now = SteadyClock::now();
        if ((ownWritten && !ownSideRead) || now >= deadline) break;
        wait = static_cast<int>(std::min<long long>(
            kNetLastPassWaitMs, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
    }
    // The connections to the peers are ended with the own socket once the thread has ended, so
    // that no one waits for the thread meanwhile. This machine's own connection is closed with
    // the thread: its other end is the own socket, which waits for the thread.
    {
        NetLock lock(c);
        for (const AcceptedConnection& a : st.accepted) {
            if (!a.own) c.endingPeers.push_back(a.socket);
        }
    }
    std::erase_if(st.accepted, [](const AcceptedConnection& a) { return !a.own; });
    NetPrintWarnings(c);
}

}  // namespace

void* NetHostThread(void* data) {
    NetConnection& c = *static_cast<NetConnection*>(data);
    auto* st = new ThreadState();
    st->group = nlGroupCreate();
    if (st->group != NL_INVALID) {
        {
            NetLock lock(c);
            c.threadGroup = st->group;
            st->share = c.addressShare;
            if (c.ownSocket != NL_INVALID) {
                nlGroupAddSocket(st->group, c.ownSocket);
                nlGetLocalAddr(c.ownSocket, &st->ownAddress);
            }
            if (c.listenSocket != NL_INVALID) nlGroupAddSocket(st->group, c.listenSocket);
            // Room for the most that one pass can read, so that the queue never moves while a
            // load builds up (each move copied it into memory touched for the first time). The
            // room that is never used is never touched, so it takes no memory.
            size_t sockets = c.listenSocket != NL_INVALID ? kNetMaxConnections + 1 : 1;
            c.incoming.reserve(sockets * kNetReadsPerPass);
        }
        // Instead of sleeping between passes, the thread waits until a socket has something to
        // read, the main thread wakes it, or a connection without players is due to be closed.
        bool stopped = false;
        for (;;) {
            {
                NetLock lock(c);
                stopped = c.stopFlag != 0;
            }
            if (stopped) break;
            NLsocket own;
            {
                NetLock lock(c);
                own = c.ownSocket;
            }
            // New registrations go out once what has come is dispatched; when one follows a
            // player given up, whatever the host has sent is read first, since the given-up
            // player's answer may be there.
            int32_t lastRead = 0;
            if (own != NL_INVALID && (st->IsReady(own) || SettlingFirst(c))) NetReadOwnSocket(c, st->buffer, &lastRead);
            // What the host sent before it went is dispatched below.
            if (lastRead == NL_INVALID && IsPeerGone(nlGetError())) LoseHost(c, *st, own);
            if (!ServeConnections(c, *st)) break;
            NetDispatchIncoming(c);
            DropGone(c, *st);
            SendRegistrations(c);
            int wait = CloseIdleConnections(c, *st);
            NetPrintWarnings(c);
            WaitForSockets(*st, wait);
        }
        if (stopped) LastPass(c, *st);
        for (const AcceptedConnection& a : st->accepted) nlClose(a.socket);
        NetLock lock(c);
        c.threadGroup = NL_INVALID;
        nlGroupDestroy(st->group);
    }
    delete st;
    NetLock lock(c);
    c.stopFlag = 1;
    c.runningFlag = 0;
    return nullptr;
}

bool NetStartThread(NetConnection& c) {
    NetAddressShare share;
    // 0: not set (or not readable, which is reported): the default share.
    auto set = platform::SettingCount("VANTOR_NET_MAX_PER_ADDRESS", 0, kNetMaxConnections);
    if (set != 0) share = NetAddressShare{static_cast<int>(set), false};
    {
        // Before the thread exists, so that a stop asked for at once is not lost.
        NetLock lock(c);
        c.runningFlag = 1;
        c.stopFlag = 0;
        c.addressShare = share;
    }
    if (nlThreadCreate(NetHostThread, &c, NL_FALSE) == reinterpret_cast<NLthreadID>(NL_INVALID)) {
        NetLock lock(c);
        c.runningFlag = 0;
        c.stopFlag = 1;
        return false;
    }
    return true;
}
