#include "net/http_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/lookup.h"
#include "files/output_file.h"
#include "net/net_connection.h"
#include "platform/hawknl/nl.h"
#include "platform/settings.h"
#include "runtime/convert.h"

namespace {

constexpr const char* kRequestFormat =
    "GET %s HTTP/1.0\r\nHost:%s\r\nAccept: */*\r\nUser-Agent: Vantor game\r\n\r\n";
constexpr size_t kRequestBufferSize = 4096;
constexpr NLint kReadSize = 4095;

using SteadyClock = std::chrono::steady_clock;

constexpr uint64_t kDefaultDeadlineMs = 300000;
constexpr uint64_t kDefaultMaxBody = 64u << 20;

// The reply on a socket: each read waits for data at most the network timeout, and never past
// the deadline.
class SocketSource : public HttpReplySource {
public:
    SocketSource(NLsocket socket, NLint group) : socket_(socket), group_(group) {}

    NLint Read(uint8_t* buffer, NLint size, SteadyClock::time_point deadline, NLenum* error) override {
        // Rounded up, so that a wait that runs out has reached the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        NLint wait = static_cast<NLint>(std::clamp<long long>(left, 0, nlGetTimeout()));
        NLsocket ready;
        NLint n = nlPollGroup(group_, NL_READ_STATUS, &ready, 1, wait);
        if (n == 0) {
            *error = NL_SYSTEM_ERROR;  // nothing came in time
            return NL_INVALID;
        }
        n = n < 0 ? NL_INVALID : nlRead(socket_, buffer, size);
        if (n < 0) *error = nlGetError();
        return n;
    }

private:
    NLsocket socket_;
    NLint group_;
};

int Transfer(const char* host, const char* path, int32_t port, const char* localFile) {
    HttpLimits limits = HttpLimitsFromSettings();
    NLaddress address;
    if (!nlGetAddrFromName(host, &address) || !nlSetAddrPort(&address, static_cast<NLushort>(port))) return 0;
    NLsocket s = nlOpen(0, NL_RELIABLE);
    if (s == NL_INVALID) return 0;
    NLint group = nlGroupCreate();
    if (group == NL_INVALID || !nlGroupAddSocket(group, s) || !nlConnect(s, &address)) {
        if (group != NL_INVALID) nlGroupDestroy(group);
        nlClose(s);
        return 0;
    }
    // The output is a replacing file (files/output_file.h): it takes the place of an older file
    // only when the whole body has been written, so a failed transfer leaves that file as it was.
    FILE* file = OpenOutputFile(localFile);
    char request[kRequestBufferSize];
    int length = std::snprintf(request, sizeof request, kRequestFormat, path, host);
    // A request that does not fit is refused rather than sent cut short.
    bool ok = file != nullptr && length > 0 && static_cast<size_t>(length) < sizeof request &&
              nlWrite(s, request, length) == length;
    if (ok) {
        SocketSource source(s, group);
        ok = HttpReceiveReply(source, file, limits);
    }
    nlGroupDestroy(group);
    nlClose(s);
    if (file == nullptr) return 0;
    if (!ok) {
        DiscardOutputFile(file);
        return 0;
    }
    return std::fclose(file) == 0 ? 1 : 0;
}

}  // namespace

HttpLimits HttpLimitsFromSettings() {
    uint64_t ms = platform::SettingCount("VANTOR_HTTP_DEADLINE_MS", kDefaultDeadlineMs, 86400000);
    return HttpLimits{SteadyClock::now() + std::chrono::milliseconds(ms),
                      platform::SettingCount("VANTOR_HTTP_MAX_BYTES", kDefaultMaxBody, UINT64_MAX)};
}

bool HttpReceiveReply(HttpReplySource& source, FILE* file, const HttpLimits& limits) {
    HttpReplyReader reader;
    uint8_t chunk[kReadSize + 1];
    uint64_t stored = 0;
    for (;;) {
        if (SteadyClock::now() >= limits.deadline) return false;
        NLenum error = NL_NO_ERROR;
        NLint n = source.Read(chunk, kReadSize, limits.deadline, &error);
        // The server closing the connection ends the transfer; a reply whose header never ended
        // holds no body to store.
        if (n < 0) return error == NL_MESSAGE_END && reader.InBody();
        size_t start = reader.BodyStart(chunk, static_cast<size_t>(n));
        size_t bytes = static_cast<size_t>(n) - start;
        if (bytes > limits.maxBody - stored) return false;
        stored += bytes;
        if (bytes != 0 && std::fwrite(chunk + start, 1, bytes, file) != bytes) return false;
    }
}

size_t HttpReplyReader::BodyStart(const uint8_t* chunk, size_t size) {
    if (InBody()) return 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = chunk[i];
        if (b == '\n') {
            if (++lineFeeds_ == 2) return i + 1;
        } else if (b != '\r') {
            lineFeeds_ = 0;
        }
    }
    return size;
}

int HttpDownload(NetConnection*, const char* host, const char* path, int32_t port, const char* localFile) {
    if (host == nullptr || path == nullptr || localFile == nullptr) return 0;
    // A line break would end the request line or the Host line early and start a line of the
    // caller's choosing.
    if (std::strpbrk(host, "\r\n") != nullptr || std::strpbrk(path, "\r\n") != nullptr) return 0;
    if (!nlInit()) return 0;
    nlSelectNetwork(NL_IP);
    nlEnable(NL_TCP_NO_DELAY);
    nlEnable(NL_BLOCKING_IO);
    int result = Transfer(host, path, port, localFile);
    nlShutdown();
    return result;
}

double HttpGetFile(const String& host, const String& path, double port, const String& localFile) {
    return HttpDownload(NetConnectionInstance, StringCStr(host), StringCStr(path), ToInt32(port), StringCStr(localFile));
}
