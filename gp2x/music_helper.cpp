#include "gp2x/music_helper.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "gp2x/music_launch.h"
#include "gp2x/music_serving.h"

namespace music_helper {

using music_wire::HelperReport;
using music_wire::HelperRequest;
using music_wire::Report;
using music_wire::Request;

namespace {

// Only plain values here: the first helper is started before main, before other globals are
// built, and the helpers are ended at exit, after they are destroyed.

struct Helper {
    pid_t pid = -1;        // -1 while not known: a spare that has not yet said which process it is
    int socket = -1;
    uint32_t serial = 0;   // which helper this is (0: none); a tune names the helper it was asked of
    bool ours = false;     // made by this process, which reaps it (not one kept through a fork)
    uint32_t maker = 0;    // of a spare: the helper that makes it
};

// A helper put away and not yet reaped.
struct Dying {
    pid_t pid;
    uint32_t serial;
};

// How a helper ended: a wait status, or kNoAnswer for one put away because it did not answer.
struct Fate {
    uint32_t serial;
    int status;
};
constexpr int kNoAnswer = -2;

// A tune's report socket, taken back while this process is the one that decoders are handed to
// when their helper ends: followed until its decoder's end is reported, or until the helper has
// gone and the decoder, handed over, is reaped here.
struct Released {
    int reports = -1;    // -1 once the helper has closed it (or while the entry is free)
    pid_t decoder = -1;  // -1 while not known
    uint32_t helper = 0;

