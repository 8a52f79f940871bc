// Frames per second of the game's whole frame loop, headless on the virtual clock (the frame
// limiter waits cost nothing there), against the time of copying one 320 x 240 RGB565 frame twice
// (the background copy and the depth reset that every frame needs at the least). Prints the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/game.h"
#include "engine/engine.h"

namespace {

double gameFrameNs = 0;
double copyNs = 0;

void StartGame() {
    static bool started = false;
    if (started) return;
    started = true;
    setenv("VANTOR_CLOCK", "virtual", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VANTOR_WINDOW", "0", 1);
    EngineStart(nullptr, 0, "", 0, "glomper32");
    if (chdir(VANTOR_BINARY_DIR "/game") != 0) std::abort();
    PrepareGame();
    PrepareFirstLevel();
    entre_niv();
}

void BM_GameFrame(benchmark::State& state) {
    StartGame();
    for (auto _ : state) {
        Lives = 3;  // the ghosts may catch the still player; the game goes on
        PlayOneFrame();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_CopyFrameTwice(benchmark::State& state) {
    std::vector<uint16_t> background(320 * 240, 0x1234), back(320 * 240), depth(320 * 240);
    std::vector<uint16_t> cleared(320 * 240, 0xFFFF);
    for (auto _ : state) {
        std::memcpy(back.data(), background.data(), back.size() * 2);
        std::memcpy(depth.data(), cleared.data(), depth.size() * 2);
        benchmark::DoNotOptimize(back.data());
        benchmark::DoNotOptimize(depth.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyFrameTwice)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            if (run.benchmark_name().find("BM_GameFrame") == 0) gameFrameNs = ns;
            if (run.benchmark_name().find("BM_CopyFrameTwice") == 0) copyNs = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (gameFrameNs > 0 && copyNs > 0) {
        std::printf("game loop: %.0f frames per second; one frame costs %.1f times two frame copies\n",
                    1e9 / gameFrameNs, gameFrameNs / copyNs);
    }
    std::fflush(stdout);
    _exit(0);  // the engine's end would replace or end the process in its own way
}
