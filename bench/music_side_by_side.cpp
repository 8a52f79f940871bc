// Builds of the engine side by side (bench/music-side-by-side builds them), each set against the
// first: what the mixer puts out for each tune, sample by sample; then, on a quiet machine and
// beside eight busy loops (four held to each of processors 0 and 1, the two that the tune changes
// are held to; the other rows' programs are not held), the processor time of a program that opens
// the sound and plays no music, over its process tree, and whether it still had a child process at
// its end; the first call of PLAYMUSIC of each tune; the time from PLAYMUSIC to the first sound,
// for the first tune of a run and a later one; the processor time of a tune's start over the
// process tree; the longest PLAYMUSIC and the longest other sound command over a thousand tunes
// 20 ms apart; three thousand tune changes 0 to 2 ms apart on two processors; and the processor time
// of the game's demo over its process tree. Then, on the quiet machine, the first sound of a file
// of every form the mixer plays; the first sound of the first tune given with one processor under
// contention (the program pinned to the first processor the bench may use: at nice 19 beside one
// busy loop at nice 0 pinned there, beside 16 busy loops pinned there, and in a cgroup held to 5 %
// of a processor); and beside four busy loops for every processor (held to none), how many first
// tunes are heard at all within 10 s. The builds' runs alternate, so that all meet the same load.
//
//     bench_music_side_by_side LABEL=DIR... TUNE... [--runs N] [--many-runs N]
//
// Besides the tunes given (the game's), it makes a five-minute Ogg Vorbis file (44,100 Hz stereo)
// and a five-minute module (31 samples, 4 channels), as the sound tests make them, and for the
// forms a WAV, a FLAC, an AIFF, an XM, an S3M, an IT and a MIDI file. MIDI plays through the
// mixer's FluidSynth player with the soundfont that SDL_SOUNDFONTS names, or else, when it is
// there, /usr/share/sounds/sf2/TimGM6mb.sf2 (given to the MIDI file's runs alone).
//
// Each directory holds music_no_music, music_capture, music_first_call, music_first_sound,
// music_many_tunes, music_tune_cpu, music_tune_changes and music_heard (bench/*.cpp of those names,
// built against that engine) and game/ (the game's program beside its assets). The demo runs
// headless on the virtual clock with scripts/run-game's input script, writing none of the snapshots
// that run-game writes, in a scratch copy of the game's folder. A processor time is that of the
// program and of every process it made and reaped (its music processes included), from the system's
// accounting of reaped children.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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

