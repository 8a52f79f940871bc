// The input script's button lookup, once per frame as the engine asks for the button word: the
// walk of every line that it was (each frame tested every line of the script) beside the index it
// is now (ScriptIndex), on the demo's script alone and with 1,000 and 100,000 more lines after the
// demo's frames, over the demo's 2,800 frames. Both give the same word on every frame; that is
// checked before the timing. The last rows are the index's building, once when the script is read.
//
//   bench_input_script
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

using platform::ScriptEntry;

constexpr uint64_t kFrames = 2800;  // the demo's run

// The demo's script, then `extra` lines of two frames each after its last frame.
const std::vector<ScriptEntry>& Script(int64_t extra) {
    static std::vector<std::vector<ScriptEntry>> made(3);
    const size_t slot = extra == 0 ? 0 : extra == 1000 ? 1 : 2;
    if (made[slot].empty()) {
        std::ifstream demo(VANTOR_SOURCE_DIR "/scripts/demo-input.txt");
        std::ostringstream text;
        text << demo.rdbuf();
        for (int64_t i = 0; i < extra; ++i) text << 10000 + 2 * i << "-" << 10001 + 2 * i << " A\n";
        std::vector<std::string> errors;
        made[slot] = platform::ParseInputScript(text.str(), errors);
        if (!errors.empty() || made[slot].empty()) std::abort();
    }
    return made[slot];
}

// The button word of the lines counted in frames, as every frame found it before: a test of each
// line of the script.
uint32_t WalkEveryLine(const std::vector<ScriptEntry>& script, uint64_t frame) {
    platform::HeldControls held;
    for (const ScriptEntry& e : script) {
        if (!e.touch && !e.byMilliseconds && frame >= e.from && frame <= e.to) held |= e.held;
    }
    return platform::ButtonWordFor(held);
}

uint32_t LookUp(const platform::ScriptIndex& index, uint64_t frame) {
    return platform::ButtonWordFor(index.HeldOnFrame(frame));
}

void CheckTheSame(const std::vector<ScriptEntry>& script, const platform::ScriptIndex& index) {
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
        if (WalkEveryLine(script, frame) != LookUp(index, frame)) {
            std::fprintf(stderr, "frame %llu: the walk and the index differ\n", static_cast<unsigned long long>(frame));
            std::abort();
        }
    }
}

// Time per frame's button word, the frames taken in turn.
template <typename Lookup>
void TimeLookups(benchmark::State& state, size_t lines, Lookup lookup) {
    uint64_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(frame));
        frame = frame + 1 == kFrames ? 0 : frame + 1;
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_WalkEveryLine(benchmark::State& state) {
    const std::vector<ScriptEntry>& script = Script(state.range(0));
    TimeLookups(state, script.size(), [&](uint64_t frame) { return WalkEveryLine(script, frame); });
}

void BM_Index(benchmark::State& state) {
    const std::vector<ScriptEntry>& script = Script(state.range(0));
    const platform::ScriptIndex index(script);
    CheckTheSame(script, index);
    TimeLookups(state, script.size(), [&](uint64_t frame) { return LookUp(index, frame); });
}

void BM_BuildIndex(benchmark::State& state) {
    const std::vector<ScriptEntry>& script = Script(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(platform::ScriptIndex(script));
    state.counters["lines"] = static_cast<double>(script.size());
}

BENCHMARK(BM_WalkEveryLine)->Arg(0)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Index)->Arg(0)->Arg(1000)->Arg(100000);
BENCHMARK(BM_BuildIndex)->Arg(0)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
