#include "gp2x/music_stream.h"

#include <SDL_mixer.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "gp2x/music_helper.h"

using music_wire::Board;
using music_wire::DecoderState;
using music_wire::HelperReport;
using music_wire::Report;

namespace {

// The frames the decoder mixes at a time: the buffer the sound device opens the mixer with.
constexpr int kChunkFrames = 256;
// How far ahead of the mixer the decoder may be: at the start, and once the music flows.
constexpr int kStartAheadMs = 250;
constexpr int kAheadMs = 1000;
// How many more helpers are asked for a tune when the one asked ends, or does not answer, before
// it has started the decoder.
constexpr int kMostAsks = 3;
// A helper that has not started a tune's decoder this long after it was asked, over at least this
// many looks, no longer answers (it is frozen, say). The looks keep a program that was itself
// stopped from blaming a helper that had no time since.
constexpr auto kAnswerDeadline = std::chrono::seconds(2);
constexpr int kAnswerLooks = 10;
// How many looks a tune whose helper has gone waits to hear how it ended, for its line.
constexpr int kFateLooks = 20;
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

}  // namespace

MusicStream* MusicStream::Start(int file, const char* path, int loops, std::string& why) {
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) == 0) {
        why = "the mixer is not open";
        close(file);
        return nullptr;
    }
    auto* stream = new MusicStream();
    stream->file_ = file;
    const uint32_t frameBytes = static_cast<uint32_t>(channels) * ((format & 0xFF) / 8);
    stream->chunkBytes_ = kChunkFrames * frameBytes;
    stream->ringBytes_ = WholeChunks(kAheadMs, frequency, frameBytes, stream->chunkBytes_);
    stream->startLeadBytes_ = WholeChunks(kStartAheadMs, frequency, frameBytes, stream->chunkBytes_);
    // The board is a file, and a limit of file sizes governs it too: the ring is as large as the
    // limit lets it be.
    rlimit fileSize{};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY &&
        fileSize.rlim_cur < music_wire::kBoardHeaderBytes + stream->ringBytes_) {
        const uint64_t room = fileSize.rlim_cur > music_wire::kBoardHeaderBytes ? fileSize.rlim_cur - music_wire::kBoardHeaderBytes : 0;
        stream->ringBytes_ = room / stream->chunkBytes_ * stream->chunkBytes_;
        stream->startLeadBytes_ = std::min(stream->startLeadBytes_, stream->ringBytes_);
        if (stream->ringBytes_ < kFewestChunks * stream->chunkBytes_) {
            why = WithError("no board for its samples", EFBIG);
            delete stream;
            return nullptr;
        }
    }
    stream->loops_ = loops;
    stream->job_.kind = music_wire::Request::Decode;
    stream->job_.frequency = frequency;
    stream->job_.format = format;
    stream->job_.channels = channels;
    stream->job_.chunkBytes = stream->chunkBytes_;
    // The end of the name, where its extension is.
    const size_t length = std::strlen(path);
    const size_t keep = sizeof stream->job_.name - 1;
    std::snprintf(stream->job_.name, sizeof stream->job_.name, "%s", path + (length <= keep ? 0 : length - keep));
    if (stream->MakeBoard(why) && stream->Ask(why)) return stream;
    delete stream;
    return nullptr;
}