    bool InUse() const { return reports >= 0 || decoder > 0; }
};

constinit Helper active{};
constinit Helper spare{};
constinit uint32_t lastSerial = 0;
constinit bool prepared = false;
constinit HelperRequest preparedOutput{};
constinit int programFile = -1;  // the program's own file, from which a helper is started anew
constinit Dying dying[32] = {};
constinit Fate fates[8] = {};
constinit unsigned nextFate = 0;
constinit Released released[16]{};
constinit uint32_t rejectedId = 0;  // the last tune a helper could not take, and why
constinit int rejectedError = 0;

uint32_t NewSerial() { return ++lastSerial == 0 ? ++lastSerial : lastSerial; }

std::string WithError(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

const Fate* FateOf(uint32_t serial) {
    for (const Fate& f : fates)
        if (f.serial == serial && serial != 0) return &f;
    return nullptr;
}

// The first word on how a helper ended stays: one that was put away is killed afterwards.
void RecordFate(uint32_t serial, int status) {
    if (FateOf(serial) == nullptr) fates[nextFate++ % std::size(fates)] = {serial, status};
}

void ReapLater(pid_t pid, uint32_t serial) {
    for (Dying& d : dying) {
        if (d.pid == 0) {
            d = {pid, serial};
            return;
        }
    }
    // No room: it is left to whoever reaps the program's children after it.
}

// Whether a helper of ours may still be there: not yet reaped, or not yet known to have gone.
bool Unreaped(uint32_t serial) {
    for (const Helper* h : {&active, &spare})
        if (h->ours && h->serial == serial && (h->pid > 0 || h->socket >= 0)) return true;
    for (const Dying& d : dying)
        if (d.pid > 0 && d.serial == serial) return true;
    return false;
}

// What a helper has said on its own socket: which process a new spare is, and the tunes it could
// not take. False once the helper has closed the socket (it has ended, or a spare could not be
// made).
bool Drain(Helper& h) {
    while (h.socket >= 0) {
        HelperReport report{};
        const ssize_t n = music_wire::ReceiveReport(h.socket, report);
        if (n == 0) return false;
        if (n < 0) return true;
        if (report.kind == Report::Hello && report.pid > 0 && h.pid <= 0) {
            h.pid = report.pid;
        } else if (report.kind == Report::Spare && report.pid > 0 && spare.maker == h.serial && spare.pid <= 0) {
            spare.pid = report.pid;
        } else if (report.kind == Report::CouldNotStart) {
            rejectedId = report.id;
            rejectedError = report.value;
        }
    }
    return true;
}

// Lets go of a helper; when it is ours and still there it is killed, and reaped now or later.
void Drop(Helper& h) {
    Drain(h);
    if (h.socket >= 0) close(h.socket);
    if (h.ours && h.pid > 0) {
        int status = 0;
        const pid_t r = waitpid(h.pid, &status, WNOHANG);
        if (r == 0) {
            kill(h.pid, SIGKILL);
            ReapLater(h.pid, h.serial);
        } else if (r == h.pid) {
            RecordFate(h.serial, status);
        }
    }
    h = Helper{};
}

// Whether a helper of ours has ended or was stopped, as its process shows; then it is dropped (a
// stopped one is killed).
bool EndedOrStopped(Helper& h) {
    if (!h.ours || h.pid <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(h.pid, &status, WNOHANG | WUNTRACED);
    if (r == 0) return false;
    if (r == h.pid) {
        RecordFate(h.serial, status);
        if (!WIFSTOPPED(status)) h.pid = -1;  // reaped
    }
    Drop(h);
    return true;
}

// Whether a helper still serves. One that has closed its socket is dropped; with `process`, one
// that has ended or was stopped as well.
bool Serves(Helper& h, bool process) {
    if (h.socket < 0) return false;
    if (!Drain(h)) {
        Drop(h);
        return false;
    }
    return !process || !EndedOrStopped(h);
}

// Asks the helper that serves to open its mixer for the output, and, when it is ours and has no
// spare, to make one.
void SendPrepare() {
    if (active.socket < 0) return;
    HelperRequest prepare = preparedOutput;
    prepare.kind = Request::Prepare;
    int pair[2] = {-1, -1};
    const bool wantSpare = active.ours && spare.socket < 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0;
    if (music_wire::Send(active.socket, &prepare, sizeof prepare, &pair[1], wantSpare ? 1 : 0) && wantSpare)
        spare = Helper{-1, pair[0], NewSerial(), true, active.serial};
    else if (wantSpare)
        close(pair[0]);
    if (wantSpare) close(pair[1]);
}

// The spare in the place of the helper, which has gone; it makes a spare of its own.
bool Promote() {
    if (!Serves(spare, true)) return false;
    active = spare;
    active.maker = 0;
    spare = Helper{};
    if (prepared) SendPrepare();
    return true;
}

// A new helper, started from the program's file: it serves at once, though it takes the first
// request only once it has started.
bool Launch(std::string& why) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        why = WithError("its helper process could not be started", errno);
        return false;
    }
    int error = 0;
    const pid_t pid = music_launch::StartAnew(programFile, pair[1], error);
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        why = WithError("its helper process could not be started", error);
        return false;
    }
    active = Helper{pid, pair[0], NewSerial(), true, 0};
    if (prepared) SendPrepare();
    return true;
}

const char* Signal(int status) { return strsignal(WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status)); }

std::string FateText(const Fate* fate) {
    char text[128];
    if (fate != nullptr && fate->status == kNoAnswer) {
        std::snprintf(text, sizeof text, "its helper process did not answer");
    } else if (fate != nullptr && WIFSTOPPED(fate->status)) {
        std::snprintf(text, sizeof text, "its helper process was stopped (%s)", Signal(fate->status));
    } else if (fate != nullptr && WIFSIGNALED(fate->status)) {
        std::snprintf(text, sizeof text, "its helper process has ended (%s)", Signal(fate->status));
    } else if (fate != nullptr && WIFEXITED(fate->status) && WEXITSTATUS(fate->status) != 0) {
        std::snprintf(text, sizeof text, "its helper process has ended (status %d)", WEXITSTATUS(fate->status));
    } else {
        std::snprintf(text, sizeof text, "its helper process has ended");
    }
    return text;
}

