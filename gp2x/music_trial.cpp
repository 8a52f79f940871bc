#include "gp2x/music_trial.h"

#include <SDL_mixer.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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

// What a trial's two processes share: one page at the start of a memory file, the music's bytes
// after it.
struct TrialBoard {
    uint64_t magic;
    int32_t frequency;
    int32_t format;
    int32_t channels;
    int32_t type;         // the reader, a Mix_MusicType
    uint64_t bytesAt;     // where the music's bytes start in the file
    uint64_t bytesSize;
    uint64_t chunkBytes;  // what the child mixes at a time
    uint64_t leadLimit;   // how far the child may be ahead of the music here, in output bytes
    std::atomic<int32_t> child;      // the child's process, once it runs
    std::atomic<uint32_t> cancelled;  // the music here no longer wants the trial
    std::atomic<uint32_t> stage;
    std::atomic<uint64_t> mixed;   // output bytes the child has mixed without fault
    std::atomic<uint64_t> played;  // output bytes mixed here
    char refusal[256];             // the mixer's text when it does not read the file
};

namespace {

constexpr uint64_t kBoardMagic = 0x6c61697274636d76;  // "vmctrial"
constexpr char kTrialProgram[] = "vantor-music-trial";
constexpr int kServerSocket = 3;
constexpr size_t kBoardBytes = 4096;
static_assert(sizeof(TrialBoard) <= kBoardBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the board is shared between processes");

enum Stage : uint32_t { kStarting, kLoaded, kClean, kRefused };

// The mixer's output format, which a trial's mixer opens with.
struct OutputFormat {
    int32_t frequency = 0;
    int32_t format = 0;
    int32_t channels = 0;
    bool operator==(const OutputFormat&) const = default;
};

// The message that hands a trial's board to the server, and the server's to a child: the output
// format, and the board's descriptor. Without a descriptor, the message tells the server only the
// format of the trials to come.
struct BoardMessage {
    BoardMessage() {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    BoardMessage(const BoardMessage&) = delete;
    BoardMessage& operator=(const BoardMessage&) = delete;

    // Puts the descriptor into the message.
    void Carry(int file) {
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &file, sizeof file);
    }
    // The descriptor a received message carries, or -1.
    int Carried() const {
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
            header->cmsg_len != CMSG_LEN(sizeof(int)))
            return -1;
        int file = -1;
        std::memcpy(&file, CMSG_DATA(header), sizeof file);
        return file;
    }

    OutputFormat format;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{&format, sizeof format};
    msghdr message{};
};

// What the trial server tells of a child that has ended.
struct ChildEnd {
    int32_t pid;
    int32_t status;
};

// The child's budget of processor time: for opening the mixer and loading the file, and for each
// later step (the start of the song, or one buffer of music). A step that uses it up does not
// come to an end: SIGPROF ends the child.
constexpr int kLoadSeconds = 5;
constexpr int kStepSeconds = 2;
// How far the child plays ahead of the music here: it stays at least the margin ahead (the
// readers decode a little ahead of what they hand out), starts a quarter of a second further
// ahead, and is at most the lead limit ahead, so that a song of hours is not played through at
// once (the three passes of a song of up to five minutes are).
constexpr int kMarginMs = 1000;
constexpr int kStartLeadMs = 1250;
constexpr int kLeadLimitSeconds = 900;
// How long the start may wait for the child in all, a child the machine starves included.
constexpr auto kStartDeadline = std::chrono::seconds(60);

// The frames a trial mixes at a time: the buffer the sound device opens the mixer with.
constexpr int kChunkFrames = 256;

// The bytes of one output frame: a sample of every channel.
uint64_t OutputFrameBytes(int format, int channels) { return uint64_t(channels) * ((format & 0xFF) / 8); }

void Sleep(long nanoseconds) {
    timespec pause{0, nanoseconds};
    nanosleep(&pause, nullptr);
}

// ---- The trial server and its children ----------------------------------------------------------
//
// Starting this program anew costs a tenth of a second and more (the audio libraries load and
// set themselves up), too much for the first PLAYMUSIC of a tune. So the program is started once,
// as the trial server, when the mixer opens: it waits, before main and without opening anything,
// for trials, and forks a child for each, which opens the mixer on the silent driver and plays.
// The server is single-threaded, so its children can use everything it has loaded.

void ArmBudget(int seconds) {
    itimerval budget{};
    budget.it_value.tv_sec = seconds;
    setitimer(ITIMER_PROF, &budget, nullptr);
}

// Plays the music of the board to its end, through its loop and on, on the mixer that is open;
// the process's exit status. A fault ends the process before.
int PlayTrial(TrialBoard& board) {
    ArmBudget(kLoadSeconds);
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
            if (board.cancelled.load() != 0) return 3;
            Sleep(20'000'000);
        }
        if (board.cancelled.load() != 0) return 3;
        ArmBudget(kStepSeconds);
        std::memset(buffer.data(), 0, buffer.size());
        music_mixer(nullptr, buffer.data(), static_cast<int>(buffer.size()));
        board.mixed.fetch_add(board.chunkBytes);
    }
    ArmBudget(0);
    board.stage.store(kClean);
    return 0;
}

