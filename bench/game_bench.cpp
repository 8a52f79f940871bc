// The game as the demo script plays it (the title's intro, the logo screen, play in the first maze
// until the ghosts have taken every life, the end screen), headless on the virtual clock, where
// the frame limiter's waits cost nothing. Each run is a child process of its own: it measures the
// floor of a frame (copying two 320 x 240 RGB565 frames: the background copy and the depth reset
// that every frame needs at the least), then plays the game in a fresh copy of the game's files
// and takes the main thread's CPU time from the title's first frame to the last. The frames before
// it are published while the engine starts and the game loads its sounds, fonts and pictures (the
// screen opens first); that loading is reported on its own, not spread over the frames.
//
//   bench_game [runs]    (default 3; prints each run, then the median and the spread)
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game.h"
#include "engine/engine.h"
#include "platform/frames.h"

namespace {

constexpr uint64_t kFrames = 2800;  // the demo script's run, as the reference dumps take it
// Frames 0 to 7 come while the engine starts (3) and the game loads (5); frame 8 is the title's.
constexpr uint64_t kFirstTitleFrame = 8;
constexpr int kFloorRounds = 4000;

struct RunResult {
    double frameNs = 0;
    double floorNs = 0;
    double loadingNs = 0;  // from the first published frame to the title's first
};

int resultPipe = -1;
RunResult result;
double firstFrameNs = 0;
double titleFrameNs = 0;

double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The median time of one round of two frame copies, over batches of rounds.
double MeasureFloor() {
    std::vector<uint16_t> background(320 * 240, 0x1234), back(320 * 240), depth(320 * 240);
    std::vector<uint16_t> cleared(320 * 240, 0xFFFF);
    std::vector<double> batches;
    for (int batch = 0; batch < 9; ++batch) {
        double start = ThreadCpuNs();
        for (int i = 0; i < kFloorRounds; ++i) {
            std::memcpy(back.data(), background.data(), back.size() * 2);
            std::memcpy(depth.data(), cleared.data(), depth.size() * 2);
            asm volatile("" : : "r"(back.data()), "r"(depth.data()) : "memory");
        }
        batches.push_back((ThreadCpuNs() - start) / kFloorRounds);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

void WatchFrame(uint64_t number, const uint16_t*) {
    if (number == 0) firstFrameNs = ThreadCpuNs();
    if (number == kFirstTitleFrame) titleFrameNs = ThreadCpuNs();
    if (number + 1 < kFrames) return;
    result.frameNs = (ThreadCpuNs() - titleFrameNs) / static_cast<double>(kFrames - 1 - kFirstTitleFrame);
    result.loadingNs = titleFrameNs - firstFrameNs;
    ssize_t written = write(resultPipe, &result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);  // the engine's end would replace or end the process
}

// One run in this (child) process; never returns.
[[noreturn]] void PlayDemo(const std::filesystem::path& directory) {
    result.floorNs = MeasureFloor();
    std::filesystem::copy(VANTOR_BINARY_DIR "/game", directory, std::filesystem::copy_options::recursive);
    std::filesystem::remove(directory / "hitscore.ini");
    if (chdir(directory.c_str()) != 0) _exit(2);
    setenv("VANTOR_CLOCK", "virtual", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VANTOR_WINDOW", "0", 1);
    setenv("VANTOR_INPUT", VANTOR_SOURCE_DIR "/scripts/demo-input.txt", 1);
    setenv("VANTOR_MAX_FRAMES", std::to_string(kFrames).c_str(), 1);
    unsetenv("VANTOR_DUMP");
    platform::SetFrameObserver(WatchFrame);
    ProgramEntry("glomper32 ");
    _exit(3);  // the demo ended before its last frame
}

bool RunOnce(RunResult& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    char pattern[] = "/tmp/bench_game.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    std::filesystem::path directory = std::filesystem::path(pattern) / "game";
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        resultPipe = fds[1];
        // The game's own messages would drown the table.
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0) _exit(2);
        PlayDemo(directory);
    }
    close(fds[1]);
    ssize_t got = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(pattern);
    return got == sizeof out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> frames, floors, ratios, loadings;
    std::printf("%-6s %14s %14s %8s %14s\n", "run", "frame (us)", "floor (us)", "ratio", "loading (ms)");
    for (int i = 0; i < runs; ++i) {
        RunResult r;
        if (!RunOnce(r)) {
            std::fprintf(stderr, "bench_game: run %d did not reach frame %llu\n", i + 1,
                         static_cast<unsigned long long>(kFrames));
            return 1;
        }
        frames.push_back(r.frameNs);
        floors.push_back(r.floorNs);
        ratios.push_back(r.frameNs / r.floorNs);
        loadings.push_back(r.loadingNs);
        std::printf("%-6d %14.2f %14.2f %8.2f %14.2f\n", i + 1, r.frameNs / 1000, r.floorNs / 1000, ratios.back(),
                    r.loadingNs / 1e6);
    }
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("median of %d runs: %.2f us per frame, floor %.2f us, ratio %.2f (runs %.2f to %.2f); "
                "loading %.2f ms\n",
                runs, Median(frames) / 1000, Median(floors) / 1000, Median(ratios), *low, *high, Median(loadings) / 1e6);
    return 0;
}
