/*
 * Carries out the network commands on the shared NetConnection, leaving the sending and receiving
 * to the network thread and the sockets. Local players are added to c.localPlayers under the lock,
 * and the thread is woken to register them with the host. Questions to the host go through
 * NetRequestAwait, which sends from the connection's own socket and takes the next answer of the
 * same type from c.answers. NetHost and NetJoin reset the session, open the sockets and start the
 * thread.
 */
#include "net/net_commands.h"

#include <cstdio>
#include <cstring>

#include "net/net_thread.h"
#include "runtime/convert.h"
#include "runtime/number_text.h"

namespace {

// Sender of the message NetPopMessage last returned, kept for NetLastSender; 0 until a message has
// been popped.
int32_t LastSender = 0;

int32_t IdFromText(const String& text) { return ToInt32(StringToNumber(text)); }

// Only a positive value counts, taken modulo 65536, and a result of 0 falls back to
// kNetDefaultPort. So "70000" gives port 4464, while "65536" or "-5" give the default.
NLushort PortFromText(const String& text) {
    double value = StringToNumber(text);
    int32_t port = value > 0 ? ToInt32(value) % 65536 : 0;
    return static_cast<NLushort>(port == 0 ? kNetDefaultPort : port);
}

// Sets the socket to NL_INVALID after closing it, so closing twice does nothing.
void CloseSocket(NLsocket& s) {
    if (s != NL_INVALID) nlClose(s);
    s = NL_INVALID;
}

NLsocket OwnSocket(NetConnection& c) {
    NetLock lock(c);
    return c.ownSocket;
}

// The local player with that serial number, or null once the network thread has freed it (lock
// held).
NetPlayer* FindLocalPlayer(NetConnection& c, uint64_t serial) {
    for (NetPlayer& p : c.localPlayers) {
        if (p.serial == serial) return &p;
    }
    return nullptr;
}

// Adds a local player and waits for the network thread to bring its id. The id, or -1 (the
// player is then given up and the thread removes it). The player is looked up afresh at every
// look: whatever id the host sends, the thread may free it meanwhile (an id of -2 gives it up).
int32_t RegisterLocalPlayer(NetConnection& c, const char* name, uint8_t hidden) {
    uint64_t serial;
    {
        NetLock lock(c);
        NetPlayer& player = c.localPlayers.emplace_back();
        player.hidden = hidden;
        std::strncpy(player.name, name, kNetNameSize - 1);
        player.serial = serial = ++c.lastSerial;
    }
    NetWakeThread(c);  // the thread sends the registration
    int32_t id = kNetIdNew;
    bool gone = false;
    bool answered = NetWaitFor([&] {
        NetLock lock(c);
        NetPlayer* player = FindLocalPlayer(c, serial);
        gone = player == nullptr;
        id = gone ? kNetIdGivenUp : player->id;
        return id >= 0 || gone;
    });
    // Otherwise the wait ended without an id. A last look under the lock decides between an id
    // that came late, a player already freed, and giving the player up.
    if (answered && !gone) return id;
    {
        NetLock lock(c);
        NetPlayer* player = FindLocalPlayer(c, serial);
        if (player == nullptr) return -1;
        if (player->id >= 0) return player->id;  // came in after the last look
        player->id = kNetIdGivenUp;
    }
    NetWakeThread(c);  // the thread removes it
    return -1;
}

}  // namespace

namespace {

// A request with one 32-bit value; true with the answer in m.
bool AskHost(uint8_t type, int32_t value, NetMessage& m) {
    NetConnection* c = NetConnectionInstance;
    if (c == nullptr) return false;
    // Four payload bytes carry the value, addressed to the host's thread id; NetRequestAwait then
    // sets the sender.
    m.Build(type, 4, kNetHostThreadId, 0);
    m.SetPayloadInt(value);
    return NetRequestAwait(*c, m) != 0;
}

}  // namespace

