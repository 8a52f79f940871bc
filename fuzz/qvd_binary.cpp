// The binary object file through the whole load: read, compile and bound, then written out and read
// again. Inputs without the magic go on through the text reader.
#include "fuzz_files.h"
#include "gfx3d/object_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("input.qvd", data, size);
    const std::string saved = fuzzfiles::Scratch() + "/saved.qvd";
    MeshObjectX part;
    if (QvdLoad(part, path.c_str(), static_cast<uint8_t>(size & 1)) == 0) return 0;
    part.Compile();
    part.ComputeFrameBounds();
    if (QvdWrite(part, saved.c_str()) == 0) std::abort();
    MeshObjectX again;
    if (QvdLoad(again, saved.c_str(), 0) == 0) std::abort();
    again.Compile();
    return 0;
}