// Whether the decoders of a helper that ends are handed to this process.
bool Reaper() {
    int subreaper = 0;
    return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

void Forget(Released& r) {
    if (r.reports >= 0) close(r.reports);
    r = Released{};
}

// Follows a released report socket; true once nothing more is to be done for it.
bool FollowReleased(Released& r) {
    while (r.reports >= 0) {
        HelperReport report{};
        const ssize_t n = music_wire::ReceiveReport(r.reports, report);
        if (n < 0) return false;  // nothing more yet
        if (n == 0) {
            // The helper has gone without reporting the decoder's end.
            close(r.reports);
            r.reports = -1;
            break;
        }
        if (report.kind == Report::Started && report.pid > 0) r.decoder = report.pid;
        if (report.kind == Report::Ended || report.kind == Report::CouldNotStart) return true;
    }
    if (r.decoder <= 0) return true;
    // Once the helper has been reaped, its decoder, if it was not reaped first, is this process's
    // child: it was killed with its helper, and is reaped here. Only that process is waited for.
    if (Unreaped(r.helper)) return false;
    return waitpid(r.decoder, nullptr, WNOHANG) != 0;
}

void FollowAllReleased() {
    for (Released& r : released)
        if (r.InUse() && FollowReleased(r)) Forget(r);
}

void ReapDying() {
    for (Dying& d : dying)
        if (d.pid > 0 && waitpid(d.pid, nullptr, WNOHANG) != 0) d = Dying{};
}

// In a child forked from the program: the helpers are the program's, not this process's.
void ForkedChild() {
    active.ours = false;
    spare.ours = false;
    for (Dying& d : dying) d = Dying{};
    for (Released& r : released) Forget(r);
}

double Seconds(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - since.tv_sec) + (now.tv_nsec - since.tv_nsec) / 1e9;
}

// The first helper is started before main: a fork of this process while it is still a single
// thread. A process started anew as a helper becomes one here, before anything of the program
// runs.
__attribute__((constructor(101))) void StartHelper(int argc, char** argv, char**) {
    pid_t program = -1;
    const int served = music_launch::StartedAnew(argc, argv, program);
    if (served >= 0) music_serving::Serve(served, program);

    programFile = music_launch::OpenProgramFile();
    std::atexit(End);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
        const pid_t self = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            close(pair[0]);
            music_serving::Serve(pair[1], self);
        }
        close(pair[1]);
        if (pid > 0) {
            active = Helper{pid, pair[0], NewSerial(), true, 0};
        } else {
            close(pair[0]);  // the first tune starts a helper anew
        }
    }
    pthread_atfork(nullptr, nullptr, ForkedChild);
}

}  // namespace

bool StartDecoder(const HelperRequest& job, int file, int board, int reports, uint32_t& helper, std::string& why) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!Serves(active, true) && !Promote() && !Launch(why)) return false;
        if (prepared && spare.socket < 0) SendPrepare();
        const int files[3] = {file, board, reports};
        if (music_wire::Send(active.socket, &job, sizeof job, files, 3)) {
            helper = active.serial;
            return true;
        }
        const int error = errno;
        if (error != EPIPE && error != ECONNRESET && error != ENOTCONN && error != EAGAIN) {
            why = WithError("its helper process could not be asked", error);
            return false;
        }
        // A helper that takes nothing more is not waited for: it goes, and another takes over.
        const uint32_t gone = active.serial;
        Drop(active);
        why = FateText(FateOf(gone));
    }
    return false;
}

bool Rejected(uint32_t id, int& error) {
    if (id == 0 || id != rejectedId) return false;
    error = rejectedError;
    return true;
}

bool StillServes(uint32_t helper) {
    if (helper != 0 && helper == active.serial) return Serves(active, true);
    return false;
}

void PutAway(uint32_t helper) {
    if (helper == 0 || helper != active.serial) return;
    RecordFate(helper, kNoAnswer);
    Drop(active);
    Promote();
}

bool WhyGone(uint32_t helper, std::string& why) {
    const Fate* fate = FateOf(helper);
    why = FateText(fate);
    if (fate != nullptr) return true;
    // Not reaped yet: it is known only once it is.
    return !Unreaped(helper);
}

