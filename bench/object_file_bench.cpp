// Loading a 1 MB object file into a slot through the module: read, check, compile into a display
// list and bound, once for the binary form and once for the text form (parsed, turned into fans
// and quantised first).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gfx3d/frontend/gl.h"
#include "gfx3d/object_file.h"
#include "gfx3d/rainbows3d.h"
#include "gfx3d/text_object_file.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "vantor-bench-objects";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

// A wavy grid of side x side corners as one strip per row, coloured by row: about 13 bytes of file
// per vertex in the binary form.
std::string BinaryFile(int32_t side) {
    MeshObjectX part;
    MeshFrame& frame = part.AddFrame();
    frame.source.ReserveExactly((side - 1) * (2 * side + 1));
    for (int32_t row = 0; row + 1 < side; ++row) {
        MeshVertex start{};
        start.colour = kGroupStrip;
        frame.source.Add(start);
        for (int32_t col = 0; col < side; ++col) {
            for (int32_t r : {row, row + 1}) {
                MeshVertex v{};
                v.position = {static_cast<float>(col), static_cast<float>((col * r) % 7), static_cast<float>(r)};
                v.normal = {0, 1, 0};
                v.u = static_cast<float>(col) / static_cast<float>(side);
                v.v = static_cast<float>(r) / static_cast<float>(side);
                v.colour = 0x10000u * static_cast<uint32_t>(r % 200) + 0x4080u;
                frame.source.Add(v);
            }
        }
    }
    part.Rebuild();
    const std::string path = Folder() + "/grid.qvd";
    if (QvdWrite(part, path.c_str()) == 0) std::abort();
    return path;
}

// The same kind of grid in the text form: side x side vertices with normals, one quad per cell.
std::string TextFile(int32_t side) {
    std::string text = "QVDA 1.1\n0\n" + std::to_string((side - 1) * (side - 1)) + "\n";
    char line[160];
    for (int32_t row = 0; row + 1 < side; ++row) {
        for (int32_t col = 0; col + 1 < side; ++col) {
            const int32_t a = row * side + col;
            std::snprintf(line, sizeof line, "%d 64 128 4 %d 0 %d 0 %d 0 %d 0\n", row % 200, a, a + 1, a + side + 1,
                          a + side);
            text += line;
        }
    }
    text += "1\n" + std::to_string(side * side) + "\n";
    for (int32_t row = 0; row < side; ++row) {
        for (int32_t col = 0; col < side; ++col) {
            std::snprintf(line, sizeof line, "%d.25 %d.5 %d 0 1 0\n", col, (col * row) % 7, row);
            text += line;
        }
    }
    const std::string path = Folder() + "/grid.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    return path;
}

void Load(benchmark::State& state, const std::string& path) {
    static uint16_t colour[320 * 240], depth[320 * 240];
    GlSetRenderTarget(colour, depth, 320, 240);
    static Rainbows3D* module = new Rainbows3D(nullptr);
    for (auto _ : state) {
        if (module->LoadObject(path.c_str(), 1) != 1) state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(module->Slot(1)->parts.data[0].frames.data[0].radius);
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["triangles"] = static_cast<double>(module->Slot(1)->parts.data[0].frames.data[0].triangles.count / 3);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_LoadBinaryObjectFile(benchmark::State& state) {
    static const std::string path = BinaryFile(197);
    Load(state, path);
}

void BM_LoadTextObjectFile(benchmark::State& state) {
    static const std::string path = TextFile(130);
    Load(state, path);
}

BENCHMARK(BM_LoadBinaryObjectFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTextObjectFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
