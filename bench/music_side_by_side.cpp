// Builds of the engine side by side (bench/music-side-by-side builds them), each set against the
// first: what the mixer puts out for each tune, sample by sample; then, on a quiet machine and
// beside four busy loops, the processor time of a program that opens the sound and plays no music,
// over its process tree; the first call of PLAYMUSIC of each tune; the time from PLAYMUSIC to the
// first sound, for the first tune of a run and a later one; the longest PLAYMUSIC and the longest
// other sound command over a thousand tunes 20 ms apart; and the processor time of the game's demo
// over its process tree. The builds' runs alternate, so that all meet the same load.
//
//     bench_music_side_by_side LABEL=DIR... TUNE... [--runs N] [--many-runs N]
//
// Besides the tunes given, it makes a five-minute Ogg Vorbis file (44,100 Hz stereo) and a
// five-minute module (31 samples, 4 channels), as the sound tests make them.
//
// Each directory holds music_no_music, music_capture, music_first_call, music_first_sound and
// music_many_tunes (bench/*.cpp of those names, built against that engine) and game/ (the game's
// program beside its assets). The demo runs headless on the virtual clock, as scripts/run-game runs
// it, in a scratch copy of the game's folder. A processor time is that of the program and of every
// process it made and reaped (its music processes included), from the system's accounting of
// reaped children.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "module_files.h"
#include "vorbis_files.h"