// Sends request to the host as the hidden request player and overwrites it with the answer. Gives
// 1, or 0 when registration, the send or the wait fails. The player's id is kept in
// requestPlayerId, so a failed registration is tried again on the next request.
int NetRequestAwait(NetConnection& c, NetMessage& request) {
    if (c.requestPlayerId < 0) {
        c.requestPlayerId = RegisterLocalPlayer(c, "", 1);
        if (c.requestPlayerId < 0) return 0;
    }
    request.SetTarget(kNetHostThreadId);
    request.SetSender(c.requestPlayerId);
    {
        NetLock lock(c);
        // Answers left from earlier requests are dropped before sending, so only one that arrives
        // after this send can be taken.
        c.answers.clear();
    }
    if (!NetSendPacket(OwnSocket(c), request)) return 0;
    uint8_t type = request.Type();
    return NetWaitFor([&] {
        NetLock lock(c);
        // An answer of another type belongs to an earlier request that was given up.
        while (!c.answers.empty() && c.answers.front().message.Type() != type) c.answers.pop_front();
        if (c.answers.empty()) return false;
        request = c.answers.front().message;
        c.answers.pop_front();
        return true;
    }) ? 1 : 0;
}

double NetHost(const String& portText) {
    NetConnection* c = NetConnectionInstance;
    if (c == nullptr || !NetResetSession(*c)) return 0;
    NLushort port = PortFromText(portText);

    // The listener takes the chosen port. The own socket then connects to this machine's address
    // on that same port, so it talks to the listener just opened.
    NLsocket listener = nlOpen(port, c->connectionType);
    if (listener == NL_INVALID) return 0;
    // Every way out after this closes the sockets opened so far: a failed host leaves nothing
    // listening on the port, so that the next NetHost (or another program) can have it.
    if (!nlListen(listener)) {
        CloseSocket(listener);
        return 0;
    }
    NLsocket own = nlOpen(0, c->connectionType);
    NLaddress address;
    bool connected = own != NL_INVALID && nlGetLocalAddr(own, &address) && nlSetAddrPort(&address, port) &&
                     nlConnect(own, &address);
    if (!connected) {
        CloseSocket(own);
        CloseSocket(listener);
        return 0;
    }
    c->listenSocket = listener;
    c->ownSocket = own;
    c->hostFlag = 1;
    if (!NetStartThread(*c)) {
        CloseSocket(c->ownSocket);
        CloseSocket(c->listenSocket);
        return 0;
    }
    return 1;
}

double NetJoin(const String& addressText, const String& portText) {
    NetConnection* c = NetConnectionInstance;
    if (c == nullptr || !NetResetSession(*c)) return 0;
    NLushort port = PortFromText(portText);

    NLsocket own = nlOpen(0, c->connectionType);
    if (own == NL_INVALID) return 0;
    NLaddress address;
    // An empty address joins this machine: the socket's own local address, with the port set.
    bool found = StringLengthInt(addressText) != 0 ? nlGetAddrFromName(StringCStr(addressText), &address)
                                                   : nlGetLocalAddr(own, &address);
    if (!found || !nlSetAddrPort(&address, port) || !nlConnect(own, &address)) {
        CloseSocket(own);
        return 0;
    }
    c->ownSocket = own;
    c->hostFlag = 0;
    if (!NetStartThread(*c)) {
        CloseSocket(c->ownSocket);
        return 0;
    }
    NetMessage handshake;
    handshake.Build(kNetHandshake, 0, kNetHostThreadId, 0);
    // Joining succeeds only once the host answers the handshake; NetRequestAwait may register the
    // hidden request player first.
    if (NetRequestAwait(*c, handshake)) return 1;
    NetStopThread(*c, false);  // the program has sent nothing on it
    return 0;
}

String NetRegisterPlayer(const String& name) {
    NetConnection* c = NetConnectionInstance;
    // Gives -1 as text when there is no connection or the registration fails.
    int32_t id = c != nullptr ? RegisterLocalPlayer(*c, StringCStr(name), 0) : -1;
    return NumberToString(id);
}

