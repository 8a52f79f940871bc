// A joined client's read of its own socket: the bytes a host sends arrive on a real loopback
// connection, in pieces, and the network thread's reader takes them a pass at a time, each pass
// dispatched as on a machine that joined (no listening socket). Whatever the bytes: a pass reads
// at most kNetReadsPerPass packets; the packets read are, in order, those of a plain reading of
// the stream (the frames that pass the receiving rules, up to a lost framing); every pass ends
// with the incoming queue empty and the caps kept. The first byte sets the piece sizes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/net_connection.h"
#include "net/net_thread.h"

namespace {

constexpr size_t kMaxStream = 32768;

// The packets of the stream read whole, by the receiving rules.
std::vector<NetMessage> ReadPlain(const uint8_t* data, size_t size) {
    std::vector<NetMessage> packets;
    size_t at = 0;
    while (size - at >= 4) {
        const uint8_t* h = data + at;
        size_t length = (static_cast<size_t>(h[2]) << 8) | h[3];
        if (h[0] != 'N' || h[1] != 'L' || length > 16384) break;  // the framing is lost
        if (size - at - 4 < length) break;                          // cut off by the end
        at += 4 + length;
        if (length > kNetPacketSize) continue;  // larger than the reading buffer
        NetMessage m;
        std::memcpy(m.bytes, h + 4, length);
        if (NetAcceptPacket(m, static_cast<int32_t>(length))) packets.push_back(m);
    }
    return packets;
}

// A listening socket on 127.0.0.1 for the host's side, made once.
int HostListener(uint16_t* port) {
    static int fd = -1;
    static uint16_t boundPort = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
            std::abort();
        }
        boundPort = ntohs(sin.sin_port);
    }
    *port = boundPort;
    return fd;
}

NetPlayer& AddLocalPlayer(NetConnection& c, int32_t id, bool registrationSent) {
    NetPlayer& p = c.localPlayers.emplace_back();
    p.id = id;
    p.registrationSent = registrationSent;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned pieces = data[0];
    ++data;
    size = std::min(size - 1, kMaxStream);
    std::vector<NetMessage> expected = ReadPlain(data, size);

    uint16_t port;
    int listener = HostListener(&port);
    if (!nlInit()) std::abort();
    NetConnection* c = NetConnectionCreate();
    if (c == nullptr) std::abort();
    NLsocket own = nlOpen(0, NL_RELIABLE_PACKETS);
    NLaddress address;
    if (own == NL_INVALID || !nlGetAddrFromName("127.0.0.1", &address) || !nlSetAddrPort(&address, port) ||
        !nlConnect(own, &address)) {
        std::abort();
    }
    int host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (host < 0) std::abort();
    fcntl(host, F_SETFL, fcntl(host, F_GETFL, 0) | O_NONBLOCK);
    c->ownSocket = own;
    std::strcpy(AddLocalPlayer(*c, 101, false).name, "local");
    AddLocalPlayer(*c, kNetIdSent, true);
    AddLocalPlayer(*c, kNetIdGivenUp, true);  // its answer makes the client send a removal
    AddLocalPlayer(*c, kNetIdSent, true);

    NetMessage buffer;
    size_t written = 0;
    bool ended = false;
    size_t got = 0;
    unsigned step = 0;
    for (long idle = 0;; ++step) {
        if (written < size) {
            size_t n = std::min<size_t>((pieces * 7 + step * 131) % 3000 + 1, size - written);
            ssize_t w = send(host, data + written, n, MSG_NOSIGNAL);
            if (w > 0) written += static_cast<size_t>(w);
        }
        if (written == size && !ended) {
            shutdown(host, SHUT_WR);
            ended = true;
        }
        int32_t lastRead;
        int packets = NetReadOwnSocket(*c, buffer, &lastRead);
        if (packets > kNetReadsPerPass || c->incoming.size() != static_cast<size_t>(packets)) std::abort();
        for (const NetQueueEntry& e : c->incoming) {
            if (got >= expected.size() || e.source != NL_INVALID) std::abort();
            if (std::memcmp(e.message.bytes, expected[got].bytes, kNetPacketSize) != 0) std::abort();
            ++got;
        }
        NetDispatchIncoming(*c);
        if (!c->incoming.empty() || c->answers.size() > kNetMaxAnswers) std::abort();
        for (const NetPlayer& p : c->localPlayers) {
            if (p.queue.size() > kNetMaxQueuedMessages) std::abort();
        }
        if (lastRead == NL_INVALID && nlGetError() == NL_MESSAGE_END) break;
        // Nothing came: the bytes are still on their way.
        idle = packets == 0 && lastRead == 0 ? idle + 1 : 0;
        if (idle > 1000000) std::abort();
        if (idle != 0) sched_yield();
    }
    if (got != expected.size() || written != size) std::abort();
    close(host);
    NetConnectionTearDown(c);  // also closes the own socket and ends the library's use
    return 0;
}
