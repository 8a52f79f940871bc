// The archive reader on any file: its trailer, directory and member, expanded by method 1; the
// same bytes expanded by method 0; and both compressors checked by a round trip.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/archive.h"
#include "files/codec.h"
#include "files/lookup.h"
#include "fuzz_files.h"

namespace {

// One codec for the whole run: a fresh one per input would spend the time clearing buckets.
HamperCodec& Codec(int method) {
    static HamperCodec* codec = new HamperCodec(1);
    codec->method = method;
    return *codec;
}

void RoundTrip(int method, const uint8_t* data, size_t size) {
    if (method == 0 && size < 2) return;  // too short for method 0: no stream at all
    HamperCodec* codec = &Codec(method);
    CodecCompress(*codec, data, static_cast<int32_t>(size));
    std::vector<uint8_t> packed(codec->output.begin(), codec->output.begin() + codec->outputLength);
    CodecDecompress(*codec, packed.data(), static_cast<int32_t>(packed.size()));
    if (static_cast<size_t>(codec->outputLength) != size || codec->failed ||
        (size > 0 && std::memcmp(codec->output.data(), data, size) != 0)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string members = fuzzfiles::Scratch() + "/members";
    setenv("VANTOR_TEMP_DIR", members.c_str(), 1);
    const std::string path = fuzzfiles::WriteInput("archive.hmp", data, size);

    HamperArchive archive;
    archive.SetPath(path.c_str());
    char out[kLookupBufferSize];
    for (const char* request : {"a", "graph/B.PNG", "title.png"}) {
        if (archive.ExtractMember(request, out) == 1) {
            if (std::strcmp(out, archive.temp) != 0) std::abort();
        }
        archive.ForgetTemporary();
    }

    CodecDecompress(Codec(0), data, static_cast<int32_t>(size));
    if (size <= 4096) {
        RoundTrip(0, data, size);
        RoundTrip(1, data, size);
    }
    return 0;
}
