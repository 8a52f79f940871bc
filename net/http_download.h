// The one-shot HTTP/1.0 download into a local file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/hawknl/nl.h"
#include "runtime/string.h"

struct NetConnection;

// Skips the header of an HTTP reply that arrives in chunks: a carriage return leaves the count of
// line feeds as it is, a line feed adds one, any other byte sets it back to 0; the header ends at
// the byte that makes the count 2.
class HttpReplyReader {
public:
    // The offset in chunk at which body bytes start (size when the chunk holds none).
    size_t BodyStart(const uint8_t* chunk, size_t size);
    bool InBody() const { return lineFeeds_ >= 2; }

private:
    int lineFeeds_ = 0;
};

// Limits of one download: it must end by the deadline, and its body may not pass maxBody bytes.
// From VANTOR_HTTP_DEADLINE_MS (default 300000) and VANTOR_HTTP_MAX_BYTES (default 64 MiB).
struct HttpLimits {
    std::chrono::steady_clock::time_point deadline;
    uint64_t maxBody;
};
HttpLimits HttpLimitsFromSettings();

// Where the reply comes from: like nlRead, the number of bytes read into buffer (at most size),
// 0 for none yet, or NL_INVALID with the error in *error (NL_MESSAGE_END: the server ended the
// reply). A read waits at most until the deadline.
class HttpReplySource {
public:
    virtual ~HttpReplySource() = default;
    virtual NLint Read(uint8_t* buffer, NLint size, std::chrono::steady_clock::time_point deadline, NLenum* error) = 0;
};

// Reads the reply to its end, skipping the header and writing the body to file. True when the
// server ended the reply after its header, by the deadline, with a body within the limit and
// every byte written.
bool HttpReceiveReply(HttpReplySource& source, FILE* file, const HttpLimits& limits);

// Downloads http://host:port/path into the local file: 1 when the server ended a transfer
// normally and the whole body is stored, 0 on any failure (the local file is then as it was).
double HttpGetFile(const String& host, const String& path, double port, const String& localFile);

int HttpDownload(NetConnection* connection, const char* host, const char* path, int32_t port,
                 const char* localFile);
