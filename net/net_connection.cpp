#include "net/net_connection.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"

NetConnection* NetConnectionInstance = nullptr;

// ---- Packets --------------------------------------------------------------------------------------

void NetMessage::Build(uint8_t type, uint32_t length, int32_t target, int32_t sender) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, "VNTN", 4);
    bytes[4] = type;
    WriteU32(5, length);
    SetTarget(target);
    SetSender(sender);
}

bool NetAcceptPacket(NetMessage& message, int32_t readLength) {
    if (readLength < static_cast<int32_t>(kNetOverhead)) return false;
    if (std::memcmp(message.bytes, "VNTN", 4) != 0) return false;
    uint32_t length = message.Length();
    if (length > kNetMaxPayload) return false;
    if (static_cast<uint32_t>(readLength) != length + kNetOverhead) return false;
    if (message.Type() == kNetRegister && length != kNetRegistrationLength) return false;
    // The padding and whatever the buffer held beyond this packet: zero, so that a text payload
    // ends there and nothing earlier can be read as part of this packet.
    std::memset(message.bytes + kNetHeaderSize + length, 0, kNetPacketSize - kNetHeaderSize - length);
    return true;
}

bool NetSendPacket(NLsocket socket, NetMessage& message) {
    std::memcpy(message.bytes, "VNTN", 4);
    NLint size = static_cast<NLint>(message.WireSize());
    // The layer writes a packet whole or not at all.
    NLint written = nlWrite(socket, message.bytes, size);
    if (written == size) return true;
    if (written == NL_INVALID) written = nlWrite(socket, message.bytes, size);
    return written == size;
}

bool NetSendPackets(NLsocket socket, const std::vector<uint8_t>& bytes, const std::vector<NLint>& sizes) {
    NLint count = static_cast<NLint>(sizes.size());
    if (count == 0) return true;
    NLint written = nlWritePackets(socket, bytes.data(), sizes.data(), count);
    if (written == NL_INVALID) written = nlWritePackets(socket, bytes.data(), sizes.data(), count);
    return written == count;
}

bool NetReceivePacket(NLsocket socket, NetMessage& message, int32_t* readResult) {
    NLint n = nlRead(socket, message.bytes, static_cast<NLint>(kNetPacketSize));
    *readResult = n;
    return NetAcceptPacket(message, n);
}

NLboolean NetIsTextPacket(const void* packet, NLint size) {
    const auto* bytes = static_cast<const uint8_t*>(packet);
    bool text = size >= static_cast<NLint>(kNetOverhead) && std::memcmp(bytes, "VNTN", 4) == 0 && bytes[4] == kNetText;
    return text ? NL_TRUE : NL_FALSE;
}

// ---- Waiting --------------------------------------------------------------------------------------

void NetSleepNs(long nanoseconds) {
    platform::ClockSleep(0, static_cast<uint64_t>(nanoseconds));
    if (platform::ClockIsVirtual()) {
        timespec ts{0, nanoseconds};
        nanosleep(&ts, nullptr);
    }
}

void NetCount(NetConnection& c, uint32_t& counter, const char* what, const char* done) {
    ++counter;
    if ((counter & (counter - 1)) != 0) return;
    char line[128];
    std::snprintf(line, sizeof line, "net: %s, %u %s\n", what, counter, done);
    c.warnings.emplace_back(line);
}

void NetPrintWarnings(NetConnection& c) {
    std::vector<std::string> lines;
    {
        NetLock lock(c);
        lines.swap(c.warnings);
    }
    for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
}

void NetWakeThread(NetConnection& c) {
    NLint group;
    {
        NetLock lock(c);
        group = c.threadGroup;
    }
    if (group != NL_INVALID) nlGroupWake(group);
}

// ---- The session ----------------------------------------------------------------------------------

NetConnection* NetConnectionCreate() {
    auto* c = new NetConnection();
    if (!nlMutexInit(&c->mutex)) {
        delete c;
        return nullptr;
    }
    return c;
}

