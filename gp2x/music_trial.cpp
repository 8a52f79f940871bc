#include "gp2x/music_trial.h"

#include <SDL_mixer.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern char** environ;

// What the two processes share: one page at the start of a memory file, the music's bytes after
// it. The child finds the file as its descriptor 3.
struct TrialBoard {
    uint64_t magic;
    int32_t parent;  // the process that started the trial
    int32_t frequency;
    int32_t format;
    int32_t channels;
    int32_t type;         // the reader, a Mix_MusicType
    uint64_t bytesAt;     // where the music's bytes start in the file
    uint64_t bytesSize;
    uint64_t chunkBytes;  // what the child mixes at a time
    uint64_t leadLimit;   // how far the child may be ahead of the music here, in output bytes
    std::atomic<uint32_t> stage;
    std::atomic<uint64_t> mixed;   // output bytes the child has mixed without fault
    std::atomic<uint64_t> played;  // output bytes mixed here
    char refusal[256];             // the mixer's text when it does not read the file
};

namespace {

constexpr uint64_t kBoardMagic = 0x6c61697274636d76;  // "vmctrial"
constexpr char kTrialProgram[] = "vantor-music-trial";
constexpr int kBoardDescriptor = 3;
constexpr size_t kBoardBytes = 4096;
static_assert(sizeof(TrialBoard) <= kBoardBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the board is shared between processes");

enum Stage : uint32_t { kStarting, kLoaded, kClean, kRefused };

// The child's budget of processor time: for opening the mixer and loading the file, and for each
// later step (the start of the song, or one buffer of music). A step that uses it up does not
// come to an end: SIGPROF ends the child.
constexpr int kLoadSeconds = 5;
constexpr int kStepSeconds = 2;
// How far the child plays ahead of the music here: it starts that much ahead; it stays at least
// the margin ahead (the readers decode a little ahead of what they hand out) and at most the lead
// limit, so that a song of hours is not played through at once (the three passes of a song of
// up to five minutes are).
constexpr int kStartLeadSeconds = 3;
constexpr int kMarginSeconds = 1;
constexpr int kLeadLimitSeconds = 900;
// How long the start may wait for the child in all, a child the machine starves included.
constexpr auto kStartDeadline = std::chrono::seconds(60);

uint64_t OutputBytesPerSecond(int frequency, int format, int channels) {
    return uint64_t(frequency) * uint64_t(channels) * ((format & 0xFF) / 8);
}

// ---- The child ----------------------------------------------------------------------------------

void ArmBudget(int seconds) {
    itimerval budget{};
    budget.it_value.tv_sec = seconds;
    setitimer(ITIMER_PROF, &budget, nullptr);
}

void Sleep(long nanoseconds) {
    timespec pause{0, nanoseconds};
    nanosleep(&pause, nullptr);
}

// Plays the music of the board to its end, through its loop and on; the process's exit status.
// A fault ends the process before.
int PlayTrial(TrialBoard& board) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    ArmBudget(kLoadSeconds);
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(board.frequency, static_cast<Uint16>(board.format), board.channels, 256) != 0)
        return 2;
    SDL_PauseAudio(1);  // the mixing is done here, not by the playback thread

    const auto* bytes = reinterpret_cast<const uint8_t*>(&board) + board.bytesAt;
    SDL_RWops* stream = SDL_RWFromConstMem(bytes, static_cast<int>(board.bytesSize));
    Mix_Music* music = Mix_LoadMUSType_RW(stream, static_cast<Mix_MusicType>(board.type), 0);
    if (music == nullptr) {
        std::snprintf(board.refusal, sizeof board.refusal, "%s", SDL_GetError());
        board.stage.store(kRefused);
        return 0;
    }
    board.stage.store(kLoaded);

    // The mixer plays a count of 0 or 1 once and a count of n from 2 up n + 1 times: this is the
    // least that plays the song through its loop and on after it.
    ArmBudget(kStepSeconds);
    Mix_PlayMusic(music, 2);
    Mix_VolumeMusic(MIX_MAX_VOLUME);
    std::vector<Uint8> buffer(board.chunkBytes);
    while (Mix_PlayingMusic()) {
        while (board.mixed.load() > board.played.load() + board.leadLimit) {
            if (getppid() != board.parent) return 3;
            Sleep(20'000'000);
        }
        ArmBudget(kStepSeconds);
        std::memset(buffer.data(), 0, buffer.size());
        music_mixer(nullptr, buffer.data(), static_cast<int>(buffer.size()));
        board.mixed.fetch_add(board.chunkBytes);
    }
    ArmBudget(0);
    board.stage.store(kClean);
    return 0;
}

// Runs before main in every program of the engine: a process started as a trial plays and ends
// here. Anything else, a program that merely bears the trial's name included, goes on to main.
__attribute__((constructor(101))) void EnterMusicTrial(int argc, char** argv, char**) {
    if (argc != 1 || argv == nullptr || argv[0] == nullptr || std::strcmp(argv[0], kTrialProgram) != 0) return;
    struct stat status {};
    if (fstat(kBoardDescriptor, &status) != 0 || !S_ISREG(status.st_mode) || uint64_t(status.st_size) < kBoardBytes) return;
    void* mapped = mmap(nullptr, size_t(status.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, kBoardDescriptor, 0);
    if (mapped == MAP_FAILED) return;
    auto* board = static_cast<TrialBoard*>(mapped);
    if (board->magic != kBoardMagic || board->bytesAt != kBoardBytes ||
        board->bytesSize != uint64_t(status.st_size) - kBoardBytes) {
        munmap(mapped, size_t(status.st_size));
        return;
    }
    // A trial outlives neither the process that wants it nor its wish.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != board->parent) _exit(3);
    _exit(PlayTrial(*board));
}

// ---- The process that plays the music -----------------------------------------------------------

// The environment of the child: this one, with the audio library's silent driver, and with the
// address checker (when the program has one) leaving faults to the signals that report them.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> out;
    std::string checker = "ASAN_OPTIONS=";
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("SDL_AUDIODRIVER=", 0) == 0) continue;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            checker = entry + ":";
            continue;
        }
        out.push_back(entry);
    }
    out.push_back("SDL_AUDIODRIVER=dummy");
    out.push_back(checker + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
    return out;
}

