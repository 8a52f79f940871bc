// Loading object files into a slot with the module's LoadObject, side by side with a plain
// read-and-parse of the same numbers, and what the loads cost in memory.
//
//   bench_object_files [rounds]              (3 by default)
//   bench_object_files --builds [rounds] [largest]   the build table alone, strips up to largest
//
// Files (written into a temporary folder):
//   grid.qvd     binary: a wavy grid of 197 x 197 corners as 196 strips, 200 colours (1.007 MB)
//   grid.txt     text: 130 x 130 vertices with normals, one quad per cell (1.018 MB)
//   polygon.txt  text: one polygon of 250,000 corners over 8 vertices (1.000 MB)
//
// The plain parse reads the file into one buffer with fread and turns every number in it into plain
// arrays: for the binary form the header, colour words, pairs, frame headers and 5-byte items into
// vectors sized from the counts; for the text form every token through strtod into one vector.
//
// Four tables:
// - Loads that replace the slot's object, in one process: each round alternates 5 loads and 5
//   plain parses of a file and takes the mean of each; the median of the rounds and their spread
//   (lowest to highest), in process CPU ms (user and system, so page faults count) and wall ms.
// - The first call in a fresh process (this program run again), a load and a plain parse
//   alternating, one process each per round: wall ms, the load's minor page faults and the growth
//   of its peak resident size.
// - 4,096 slots each holding a one-triangle object (loaded from the text or the binary form, or
//   built vertex by vertex) in a fresh process: its resident size, peak and heap in use.
// - One strip of 25,000, 100,000 and 200,000 vertices built with BeginObject, AddObjectVertex and
//   EndObject under each normals mode (0 none, 1 flat, 2 smooth): process CPU ms per build, the
//   median of the rounds and their spread, and the growth from the smallest strip.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gfx3d/frontend/gl.h"
#include "gfx3d/object_file.h"
#include "gfx3d/rainbows3d.h"

namespace {

std::string folder;
// The tables go here; standard output, where the engine prints its lookup lines, goes to /dev/null.
FILE* report = stdout;

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// The peak resident size starts again from the current one.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

// ---- The files ----------------------------------------------------------------------------------

std::string BinaryGrid(int32_t side) {
    MeshObjectX part;
    MeshFrame& frame = part.AddFrame();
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
    const std::string path = folder + "/grid.qvd";
    if (QvdWrite(part, path.c_str()) == 0) std::abort();
    return path;
}

std::string TextGrid(int32_t side) {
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
    const std::string path = folder + "/grid.txt";
    WriteFile(path, text);
    return path;
}

// One polygon of `corners` corners going round 8 vertices on a circle, 4 bytes per corner.
std::string TextPolygon(int32_t corners) {
    std::string text = "QVDA 1.05 0\n1 200 100 50 " + std::to_string(corners) + "\n";
    text.reserve(text.size() + 4 * static_cast<size_t>(corners) + 200);
    for (int32_t i = 0; i < corners; ++i) {
        text += static_cast<char>('0' + i % 8);
        text += " 0 ";
    }
    text += "\n1 8\n1 0 0\n0.7 0.7 0\n0 1 0\n-0.7 0.7 0\n-1 0 0\n-0.7 -0.7 0\n0 -1 0\n0.7 -0.7 0\n";
    const std::string path = folder + "/polygon.txt";
    WriteFile(path, text);
    return path;
}

std::string TextTriangle() {
    const std::string path = folder + "/triangle.txt";
    WriteFile(path, "QVDA 1.05 0 1 255 0 0 3 0 0 1 0 2 0 1 3  0 0 0  1 0 0  0 1 0");
    return path;
}

std::string BinaryTriangle(const std::string& text) {
    MeshObjectX part;
    if (QvdLoad(part, text.c_str(), 0) == 0) std::abort();
    const std::string path = folder + "/triangle.qvd";
    if (QvdWrite(part, path.c_str()) == 0) std::abort();
    return path;
}

// ---- The plain read-and-parse -------------------------------------------------------------------

std::vector<uint8_t> ReadAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return bytes;
}

struct PlainFrame {
    int32_t count;
    float offset[3], scale[3];
    std::vector<CompactVertex> items;
};

