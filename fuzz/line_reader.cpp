// The line reader on any file: every byte is consumed once, no line is longer than 1024 bytes;
// then the line-file cache loads the same file and answers for its lines.
#include <cstdlib>
#include <cstring>

#include "files/channels.h"
#include "files/line_cache.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("lines.txt", data, size);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    size_t consumed = 0;
    char buffer[kLineBufferSize];
    for (;;) {
        std::memset(buffer, 'X', sizeof buffer);
        int n = ReadTextLine(f, buffer);
        if (n == 0) break;
        if (n < 0 || n > kMaxLineBytes + 1 || std::memchr(buffer, 0, sizeof buffer) == nullptr) std::abort();
        consumed += static_cast<size_t>(n);
    }
    std::fclose(f);
    if (consumed != size) std::abort();

    String out;
    for (int32_t line : {0, 1, 255}) ReadFileLine(path.c_str(), line, out);
    GlobalLineFileCache.SelectFile(nullptr);
    return 0;
}
