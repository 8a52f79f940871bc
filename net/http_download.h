// The one-shot HTTP/1.0 download into a local file.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Downloads http://host:port/path into the local file: 1 when the server ended a transfer
// normally and the whole body is stored, 0 on any failure (the local file is then as it was).
double HttpGetFile(const String& host, const String& path, double port, const String& localFile);

int HttpDownload(NetConnection* connection, const char* host, const char* path, int32_t port,
                 const char* localFile);