std::string Describe(int status) {
    char text[96];
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGPROF) return "the player does not come to an end on it";
        std::snprintf(text, sizeof text, "the player crashed on it: %s", strsignal(signal));
    } else {
        std::snprintf(text, sizeof text, "the player failed on it with status %d", WEXITSTATUS(status));
    }
    return text;
}

}  // namespace

MusicTrial::~MusicTrial() { End(); }

TrialState MusicTrial::Start(const std::string& bytes, Mix_MusicType type) {
    End();
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) == 0) {
        Finish(TrialState::Failed, "the mixer is not open", false);
        return state_;
    }
    const int file = memfd_create(kTrialProgram, MFD_CLOEXEC);
    if (file < 0) {
        Finish(TrialState::Failed, std::string("no trial of the player: ") + std::strerror(errno), false);
        return state_;
    }
    boardBytes_ = kBoardBytes;
    void* mapped = MAP_FAILED;
    if (ftruncate(file, off_t(kBoardBytes + bytes.size())) == 0)
        mapped = mmap(nullptr, kBoardBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    bool written = mapped != MAP_FAILED;
    for (size_t at = 0; written && at < bytes.size();) {
        const ssize_t n = pwrite(file, bytes.data() + at, bytes.size() - at, off_t(kBoardBytes + at));
        if (n > 0) {
            at += size_t(n);
        } else if (n < 0 && errno != EINTR) {
            written = false;
        }
    }
    if (!written) {
        const int error = errno;
        if (mapped != MAP_FAILED) munmap(mapped, kBoardBytes);
        close(file);
        Finish(TrialState::Failed, std::string("no trial of the player: ") + std::strerror(error), false);
        return state_;
    }

    const uint64_t second = OutputBytesPerSecond(frequency, format, channels);
    board_ = new (mapped) TrialBoard{};
    board_->magic = kBoardMagic;
    board_->parent = getpid();
    board_->frequency = frequency;
    board_->format = format;
    board_->channels = channels;
    board_->type = type;
    board_->bytesAt = kBoardBytes;
    board_->bytesSize = bytes.size();
    board_->chunkBytes = 256 * uint64_t(channels) * ((format & 0xFF) / 8);
    board_->leadLimit = kLeadLimitSeconds * second;
    startLead_ = kStartLeadSeconds * second;
    margin_ = kMarginSeconds * second;
    played_ = 0;

    // The child: descriptor 3 is the board, nothing else of this process is open in it, and it
    // writes nothing where this process writes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, file, kBoardDescriptor);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, kBoardDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = "vantor-music-trial";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(file);
    if (error != 0) {
        Finish(TrialState::Failed, std::string("no trial of the player: ") + std::strerror(error), false);
        return state_;
    }
    pid_ = pid;
    state_ = TrialState::Running;
    return state_;
}

TrialState MusicTrial::WaitForStart() {
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (Poll() == TrialState::Running) {
        const uint32_t stage = board_->stage.load();
        if (stage == kLoaded && board_->mixed.load() >= startLead_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            End();
            Finish(TrialState::Failed, "the trial of the player did not start in time", false);
            break;
        }
        Sleep(1'000'000);
    }
    return state_;
}

TrialState MusicTrial::Poll() {
    if (state_ != TrialState::Running) return state_;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return state_;
    pid_ = -1;
    const uint32_t stage = board_->stage.load();
    const bool exitedWell = r > 0 ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : true;
    if (exitedWell && stage == kClean) {
        Finish(TrialState::Clean, "", false);
    } else if (exitedWell && stage == kRefused) {
        Finish(TrialState::Refused, board_->refusal, true);
    } else if (r < 0) {
        Finish(TrialState::Failed, "the trial of the player ended unseen", false);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        Finish(TrialState::Failed, "the trial could not open the mixer", false);
    } else {
        Finish(TrialState::Failed, Describe(status), true);
    }
    return state_;
}

void MusicTrial::Finish(TrialState state, std::string why, bool theFiles) {
    state_ = state;
    why_ = std::move(why);
    failureIsTheFiles_ = theFiles;
}

void MusicTrial::End() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (board_ != nullptr) {
        board_->~TrialBoard();
        munmap(board_, boardBytes_);
        board_ = nullptr;
    }
    if (state_ == TrialState::Running) state_ = TrialState::Idle;
}

void MusicTrial::MixBehind(void* udata, Uint8* stream, int len) {
    auto* trial = static_cast<MusicTrial*>(udata);
    TrialBoard* board = trial->board_;
    if (board == nullptr || len <= 0) return;
    const uint64_t wanted = trial->played_ + uint64_t(len);
    if (board->stage.load() != kClean && board->mixed.load() < wanted + trial->margin_) return;
    music_mixer(nullptr, stream, len);
    trial->played_ = wanted;
    board->played.store(wanted);
}
