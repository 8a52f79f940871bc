#include "gp2x/music_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gp2x/music_decoder.h"

namespace music_helper {

using music_wire::HelperReport;
using music_wire::HelperRequest;
using music_wire::Report;
using music_wire::Request;

namespace {

// ---- The helper's side ----------------------------------------------------------------------

// The descriptor a helper serves on; every other of the program's is closed in it.
constexpr int kServed = 3;

struct Decoder {
    pid_t pid;
    int reports;  // -1 once the program has let the decoder go
};

void Tell(int socket, Report kind, pid_t pid, int value, uint32_t id = 0) {
    const HelperReport report{kind, pid, value, id};
    music_wire::Send(socket, &report, sizeof report);
}

[[noreturn]] void BecomeHelper(int socket, pid_t program);

class Serving {
public:
    explicit Serving(pid_t program) : program_(program) {
        sigset_t childEnds;
        sigemptyset(&childEnds);
        sigaddset(&childEnds, SIGCHLD);
        sigprocmask(SIG_BLOCK, &childEnds, nullptr);
        children_ = signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
        if (children_ < 0) _exit(5);
    }

    [[noreturn]] void Serve() {
        std::vector<pollfd> waits;
        for (;;) {
            waits.assign({{kServed, POLLIN, 0}, {children_, POLLIN, 0}});
            for (const Decoder& d : decoders_)
                if (d.reports >= 0) waits.push_back({d.reports, POLLIN, 0});
            if (poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) continue;
                Stop();
            }
            if (waits[1].revents != 0) Reap();
            for (size_t i = 2; i < waits.size(); ++i)
                if (waits[i].revents != 0) LetGo(waits[i].fd);
            if (waits[0].revents != 0 && !Take()) Stop();
        }
    }

private:
    // One request from the program; false when the program has gone.
    bool Take() {
        HelperRequest request{};
        int files[music_wire::kMostFiles];
        int count = 0;
        const ssize_t n = music_wire::Receive(kServed, &request, sizeof request, files, count);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EBADMSG;
        if (speedNs_ == 0) speedNs_ = music_decoder::MeasureSpeed();
        if (request.kind == Request::Prepare && count <= 1) {
            std::string why;
            music_decoder::OpenMixer(request, why);  // a decoder tries again, and says why
            if (count == 1) MakeSpare(files[0]);
        } else if (request.kind == Request::Decode && count == 3) {
            StartDecoder(request, files[0], files[1], files[2]);
        } else if (request.kind == Request::Decode) {
            // Its descriptors did not arrive (this process had no room for them): the program
            // hears of it here, having no report socket for the tune.
            Tell(kServed, Report::CouldNotStart, -1, count < 0 ? EMFILE : EINVAL, request.id);
            for (int i = 0; i < count; ++i) close(files[i]);
        } else {
            for (int i = 0; i < count; ++i) close(files[i]);
        }
        return true;
    }