// A child of the server, made before its trial is wanted: it opens a mixer of the given format
// on the silent driver, then waits on its socket for the board of the trial it plays.
[[noreturn]] void BeTrialChild(const OutputFormat& format, int socket) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a trial does not outlive its server
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    ArmBudget(kLoadSeconds);
    const bool opened = SDL_Init(SDL_INIT_AUDIO) == 0 &&
                        Mix_OpenAudio(format.frequency, static_cast<Uint16>(format.format), format.channels, kChunkFrames) == 0;
    if (opened) SDL_PauseAudio(1);  // the mixing is done here, not by the playback thread
    ArmBudget(0);

    BoardMessage received;
    ssize_t n;
    while ((n = recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    const int file = n > 0 ? received.Carried() : -1;
    if (file < 0) _exit(0);  // the server has no trial for it
    struct stat status {};
    void* mapped = MAP_FAILED;
    if (fstat(file, &status) == 0 && uint64_t(status.st_size) >= kBoardBytes)
        mapped = mmap(nullptr, size_t(status.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    close(file);
    if (mapped == MAP_FAILED) _exit(4);
    auto* board = static_cast<TrialBoard*>(mapped);
    if (board->magic != kBoardMagic || board->bytesAt != kBoardBytes || board->bytesSize != uint64_t(status.st_size) - kBoardBytes)
        _exit(4);
    board->child.store(getpid());
    if (!opened || !(OutputFormat{board->frequency, board->format, board->channels} == format)) _exit(2);
    _exit(PlayTrial(*board));
}

// The server: every board that arrives on the socket goes to a child made ready for it, and word
// of every child that ends goes back; it ends when the program that started it closes the socket
// or ends.
class TrialServing {
public:
    TrialServing(int server, int children) : server_(server), children_(children) {}

    // A child ready for trials of the format: the one there is, or a new one.
    void Ready(const OutputFormat& format) {
        if (ready_ >= 0 && format == readyFormat_) return;
        Retire();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            close(server_);
            close(children_);
            close(pair[0]);
            BeTrialChild(format, pair[1]);
        }
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            return;
        }
        ready_ = pair[0];
        readyFormat_ = format;
    }

    // Hands the board to the child that is ready, and makes the next one ready.
    void Hand(const OutputFormat& format, int file) {
        Ready(format);
        if (ready_ < 0) return;
        BoardMessage out;
        out.format = format;
        out.Carry(file);
        if (sendmsg(ready_, &out.message, MSG_NOSIGNAL) < 0) {  // the child ready has ended: another
            Retire();
            Ready(format);
            if (ready_ >= 0) sendmsg(ready_, &out.message, MSG_NOSIGNAL);
        }
        Retire();
        Ready(format);
    }

    // The child that is ready ends, having no trial to play.
    void Retire() {
        if (ready_ >= 0) close(ready_);
        ready_ = -1;
    }

    [[noreturn]] void Serve() {
        for (;;) {
            pollfd waits[2] = {{server_, POLLIN, 0}, {children_, POLLIN, 0}};
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                _exit(5);
            }
            if (waits[1].revents != 0) {
                signalfd_siginfo info;
                while (read(children_, &info, sizeof info) == sizeof info) {
                }
                int status = 0;
                for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
                    const ChildEnd end{pid, status};
                    send(server_, &end, sizeof end, MSG_NOSIGNAL);
                }
            }
            if (waits[0].revents != 0) {
                BoardMessage in;
                const ssize_t n = recvmsg(server_, &in.message, MSG_CMSG_CLOEXEC);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) _exit(0);  // the program has gone
                if (n != sizeof in.format) continue;
                const int file = in.Carried();
                if (file < 0) {
                    Ready(in.format);
                } else {
                    Hand(in.format, file);
                    close(file);
                }
            }
        }
    }