struct PlainBinary {
    std::vector<uint32_t> colours;
    std::vector<float> u, v;
    std::vector<PlainFrame> frames;
};

double PlainBinaryParse(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    const uint8_t* p = bytes.data();
    auto word = [&p] {
        uint32_t w;
        std::memcpy(&w, p, 4);
        p += 4;
        return w;
    };
    auto real = [&word] {
        const uint32_t w = word();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    };
    PlainBinary out;
    p += 12;
    const uint32_t frames = word(), colours = word(), pairs = word();
    out.colours.resize(colours);
    for (uint32_t i = 0; i < colours; ++i) out.colours[i] = word();
    out.u.resize(pairs);
    out.v.resize(pairs);
    for (uint32_t i = 0; i < pairs; ++i) out.u[i] = real(), out.v[i] = real();
    out.frames.resize(frames);
    for (PlainFrame& f : out.frames) {
        f.count = static_cast<int32_t>(word());
        for (float& o : f.offset) o = real();
        for (float& s : f.scale) s = real();
        f.items.resize(static_cast<size_t>(f.count));
        for (CompactVertex& c : f.items) {
            c = CompactVertex{p[0], p[1], p[2], p[3], 0, 0, p[4]};
            p += 5;
        }
    }
    return out.frames.empty() ? 0.0 : static_cast<double>(out.frames[0].items.back().x) + out.u.back();
}

double PlainTextParse(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    std::vector<float> numbers;
    char token[1024];
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        while (i < n && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
        size_t length = 0;
        while (i < n && bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') {
            if (length < sizeof token - 1) token[length++] = static_cast<char>(bytes[i]);
            ++i;
        }
        if (length == 0) break;
        token[length] = 0;
        numbers.push_back(static_cast<float>(std::strtod(token, nullptr)));
    }
    return numbers.empty() ? 0.0 : numbers.back();
}

// ---- Measuring ----------------------------------------------------------------------------------

Rainbows3D& Module() {
    static uint16_t colour[320 * 240], depth[320 * 240];
    static Rainbows3D* module = [] {
        GlSetRenderTarget(colour, depth, 320, 240);
        return new Rainbows3D(nullptr);
    }();
    return *module;
}

void Load(const std::string& path, int32_t slot = 1) {
    if (Module().LoadObject(path.c_str(), slot) != 1) std::abort();
}

struct Sample {
    double cpu, wall;
};

struct Spread {
    double median, low, high;
};

Spread Summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The mean CPU and wall milliseconds of one call of body over `calls` calls.
Sample Time(const std::function<void()>& body, int calls) {
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < calls; ++i) body();
    return {(Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e3 / calls, (Seconds(CLOCK_MONOTONIC) - wall) * 1e3 / calls};
}

void SideBySide(const char* name, const std::string& path, const std::function<double(const std::string&)>& plain,
                int rounds) {
    constexpr int kCalls = 5;
    volatile double sink = 0;
    Load(path);  // warm: the file in the page cache, the slot's object in place
    sink = sink + plain(path);
    std::vector<double> loadCpu, loadWall, plainCpu, plainWall, ratios;
    long faults = 0;
    for (int r = 0; r < rounds; ++r) {
        Sample load{0, 0}, parse{0, 0};
        for (int i = 0; i < kCalls; ++i) {
            const long before = MinorFaults();
            const Sample a = Time([&] { Load(path); }, 1);
            faults += MinorFaults() - before;
            const Sample b = Time([&] { sink = sink + plain(path); }, 1);
            load.cpu += a.cpu / kCalls, load.wall += a.wall / kCalls;
            parse.cpu += b.cpu / kCalls, parse.wall += b.wall / kCalls;
        }
        loadCpu.push_back(load.cpu), loadWall.push_back(load.wall);
        plainCpu.push_back(parse.cpu), plainWall.push_back(parse.wall);
        ratios.push_back(load.cpu / parse.cpu);
    }
    const Spread lc = Summary(loadCpu), lw = Summary(loadWall), pc = Summary(plainCpu), pw = Summary(plainWall),
                 q = Summary(ratios);
    const MeshObjectX& part = Module().Slot(1)->parts.data[0];
    std::fprintf(report, "| %s | %.3f | %d | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.1f "
                "(%.1f-%.1f) | %ld |\n",
                name, static_cast<double>(std::filesystem::file_size(path)) / 1e6,
                part.frames.data[0].triangles.count / 3, lc.median, lc.low, lc.high, pc.median, pc.low, pc.high,
                lw.median, lw.low, lw.high, pw.median, pw.low, pw.high, q.median, q.low, q.high,
                faults / (rounds * kCalls));
}