double NetSendText(const String& senderText, const String& targetText, const String& message) {
    NetConnection* c = NetConnectionInstance;
    if (c == nullptr) return 0;
    int32_t target = IdFromText(targetText);
    if (target == 0) target = kNetEveryPlayer;
    uint32_t length = StringLengthInt(message);
    // Longer messages are cut to kNetMaxPayload bytes; the sender id is taken from the text as
    // given.
    if (length > kNetMaxPayload) length = kNetMaxPayload;
    NetMessage m;
    m.Build(kNetText, length, target, IdFromText(senderText));
    std::memcpy(m.Payload(), StringCStr(message), length);
    return NetSendPacket(OwnSocket(*c), m) ? 1 : 0;
}

double NetRemovePlayer(const String& idText) {
    NetConnection* c = NetConnectionInstance;
    int32_t id = IdFromText(idText);
    // Always 1, also when there is no connection or the id is negative.
    if (c == nullptr || id < 0) return 1;
    {
        NetLock lock(*c);
        // |= keeps a mark set earlier, and every local player with this id is marked.
        for (NetPlayer& p : c->localPlayers) p.removed |= p.id == id;
    }
    NetMessage m;
    m.Build(kNetRemove, 0, kNetHostThreadId, id);
    NetSendPacket(OwnSocket(*c), m);
    return 1;
}

String NetPopMessage(const String& playerText) {
    NetConnection* c = NetConnectionInstance;
    if (c == nullptr) return String();
    int32_t id = IdFromText(playerText);
    NetQueueEntry entry;
    bool found = false;
    {
        NetLock lock(*c);
        // Only the first local player with this id is looked at; an empty queue for it gives the
        // empty string.
        for (NetPlayer& p : c->localPlayers) {
            if (p.id != id) continue;
            if (!p.queue.empty()) {
                entry = p.queue.front();
                p.queue.pop_front();
                found = true;
            }
            break;
        }
    }
    if (!found) return String();
    LastSender = entry.message.Sender();
    return String(entry.message.PayloadText());
}

String NetLastSender() {
    // 16 characters hold any int32_t in decimal, with its sign and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", LastSender);
    return String(text);
}

double NetPlayerCount() {
    NetConnection* c = NetConnectionInstance;
    if (c == nullptr) return 0;
    NetMessage m;
    m.Build(kNetCountRequest, 0, kNetHostThreadId, 0);
    // A failed request also gives 0, the same as no players.
    return NetRequestAwait(*c, m) ? m.PayloadInt() : 0;
}

String NetPlayerId(double index) {
    NetMessage m;
    if (!AskHost(kNetIdRequest, ToInt32(index), m)) return String("0");
    return NumberToString(m.PayloadInt());
}

String NetPlayerName(const String& idText) {
    NetMessage m;
    if (!AskHost(kNetNameRequest, IdFromText(idText), m)) return String("NO_DATA");
    return String(m.PayloadText());
}

String NetLocalAddresses() {
    NetConnection* c = NetConnectionInstance;
    if (c == nullptr || !NetResetSession(*c)) return String();
    // A socket on the default port stays open only while the addresses are listed.
    NLsocket s = nlOpen(kNetDefaultPort, c->connectionType);
    if (s == NL_INVALID) return String();
    NLint count = 0;
    NLaddress* addresses = nlGetAllLocalAddr(&count);
    nlClose(s);

    constexpr size_t kBufferSize = 4096;
    constexpr size_t kStopAfter = 4064;
    // Zero-filled, so that no addresses give the empty string.
    char text[kBufferSize] = {};
    size_t used = 0;
    // Addresses are joined with "|", with none after the last; the loop stops once more than 4064
    // characters are used.
    for (NLint i = 0; i < count && addresses != nullptr && used <= kStopAfter; ++i) {
        char one[NL_MAX_STRING_LENGTH];
        nlAddrToString(&addresses[i], one);
        int n = std::snprintf(text + used, kBufferSize - used, "%s%s", one, i + 1 < count ? "|" : "");
        if (n < 0) break;
        // snprintf returns the length it wanted. When that did not fit, used becomes 4095, the
        // text ends there and the loop stops.
        used += static_cast<size_t>(n) < kBufferSize - used ? static_cast<size_t>(n) : kBufferSize - used - 1;
    }
    return String(text);
}
