// The emulated blitter's fill, copy and keyed copy against a plain memset / memmove of the same
// rows, on a whole 320 x 240 frame and on a 32 x 32 sprite, both at the framebuffer's stride of
// 640 bytes (the source at a stride of its own width). The blitter is driven through its registers
// as the screen object drives it: the command's registers, then the start. Prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/gp2x_layout.h"
#include "platform/hardware.h"

namespace {

using namespace gp2x;

constexpr uint32_t kDst = 0x02000000;     // framebuffer A
constexpr uint32_t kSrc = 0x02100000;     // a picture elsewhere in upper memory
constexpr uint32_t kDstStride = 640;
constexpr uint16_t kKey = 0xF81F;

platform::RegisterWindow* Blitter() {
    static platform::RegisterWindow* window = [] {
        int fd = platform::DeviceOpen("/dev/mem", O_RDWR);
        return platform::MapRegisterWindow(fd, platform::kBlitterPhysical, platform::kBlitterBytes);
    }();
    return window;
}

// The source picture: every other pixel of a row is the key, as in a sprite with holes.
void PrepareSource(int width, int height) {
    uint16_t* src = platform::PhysicalPixels(kSrc, static_cast<uint32_t>(width * height * 2));
    for (int i = 0; i < width * height; ++i) src[i] = i % 2 == 0 ? kKey : static_cast<uint16_t>(i * 37);
}

void Blit(uint32_t command, int width, int height) {
    platform::RegisterWindow* b = Blitter();
    platform::WriteRegister32(b, kBlitDstControl, 0x20);
    platform::WriteRegister32(b, kBlitDstAddress, kDst);
    platform::WriteRegister32(b, kBlitDstStride, kDstStride);
    platform::WriteRegister32(b, kBlitSrcControl, 0x1A0);
    platform::WriteRegister32(b, kBlitSrcAddress, kSrc);
    platform::WriteRegister32(b, kBlitSrcStride, static_cast<uint32_t>(width * 2));
    platform::WriteRegister32(b, kBlitForeground, 0x1234);
    platform::WriteRegister32(b, kBlitSize, (static_cast<uint32_t>(height) << 16) | static_cast<uint32_t>(width));
    platform::WriteRegister32(b, kBlitCommand, command);
    platform::WriteRegister32(b, kBlitStatus, 1);
}

enum Operation { kFill, kCopy, kKeyed };
constexpr const char* kOperationNames[] = {"fill", "copy", "keyed copy"};

void BM_Blitter(benchmark::State& state) {
    Operation op = static_cast<Operation>(state.range(0));
    int width = static_cast<int>(state.range(1));
    int height = static_cast<int>(state.range(2));
    PrepareSource(width, height);
    uint32_t command = op == kFill ? 0x7F0 : op == kCopy ? 0x7CC : (static_cast<uint32_t>(kKey) << 16) | 0xFCC;
    for (auto _ : state) {
        Blit(command, width, height);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * width * height * 2);
}

// The same rows with memset (fill) or memmove (both copies).
void BM_Plain(benchmark::State& state) {
    Operation op = static_cast<Operation>(state.range(0));
    int width = static_cast<int>(state.range(1));
    int height = static_cast<int>(state.range(2));
    PrepareSource(width, height);
    auto* dst = reinterpret_cast<uint8_t*>(platform::PhysicalPixels(kDst, kDstStride * height));
    auto* src = reinterpret_cast<uint8_t*>(platform::PhysicalPixels(kSrc, width * height * 2));
    size_t row = static_cast<size_t>(width) * 2;
    for (auto _ : state) {
        for (int y = 0; y < height; ++y) {
            if (op == kFill) {
                std::memset(dst + y * kDstStride, 0x12, row);
            } else {
                std::memmove(dst + y * kDstStride, src + y * row, row);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * width * height * 2);
}

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{320, 240}, {32, 32}};

// "BM_Blitter/2/32/32": the operation and the size.
std::string Name(const char* kind, int op, Size size) {
    return std::string(kind) + "/" + std::to_string(op) + "/" + std::to_string(size.width) + "/" +
           std::to_string(size.height);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // name -> median CPU ns per iteration

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            times[run.run_name.function_name + "/" + run.run_name.args] =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each blitter operation right beside its plain counterpart, repeated, so that a shared
    // machine's changing load falls on both alike; the medians count.
    for (int op : {kFill, kCopy, kKeyed}) {
        for (Size size : kSizes) {
            for (auto [kind, function] : {std::pair{"BM_Blitter", &BM_Blitter}, std::pair{"BM_Plain", &BM_Plain}}) {
                benchmark::RegisterBenchmark(kind, function)
                    ->Args({op, size.width, size.height})
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
            }
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n| operation | size | blitter (us) | memset / memmove (us) | ratio |\n|---|---|---:|---:|---:|\n");
    for (int op : {kFill, kCopy, kKeyed}) {
        for (Size size : kSizes) {
            auto blitter = reporter.times.find(Name("BM_Blitter", op, size));
            auto plain = reporter.times.find(Name("BM_Plain", op, size));
            if (blitter == reporter.times.end() || plain == reporter.times.end()) continue;
            std::printf("| %s | %d x %d | %.3f | %.3f | %.2f |\n", kOperationNames[op], size.width, size.height,
                        blitter->second / 1000, plain->second / 1000, blitter->second / plain->second);
        }
    }
    return 0;
}