// Runs this program again as a fresh process with args (nothing of this process's heap is shared)
// and passes on the line it reports.
void Fresh(const std::vector<std::string>& args) {
    std::fflush(report);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fileno(report), 1);
        std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(report, "(fresh process failed: status %d)\n", status);
}

// In a fresh process: one load or one plain parse of the file, as "wall-ms faults peak-growth-kB".
int FirstCall(const std::string& what, const std::string& path) {
    Module();
    const long rss = StatusKb("VmRSS");
    ResetPeak();
    const long faults = MinorFaults();
    volatile double sink = 0;
    const double wall = Seconds(CLOCK_MONOTONIC);
    if (what == "load") {
        Load(path);
    } else {
        sink = sink + (what == "plain-binary" ? PlainBinaryParse(path) : PlainTextParse(path));
    }
    const double ms = (Seconds(CLOCK_MONOTONIC) - wall) * 1e3;
    std::fprintf(report, "%.3f %ld %ld\n", ms, MinorFaults() - faults, StatusKb("VmHWM") - rss);
    return 0;
}

// Reads the line of FirstCall from a fresh process.
struct First {
    double ms;
    long faults, peakKb;
};

First FreshFirstCall(const std::string& what, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::fflush(report);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl("/proc/self/exe", "/proc/self/exe", "--first", what.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char line[256] = {};
    size_t got = 0;
    for (ssize_t n; got + 1 < sizeof line && (n = read(fds[0], line + got, sizeof line - 1 - got)) > 0;) got += n;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    First f{-1, -1, -1};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) std::sscanf(line, "%lf %ld %ld", &f.ms, &f.faults, &f.peakKb);
    return f;
}

void FirstLoads(const char* name, const std::string& path, const char* plainKind, int rounds) {
    std::vector<double> load, plain, ratios;
    std::vector<double> faults, peaks;
    for (int r = 0; r < rounds; ++r) {
        const First a = FreshFirstCall("load", path);
        const First b = FreshFirstCall(plainKind, path);
        load.push_back(a.ms), plain.push_back(b.ms), ratios.push_back(a.ms / b.ms);
        faults.push_back(static_cast<double>(a.faults)), peaks.push_back(static_cast<double>(a.peakKb) / 1024);
    }
    const Spread l = Summary(load), p = Summary(plain), q = Summary(ratios), f = Summary(faults), m = Summary(peaks);
    std::fprintf(report, "| %s | %.1f (%.1f-%.1f) | %.2f (%.2f-%.2f) | %.1f (%.1f-%.1f) | %.0f | %.1f |\n", name, l.median,
                 l.low, l.high, p.median, p.low, p.high, q.median, q.low, q.high, f.median, m.median);
}

