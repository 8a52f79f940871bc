// The scene reader on any file, beside a few object files and a picture it may name.
#include "fuzz_files.h"
#include "gfx2d/image.h"
#include "gfx3d/scene_file.h"

namespace {

// Writes the bytes under the given name into the scratch directory, next to the scene file, so
// that a scene naming one of these files finds it.
void PutFile(const char* name, const std::string& bytes) {
    fuzzfiles::WriteInput(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void PutNeighbours() {
    PutFile("tri.txt", "QVDA 1.05 0 1 255 0 0 3 0 0 1 0 2 0 1 3  0 0 0  1 0 0  0 1 0");
    PutFile("square.txt", "QVDA 1.1 4 0 0 1 0 1 1 0 1 1 9 9 9 4 0 0 1 1 2 2 3 3 1 4 "
                          "0 0 0 0 0 1 1 0 0 0 0 1 1 1 0 0 0 1 0 1 0 0 0 1");
    // The explicit length of 12 keeps the embedded zero byte in the string; twelve more zero bytes
    // follow, 24 bytes in all.
    PutFile("empty.qvd", std::string("\x17\xB3\xC6\x00\x52\xB8\x1E\x85\xEB\x51\xF0\x3F", 12) + std::string(12, '\0'));
    const std::string picture = fuzzfiles::Scratch() + "/red.bmp";
    // Each row of the 2 x 2 picture has 6 bytes, and every third byte is 255: the red channel in a
    // 24-bit BMP's blue, green, red order.
    WriteBmp24(picture.c_str(), 2, 2, [](int32_t, uint8_t* row) {
        for (int i = 0; i < 6; ++i) row[i] = i % 3 == 2 ? 255 : 0;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs PutNeighbours once per process, before the first input's scene
    // is written.
    static const bool ready = (PutNeighbours(), true);
    (void)ready;
    const std::string path = fuzzfiles::WriteInput("scene.qvw", data, size);
    ObjectSlot slot;
    LoadQvwScene(path.c_str(), slot, 0x8000FF);
    // The slot is emptied whether or not the load succeeded.
    slot.Empty();
    return 0;
}
