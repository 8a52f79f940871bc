// Two builds of the engine side by side (bench/music-side-by-side builds them): what the mixer
// puts out for each tune, sample by sample; the first call of PLAYMUSIC of each tune; the time
// from a kill of every music process to the next tune's first sound (before: from PLAYMUSIC, there
// being no such process; after: also without the kill, for comparison); and the processor time of
// the game's demo over its whole process tree, on a quiet machine and beside four busy loops. The
// builds' runs alternate, so that both meet the same load.
//
//     bench_music_side_by_side BEFORE_DIR AFTER_DIR TUNE... [--runs N]
//
// Besides the tunes given, it makes a five-minute Ogg Vorbis file (44,100 Hz stereo) and a
// five-minute module (31 samples, 4 channels), as the sound tests make them.
//
// Each directory holds music_capture, music_first_call and music_kill_to_sound (bench/*.cpp of
// those names, built against that engine) and game/ (the game's program beside its assets). The demo runs headless on the virtual clock,
// as scripts/run-game runs it, in a scratch copy of the game's folder; its processor time is that
// of the game and of every process it made and reaped (its music processes included), from the
// system's accounting of reaped children.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

#include "module_files.h"
#include "vorbis_files.h"

namespace {

struct Run {
    std::string out;
    double cpuMs = -1;  // the child's and its reaped descendants' user and system time
};

// Runs argv in a child with the environment additions, capturing its standard output.
Run Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir = "") {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Run run;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
        run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return run;
}

// The number on the last line of a program's output: the lines before it are the engine's own.
double LastNumber(const std::string& out) {
    const size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return 0;
    const size_t start = out.rfind('\n', end);
    return std::atof(out.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// Milliseconds to a sound, or that none came.
std::string ToSound(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ms);
    return ms < 0 ? "no sound" : text;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Four processes that keep a processor busy each, until Stop.
std::vector<pid_t> BusyLoops(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) asm volatile("");
        }
        pids.push_back(pid);
    }
    return pids;
}

void Stop(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// The game's demo in a scratch copy of its folder; the processor time of its process tree.
double DemoCpu(const std::string& build, const std::string& demoInput) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("music-side-by-side-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::copy_file(build + "/game/glomper32", scratch / "glomper32");
    for (const char* part : {"graph", "wav", "music", "smalfont.bmp"}) fs::create_symlink(build + "/game/" + part, scratch / part);
    const Run run = Start({(scratch / "glomper32").string()},
                         {"SDL_AUDIODRIVER=dummy", "VANTOR_WINDOW=0", "VANTOR_CLOCK=virtual", "VANTOR_MAX_FRAMES=2800",
                          "VANTOR_INPUT=" + demoInput, "VANTOR_DUMP="},
                         scratch.string());
    fs::remove_all(scratch);
    return run.out.find("exit") != std::string::npos ? run.cpuMs : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int runs = 7;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs") {
            runs = std::max(1, std::atoi(args[i + 1].c_str()));
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            break;
        }
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_music_side_by_side BEFORE_DIR AFTER_DIR TUNE... [--runs N] (DEMO_INPUT in the environment)\n");
        return 2;
    }
    const std::string before = args[0], after = args[1];
    std::vector<std::string> tunes(args.begin() + 2, args.end());
    const char* demoInput = std::getenv("DEMO_INPUT");
    const std::filesystem::path made = std::filesystem::temp_directory_path() / ("music-side-by-side-tunes-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    const std::pair<const char*, std::string> five[] = {{"five-minutes.ogg", sound_files::VorbisFile(44100, 2, 300)},
                                                        {"five-minutes.mod", sound_files::LongModule(300)}};
    for (const auto& [name, bytes] : five) {
        std::ofstream(made / name, std::ios::binary) << bytes;
        tunes.push_back((made / name).string());
    }

    std::printf("Output of the mixer from its first sound on, 16-bit stereo at 44,100 Hz\n\n");
    std::printf("| tune | seconds | before and after |\n|---|---:|---|\n");
    for (const std::string& tune : tunes) {
        constexpr double kSeconds = 6;
        const std::string a = (made / "before.raw").string(), b = (made / "after.raw").string();
        Start({before + "/music_capture", tune, std::to_string(kSeconds), a}, {});
        Start({after + "/music_capture", tune, std::to_string(kSeconds), b}, {});
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        const std::string ba((std::istreambuf_iterator<char>(fa)), {}), bb((std::istreambuf_iterator<char>(fb)), {});
        size_t at = 0;
        while (at < ba.size() && at < bb.size() && ba[at] == bb[at]) ++at;
        const std::string verdict = ba.empty() || bb.empty() ? "not captured"
                                    : at == ba.size() && at == bb.size() ? "the same, sample for sample"
                                                                          : "differ from byte " + std::to_string(at);
        std::printf("| %s | %.0f | %s |\n", std::filesystem::path(tune).filename().c_str(), kSeconds, verdict.c_str());
        std::fflush(stdout);
    }

    for (const int busy : {0, 4}) {
        std::printf("\n%s, medians of %d runs each, ms\n\n", busy == 0 ? "Quiet machine" : "Beside 4 busy loops", runs);
        std::printf("| PLAYMUSIC, first call | before | after | after / before |\n|---|---:|---:|---:|\n");
        const std::vector<pid_t> loops = BusyLoops(busy);
        for (const std::string& tune : tunes) {
            std::vector<double> b, a;
            for (int r = 0; r < runs; ++r) {
                b.push_back(LastNumber(Start({before + "/music_first_call", tune}, {}).out));
                a.push_back(LastNumber(Start({after + "/music_first_call", tune}, {}).out));
            }
            std::printf("| %s | %.3f | %.3f | %.2f |\n", std::filesystem::path(tune).filename().c_str(), Median(b), Median(a),
                        Median(a) / Median(b));
            std::fflush(stdout);
        }
        std::printf("\n| to the first sound: from the kill (before: from PLAYMUSIC) | before | after, killed | after / before | after, not killed |\n"
                    "|---|---:|---:|---:|---:|\n");
        for (const std::string& tune : tunes) {
            std::vector<double> b, a, k;
            for (int r = 0; r < runs; ++r) {
                b.push_back(LastNumber(Start({before + "/music_kill_to_sound", tune, "kill"}, {}).out));
                a.push_back(LastNumber(Start({after + "/music_kill_to_sound", tune, "kill"}, {}).out));
                k.push_back(LastNumber(Start({after + "/music_kill_to_sound", tune, "keep"}, {}).out));
            }
            const double mb = Median(b), ma = Median(a);
            char ratio[32] = "-";
            if (mb > 0 && ma > 0) std::snprintf(ratio, sizeof ratio, "%.2f", ma / mb);
            std::printf("| %s | %s | %s | %s | %s |\n", std::filesystem::path(tune).filename().c_str(), ToSound(mb).c_str(),
                        ToSound(ma).c_str(), ratio, ToSound(Median(k)).c_str());
            std::fflush(stdout);
        }
        if (demoInput != nullptr) {
            std::printf("\n| processor time | before | after | after / before |\n|---|---:|---:|---:|\n");
            std::vector<double> b, a;
            for (int r = 0; r < runs; ++r) {
                b.push_back(DemoCpu(before, demoInput));
                a.push_back(DemoCpu(after, demoInput));
            }
            std::printf("| the demo, processor time of the process tree | %.1f | %.1f | %.2f |\n", Median(b), Median(a),
                        Median(a) / Median(b));
        }
        Stop(loops);
    }
    std::filesystem::remove_all(made);
    return 0;
}
