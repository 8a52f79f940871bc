// The text object file: parsed, turned into source vertices, quantised, compiled and bounded. The
// loader's quantiser, which never holds the source vertices, must make the same object.
#include <cstring>

#include "fuzz_files.h"
#include "gfx3d/text_object_file.h"

namespace {

// Two arrays match when their counts agree and, for a non-empty pair, the raw bytes of all count
// entries agree; an empty pair matches without its data being read.
template <class T>
bool SameEntries(const DynArray<T>& a, const DynArray<T>& b) {
    return a.count == b.count && (a.count == 0 || std::memcmp(a.data, b.data, sizeof(T) * a.count) == 0);
}

// Compares colours, both texture coordinate arrays, the frame count and the normals flag first, so
// that the frame loop below can index both objects' frames with the same count.
bool SameObject(const MeshObject& a, const MeshObject& b) {
    if (!SameEntries(a.colours, b.colours) || !SameEntries(a.texU, b.texU) || !SameEntries(a.texV, b.texV) ||
        a.frames.count != b.frames.count || a.hasNormals != b.hasNormals) {
        return false;
    }
    for (int32_t f = 0; f < a.frames.count; ++f) {
        const MeshFrame& p = a.frames.data[f];
        const MeshFrame& q = b.frames.data[f];
        // Offset and scale are compared by their bytes rather than with ==, so any difference in
        // bits makes the objects differ.
        if (std::memcmp(&p.offset, &q.offset, sizeof p.offset) != 0 || std::memcmp(&p.scale, &q.scale, sizeof p.scale) != 0 ||
            !SameEntries(p.compact, q.compact)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("input.txt", data, size);
    QvdTextModel model;
    // A file that the text reader refuses ends the run here; none of the steps below see it.
    if (QvdReadText(model, path.c_str()) == 0) return 0;
    MeshObjectX part;
    QvdTextToMesh(model, part);
    // Rebuild is applied to the object made from the source vertices before it is compared with
    // the one quantised straight from the model.
    part.Rebuild();
    MeshObjectX direct;
    QvdTextQuantise(model, direct);
    if (!SameObject(part, direct)) std::abort();
    // Compile and the frame bounds run only on part, after the comparison, so they cannot affect
    // what is compared.
    part.Compile();
    part.ComputeFrameBounds();
    return 0;
}
