// The binary reads of a file channel on any file: a few bytes at the front choose the channel and
// a run of reads (bytes, words, longs, doubles, texts, lines), the rest is the file. Each read must
// give exactly the file's bytes and move the position by what it consumed; reads stop where the
// file could not satisfy them (the program would end with error 3 there).
#include <cstdlib>
#include <cstring>

#include "files/channels.h"
#include "fuzz_files.h"

namespace {

uint64_t LittleEndian(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = v << 8 | p[i];
    return v;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int channel = data[0] % kFileChannelCount;
    const size_t reads = 1 + data[1] % 24;
    if (size < 2 + reads) return 0;
    const uint8_t* ops = data + 2;
    const uint8_t* file = ops + reads;
    const size_t fileSize = size - 2 - reads;
    const std::string path = fuzzfiles::WriteInput("channel.bin", file, fileSize);

    Check(OpenFile(channel, String(path.c_str()), 1) == 1);
    FileChannel& ch = FileChannels[channel];
    Check(ch.size == static_cast<int32_t>(fileSize) && ch.position == 0);
    for (size_t r = 0; r < reads; ++r) {
        const size_t at = static_cast<size_t>(ch.position);
        const size_t left = fileSize - at;
        Check(EndOfFile(channel) == (left == 0 ? 1.0 : 0.0));
        const uint8_t op = ops[r];
        switch (op % 6) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const size_t width = size_t{1} << (op % 6);
                if (left < width) goto done;
                const uint64_t want = LittleEndian(file + at, width);
                if (width == 8) {
                    const double d = ReadDouble(channel);
                    uint64_t bits;
                    std::memcpy(&bits, &d, sizeof bits);
                    Check(bits == want);
                } else {
                    const double v = width == 1 ? ReadByte(channel) : width == 2 ? ReadWord(channel) : ReadLong(channel);
                    Check(v == static_cast<double>(want));
                }
                Check(static_cast<size_t>(ch.position) == at + width);
                break;
            }
            case 4: {
                const size_t count = op / 6;
                if (left < count) goto done;
                String text = ReadText(channel, static_cast<double>(count));
                // The text ends at the first zero byte.
                const size_t expected = strnlen(reinterpret_cast<const char*>(file + at), count);
                Check(text.length == expected && std::memcmp(StringCStr(text), file + at, expected) == 0);
                Check(static_cast<size_t>(ch.position) == at + count);
                break;
            }
            default: {
                if (left == 0) goto done;
                String line = ReadLine(channel);
                const size_t consumed = static_cast<size_t>(ch.position) - at;
                Check(consumed >= 1 && consumed <= static_cast<size_t>(kMaxLineBytes) + 1 && consumed <= left);
                Check(line.length <= consumed);
                break;
            }
        }
    }
done:
    CloseAllFiles();
    return 0;
}