uint32_t NetEndConnections(const std::vector<NLsocket>& sockets, std::chrono::steady_clock::time_point deadline) {
    std::vector<NLsocket> ending;
    for (NLsocket s : sockets) {
        if (s != NL_INVALID) ending.push_back(s);
    }
    uint32_t dropped = 0;
    // Each connection in turn gets a slice of waiting, so that one peer that takes nothing in does
    // not keep the others from ending.
    while (!ending.empty()) {
        bool last = std::chrono::steady_clock::now() >= deadline;
        std::erase_if(ending, [&](NLsocket s) {
            if (nlEndGently(s, last ? 0 : kNetEndSliceMs) == 1 && !last) return false;
            NLint texts = nlCloseCounting(s, NetIsTextPacket);
            dropped += texts > 0 ? static_cast<uint32_t>(texts) : 0;
            return true;
        });
    }
    return dropped;
}

bool NetStopThread(NetConnection& c, bool gently) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nlGetTimeout());
    {
        NetLock lock(c);
        c.stopFlag = 1;
        c.stopDeadline = deadline;
    }
    NetWakeThread(c);
    for (;;) {
        uint8_t running;
        {
            NetLock lock(c);
            running = c.runningFlag;
        }
        if (running == 0) break;
        if (std::chrono::steady_clock::now() - deadline > std::chrono::milliseconds(kNetStopWaitMs)) {
            std::printf("net: the network thread did not stop\n");
            return false;
        }
        NetSleepNs(kNetStopSleepNs);
    }
    if (c.listenSocket != NL_INVALID) {
        nlClose(c.listenSocket);
        c.listenSocket = NL_INVALID;
    }
    std::vector<NLsocket> connections;
    {
        NetLock lock(c);
        connections.swap(c.endingPeers);
    }
    // What the program sent last goes out now, and the peers get what the last pass wrote to
    // them. A socket whose host was taken for gone (it took nothing in for the network timeout)
    // may still be read by it: what its system holds goes out until the deadline too.
    if (gently) connections.push_back(c.ownSocket);
    connections.push_back(c.lostOwnSocket);
    uint32_t unwritten = NetEndConnections(connections, deadline);
    if (!gently) unwritten += NetEndConnections({c.ownSocket}, std::chrono::steady_clock::now());
    c.ownSocket = NL_INVALID;
    c.lostOwnSocket = NL_INVALID;
    // The program was told that these went out. They were reset away before the peer's system
    // took them in, as far as this machine could see: a peer that was taking them in at that
    // very moment may still have some of them.
    if (unwritten != 0) std::printf("net: texts still on their way when the session ended, %u not confirmed\n", unwritten);
    return true;
}

bool NetResetSession(NetConnection& c) {
    if (!NetStopThread(c)) return false;
    {
        NetLock lock(c);
        c.localPlayers.clear();
        c.directory.clear();
        c.settling.clear();
        c.registrationsSent = 0;
        c.ownRegistrationsRead = 0;
        c.ownAccepted = NL_INVALID;
    }
    c.networkType = NL_IP;
    c.connectionType = NL_RELIABLE_PACKETS;
    c.nextId = kNetFirstId;
    c.requestPlayerId = -1;
    c.listenSocket = NL_INVALID;
    c.ownSocket = NL_INVALID;
    nlShutdown();
    if (nlInit()) nlSelectNetwork(c.networkType);
    return true;
}

void NetConnectionTearDown(NetConnection* c) {
    if (c == nullptr) return;
    std::vector<int32_t> ids;
    NLsocket own;
    {
        NetLock lock(*c);
        for (const NetPlayer& p : c->localPlayers) {
            if (p.id >= 0) ids.push_back(p.id);
        }
        own = c->ownSocket;
    }
    for (int32_t id : ids) {
        NetMessage goodbye;
        goodbye.Build(kNetRemove, 0, kNetHostThreadId, id);
        NetSendPacket(own, goodbye);
    }
    // A thread that does not stop may still use the connection: it is left to the process's end.
    if (!NetStopThread(*c)) return;
    nlShutdown();
    nlMutexDestroy(&c->mutex);
    delete c;
}