// Processes that keep a processor busy each, until Stop; all held to `processor` when one is given.
std::vector<pid_t> BusyLoops(int count, int processor = -1) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (processor >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(processor, &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(1);
            }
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
// `columns`. A column marked in `counted` shows instead in how many of the runs its figure was
// above 0. Gives the medians, by column and build.
std::vector<std::vector<double>> Row(const std::string& what, const std::vector<Build>& builds, int runs,
                                     const std::function<std::vector<double>(const Build&)>& measure, size_t columns = 1,
                                     const std::vector<bool>& counted = {}) {
    std::vector<std::vector<std::vector<double>>> figures(columns, std::vector<std::vector<double>>(builds.size()));
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < builds.size(); ++i) {
            const size_t b = (i + static_cast<size_t>(r)) % builds.size();
            const std::vector<double> got = measure(builds[b]);
            for (size_t c = 0; c < columns; ++c) figures[c][b].push_back(c < got.size() ? got[c] : -1);
        }
    }
    std::vector<std::vector<double>> medians(columns, std::vector<double>(builds.size()));
    std::printf("| %s |", what.c_str());
    for (size_t c = 0; c < columns; ++c) {
        const double first = Median(figures[c][0]);
        for (size_t b = 0; b < builds.size(); ++b) {
            const double m = medians[c][b] = Median(figures[c][b]);
            if (c < counted.size() && counted[c]) {
                const auto above = std::count_if(figures[c][b].begin(), figures[c][b].end(), [](double f) { return f > 0; });
                std::printf(" %d of %d |", static_cast<int>(above), runs);
            } else if (b == 0) {
                std::printf(" %.2f |", m);
            } else if (first > 0 && m > 0) {
                std::printf(" %.2f (%.2f) |", m, m / first);
            } else {
                std::printf(" %.2f (-) |", m);
            }
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    return medians;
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

// A file of one form the mixer plays, and what its runs add to the environment.
struct Form {
    std::string path;
    std::vector<std::string> env;
};

// The soundfont for MIDI: the one SDL_SOUNDFONTS names, else the General MIDI set that Debian's
// timgm6mb-soundfont installs, else none (MIDI then has nothing to play with).
std::string Soundfont() {
    if (const char* named = std::getenv("SDL_SOUNDFONTS"); named != nullptr && named[0] != '\0') return named;
    const char* timGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    return std::filesystem::is_regular_file(timGm) ? timGm : "";
}

// The first sound of the first tune of a fresh process for each form, and how many forms sound
// within 80 ms.
void FirstSoundOfEveryForm(const std::vector<Build>& builds, const std::vector<Form>& forms, int runs, const std::string& soundfont) {
    Header(("from PLAYMUSIC to the first sound, the first tune of a fresh process (MIDI: " +
            (soundfont.empty() ? std::string("no soundfont, it could not be played") : "soundfont " + soundfont) + ")").c_str(),
           builds);
    std::vector<int> within(builds.size(), 0);
    for (const Form& form : forms) {
        const std::vector<double> medians = Row(std::filesystem::path(form.path).filename(), builds, runs, [&form](const Build& b) {
            return LastNumbers(Start({b.dir + "/music_heard", form.path, "10000"}, form.env).out);
        })[0];
        for (size_t b = 0; b < builds.size(); ++b) within[b] += medians[b] >= 0 && medians[b] <= 80 ? 1 : 0;
    }
    std::printf("| files within 80 ms |");
    for (const int count : within) std::printf(" %d of %zu |", count, forms.size());
    std::printf("\n");
    std::fflush(stdout);
}

// Writes text to a file such as a cgroup's, where the kernel refuses a value in the write itself.
bool WriteFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// The first sound of a tune with one processor under contention, the program pinned to the first
// processor the bench may use: at nice 19 beside one busy loop at nice 0 pinned there; beside 16
// busy loops pinned there; and with everything it starts in a cgroup of the bench's own held to
// 5 ms of each 100 ms (5 % of a processor), which is removed afterwards.
void FirstSoundUnderContention(const std::vector<Build>& builds, const std::string& tune, int runs) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int processor = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        while (processor < CPU_SETSIZE - 1 && !CPU_ISSET(processor, &allowed)) ++processor;
    const std::string cpu = std::to_string(processor);
    std::printf("\nFirst sound under contention, pinned to processor %s: medians of %d runs of each build, alternating, ms "
                "(in brackets: against %s; -1: not heard within 3 s)\n",
                cpu.c_str(), runs, builds[0].label.c_str());
    Header(("from PLAYMUSIC to the first sound of " + std::filesystem::path(tune).filename().string()).c_str(), builds,
           {"first tune", "later tune"});
    const auto pinned = [&](const std::vector<std::string>& before) {
        return [&tune, &cpu, before](const Build& b) {
            std::vector<std::string> argv = {"/usr/bin/taskset", "-c", cpu};
            argv.insert(argv.end(), before.begin(), before.end());
            argv.insert(argv.end(), {b.dir + "/music_first_sound", tune});
            return LastNumbers(Start(argv, {}).out);
        };
    };
    std::vector<pid_t> loops = BusyLoops(1, processor);
    Row("at nice 19, beside 1 busy loop at nice 0", builds, runs, pinned({"/usr/bin/nice", "-n", "19"}), 2);
    Stop(loops);
    loops = BusyLoops(16, processor);
    Row("beside 16 busy loops", builds, runs, pinned({}), 2);
    Stop(loops);
    // Only a group made here is used and removed. Its path reaches the shell as an argument, never
    // as part of the shell's command.
    const std::string group = "/sys/fs/cgroup/cpu/music-side-by-side-" + std::to_string(getpid());
    if (mkdir(group.c_str(), 0755) != 0) {
        std::printf("| in a 5 %% processor quota | not measured: the cgroup %s could not be made (%s) |\n", group.c_str(), std::strerror(errno));
        std::fflush(stdout);
        return;
    }
    if (WriteFile(group + "/cpu.cfs_period_us", "100000") && WriteFile(group + "/cpu.cfs_quota_us", "5000"))
        Row("in a 5 % processor quota", builds, runs, pinned({"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", group + "/tasks"}), 2);
    else
        std::printf("| in a 5 %% processor quota | not measured: the cgroup %s refused its quota (%s) |\n", group.c_str(), std::strerror(errno));
    std::fflush(stdout);
    // A process the program left behind holds the group until it ends.
    int tries = 0;
    while (rmdir(group.c_str()) != 0 && errno == EBUSY && ++tries < 100) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::filesystem::exists(group)) std::fprintf(stderr, "bench_music_side_by_side: the cgroup %s could not be removed\n", group.c_str());
}

