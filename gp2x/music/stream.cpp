#include "gp2x/music/stream.h"

#include <SDL_mixer.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

using music_board::Board;
using music_board::DecoderState;

namespace {

// The frames the decoder mixes at a time: the buffer the sound device opens the mixer with.
constexpr int kChunkFrames = 256;
// How far ahead of the mixer the decoder may be: at the start, and once the music flows.
constexpr int kStartAheadMs = 250;
constexpr int kAheadMs = 1000;
// How much music the mixer may ask for in vain before the decoder is looked at for signs of work
// (the system is asked then, and not before), and before its tune ends when it shows none.
constexpr int kWatchMs = 250;
constexpr int kStarvedMs = 1500;
// The smallest ring a limit of file sizes may leave: below it, the music would break up.
constexpr uint64_t kFewestChunks = 16;

std::string WithError(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// The bytes of `ms` milliseconds of output, rounded up to whole chunks.
uint64_t WholeChunks(int ms, int frequency, uint32_t frameBytes, uint32_t chunkBytes) {
    const uint64_t bytes = uint64_t(frequency) * frameBytes * ms / 1000;
    return (bytes + chunkBytes - 1) / chunkBytes * chunkBytes;
}

// ftruncate without SIGXFSZ: a limit of file sizes lowered from outside since the ring was sized
// makes it fail with EFBIG instead of ending the program. The signal goes to the calling thread,
// which holds it back meanwhile and takes it back.
bool SizeFile(int file, off_t size) {
    sigset_t tooLarge, old;
    sigemptyset(&tooLarge);
    sigaddset(&tooLarge, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &tooLarge, &old);
    const bool sized = ftruncate(file, size) == 0;
    const int error = errno;
    if (!sized && error == EFBIG && !sigismember(&old, SIGXFSZ)) {
        const timespec now{0, 0};
        sigtimedwait(&tooLarge, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return sized;
}

// The board's memory file, sized and sealed: the decoder can neither shrink it under the program
// (which would fault on reading it) nor grow it. The board is a file, and a limit of file sizes
// governs it too: its ring is made as large as the limit lets it be, in whole chunks, and no
// smaller than kFewestChunks of them. -1 with errno when it cannot be made.
int BoardFile(uint64_t& ringBytes, uint32_t chunkBytes) {
    const int file = music_process::AboveStandardStreams(memfd_create("vantor-music-board", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file < 0) return -1;
    bool sized = SizeFile(file, static_cast<off_t>(music_board::kHeaderBytes + ringBytes));
    rlimit fileSize{};
    if (!sized && errno == EFBIG && getrlimit(RLIMIT_FSIZE, &fileSize) == 0) {
        const uint64_t room = fileSize.rlim_cur > music_board::kHeaderBytes ? fileSize.rlim_cur - music_board::kHeaderBytes : 0;
        ringBytes = std::min(ringBytes, room / chunkBytes * chunkBytes);
        errno = EFBIG;
        sized = ringBytes >= kFewestChunks * chunkBytes && SizeFile(file, static_cast<off_t>(music_board::kHeaderBytes + ringBytes));
    }
    if (sized && fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) return file;
    const int error = errno;
    close(file);
    errno = error;
    return -1;
}

}  // namespace

MusicStream* MusicStream::Start(int file, const char* path, int loops, std::string& why) {
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) == 0) {
        why = "the mixer is not open";
        return nullptr;
    }
    bool named = false;
    const std::string program = music_process::FindDecoderProgram(why, named);
    if (program.empty()) return nullptr;
    auto* stream = new MusicStream();
    stream->owner_ = getpid();
    stream->program_ = program;
    stream->programNamed_ = named;
    const uint32_t frameBytes = static_cast<uint32_t>(channels) * ((format & 0xFF) / 8);
    stream->chunkBytes_ = kChunkFrames * frameBytes;
    stream->ringBytes_ = WholeChunks(kAheadMs, frequency, frameBytes, stream->chunkBytes_);
    stream->startLeadBytes_ = WholeChunks(kStartAheadMs, frequency, frameBytes, stream->chunkBytes_);
    stream->watchBytes_ = uint64_t(frequency) * frameBytes * kWatchMs / 1000;
    stream->starvedBytes_ = uint64_t(frequency) * frameBytes * kStarvedMs / 1000;
    const int board = BoardFile(stream->ringBytes_, stream->chunkBytes_);
    stream->startLeadBytes_ = std::min(stream->startLeadBytes_, stream->ringBytes_);
    if (board < 0 || !stream->MapBoard(board)) {
        why = WithError("no board for its samples", errno);
        if (board >= 0) close(board);
        delete stream;
        return nullptr;
    }
    stream->WriteBoard(loops, path, frequency, format, channels);
    stream->oomKillsAtStart_ = music_process::OomKillsInMemoryGroup();
    const int given = fcntl(file, F_DUPFD_CLOEXEC, 3);
    const int error = given < 0 ? errno : stream->decoder_.Start(program, given, board);
    if (given < 0) close(board);
    if (error != 0) {
        why = WithError("its decoder process could not be started", error);
        delete stream;
        return nullptr;
    }
    return stream;
}

// Maps the board through a file description of the program's own, on which it takes the lock
// that tells the decoder the program holds the board (see gp2x/music/board.h); the descriptor is
// closed at once. A child forked from the program does not get the mapping, nor so the lock.
// Where the board cannot be opened anew (no /proc), it is mapped through the board's own
// descriptor, without a lock: the decoder then watches the program by its pid alone.
bool MusicStream::MapBoard(int board) {
    boardBytes_ = music_board::kHeaderBytes + ringBytes_;
    int own = music_process::AboveStandardStreams(open(("/proc/self/fd/" + std::to_string(board)).c_str(), O_RDWR | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = music_board::kLifeLockAt;
    lock.l_len = 1;
    const bool locked = own >= 0 && fcntl(own, F_OFD_SETLK, &lock) == 0;
    void* mapped = mmap(nullptr, boardBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, locked ? own : board, 0);
    const int error = errno;
    if (own >= 0) close(own);
    if (mapped == MAP_FAILED) {
        errno = error;
        return false;
    }
    madvise(mapped, boardBytes_, MADV_DONTFORK);
    board_ = new (mapped) Board{};
    board_->lifeLocked = locked ? 1 : 0;
    return true;
}

void MusicStream::WriteBoard(int loops, const char* path, int frequency, uint16_t format, int channels) {
    board_->magic = music_board::kMagic;
    board_->ringBytes = ringBytes_;
    board_->startLeadBytes = startLeadBytes_;
    board_->chunkBytes = chunkBytes_;
    board_->loops = loops;
    board_->frequency = frequency;
    board_->format = format;
    board_->channels = channels;
    board_->program = getpid();
    // The end of the name, where its extension is.
    const size_t length = std::strlen(path);
    const size_t keep = sizeof board_->name - 1;
    std::snprintf(board_->name, sizeof board_->name, "%s", path + (length <= keep ? 0 : length - keep));
}

// The program lets go of the board, and so of its lock: the decoder ends by itself once it sees
// that, and is killed meanwhile (by decoder_'s end).
MusicStream::~MusicStream() {
    if (board_ != nullptr && owner_ == getpid()) munmap(board_, boardBytes_);
}

void MusicStream::Mix(void* udata, Uint8* stream, int len) { static_cast<MusicStream*>(udata)->MixInto(stream, len); }

void MusicStream::MixInto(Uint8* stream, int len) {
    if (len <= 0 || broken_.load(std::memory_order_relaxed)) return;
    const uint64_t written = board_->written.load(std::memory_order_acquire);
    if (written < taken_ || written - taken_ > ringBytes_) {
        broken_.store(true);
        return;
    }
    const uint64_t count = std::min<uint64_t>(written - taken_, uint64_t(len));
    if (count < uint64_t(len))
        missed_.store(missed_.load(std::memory_order_relaxed) + uint64_t(len) - count, std::memory_order_relaxed);
    const uint8_t* ring = music_board::Ring(board_);
    const int volume = Mix_VolumeMusic(-1);
    const uint64_t at = taken_ % ringBytes_;
    const uint64_t first = std::min(count, ringBytes_ - at);
    SDL_MixAudio(stream, ring + at, static_cast<Uint32>(first), volume);
    if (count > first) SDL_MixAudio(stream + first, ring, static_cast<Uint32>(count - first), volume);
    taken_ += count;
    // Stored before waiting is read, as the decoder stores waiting before it reads taken: one of
    // the two sees the other's.
    board_->taken.store(taken_);
    // The decoder sleeps once it is its lead ahead, until it is half as far ahead.
    if (board_->waiting.load() != 0 && written - taken_ <= music_board::Lead(ringBytes_, startLeadBytes_, taken_) / 2) {
        board_->waiting.store(0);
        music_board::WakeDecoder(board_);
    }
}

bool MusicStream::Flowing() const { return board_->written.load() > 0; }

uint64_t MusicStream::Buffered() const {
    const uint64_t written = board_->written.load();
    const uint64_t taken = board_->taken.load();
    return written >= taken ? written - taken : 0;
}

std::string MusicStream::BoardText() const {
    char text[music_board::kTextBytes];
    std::memcpy(text, board_->text, sizeof text);
    // One line of printable ASCII, whatever the decoder wrote.
    return music_board::PrintableText(text, sizeof text);
}

MusicStream::Outcome MusicStream::Follow(std::string& why, bool look) {
    // A child forked from the program has no board: the music is the program's.
    if (owner_ != getpid()) return Outcome::Playing;
    if (look) LookAtDecoder();
    // The decoder's own word comes first: it is written before the decoder ends.
    switch (static_cast<DecoderState>(board_->state.load())) {
        case DecoderState::Refused:
            why = BoardText();
            return Outcome::FileRefused;
        case DecoderState::MixerRefused:
            why = BoardText();
            return Outcome::MixerRefused;
        case DecoderState::CannotRun:
            why = BoardText();
            return Outcome::Trouble;
        case DecoderState::Finished:
            if (!broken_.load() && Buffered() > 0) return Outcome::Playing;
            return Outcome::Ended;
        case DecoderState::Unstarted:
        case DecoderState::Reading:
        case DecoderState::Loading:
        case DecoderState::Playing:
            break;
        default:  // a word the decoder never writes
            if (NotADecoder(why)) return Outcome::NotADecoder;
            why = "its decoder process broke the protocol";
            return Outcome::Trouble;
    }
    if (broken_.load()) {
        why = "its decoder process broke the protocol";
        return Outcome::Trouble;
    }
    if (look && !ended_) LookForLife();
    if (NotADecoder(why)) return Outcome::NotADecoder;
    if (ended_) return HowItEnded(why);
    if (look && Starved()) {
        why = "its decoder process has stopped sending samples: " + WhatIsSeen();
        return Outcome::Trouble;
    }
    return Outcome::Playing;
}

// What the decoder's process shows: whether it has ended, and how.
void MusicStream::LookAtDecoder() {
    if (ended_) return;
    int code = 0, status = 0;
    switch (decoder_.Look(code, status)) {
        case music_process::Decoder::Now::Running:
            return;
        case music_process::Decoder::Now::Gone: {
            // Reaped by another wait: the board may still say which signal ended it.
            const int signal = board_->endSignal.load();
            code = signal != 0 ? CLD_KILLED : 0;
            status = signal;
            break;
        }
        case music_process::Decoder::Now::Ended:
            break;
    }
    ended_ = true;
    endCode_ = code;
    endStatus_ = status;
}

// Whether the program started, which VANTOR_MUSIC_DECODER names, is no decoder: it has written a
// word on the board that the decoder never writes, or it has ended by itself before its first
// word with a status other than the one the decoder ends with there. why says so.
bool MusicStream::NotADecoder(std::string& why) {
    if (!programNamed_) return false;
    const uint32_t state = board_->state.load();
    const bool wrongWord = state > static_cast<uint32_t>(DecoderState::CannotRun);
    const bool wrongEnd = state == static_cast<uint32_t>(DecoderState::Unstarted) && ended_ && endCode_ == CLD_EXITED &&
                          endStatus_ != music_board::kNoBoardStatus;
    if (!wrongWord && !wrongEnd) return false;
    why = music_process::NotADecoderText(program_);
    return true;
}

// Notes what the mixer had missed when the decoder last showed a sign of work: samples written,
// progress on the board, and, once the mixer has missed some music, processor time used or time
// waited for a processor, or the state of one that runs or waits to.
void MusicStream::LookForLife() {
    const uint64_t missed = missed_.load(std::memory_order_relaxed);
    const uint64_t written = board_->written.load();
    const uint64_t progress = board_->progress.load();
    if (written != lastWritten_ || progress != lastProgress_) {
        lastWritten_ = written;
        lastProgress_ = progress;
        missedAtWork_ = missed;
        watched_ = false;
        return;
    }
    if (missed - missedAtWork_ < watchBytes_) return;
    // The first look of a watch only notes where the decoder stands; a look the system had no room
    // for tells nothing, and no verdict comes of it.
    const music_process::Decoder::Signs signs = decoder_.Watch();
    if (signs.unseen) {
        missedAtWork_ = missed;
        watched_ = false;
        return;
    }
    const bool used = signs.cpuNs != lastSigns_.cpuNs, waited = signs.waitNs != lastSigns_.waitNs;
    if ((watched_ && (used || waited)) || signs.state == 'R') missedAtWork_ = missed;
    lastSigns_ = signs;
    watched_ = true;
}

// Whether the mixer has missed the starved bytes of music since the decoder last showed a sign of
// work (or, before it showed any, since the tune began).
bool MusicStream::Starved() const { return missed_.load(std::memory_order_relaxed) - missedAtWork_ >= starvedBytes_; }

// What the system shows of a decoder that has stopped sending samples.
std::string MusicStream::WhatIsSeen() const {
    if (lastSigns_.frozen) return "it is frozen";
    const bool reading = static_cast<DecoderState>(board_->state.load()) == DecoderState::Reading;
    if (reading && (lastSigns_.state == 'D' || lastSigns_.state == 'S')) return "it waits for its file, and none of it comes";
    switch (lastSigns_.state) {
        case 'T':
            return "it is stopped";
        case 't':
            return "it is stopped by a debugger";
        case 'S':
        case 'I':
            return "it sleeps";
        case 'D':
            return "it sleeps in the system";
        default:
            return "it has not run";
    }
}

// A decoder that ended or stopped before it had said why. Only a fault of its own is the file's: a
// crash signal that the player raised, or the budget's, when the player made no progress with the
// processor. A signal from another process, a stop, a limit of the machine or an exit of any other
// kind is not.
MusicStream::Outcome MusicStream::HowItEnded(std::string& why) const {
    char text[160];
    if (endCode_ == CLD_KILLED || endCode_ == CLD_DUMPED) {
        const int signal = endStatus_;
        const bool own = board_->endSignal.load() == signal && board_->endSignalFromOutside.load() == 0;
        if (own && signal == SIGPROF) {
            why = "the player does not come to an end on it";
            return Outcome::FileRefused;
        }
        if (own) {
            std::snprintf(text, sizeof text, "the player crashed on it: %s", strsignal(signal));
            why = text;
            return Outcome::FileRefused;
        }
        // The kernel's kills for want of memory are counted in the program's memory group, which
        // the decoder shares; which process each took is not told.
        const int64_t oomKills = signal == SIGKILL && oomKillsAtStart_ >= 0 ? music_process::OomKillsInMemoryGroup() : -1;
        std::snprintf(text, sizeof text, "its decoder process was ended from outside (%s)%s", strsignal(signal),
                      oomKills > oomKillsAtStart_ ? " while its memory group ran out of memory" : "");
    } else if (endCode_ == CLD_EXITED && endStatus_ != 0) {
        std::snprintf(text, sizeof text, "its decoder process ended with status %d", endStatus_);
    } else if (endCode_ == CLD_EXITED) {
        std::snprintf(text, sizeof text, "its decoder process ended before the music did");
    } else {
        std::snprintf(text, sizeof text, "its decoder process has ended");
    }
    why = text;
    return Outcome::Trouble;
}