void LetGo(int reports, pid_t decoder, uint32_t helper) {
    if (reports < 0) return;
    if (Reaper()) {
        for (Released& r : released) {
            if (r.InUse()) continue;
            // The helper sees the socket shut and ends the decoder; its reports still come.
            shutdown(reports, SHUT_WR);
            r = Released{reports, decoder, helper};
            if (FollowReleased(r)) Forget(r);
            return;
        }
    }
    // The helper sees the socket close and ends the decoder.
    close(reports);
}

void Prepare(const HelperRequest& output) {
    preparedOutput = output;
    prepared = true;
    if (Serves(active, true) || Promote()) SendPrepare();
}

void Follow() {
    // One look at the helpers' sockets and the released report sockets: what has said something,
    // or has ended, is seen to. A stopped spare is seen only from its process.
    pollfd looks[2 + std::size(released)];
    nfds_t count = 0;
    looks[count++] = {active.socket, POLLIN, 0};
    looks[count++] = {spare.socket, POLLIN, 0};
    bool anyReleased = false;
    for (const Released& r : released) {
        looks[count++] = {r.reports, POLLIN, 0};
        anyReleased = anyReleased || r.InUse();
    }
    if (poll(looks, anyReleased ? count : 2, 0) < 0) return;
    const bool hadSpare = spare.pid > 0;
    if (looks[0].revents != 0) Serves(active, false);
    if (looks[1].revents != 0) Serves(spare, true);
    else EndedOrStopped(spare);
    if (active.socket < 0) {
        Promote();
    } else if (hadSpare && spare.socket < 0 && prepared) {
        // A spare that was there has gone: the helper makes another at once. (One that could not
        // be made is asked for again only with the next tune.)
        SendPrepare();
    }
    ReapDying();
    if (anyReleased) FollowAllReleased();
}

void End() {
    for (Helper* h : {&active, &spare}) {
        if (h->ours) {
            // It ends itself, with its decoders, once it sees the socket shut.
            if (h->socket >= 0) shutdown(h->socket, SHUT_WR);
        } else {
            if (h->socket >= 0) close(h->socket);
            *h = Helper{};
        }
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool killed = false;
    for (;;) {
        // What is still to be seen to: a helper whose process has not been reaped, and a spare
        // that may be in the making (its socket open, its process not yet known).
        bool waiting = false;
        for (Helper* h : {&active, &spare}) {
            if (h->socket >= 0 && !Drain(*h)) {
                close(h->socket);
                h->socket = -1;
            }
            if (h->pid > 0) {
                int status = 0;
                const pid_t r = waitpid(h->pid, &status, WNOHANG | WUNTRACED);
                if (r == h->pid && WIFSTOPPED(status)) kill(h->pid, SIGKILL);
                else if (r != 0) h->pid = -1;  // reaped, or not a child of this process
            }
            waiting = waiting || h->pid > 0 || h->socket >= 0;
        }
        ReapDying();
        for (const Dying& d : dying) waiting = waiting || d.pid > 0;
        FollowAllReleased();
        for (const Released& r : released) waiting = waiting || r.InUse();
        if (!waiting) break;
        const double seconds = Seconds(start);
        if (!killed && seconds >= 1.0) {
            // Not ended within the deadline: killed, and waited for a little longer.
            for (const Helper* h : {&active, &spare})
                if (h->pid > 0) kill(h->pid, SIGKILL);
            for (Released& r : released) {
                if (r.reports >= 0) close(r.reports);
                r.reports = -1;
            }
            killed = true;
        }
        if (killed && seconds >= 1.5) break;  // not waited for
        pollfd looks[2] = {{active.socket, POLLIN, 0}, {spare.socket, POLLIN, 0}};
        poll(looks, 2, 1);
    }
    for (Helper* h : {&active, &spare}) {
        if (h->socket >= 0) close(h->socket);
        *h = Helper{};
    }
    for (Dying& d : dying) d = Dying{};
    for (Released& r : released) Forget(r);
}

pid_t HelperProcess() {
    return active.pid;
}

pid_t SpareProcess() {
    Drain(active);
    Drain(spare);
    return spare.pid;
}

}  // namespace music_helper