namespace {

struct Build {
    std::string label;
    std::string dir;
};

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

// The numbers on the last line of a program's output: the lines before it are the engine's own.
std::vector<double> LastNumbers(const std::string& out) {
    const size_t end = out.find_last_not_of('\n');
    std::vector<double> numbers;
    if (end == std::string::npos) return numbers;
    const size_t start = out.rfind('\n', end);
    std::istringstream line(out.substr(start == std::string::npos ? 0 : start + 1, end + 1));
    for (double n; line >> n;) numbers.push_back(n);
    return numbers;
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

// One row of a table: each build's median of `runs` measures, alternating between the builds (each
// run starting from the next, so that none always follows the same), and each later build's ratio
// to the first's. `measure` gives the figures of one run of a build, one for each of the row's
// `columns`.
void Row(const std::string& what, const std::vector<Build>& builds, int runs, const std::function<std::vector<double>(const Build&)>& measure,
         size_t columns = 1) {
    std::vector<std::vector<std::vector<double>>> figures(columns, std::vector<std::vector<double>>(builds.size()));
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < builds.size(); ++i) {
            const size_t b = (i + static_cast<size_t>(r)) % builds.size();
            const std::vector<double> got = measure(builds[b]);
            for (size_t c = 0; c < columns; ++c) figures[c][b].push_back(c < got.size() ? got[c] : -1);
        }
    }
    std::printf("| %s |", what.c_str());
    for (size_t c = 0; c < columns; ++c) {
        const double first = Median(figures[c][0]);
        for (size_t b = 0; b < builds.size(); ++b) {
            const double m = Median(figures[c][b]);
            if (b == 0) std::printf(" %.2f |", m);
            else if (first > 0 && m > 0) std::printf(" %.2f (%.2f) |", m, m / first);
            else std::printf(" %.2f (-) |", m);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

void Header(const char* what, const std::vector<Build>& builds, const std::vector<std::string>& columns = {""}) {
    std::printf("\n| %s |", what);
    for (const std::string& c : columns)
        for (size_t b = 0; b < builds.size(); ++b) std::printf(" %s%s%s |", c.c_str(), c.empty() ? "" : ": ", builds[b].label.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < columns.size() * builds.size(); ++i) std::printf("---:|");
    std::printf("\n");
}

void CompareOutputs(const std::vector<Build>& builds, const std::vector<std::string>& tunes, const std::filesystem::path& made) {
    std::printf("Output of the mixer from its first sound on, 6 s, 16-bit stereo at 44,100 Hz, against %s\n\n| tune |",
                builds[0].label.c_str());
    for (size_t b = 1; b < builds.size(); ++b) std::printf(" %s |", builds[b].label.c_str());
    std::printf("\n|---|");
    for (size_t b = 1; b < builds.size(); ++b) std::printf("---|");
    std::printf("\n");
    for (const std::string& tune : tunes) {
        std::vector<std::string> captured;
        for (const Build& build : builds) {
            const std::string raw = (made / (build.label + ".raw")).string();
            Start({build.dir + "/music_capture", tune, "6", raw}, {});
            std::ifstream in(raw, std::ios::binary);
            captured.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::printf("| %s |", std::filesystem::path(tune).filename().c_str());
        for (size_t b = 1; b < builds.size(); ++b) {
            const std::string& a = captured[0];
            const std::string& c = captured[b];
            size_t at = 0;
            while (at < a.size() && at < c.size() && a[at] == c[at]) ++at;
            const std::string verdict = a.empty() || c.empty() ? "not captured"
                                        : at == a.size() && at == c.size() ? "the same, sample for sample"
                                                                            : "differ from byte " + std::to_string(at);
            std::printf(" %s |", verdict.c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Build> builds;
    std::vector<std::string> tunes;
    int runs = 9, manyRuns = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--many-runs" && i + 1 < argc) {
            manyRuns = std::max(1, std::atoi(argv[++i]));
        } else if (const size_t eq = arg.find('='); eq != std::string::npos) {
            builds.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
        } else {
            tunes.push_back(arg);
        }
    }
    if (builds.size() < 2 || tunes.empty()) {
        std::fprintf(stderr, "usage: bench_music_side_by_side LABEL=DIR... TUNE... [--runs N] [--many-runs N] (DEMO_INPUT in the environment)\n");
        return 2;
    }
    const std::vector<std::string> gameTunes = tunes;
    const char* demoInput = std::getenv("DEMO_INPUT");
    const std::filesystem::path made = std::filesystem::temp_directory_path() / ("music-side-by-side-tunes-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    const std::pair<const char*, std::string> five[] = {{"five-minutes.ogg", sound_files::VorbisFile(44100, 2, 300)},
                                                        {"five-minutes.mod", sound_files::LongModule(300)}};
    for (const auto& [name, bytes] : five) {
        std::ofstream(made / name, std::ios::binary) << bytes;
        tunes.push_back((made / name).string());
    }

    CompareOutputs(builds, tunes, made);
    for (const int busy : {0, 4}) {
        std::printf("\n%s: medians of %d runs of each build, alternating, ms (in brackets: against %s)\n",
                    busy == 0 ? "Quiet machine" : "Beside 4 busy loops", runs, builds[0].label.c_str());
        const std::vector<pid_t> loops = BusyLoops(busy);
        Header("a program that plays no music: processor time of its process tree", builds);
        // A short program with much noise in its processor time: three times as many runs.
        Row("open the sound, play nothing", builds, 3 * runs, [](const Build& b) { return std::vector{Start({b.dir + "/music_no_music"}, {}).cpuMs}; });
        Header("PLAYMUSIC, first call", builds);
        for (const std::string& tune : tunes)
            Row(std::filesystem::path(tune).filename(), builds, runs,
                [&tune](const Build& b) { return LastNumbers(Start({b.dir + "/music_first_call", tune}, {}).out); });
        Header("from PLAYMUSIC to the first sound", builds, {"first tune", "later tune"});
        for (const std::string& tune : tunes)
            Row(std::filesystem::path(tune).filename(), builds, runs,
                [&tune](const Build& b) { return LastNumbers(Start({b.dir + "/music_first_sound", tune}, {}).out); }, 2);
        Header("1,000 tunes 20 ms apart, the longest call", builds, {"PLAYMUSIC", "other sound command"});
        std::vector<std::string> many = {""};
        many.insert(many.end(), gameTunes.begin(), gameTunes.end());
        Row("the game's tunes in turn", builds, manyRuns, [&many](const Build& b) {
            many[0] = b.dir + "/music_many_tunes";
            return LastNumbers(Start(many, {}).out);
        }, 2);
        if (demoInput != nullptr) {
            Header("the demo: processor time of its process tree", builds);
            Row("2,800 frames", builds, runs, [demoInput](const Build& b) { return std::vector{DemoCpu(b.dir, demoInput)}; });
        }
        Stop(loops);
    }
    std::filesystem::remove_all(made);
    return 0;
}