    void StartDecoder(const HelperRequest& job, int file, int board, int reports) {
        const pid_t helper = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            close(kServed);
            close(children_);
            close(reports);
            for (const Decoder& d : decoders_)
                if (d.reports >= 0) close(d.reports);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != helper) _exit(0);
            prctl(PR_SET_NAME, "vantor-decoder");
            music_decoder::Run(job, file, board, speedNs_);
        }
        close(file);
        close(board);
        if (pid < 0) {
            Tell(reports, Report::CouldNotStart, -1, errno);
            close(reports);
            return;
        }
        decoders_.push_back({pid, reports});
        Tell(reports, Report::Started, pid, 0);
    }

    // The program has closed its end of a decoder's report socket: it no longer wants the
    // decoder, which goes at once (it is reaped when its end is seen).
    void LetGo(int reports) {
        for (Decoder& d : decoders_) {
            if (d.reports != reports) continue;
            kill(d.pid, SIGKILL);
            close(d.reports);
            d.reports = -1;
        }
    }

    void Reap() {
        signalfd_siginfo info;
        while (read(children_, &info, sizeof info) == sizeof info) {
        }
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED)) > 0;) {
            for (size_t i = 0; i < decoders_.size(); ++i) {
                Decoder& d = decoders_[i];
                if (d.pid != pid || WIFCONTINUED(status)) continue;
                if (WIFSTOPPED(status)) {
                    if (d.reports >= 0) Tell(d.reports, Report::Stopped, pid, status);
                    continue;
                }
                if (d.reports >= 0) {
                    Tell(d.reports, Report::Ended, pid, status);
                    close(d.reports);
                }
                decoders_.erase(decoders_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }

    // A copy of this helper, made a child of the program itself (so that the program can reap
    // it and see it stop), serving socket; it owns none of this helper's decoders.
    void MakeSpare(int socket) {
        const pid_t pid = static_cast<pid_t>(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
        if (pid == 0) {
            close(children_);
            for (const Decoder& d : decoders_)
                if (d.reports >= 0) close(d.reports);
            Tell(socket, Report::Hello, getpid(), 0);
            BecomeHelper(socket, program_);
        }
        close(socket);
    }

    // The program has gone: so do the decoders, and then the helper.
    [[noreturn]] void Stop() {
        for (const Decoder& d : decoders_) kill(d.pid, SIGKILL);
        for (const Decoder& d : decoders_)
            while (waitpid(d.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        _exit(0);
    }

    pid_t program_;
    int children_ = -1;
    uint64_t speedNs_ = 0;
    std::vector<Decoder> decoders_;
};

[[noreturn]] void BecomeHelper(int socket, pid_t program) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program) _exit(0);
    prctl(PR_SET_NAME, "vantor-music");
    if (socket != kServed) {
        if (dup2(socket, kServed) < 0) _exit(5);
        close(socket);
    }
    // Nothing of the program's stays open here: not its standard streams (whoever reads them
    // would wait for the helper too), nor any other descriptor.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    syscall(SYS_close_range, kServed + 1, ~0U, 0);
    signal(SIGPIPE, SIG_IGN);
    // Its decoders' ends are waited for, even when the program was started with them ignored.
    signal(SIGCHLD, SIG_DFL);
    Serving(program).Serve();
}

// ---- The program's side -----------------------------------------------------------------------
//
// Only plain values here: the helper is started before main, before other globals are built.

struct Helper {
    pid_t pid = -1;  // -1 while a spare has not said hello
    int socket = -1;
};

constinit Helper active{};
constinit Helper spare{};
constinit pid_t owner = -1;     // the process that started the helpers
constinit int startError = 0;   // why no helper could be started before main
constinit int lastEnd = -1;     // the wait status of the last helper that ended, -1 when unknown
constinit bool prepared = false;
constinit HelperRequest preparedOutput{};
constinit pid_t dying[8] = {};  // killed helpers, reaped once they have gone
constinit uint32_t rejectedId = 0;  // the last tune a helper could not take, and why
constinit int rejectedError = 0;

constinit bool forkedFromOwner = false;  // set in a child forked from the process that owns them

bool Owner() { return owner > 0 && !forkedFromOwner; }

// What a helper has said on its own socket: its process, when it is a new one, and the tunes it
// could not take. False once the helper has closed the socket (it has ended, or a spare could not
// be made).
bool Drain(Helper& h) {
    while (h.socket >= 0) {
        HelperReport report{};
        int files[music_wire::kMostFiles];
        int count = 0;
        const ssize_t n = music_wire::Receive(h.socket, &report, sizeof report, files, count);
        for (int i = 0; i < count; ++i) close(files[i]);
        if (n < 0 && errno == EBADMSG) continue;
        if (n == 0) return false;
        if (n != sizeof report) return true;
        if (report.kind == Report::Hello && report.pid > 0 && h.pid <= 0) {
            h.pid = report.pid;
        } else if (report.kind == Report::CouldNotStart) {
            rejectedId = report.id;
            rejectedError = report.value;
        }
    }
    return true;
}

void ReapLater(pid_t pid) {
    for (pid_t& d : dying) {
        if (d == 0) {
            d = pid;
            return;
        }
    }
}

// Lets go of a helper; when it is still there it is killed, and reaped now or later.
void Drop(Helper& h) {
    Drain(h);
    if (h.socket >= 0) close(h.socket);
    if (Owner() && h.pid > 0) {
        int status = 0;
        const pid_t r = waitpid(h.pid, &status, WNOHANG);
        if (r == 0) {
            kill(h.pid, SIGKILL);
            ReapLater(h.pid);
        } else if (r == h.pid) {
            lastEnd = status;
        }
    }
    h = Helper{};
}

// Whether a helper still serves. One that has ended is reaped; one that was stopped is killed.
bool Serves(Helper& h) {
    if (!Drain(h)) {
        Drop(h);
        return false;
    }
    if (h.socket < 0) return false;
    if (!Owner() || h.pid <= 0) return true;
    int status = 0;
    const pid_t r = waitpid(h.pid, &status, WNOHANG | WUNTRACED);
    if (r == 0) return true;
    if (r == h.pid) {
        lastEnd = status;
        if (WIFSTOPPED(status)) {
            kill(h.pid, SIGKILL);
            ReapLater(h.pid);
        }
        h.pid = -1;
    }
    Drop(h);
    return false;
}

void SendPrepare() {
    if (active.socket < 0) return;
    HelperRequest prepare = preparedOutput;
    prepare.kind = Request::Prepare;
    int pair[2] = {-1, -1};
    const bool wantSpare = Owner() && spare.socket < 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0;
    if (music_wire::Send(active.socket, &prepare, sizeof prepare, &pair[1], wantSpare ? 1 : 0) && wantSpare)
        spare.socket = pair[0];
    else if (wantSpare)
        close(pair[0]);
    if (wantSpare) close(pair[1]);
}

// The helper that serves, the spare put in its place when it has gone.
bool Available() {
    if (Serves(active)) return true;
    if (!Serves(spare)) return false;
    active = spare;
    spare = Helper{};
    if (prepared) SendPrepare();
    return true;
}

const char* Signal(int status) { return strsignal(WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status)); }

std::string HelperGone() {
    char text[128];
    if (startError != 0) {
        std::snprintf(text, sizeof text, "its helper process could not be started (%s)", std::strerror(startError));
    } else if (lastEnd != -1 && WIFSIGNALED(lastEnd)) {
        std::snprintf(text, sizeof text, "its helper process has ended (%s)", Signal(lastEnd));
    } else if (lastEnd != -1 && WIFSTOPPED(lastEnd)) {
        std::snprintf(text, sizeof text, "its helper process was stopped (%s)", Signal(lastEnd));
    } else {
        std::snprintf(text, sizeof text, "its helper process has ended");
    }
    return text;
}

// The helper is started before main: a fork of this process while it is still a single thread.
__attribute__((constructor(101))) void StartHelper() {
    owner = getpid();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        startError = errno;
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        BecomeHelper(pair[1], owner);
    }
    close(pair[1]);
    if (pid < 0) {
        startError = errno;
        close(pair[0]);
        return;
    }
    active = Helper{pid, pair[0]};
    pthread_atfork(nullptr, nullptr, [] { forkedFromOwner = true; });
    std::atexit(End);
}

}  // namespace

