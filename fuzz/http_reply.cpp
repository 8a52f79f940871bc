// The HTTP reply reader: whatever the reply and however it is split into reads, the body found is
// the same as when the reply comes in one piece. The first byte sets the read size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http_download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t readSize = data[0] % 64 + 1;
    ++data;
    --size;

    HttpReplyReader whole;
    size_t start = whole.BodyStart(data, size);
    if (start > size) std::abort();
    std::string expected(reinterpret_cast<const char*>(data) + start, size - start);

    HttpReplyReader pieces;
    std::string got;
    for (size_t at = 0; at < size; at += readSize) {
        size_t n = size - at < readSize ? size - at : readSize;
        size_t bodyStart = pieces.BodyStart(data + at, n);
        if (bodyStart > n) std::abort();
        got.append(reinterpret_cast<const char*>(data) + at + bodyStart, n - bodyStart);
    }
    if (got != expected || whole.InBody() != pieces.InBody()) std::abort();
    return 0;
}
