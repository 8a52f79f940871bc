// The host's packet reader: the bytes of connections, reassembled into packets by the frame
// reader, held to the receiving rules and dispatched one by one as the network thread does.
// The first byte says which packets come from the host's own socket rather than from a peer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/net_connection.h"
#include "net/net_thread.h"
#include "platform/hawknl/frame_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t fromOwnSocket = data[0];
    ++data;
    --size;

    NetConnection* c = NetConnectionCreate();
    if (c == nullptr) return 0;
    // Handles that name no socket: the host's sends fail at once.
    c->listenSocket = 4000;
    NetPlayer& local = c->localPlayers.emplace_back();
    local.id = 101;
    std::strcpy(local.name, "local");
    NetPlayer& waiting = c->localPlayers.emplace_back();
    waiting.id = kNetIdSent;
    waiting.registrationSent = true;

    NlFrameReader frames;
    size_t at = 0;
    unsigned index = 0;
    while (at < size) {
        size_t n = std::min(frames.Wanted(), size - at);
        std::memcpy(frames.Space(), data + at, n);
        at += n;
        NlFrameReader::Step step = frames.Took(n);
        if (step == NlFrameReader::Step::kLostSync) break;
        if (step != NlFrameReader::Step::kPacket) continue;
        size_t length = frames.PayloadLength();
        if (length > kNetPacketSize) continue;  // larger than the reading buffer: not a packet

        NetMessage m;
        std::memset(m.bytes, 0xAB, sizeof m.bytes);  // what an earlier packet left in the buffer
        std::memcpy(m.bytes, frames.Payload(), length);
        if (!NetAcceptPacket(m, static_cast<int32_t>(length))) continue;
        for (size_t i = kNetHeaderSize + m.Length(); i < kNetPacketSize; ++i) {
            if (m.bytes[i] != 0) std::abort();  // an earlier packet shows through
        }
        bool own = ((fromOwnSocket >> (index % 8)) & 1) != 0;
        NLsocket source = own ? NL_INVALID : static_cast<NLsocket>(4001 + index % 3);
        ++index;
        c->incoming.push_back(NetQueueEntry{m, source});
        NetDispatchIncoming(*c);
        if (!c->incoming.empty() || c->answers.size() > kNetMaxAnswers || c->directory.size() > kNetMaxDirectory) {
            std::abort();
        }
        for (const NetPlayer& p : c->localPlayers) {
            if (p.queue.size() > kNetMaxQueuedMessages) std::abort();
        }
    }
    NetConnectionTearDown(c);
    return 0;
}
