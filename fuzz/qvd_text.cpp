// The text object file: parsed, turned into source vertices, quantised, compiled and bounded.
#include "fuzz_files.h"
#include "gfx3d/text_object_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("input.txt", data, size);
    QvdTextModel model;
    if (QvdReadText(model, path.c_str()) == 0) return 0;
    MeshObjectX part;
    QvdTextToMesh(model, part);
    part.Rebuild();
    part.Compile();
    part.ComputeFrameBounds();
    return 0;
}
