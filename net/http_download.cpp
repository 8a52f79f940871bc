#include "net/http_download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/lookup.h"
#include "files/output_file.h"
#include "net/net_connection.h"
#include "platform/hawknl/nl.h"
#include "runtime/convert.h"

namespace {

constexpr const char* kRequestFormat =
    "GET %s HTTP/1.0\r\nHost:%s\r\nAccept: */*\r\nUser-Agent: Vantor game\r\n\r\n";
constexpr size_t kRequestBufferSize = 4096;
constexpr NLint kReadSize = 4095;

int Transfer(const char* host, const char* path, int32_t port, const char* localFile) {
    NLaddress address;
    if (!nlGetAddrFromName(host, &address) || !nlSetAddrPort(&address, static_cast<NLushort>(port))) return 0;
    NLsocket s = nlOpen(0, NL_RELIABLE);
    if (s == NL_INVALID) return 0;
    if (!nlConnect(s, &address)) {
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

    HttpReplyReader reader;
    uint8_t chunk[kReadSize + 1];
    while (ok) {
        NLint n = nlRead(s, chunk, kReadSize);
        if (n < 0) {
            // The server closing the connection ends the transfer; a reply whose header never
            // ended holds no body to store.
            ok = nlGetError() == NL_MESSAGE_END && reader.InBody();
            break;
        }
        size_t start = reader.BodyStart(chunk, static_cast<size_t>(n));
        size_t bytes = static_cast<size_t>(n) - start;
        ok = bytes == 0 || std::fwrite(chunk + start, 1, bytes, file) == bytes;
    }
    nlClose(s);
    if (file == nullptr) return 0;
    if (!ok) {
        DiscardOutputFile(file);
        return 0;
    }
    return std::fclose(file) == 0 ? 1 : 0;
}

}  // namespace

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