// Beside four busy loops for every processor: how many first tunes of a fresh process sound within
// 10 s of PLAYMUSIC, each form `rounds` times in each build, and the median time of those heard.
void HeardBesideManyBusyLoops(const std::vector<Build>& builds, const std::vector<Form>& forms, int rounds) {
    const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("\nBeside %ld busy loops (4 for each of %ld processors, held to none): each of the %zu files %d times in each build, alternating\n",
                4 * processors, processors, forms.size(), rounds);
    const std::vector<pid_t> loops = BusyLoops(static_cast<int>(4 * processors));
    std::vector<int> heard(builds.size(), 0);
    std::vector<std::vector<double>> times(builds.size());
    std::vector<std::map<std::string, int>> unheard(builds.size());  // by file, how many times
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < builds.size(); ++i) {
            const size_t b = (i + static_cast<size_t>(r)) % builds.size();
            for (const Form& form : forms) {
                const std::vector<double> got = LastNumbers(Start({builds[b].dir + "/music_heard", form.path, "10000"}, form.env).out);
                if (!got.empty() && got[0] >= 0) {
                    ++heard[b];
                    times[b].push_back(got[0]);
                } else {
                    ++unheard[b][std::filesystem::path(form.path).filename().string()];
                }
            }
        }
    }
    Stop(loops);
    Header("the first tune of a fresh process", builds, {"heard within 10 s", "median ms to the first sound"});
    std::printf("| every file |");
    for (size_t b = 0; b < builds.size(); ++b) std::printf(" %d of %zu |", heard[b], forms.size() * static_cast<size_t>(rounds));
    for (size_t b = 0; b < builds.size(); ++b) std::printf(" %.2f |", times[b].empty() ? -1.0 : Median(times[b]));
    std::printf("\n\n");
    for (size_t b = 0; b < builds.size(); ++b)
        if (!unheard[b].empty()) {
            std::printf("Not heard in %s:", builds[b].label.c_str());
            for (const auto& [name, count] : unheard[b]) std::printf(" %s (%d of %d)", name.c_str(), count, rounds);
            std::printf("\n");
        }
    std::fflush(stdout);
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
    using namespace sound_files;
    const std::vector<std::string> gameTunes = tunes;
    const char* demoInput = std::getenv("DEMO_INPUT");
    const std::filesystem::path made = std::filesystem::temp_directory_path() / ("music-side-by-side-tunes-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    const auto write = [&made](const char* name, const std::string& bytes) {
        std::ofstream(made / name, std::ios::binary) << bytes;
        return (made / name).string();
    };
    for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"five-minutes.ogg", VorbisFile(44100, 2, 300)},
                                      std::pair<const char*, std::string>{"five-minutes.mod", LongModule(300)}})
        tunes.push_back(write(name, bytes));

    // A file of every form: the game's MP3s, the Ogg Vorbis file and the 31-sample module above,
    // and the others made here as the sound tests make them.
    const std::string soundfont = Soundfont();
    std::vector<Form> forms;
    for (const std::string& tune : tunes) forms.push_back({tune, {}});
    forms.push_back({write("song.wav", Riff(Format(1, 2, 44100, 4, 16) + Chunk("data", Pcm16(5 * 44100, 2)))), {}});
    forms.push_back({write("song.flac", Flac(2, 16, 44100, 127)), {}});
    forms.push_back({write("song.aiff", Aiff(2, Ext80(44100), 5 * 44100)), {}});
    forms.push_back({write("song.xm", Xm()), {}});
    forms.push_back({write("song.s3m", S3m()), {}});
    forms.push_back({write("song.it", It()), {}});
    forms.push_back({write("song.mid", Midi(1, MidiTrackEvents())), {}});
    if (!soundfont.empty()) forms.back().env.push_back("SDL_SOUNDFONTS=" + soundfont);

    CompareOutputs(builds, tunes, made);
    for (const int busy : {0, 4}) {
        std::printf("\n%s: medians of %d runs of each build, alternating, ms (in brackets: against %s)\n",
                    busy == 0 ? "Quiet machine" : "Beside 8 busy loops, 4 held to each of processors 0 and 1", runs,
                    builds[0].label.c_str());
        std::vector<pid_t> loops;
        for (const int processor : {0, 1}) {
            const std::vector<pid_t> held = BusyLoops(busy, processor);
            loops.insert(loops.end(), held.begin(), held.end());
        }
        Header("a program that plays no music", builds, {"processor time of its process tree", "runs with a child process at its end"});
        // A short program whose processor time varies by a third from run to run (28 to 43 ms
        // here, in every build): twenty times as many runs.
        Row("open the sound, play nothing", builds, 20 * runs, [](const Build& b) {
            const Run run = Start({b.dir + "/music_no_music"}, {});
            const std::vector<double> child = LastNumbers(run.out);
            return std::vector{run.cpuMs, child.empty() ? -1 : child[0]};
        }, 2, {false, true});
        Header("PLAYMUSIC, first call", builds);
        for (const std::string& tune : tunes)
            Row(std::filesystem::path(tune).filename(), builds, runs,
                [&tune](const Build& b) { return LastNumbers(Start({b.dir + "/music_first_call", tune}, {}).out); });
        Header("from PLAYMUSIC to the first sound", builds, {"first tune", "later tune"});
        for (const std::string& tune : tunes)
            Row(std::filesystem::path(tune).filename(), builds, runs,
                [&tune](const Build& b) { return LastNumbers(Start({b.dir + "/music_first_sound", tune}, {}).out); }, 2);
        const auto withGameTunes = [&gameTunes](const std::string& program) {
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), gameTunes.begin(), gameTunes.end());
            return argv;
        };
        Header("a tune's start, processor time of the process tree per tune (median of 20)", builds,
               {"net of the idle loop", "as measured", "tunes with a process left after 2 s"});
        Row("the game's tunes in turn", builds, runs,
            [&](const Build& b) { return LastNumbers(Start(withGameTunes(b.dir + "/music_tune_cpu"), {}).out); }, 3);
        Header("1,000 tunes 20 ms apart, the longest call", builds, {"PLAYMUSIC", "other sound command"});
        Row("the game's tunes in turn", builds, manyRuns,
            [&](const Build& b) { return LastNumbers(Start(withGameTunes(b.dir + "/music_many_tunes"), {}).out); }, 2);
        Header("3,000 tune changes 0 to 2 ms apart on 2 processors", builds,
               {"sound commands over 16.7 ms", "the longest sound command", "median PLAYMUSIC"});
        Row("the game's tunes in turn", builds, manyRuns,
            [&](const Build& b) { return LastNumbers(Start(withGameTunes(b.dir + "/music_tune_changes"), {}).out); }, 3);
        if (demoInput != nullptr) {
            Header("the demo: processor time of its process tree", builds);
            Row("2,800 frames", builds, runs, [demoInput](const Build& b) { return std::vector{DemoCpu(b.dir, demoInput)}; });
        }
        if (busy == 0) {
            FirstSoundOfEveryForm(builds, forms, runs, soundfont);
            FirstSoundUnderContention(builds, gameTunes[0], runs);
        }
        Stop(loops);
    }
    HeardBesideManyBusyLoops(builds, forms, manyRuns);
    std::filesystem::remove_all(made);
    return 0;
}