// In a fresh process: 4,096 slots filled by kind, then the process's memory.
int ManySlots(const std::string& kind, const std::string& path) {
    Module();
    for (int32_t slot = 0; slot < kObjectSlots; ++slot) {
        if (kind == "built") {
            Module().BeginObject(slot, 0);
            Module().AddObjectVertex(0, 0, 0, 0, 0, 0xFF);
            Module().AddObjectVertex(1, 0, 0, 0, 0, 0xFF);
            Module().AddObjectVertex(0, 1, 0, 0, 0, 0xFF);
            Module().EndObject();
        } else {
            Load(path, slot);
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    std::fprintf(report, "| %s | %.1f | %.1f | %.1f |\n", kind.c_str(), static_cast<double>(StatusKb("VmRSS")) / 1024,
                 static_cast<double>(StatusKb("VmHWM")) / 1024, static_cast<double>(heap.uordblks + heap.hblkhd) / 1024 / 1024);
    return 0;
}

// One strip of `vertices` vertices round a band of a helix (two rings a turn apart), so that
// nearly every vertex has a position of its own also after quantisation, built under the normals
// mode: process CPU ms of BeginObject to EndObject.
double BuildStrip(int32_t vertices, int32_t mode) {
    Rainbows3D& module = Module();
    module.normalsMode = mode;
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    module.BeginObject(1, 1);
    for (int32_t i = 0; i < vertices; ++i) {
        const float turn = static_cast<float>(i / 2) * 0.0123f;
        const float radius = i % 2 == 0 ? 1.0f : 0.8f;
        module.AddObjectVertex(radius * std::cos(turn), radius * std::sin(turn), turn * 0.01f + 0.05f * (i % 2),
                               static_cast<float>(i % 2), turn, 0x00FFFFFFu);
    }
    module.EndObject();
    const double ms = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e3;
    module.normalsMode = 2;
    return ms;
}

void BuildTable(int rounds, int32_t largest) {
    std::fprintf(report, "One strip built vertex by vertex, CPU ms per build: median of %d rounds (spread); in "
                         "brackets the ratio to the 25,000-vertex strip\n\n", rounds);
    std::fprintf(report, "| vertices | mode 0 (none) | mode 1 (flat) | mode 2 (smooth) |\n|---:|---:|---:|---:|\n");
    double first[3] = {0, 0, 0};
    for (int32_t vertices : {25000, 100000, 200000}) {
        if (vertices > largest) break;
        std::fprintf(report, "| %d |", vertices);
        for (int32_t mode : {0, 1, 2}) {
            std::vector<double> ms;
            for (int r = 0; r < rounds; ++r) ms.push_back(BuildStrip(vertices, mode));
            const Spread s = Summary(ms);
            if (vertices == 25000) first[mode] = s.median;
            std::fprintf(report, " %.1f (%.1f-%.1f) [%.1f] |", s.median, s.low, s.high, s.median / first[mode]);
        }
        std::fprintf(report, "\n");
        std::fflush(report);
    }
}

}  // namespace

int main(int argc, char** argv) {
    report = fdopen(dup(1), "w");
    if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--first") == 0) return FirstCall(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--slots") == 0) return ManySlots(argv[2], argv[3]);
    if (argc >= 2 && std::strcmp(argv[1], "--builds") == 0) {
        BuildTable(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, argc > 3 ? std::atoi(argv[3]) : 200000);
        std::fclose(report);
        return 0;
    }

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    folder = (std::filesystem::temp_directory_path() / ("vantor-bench-objects-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::string binary = BinaryGrid(197), text = TextGrid(130), polygon = TextPolygon(250000);
    const std::string triangle = TextTriangle(), binaryTriangle = BinaryTriangle(triangle);

    std::fprintf(report, "Loads replacing the slot's object against a plain read-and-parse in one process, ms per call: "
                         "median of %d rounds (spread)\n\n", rounds);
    std::fprintf(report, "| file | MB | triangles | load CPU | plain CPU | load wall | plain wall | CPU ratio | faults per load |\n");
    std::fprintf(report, "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    SideBySide("binary grid", binary, PlainBinaryParse, rounds);
    SideBySide("text grid", text, PlainTextParse, rounds);
    SideBySide("text polygon", polygon, PlainTextParse, rounds);

    std::fprintf(report, "\nThe first call in a fresh process, load and plain parse alternating: wall ms, median of %d "
                         "(spread); the load's minor faults and peak growth (median)\n\n", rounds);
    std::fprintf(report, "| file | load ms | plain ms | ratio | faults | peak growth MB |\n|---|---:|---:|---:|---:|---:|\n");
    FirstLoads("binary grid", binary, "plain-binary", rounds);
    FirstLoads("text grid", text, "plain-text", rounds);
    FirstLoads("text polygon", polygon, "plain-text", rounds);

    std::fprintf(report, "\n4,096 slots of one triangle each, whole process\n\n");
    std::fprintf(report, "| object | resident MB | peak MB | heap in use MB |\n|---|---:|---:|---:|\n");
    Fresh({"--slots", "text", triangle});
    Fresh({"--slots", "binary", binaryTriangle});
    Fresh({"--slots", "built", "-"});

    std::fprintf(report, "\n");
    BuildTable(rounds, 200000);

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::fclose(report);
    return 0;
}