private:
    int server_;
    int children_;
    int ready_ = -1;  // the socket to the child that is ready, or -1
    OutputFormat readyFormat_;
};

[[noreturn]] void ServeTrials(int server) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childEnds, nullptr);
    const int children = signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0) _exit(5);
    TrialServing(server, children).Serve();
}

// Runs before main in every program of the engine: a process started as the trial server serves
// here and never returns. Anything else, a program that merely bears the server's name included,
// goes on to main.
__attribute__((constructor(101))) void EnterMusicTrials(int argc, char** argv, char**) {
    if (argc != 1 || argv == nullptr || argv[0] == nullptr || std::strcmp(argv[0], kTrialProgram) != 0) return;
    struct stat status {};
    int type = 0;
    socklen_t length = sizeof type;
    if (fstat(kServerSocket, &status) != 0 || !S_ISSOCK(status.st_mode) ||
        getsockopt(kServerSocket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return;
    ServeTrials(kServerSocket);
}

// ---- The program's side -------------------------------------------------------------------------

// The environment of the server: this one, with the audio library's silent driver, and with the
// address checker (when the program has one) leaving faults to the signals that report them.
std::vector<std::string> ServerEnvironment() {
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

// The trial server of this process, started when first wanted; a process forked from one that
// has a server starts its own.
class TrialServer {
public:
    // The socket to the server, or -1 (with errno) when none could be started.
    int Socket() {
        if (socket_ >= 0 && owner_ == getpid()) return socket_;
        if (socket_ >= 0) close(socket_);  // the parent's, inherited by a fork
        socket_ = -1;
        ends_.clear();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], kServerSocket);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, kServerSocket + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> environment = ServerEnvironment();
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        char program[sizeof kTrialProgram];
        std::memcpy(program, kTrialProgram, sizeof kTrialProgram);
        char* argv[] = {program, nullptr};
        pid_t pid = -1;
        const int error = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(pair[1]);
        if (error != 0) {
            close(pair[0]);
            errno = error;
            return -1;
        }
        socket_ = pair[0];
        owner_ = getpid();
        server_ = pid;
        return socket_;
    }

    // Sends a trial's board, or with board -1 only the format of the trials to come; false (with
    // errno) when the server cannot take it.
    bool Send(const OutputFormat& format, int board) {
        const int socket = Socket();
        if (socket < 0) return false;
        BoardMessage out;
        out.format = format;
        if (board >= 0) {
            out.Carry(board);
        } else {
            out.message.msg_control = nullptr;
            out.message.msg_controllen = 0;
        }
        if (sendmsg(socket, &out.message, MSG_NOSIGNAL) == sizeof out.format) return true;
        Drop();
        return false;
    }

    // How the child pid ended: true and its status once the server has told; false while it runs
    // or when the server is gone (gone then true).
    bool Ended(pid_t pid, int& status, bool& gone) {
        gone = false;
        if (socket_ < 0 || owner_ != getpid()) {
            gone = true;
            return false;
        }
        for (;;) {
            ChildEnd end{};
            const ssize_t n = recv(socket_, &end, sizeof end, MSG_DONTWAIT);
            if (n == sizeof end) {
                ends_.push_back(end);
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Drop();
                gone = true;
            }
            break;
        }
        for (size_t i = 0; i < ends_.size(); ++i) {
            if (ends_[i].pid != pid) continue;
            status = ends_[i].status;
            ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        // Word of children of earlier trials is not kept for long.
        if (ends_.size() > 64) ends_.erase(ends_.begin(), ends_.begin() + 32);
        return false;
    }

private:
    void Drop() {
        if (socket_ >= 0 && owner_ == getpid()) {
            close(socket_);
            kill(server_, SIGKILL);
            while (waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        socket_ = -1;
    }

    int socket_ = -1;
    pid_t owner_ = -1;
    pid_t server_ = -1;
    std::vector<ChildEnd> ends_;
};

TrialServer server;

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

void PrepareMusicTrials() {
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) != 0) server.Send(OutputFormat{frequency, format, channels}, -1);
}

MusicTrial::~MusicTrial() { End(); }

TrialState MusicTrial::Start(const std::string& bytes, Mix_MusicType type) {
    End();
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) == 0) {
        Finish(TrialState::Failed, "the mixer is not open", false);
        return state_;
    }
    const auto cannot = [&](int error) {
        Finish(TrialState::Failed, std::string("no trial of the player: ") + std::strerror(error), false);
        return state_;
    };
    const int file = memfd_create(kTrialProgram, MFD_CLOEXEC);
    if (file < 0) return cannot(errno);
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
        return cannot(error);
    }

    const uint64_t second = uint64_t(frequency) * OutputFrameBytes(format, channels);
    board_ = new (mapped) TrialBoard{};
    board_->magic = kBoardMagic;
    board_->frequency = frequency;
    board_->format = format;
    board_->channels = channels;
    board_->type = type;
    board_->bytesAt = kBoardBytes;
    board_->bytesSize = bytes.size();
    board_->chunkBytes = kChunkFrames * OutputFrameBytes(format, channels);
    board_->leadLimit = kLeadLimitSeconds * second;
    startLead_ = kStartLeadMs * second / 1000;
    margin_ = kMarginMs * second / 1000;
    played_ = 0;

    const bool sent = server.Send(OutputFormat{frequency, format, channels}, file);
    const int error = errno;
    close(file);
    if (!sent) {
        End();
        return cannot(error);
    }
    state_ = TrialState::Running;
    return state_;
}

TrialState MusicTrial::WaitForStart() {
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (Poll() == TrialState::Running) {
        if (board_->stage.load() == kLoaded && board_->mixed.load() >= startLead_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            End();
            Finish(TrialState::Failed, "the trial of the player did not start in time", false);
            break;
        }
        Sleep(500'000);
    }
    return state_;
}

TrialState MusicTrial::Poll() {
    if (state_ != TrialState::Running) return state_;
    const pid_t child = board_->child.load();
    int status = 0;
    bool gone = false;
    const bool ended = server.Ended(child > 0 ? child : -1, status, gone);
    if (!ended && !gone) return state_;
    const uint32_t stage = board_->stage.load();
    const bool exitedWell = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (exitedWell && stage == kClean) {
        Finish(TrialState::Clean, "", false);
    } else if (exitedWell && stage == kRefused) {
        Finish(TrialState::Refused, board_->refusal, true);
    } else if (!ended) {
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
    if (board_ != nullptr) {
        // The child stops at its next step, or as soon as it starts. It is not sent a signal: by
        // the time this process had word that it ended, its number could be another's.
        board_->cancelled.store(1);
        board_->~TrialBoard();
        munmap(board_, kBoardBytes);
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
