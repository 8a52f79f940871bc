// PLAYMUSIC beside the load as it was before every music file had a trial in a child process:
// the first call for a file (which starts the trial and waits until the child has played far
// enough ahead), a second after the mixer opened as in the game and at once after it (when the
// trial server is still starting), a later call (the trial's clean verdict kept), and what the
// trial costs in all: how long until it ends clean, and its processor time.
//
//     build/bench/bench/bench_music [repetitions]
//
// Files: the game's three tunes, a five-minute Ogg Vorbis file (44,100 Hz stereo) and a
// five-minute module. Every measurement runs in a fresh process of its own, which opens the mixer
// on the silent driver as a test does, so that each first call is really the first.
#include <SDL.h>
#include <SDL_mixer.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/archive.h"
#include "gp2x/forms/sound_forms.h"
#include "gp2x/sound.h"
#include "module_files.h"
#include "platform/regular_file.h"
#include "vorbis_files.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Tune {
    std::string label;
    std::string path;
};

// The music of path as PLAYMUSIC loaded it before: read, checked, loaded from memory, played.
Mix_Music* PlayAsBefore(const std::string& path, std::string& bytes, SDL_RWops*& stream) {
    if (platform::ReadRegularFile(path.c_str(), size_t{1} << 30, bytes) != platform::RegularFileRead::Read) return nullptr;
    const SoundCheck check = CheckMusicFile(path.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (check.verdict != SoundVerdict::Playable) return nullptr;
    if (!check.layout.empty()) bytes.assign(check.layout.begin(), check.layout.end());
    stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    Mix_Music* music = Mix_LoadMUSType_RW(stream, MusicReaderFor(check.form), 0);
    if (music != nullptr) {
        Mix_PlayMusic(music, -1);
        Mix_VolumeMusic(MIX_MAX_VOLUME);
    }
    return music;
}

// Runs body in a fresh process with the sound objects as start-up makes them; the numbers it
// gives back.
std::vector<double> InChild(const std::function<std::vector<double>()>& body) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        CreateSoundObjects();
        MusicArchive = new HamperArchive();
        GeneralArchive = new HamperArchive();
        const std::vector<double> out = body();
        if (write(fds[1], out.data(), out.size() * sizeof(double)) < 0) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::vector<double> out(8);
    const ssize_t n = read(fds[0], out.data(), out.size() * sizeof(double));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) / sizeof(double) : 0);
    return out;
}

// The processor time, in milliseconds, of the trials that the trial server of this process has
// run and seen end (the server is a child of this process, named as the trials' program).
double TrialMilliseconds() {
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (pid_t pid; children >> pid;) {
        std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
        std::string name;
        std::getline(command, name, '\0');
        if (name != "vantor-music-trial") continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        // cutime and cstime are fields 16 and 17 of the line, 14 and 15 after the name.
        return (std::stod(f.at(13)) + std::stod(f.at(14))) * 1000.0 / sysconf(_SC_CLK_TCK);
    }
    return -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("bench-music-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(scratch / name, std::ios::binary) << bytes;
        return (scratch / name).string();
    };
    const std::string game = std::string(VANTOR_BINARY_DIR) + "/game/music/";
    const std::vector<Tune> tunes = {
        {"music/14.mp3 (title)", game + "14.mp3"},
        {"music/5.mp3 (play)", game + "5.mp3"},
        {"music/4.mp3 (end)", game + "4.mp3"},
        {"Ogg Vorbis, 5 min, 44.1 kHz stereo", write("five.ogg", sound_files::VorbisFile(44100, 2, 300))},
        {"module, 5 min (31 samples, 4 channels)", write("five.mod", sound_files::LongModule(300))},
    };

    std::printf("| music | bytes | before, first ms | before, again ms | first call ms | first call as the mixer opens ms | later call ms | trial clean after ms | trial CPU ms |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Tune& tune : tunes) {
        std::vector<double> beforeFirst, beforeAgain, first, firstAtOnce, later, cleanAfter, trialCpu;
        for (int r = 0; r < repetitions; ++r) {
            const std::vector<double> before = InChild([&] {
                std::vector<double> out;
                for (int i = 0; i < 2; ++i) {
                    std::string bytes;
                    SDL_RWops* stream = nullptr;
                    const auto start = Clock::now();
                    Mix_Music* music = PlayAsBefore(tune.path, bytes, stream);
                    out.push_back(music != nullptr ? MsSince(start) : -1);
                    if (music != nullptr) Mix_FreeMusic(music);
                    if (stream != nullptr) SDL_RWclose(stream);
                }
                return out;
            });
            const std::vector<double> atOnce = InChild([&] {
                String name(tune.path.c_str());
                const auto start = Clock::now();
                PLAYMUSIC(name);
                return std::vector<double>{CurrentMusic != nullptr ? MsSince(start) : -1};
            });
            const std::vector<double> now = InChild([&] {
                std::vector<double> out;
                String name(tune.path.c_str());
                // As in the game, whose first tune starts after its pictures and sounds have
                // loaded, the trial server has had a second to start since the mixer opened.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                auto start = Clock::now();
                PLAYMUSIC(name);
                out.push_back(CurrentMusic != nullptr ? MsSince(start) : -1);
                // The trial plays on behind the music; its clean verdict is kept when it ends.
                while (Mix_GetMusicHookData() != nullptr && MsSince(start) < 120'000) {
                    FollowMusicTrial();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                out.push_back(Mix_GetMusicHookData() == nullptr ? MsSince(start) : -1);
                start = Clock::now();
                PLAYMUSIC(name);
                out.push_back(CurrentMusic != nullptr ? MsSince(start) : -1);
                out.push_back(TrialMilliseconds());
                return out;
            });
            if (before.size() != 2 || atOnce.size() != 1 || now.size() != 4) {
                std::printf("%s: the measurement failed\n", tune.label.c_str());
                return 1;
            }
            beforeFirst.push_back(before[0]);
            beforeAgain.push_back(before[1]);
            first.push_back(now[0]);
            firstAtOnce.push_back(atOnce[0]);
            cleanAfter.push_back(now[1]);
            later.push_back(now[2]);
            trialCpu.push_back(now[3]);
        }
        std::printf("| %s | %ju | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f |\n", tune.label.c_str(),
                    static_cast<uintmax_t>(std::filesystem::file_size(tune.path)), Median(beforeFirst), Median(beforeAgain),
                    Median(first), Median(firstAtOnce), Median(later), Median(cleanAfter), Median(trialCpu));
        std::fflush(stdout);
    }
    std::printf("\nmedians of %d runs, each in a fresh process\n", repetitions);
    std::filesystem::remove_all(scratch);
    return 0;
}
