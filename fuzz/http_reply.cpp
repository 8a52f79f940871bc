// The HTTP download's reply loop, driven by a server made of the input: the reply split into reads
// of varying sizes, reads that bring nothing, and an end that is either the server closing the
// connection or a failure. Whatever the reply and its split, the loop succeeds exactly when the
// server closed after the header with a body within the size cap, and then stores exactly the
// bytes after the header. The first three bytes set the read sizes, the cap and the end.
#include <stdio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/http_download.h"

namespace {

class FuzzSource : public HttpReplySource {
public:
    FuzzSource(const uint8_t* data, size_t size, uint8_t sizes, bool closes)
        : data_(data), size_(size), sizes_(sizes), closes_(closes) {}

    NLint Read(uint8_t* buffer, NLint size, std::chrono::steady_clock::time_point, NLenum* error) override {
        if (at_ == size_) {
            *error = closes_ ? NL_MESSAGE_END : NL_SOCK_DISCONNECT;
            return NL_INVALID;
        }
        // Every seventh read brings nothing; the others take 1 to 64 bytes, or all the read allows.
        ++reads_;
        if (reads_ % 7 == 0 && (sizes_ & 0x80) != 0) return 0;
        size_t n = (sizes_ & 0x40) != 0 ? static_cast<size_t>(size) : (sizes_ + reads_) % 64 + 1;
        if (n > size_ - at_) n = size_ - at_;
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<NLint>(n);
    }

private:
    const uint8_t* data_;
    size_t size_;
    uint8_t sizes_;
    bool closes_;
    size_t at_ = 0;
    size_t reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t sizes = data[0];
    const uint64_t cap = data[1] == 255 ? UINT64_MAX : data[1];
    const bool closes = (data[2] & 1) != 0;
    data += 3;
    size -= 3;

    // The reply in one piece: where the body starts, if the header ends at all.
    HttpReplyReader whole;
    size_t start = whole.BodyStart(data, size);
    if (start > size) std::abort();
    std::string body(reinterpret_cast<const char*>(data) + start, size - start);
    bool expected = closes && whole.InBody() && body.size() <= cap;

    char* stored = nullptr;
    size_t storedSize = 0;
    FILE* file = open_memstream(&stored, &storedSize);
    if (file == nullptr) return 0;
    FuzzSource source(data, size, sizes, closes);
    HttpLimits limits{std::chrono::steady_clock::now() + std::chrono::hours(1), cap};
    bool ok = HttpReceiveReply(source, file, limits);
    std::fclose(file);
    if (ok != expected) std::abort();
    if (ok && std::string(stored, storedSize) != body) std::abort();
    std::free(stored);
    return 0;
}
