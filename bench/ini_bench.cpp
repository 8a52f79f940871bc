// Loading an ini file of many entries: hitscore.ini with 10k, 100k and 1M entries in one section,
// and the same number of entries spread over sections of ten. The time per load should grow
// linearly with the file's size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/ini.h"

namespace {

// A file of `entries` lines "k<i>=<i>" after a section line every `perSection` entries.
std::string WriteIni(int entries, int perSection) {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantor-ini-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    const std::string path = dir + "/e" + std::to_string(entries) + "-s" + std::to_string(perSection) + ".ini";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fputs("[hitscore]\r\n0=99999999\r\n", f);
    for (int i = 0; i < entries; ++i) {
        if (i % perSection == 0 && i > 0) std::fprintf(f, "[s%d]\r\n", i / perSection);
        std::fprintf(f, "k%d=%d\r\n", i, i);
    }
    std::fclose(f);
    return path;
}

void Load(benchmark::State& state, int perSection) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = WriteIni(entries, perSection);
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        IniFile ini;
        String name(path.c_str());
        ini.Load(name);
        if (ini.GetValue("hitscore", "0").length != 8) state.SkipWithError("the score was not read");
        benchmark::DoNotOptimize(ini.sections.count);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}

void OneSection(benchmark::State& state) { Load(state, 1 << 30); }
void SectionsOfTen(benchmark::State& state) { Load(state, 10); }

BENCHMARK(OneSection)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(SectionsOfTen)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