bool MusicStream::MakeBoard(std::string& why) {
    const size_t size = music_wire::kBoardHeaderBytes + ringBytes_;
    const int boardFile = memfd_create("vantor-music-board", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (boardFile < 0) {
        why = WithError("no board for its samples", errno);
        return false;
    }
    // The decoder can neither shrink the board under the program (which would fault on reading it)
    // nor grow it.
    void* mapped = MAP_FAILED;
    if (SizeFile(boardFile, static_cast<off_t>(size)) &&
        fcntl(boardFile, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, boardFile, 0);
    if (mapped == MAP_FAILED) {
        why = WithError("no board for its samples", errno);
        close(boardFile);
        return false;
    }
    Board* board = new (mapped) Board{};
    board->magic = music_wire::kBoardMagic;
    board->ringBytes = ringBytes_;
    board->startLeadBytes = startLeadBytes_;
    board->chunkBytes = chunkBytes_;
    board->loops = loops_;
    // The hook may be mixing the board that this one replaces.
    Board* old = board_;
    SDL_LockAudio();
    board_ = board;
    taken_ = 0;
    broken_ = false;
    SDL_UnlockAudio();
    if (old != nullptr) munmap(old, mapped_);
    if (boardFile_ >= 0) close(boardFile_);
    boardFile_ = boardFile;
    mapped_ = size;
    return true;
}

bool MusicStream::Ask(std::string& why) {
    int reports[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reports) != 0) {
        why = WithError("no socket for its reports", errno);
        return false;
    }
    static uint32_t lastId = 0;
    job_.id = ++lastId == 0 ? ++lastId : lastId;
    uint32_t helper = 0;
    const bool asked = music_helper::StartDecoder(job_, file_, boardFile_, reports[1], helper, why);
    close(reports[1]);
    if (!asked) {
        close(reports[0]);
        return false;
    }
    // A helper asked before may yet start a decoder for the tune: it is let go of.
    if (reports_ >= 0) music_helper::LetGo(reports_, -1, helper_);
    reports_ = reports[0];
    helper_ = helper;
    askedAt_ = std::chrono::steady_clock::now();
    looksAsked_ = 0;
    helperGone_ = false;
    return true;
}

MusicStream::~MusicStream() {
    // The helper sees the report socket close and ends the decoder.
    if (reports_ >= 0) music_helper::LetGo(reports_, decoder_, helper_);
    if (file_ >= 0) close(file_);
    if (boardFile_ >= 0) close(boardFile_);
    if (board_ != nullptr) munmap(board_, mapped_);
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
    const uint8_t* ring = music_wire::Ring(board_);
    const int volume = Mix_VolumeMusic(-1);
    const uint64_t at = taken_ % ringBytes_;
    const uint64_t first = std::min(count, ringBytes_ - at);
    SDL_MixAudio(stream, ring + at, static_cast<Uint32>(first), volume);
    if (count > first) SDL_MixAudio(stream + first, ring, static_cast<Uint32>(count - first), volume);
    taken_ += count;
    board_->taken.store(taken_, std::memory_order_release);
    // The decoder sleeps once it is its lead ahead, until it is half as far ahead.
    if (board_->waiting.load() != 0 && written - taken_ <= music_wire::Lead(ringBytes_, startLeadBytes_, taken_) / 2) {
        board_->waiting.store(0);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&board_->waiting), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
}

bool MusicStream::Flowing() const { return board_->written.load() > 0; }

uint64_t MusicStream::Buffered() const {
    const uint64_t written = board_->written.load();
    const uint64_t taken = board_->taken.load();
    return written >= taken ? written - taken : 0;
}

std::string MusicStream::BoardText() const {
    char text[music_wire::kTextBytes];
    std::memcpy(text, board_->text, sizeof text);
    // One line of printable ASCII, whatever the decoder wrote.
    return music_wire::PrintableText(text, sizeof text);
}

MusicStream::Outcome MusicStream::Follow(std::string& why, bool look) {
    while (look) {
        HelperReport report{};
        const ssize_t n = music_wire::ReceiveReport(reports_, report);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            helperGone_ = !ended_;
            break;
        }
        switch (report.kind) {
            case Report::Started:
                decoder_ = report.pid;
                // The file and the board are the decoder's now; nothing more is asked of them here.
                close(file_);
                close(boardFile_);
                file_ = boardFile_ = -1;
                break;
            case Report::CouldNotStart:
                trouble_ = std::string("its decoder process could not be started (") + std::strerror(report.value) + ")";
                break;
            case Report::Stopped:
                trouble_ = std::string("its decoder process was stopped (") + strsignal(WSTOPSIG(report.value)) + ")";
                break;
            case Report::Ended:
                ended_ = true;
                endStatus_ = report.value;
                break;
            default:
                break;
        }
    }

    int error = 0;
    if (look && decoder_ < 0 && trouble_.empty() && music_helper::Rejected(job_.id, error))
        trouble_ = std::string("its helper process could not take it (") + std::strerror(error) + ")";
    // A helper that has ended, was stopped or does not answer before it has started the decoder
    // (killed or frozen from outside, say) leaves the tune to the next helper, on a new board.
    if (look && decoder_ < 0 && trouble_.empty() && !ended_) {
        ++looksAsked_;
        const bool gone = helperGone_ || !music_helper::StillServes(helper_);
        const bool silent = !gone && looksAsked_ >= kAnswerLooks && std::chrono::steady_clock::now() - askedAt_ >= kAnswerDeadline;
        if (silent) music_helper::PutAway(helper_);
        if ((gone || silent) && asked_ >= kMostAsks) {
            music_helper::WhyGone(helper_, why);
            return Outcome::Trouble;
        }
        if (gone || silent) {
            ++asked_;
            std::string notAsked;
            if (!MakeBoard(notAsked) || !Ask(notAsked)) {
                why = notAsked;
                return Outcome::Trouble;
            }
        }
    }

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
        default:
            break;
    }
    if (broken_.load()) {
        why = "its decoder process broke the protocol";
        return Outcome::Trouble;
    }
    // A signal that ends the decoder is on the board before the helper can report the end.
    if (!ended_ && board_->endSignal.load() != 0) {
        ended_ = true;
        endStatus_ = board_->endSignal.load() & 0x7F;  // the wait status of an end by that signal
    }
    if (!trouble_.empty()) {
        why = trouble_;
        return Outcome::Trouble;
    }
    if (ended_) return HowItEnded(why);
    if (helperGone_) {
        // Its line says how the helper ended, once that is known.
        if (!music_helper::WhyGone(helper_, why) && (!look || ++looksGone_ < kFateLooks)) return Outcome::Playing;
        return Outcome::Trouble;
    }
    return Outcome::Playing;
}

// A decoder that ended before it had said why. Only a fault of its own is the file's: a crash
// signal that the player raised, or the budget's, when the player made no progress with the
// processor. A signal from another process, a limit of the machine or an exit of any other kind
// is not.
MusicStream::Outcome MusicStream::HowItEnded(std::string& why) const {
    char text[160];
    if (WIFSIGNALED(endStatus_)) {
        const int signal = WTERMSIG(endStatus_);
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
        std::snprintf(text, sizeof text, "its decoder process was ended from outside (%s)", strsignal(signal));
    } else if (WIFEXITED(endStatus_) && WEXITSTATUS(endStatus_) != 0) {
        std::snprintf(text, sizeof text, "its decoder process ended with status %d", WEXITSTATUS(endStatus_));
    } else {
        std::snprintf(text, sizeof text, "its decoder process ended before the music did");
    }
    why = text;
    return Outcome::Trouble;
}
