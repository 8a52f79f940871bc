#include "gp2x/music/decoder.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "gp2x/forms/sound_forms.h"
#include "platform/regular_file.h"

// The mixer's own routine that sets its music players up for an output (its Mix_OpenAudio calls it,
// around an audio device), and the one that fills an output buffer with the music that plays (its
// playback thread calls it). The decoder has neither an audio device nor a playback thread: it
// mixes by itself.
extern "C" int open_music(SDL_AudioSpec* mixer);
extern "C" void music_mixer(void* udata, Uint8* stream, int len);

namespace music_decoder {

using music_board::Board;
using music_board::DecoderState;

namespace {

// The largest music file that is read: the mixer is handed files from memory, by an int size.
constexpr size_t kLargestFile = size_t{1} << 30;

// Budgets of processor time without progress, in units of the measured speed: loading (which
// reads the whole file, and may walk every link of a long chain) gets more with every MiB; every
// later step, one buffer of music, the same.
constexpr uint64_t kLoadUnits = 160000;
constexpr uint64_t kLoadUnitsPerMiB = 16000;
constexpr uint64_t kStepUnits = 40000;

// ---- How the decoder ends -----------------------------------------------------------------
//
// A signal that ends the decoder is written down on the board first, with whether another
// process sent it: a fault of the player (or abort, or the budget's SIGPROF) is the decoder's
// own; the same signal sent by kill from outside is not.

Board* endBoard = nullptr;
constexpr int kEndSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGPROF};
alignas(16) char endStack[64 * 1024];

void OnEndSignal(int signal, siginfo_t* info, void*) {
    const bool fromOutside = info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
    if (endBoard != nullptr) {
        endBoard->endSignalFromOutside.store(fromOutside ? 1 : 0);
        endBoard->endSignal.store(signal);
    }
    // The handler was reset on entry and the signal is not held back in it: this ends the process.
    raise(signal);
}

// ---- The board ----------------------------------------------------------------------------

Board* MapBoard(int file) {
    struct stat status {};
    if (fstat(file, &status) != 0 || status.st_size < static_cast<off_t>(music_board::kHeaderBytes)) return nullptr;
    void* mapped = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* board = static_cast<Board*>(mapped);
    const uint64_t ring = static_cast<uint64_t>(status.st_size) - music_board::kHeaderBytes;
    if (board->magic != music_board::kMagic || board->ringBytes != ring || board->chunkBytes == 0 ||
        ring % board->chunkBytes != 0 || ring == 0 || board->startLeadBytes < board->chunkBytes)
        return nullptr;
    return board;
}

// Allocates nothing: it also ends a decoder that has run out of memory.
[[noreturn]] void End(Board* board, DecoderState state, const char* text = "") {
    ArmBudget(0);
    std::snprintf(board->text, sizeof board->text, "%s", text);
    board->state.store(static_cast<uint32_t>(state));
    _exit(0);
}

// An allocation that fails is the machine's trouble (a limit of memory, say), not the file's: the
// decoder ends with that, where the allocation would have ended it with abort. The mixer's loaders
// say so in the library's own words.
constexpr const char* kOutOfMemory = music_board::kOutOfMemoryText;

void OutOfMemory() { End(endBoard, DecoderState::CannotRun, kOutOfMemory); }

bool SaysOutOfMemory(const char* text) { return text != nullptr && std::strcmp(text, "Out of memory") == 0; }

// ---- The program ----------------------------------------------------------------------------
//
// The decoder ends once its program no longer holds the board: the program has ended (its pid is
// no longer this process's parent), or it has let go of the board, ended or replaced itself with
// another program (its lock on the board is gone, see gp2x/music/board.h). It looks four times a
// second, in every phase of its life: a timer's signal interrupts whatever it does, a read of
// its file included once that piece has come.

pid_t program = 0;
int lifeFd = -1;  // the board's descriptor, where the program's lock is looked for; -1: none
constexpr long kLookEveryUs = 250'000;

bool ProgramHoldsTheBoard() {
    if (getppid() != program) return false;
    if (lifeFd < 0) return true;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = music_board::kLifeLockAt;
    lock.l_len = 1;
    // A look that fails is no sign of an end.
    return fcntl(lifeFd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

void OnLook(int) {
    const int error = errno;
    if (!ProgramHoldsTheBoard()) _exit(0);
    errno = error;
}

// Whether the program that made the board is this process's parent and holds the board; from
// then on, the decoder watches it.
bool WatchProgram(const Board* board, int boardFile) {
    program = board->program;
    lifeFd = board->lifeLocked != 0 ? boardFile : -1;
    if (!ProgramHoldsTheBoard()) return false;
    struct sigaction action {};
    action.sa_handler = OnLook;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval every{};
    every.it_interval.tv_usec = kLookEveryUs;
    every.it_value.tv_usec = kLookEveryUs;
    setitimer(ITIMER_REAL, &every, nullptr);
    return true;
}

// Sleeps until the decoder may write a chunk more (see music_board::Lead). The program wakes it
// once it has taken half of the lead, so the decoder wakes twice for every lead of music. While
// the music does not play it looks at its program as often as the timer does, by itself: a
// sleep in the system may hold the timer's signal back (ThreadSanitizer's run-time delivers a
// signal only at a call into the C library).
void WaitForRoom(Board* board, uint64_t written) {
    const auto full = [&] {
        const uint64_t taken = board->taken.load();
        return written - taken + board->chunkBytes > music_board::Lead(board->ringBytes, board->startLeadBytes, taken);
    };
    while (full()) {
        board->waiting.store(1);
        if (full()) music_board::SleepWhileWaiting(board, kLookEveryUs / 1000);
        board->waiting.store(0);
        if (!ProgramHoldsTheBoard()) _exit(0);
    }
}

// A step of the decoder's work done, before its samples flow.
void Progress(Board* board) { board->progress.fetch_add(1); }

// ---- The file -----------------------------------------------------------------------------

// The whole file into bytes; false with why, in the words a refused sample file gets. Each piece
// read moves the progress, and the reader sizes its pieces by the storage's pace, so that the
// progress moves, and the timer's look at the program comes, within a fraction of a second even on
// slow storage (see platform::NextPieceSize).
bool ReadFile(Board* board, int file, std::string& bytes, std::string& why) {
    switch (platform::ReadRegularFile(file, kLargestFile, bytes, [board] { Progress(board); })) {
        case platform::RegularFileRead::Read:
            return true;
        case platform::RegularFileRead::TooLarge:
            why = "file larger than 1 GiB";
            return false;
        case platform::RegularFileRead::ReadFailed:
            SDL_Error(SDL_EFREAD);
            why = SDL_GetError();
            return false;
        default:
            why = "not a regular file";
            return false;
    }
}

// Sets the mixer's music players up in this process for the board's output, without an audio
// device or a playback thread: a decoder mixes by itself. False with why when it cannot be done.
bool OpenMixer(const Board& board, std::string& why) {
    const int frameBytes = board.channels * ((board.format & 0xFF) / 8);
    if (frameBytes <= 0 || board.chunkBytes % frameBytes != 0 || board.chunkBytes / frameBytes > 0xFFFF) {
        why = "no such output";
        return false;
    }
    // The output as the mixer would have it from an audio device opened for it.
    SDL_AudioSpec spec{};
    spec.freq = board.frequency;
    spec.format = static_cast<Uint16>(board.format);
    spec.channels = static_cast<Uint8>(board.channels);
    spec.samples = static_cast<Uint16>(board.chunkBytes / frameBytes);
    spec.size = board.chunkBytes;
    spec.silence = (board.format & 0x8000) != 0 ? 0 : 0x80;
    if (open_music(&spec) < 0) {
        why = SDL_GetError();
        return false;
    }
    return true;
}

}  // namespace

void ArmBudget(uint64_t nanoseconds) {
    itimerval budget{};
    budget.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    budget.it_value.tv_usec = static_cast<suseconds_t>(nanoseconds % 1'000'000'000 / 1000);
    if (nanoseconds > 0 && budget.it_value.tv_sec == 0 && budget.it_value.tv_usec == 0) budget.it_value.tv_usec = 1;
    setitimer(ITIMER_PROF, &budget, nullptr);
}

void RecordEndSignals(Board* board) {
    endBoard = board;
    stack_t stack{};
    stack.ss_sp = endStack;
    stack.ss_size = sizeof endStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnEndSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals) sigaction(signal, &action, nullptr);
}

uint64_t MeasureSpeed() {
    static uint32_t cells[1 << 14];
    constexpr uint32_t kMask = (1 << 14) - 1;
    uint32_t x = 12345;
    uint64_t best = ~uint64_t{0};
    for (int run = 0; run < 3; ++run) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        for (int pass = 0; pass < 4; ++pass) {
            for (uint32_t i = 0; i <= kMask; ++i) {
                x = x * 1664525u + 1013904223u + cells[(i * 7) & kMask];
                cells[i] = x;
            }
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        const int64_t ns = (end.tv_sec - start.tv_sec) * int64_t{1'000'000'000} + (end.tv_nsec - start.tv_nsec);
        best = std::min<uint64_t>(best, static_cast<uint64_t>(std::max<int64_t>(ns, 1)));
    }
    // The work must be done, not left out as unused.
    asm volatile("" : : "r"(x) : "memory");
    return best;
}

namespace {

// The music file read, checked and loaded with the mixer's own loader, from bytes, which the music
// plays from; or the decoder ends with its word on the board.
Mix_Music* Load(Board* board, int file, uint64_t speedNs, std::string& bytes) {
    std::string why;
    const bool read = ReadFile(board, file, bytes, why);
    close(file);
    if (!read) End(board, DecoderState::Refused, why.c_str());
    board->state.store(static_cast<uint32_t>(DecoderState::Loading));
    Progress(board);
    const uint64_t mib = bytes.size() >> 20;
    ArmBudget(speedNs * (kLoadUnits + kLoadUnitsPerMiB * mib));

    char name[music_board::kNameBytes];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), board->name);
    SoundCheck check = CheckMusicFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (check.verdict == SoundVerdict::MixerRefusal) End(board, DecoderState::MixerRefused, check.why.c_str());
    if (check.verdict != SoundVerdict::Playable) End(board, DecoderState::Refused, check.why.c_str());
    if (!check.layout.empty()) {
        bytes.assign(check.layout.begin(), check.layout.end());
        std::vector<uint8_t>().swap(check.layout);
    }
    Progress(board);

    if (!OpenMixer(*board, why)) {
        if (SaysOutOfMemory(why.c_str())) End(board, DecoderState::CannotRun, kOutOfMemory);
        End(board, DecoderState::CannotRun, ("its decoder process could not open a mixer (" + why + ")").c_str());
    }
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    Mix_Music* music = stream != nullptr ? Mix_LoadMUSType_RW(stream, MusicReaderFor(check.form), 0) : nullptr;
    if (music == nullptr && SaysOutOfMemory(SDL_GetError())) End(board, DecoderState::CannotRun, kOutOfMemory);
    if (music == nullptr) End(board, DecoderState::MixerRefused, SDL_GetError());
    return music;
}

}  // namespace

void Run(int file, int boardFile) {
    // Started with every signal held back: the decoder takes them up again.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    Board* board = MapBoard(boardFile);
    if (board == nullptr || !WatchProgram(board, boardFile)) _exit(music_board::kNoBoardStatus);
    // Its first word: the program knows it started a decoder.
    board->state.store(static_cast<uint32_t>(DecoderState::Reading));
    prctl(PR_SET_NAME, "vantor-music");
    RecordEndSignals(board);
    std::set_new_handler(OutOfMemory);
    const uint64_t speedNs = MeasureSpeed();

    std::string bytes;
    Mix_Music* music = Load(board, file, speedNs, bytes);
    ArmBudget(speedNs * kStepUnits);
    Mix_PlayMusic(music, board->loops);
    Mix_VolumeMusic(MIX_MAX_VOLUME);
    board->state.store(static_cast<uint32_t>(DecoderState::Playing));

    uint8_t* ring = music_board::Ring(board);
    const uint32_t chunk = board->chunkBytes;
    for (uint64_t written = 0;;) {
        WaitForRoom(board, written);
        ArmBudget(speedNs * kStepUnits);
        uint8_t* at = ring + written % board->ringBytes;
        std::memset(at, 0, chunk);
        music_mixer(nullptr, at, static_cast<int>(chunk));
        written += chunk;
        board->written.store(written);
        if (!Mix_PlayingMusic()) End(board, DecoderState::Finished);
    }
}

}  // namespace music_decoder