bool StartDecoder(const HelperRequest& job, int file, int board, int reports, std::string& why) {
    for (int attempt = 0; attempt < 2 && Available(); ++attempt) {
        if (prepared && spare.socket < 0) SendPrepare();
        const int files[3] = {file, board, reports};
        if (music_wire::Send(active.socket, &job, sizeof job, files, 3)) return true;
        const int error = errno;
        if (error != EPIPE && error != ECONNRESET && error != ENOTCONN && error != EAGAIN) {
            why = std::string("its helper process could not be asked (") + std::strerror(error) + ")";
            return false;
        }
        // A helper that takes nothing more is not waited for: it goes, and its spare takes over.
        Drop(active);
    }
    why = HelperGone();
    return false;
}

void Prepare(const HelperRequest& output) {
    preparedOutput = output;
    prepared = true;
    if (Available()) SendPrepare();
}

void Follow() {
    // One look at both sockets: a helper that has said something, or has ended, is seen to.
    pollfd looks[2] = {{active.socket, POLLIN, 0}, {spare.socket, POLLIN, 0}};
    if (poll(looks, 2, 0) > 0) {
        if (looks[0].revents != 0) Serves(active);
        if (looks[1].revents != 0) Serves(spare);
    }
    if (!Owner()) return;
    for (pid_t& d : dying)
        if (d > 0 && waitpid(d, nullptr, WNOHANG) != 0) d = 0;
}

void End() {
    if (!Owner()) return;
    Drain(spare);
    pid_t pids[2 + sizeof dying / sizeof dying[0]];
    size_t count = 0;
    for (Helper* h : {&active, &spare}) {
        if (h->socket >= 0) close(h->socket);
        if (h->pid > 0) pids[count++] = h->pid;
        *h = Helper{};
    }
    for (pid_t& d : dying) {
        if (d > 0) pids[count++] = d;
        d = 0;
    }
    // A helper whose socket closes ends its decoders and itself at once; one that does not
    // within the deadline (it was stopped, say) is killed.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (size_t i = 0; i < count; ++i) {
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pids[i], &status, WNOHANG | WUNTRACED);
            const bool stopped = r == pids[i] && WIFSTOPPED(status);
            if (r != 0 && !stopped) break;  // reaped, or not a child of this process
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (stopped || now.tv_sec - start.tv_sec >= 2) {
                kill(pids[i], SIGKILL);
                while (waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            const timespec pause{0, 200'000};
            nanosleep(&pause, nullptr);
        }
    }
}

bool Rejected(uint32_t id, int& error) {
    if (id == 0 || id != rejectedId) return false;
    error = rejectedError;
    return true;
}

pid_t HelperProcess() {
    return active.pid;
}

pid_t SpareProcess() {
    Drain(spare);
    return spare.pid;
}

}  // namespace music_helper
