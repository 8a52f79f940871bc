#include "gp2x/music_serving.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "gp2x/music_decoder.h"
#include "gp2x/music_protocol.h"

namespace music_serving {

using music_wire::HelperReport;
using music_wire::HelperRequest;
using music_wire::Report;
using music_wire::Request;

namespace {

// The descriptor a helper serves on; every other of the program's is closed in it.
constexpr int kServed = 3;

struct Decoder {
    pid_t pid;
    int reports;   // -1 once its end has been reported
    bool letGo;    // the program no longer wants it: it has been killed
};

void Tell(int socket, Report kind, pid_t pid, int value, uint32_t id = 0) {
    const HelperReport report{kind, pid, value, id};
    music_wire::Send(socket, &report, sizeof report);
}

class Serving {
public:
    explicit Serving(pid_t program) : program_(program) {
        sigset_t childEnds;
        sigemptyset(&childEnds);
        sigaddset(&childEnds, SIGCHLD);
        // Only the ends of its decoders are held back (for the signalfd): a helper started anew
        // from the program's file comes with every signal held back.
        sigprocmask(SIG_SETMASK, &childEnds, nullptr);
        children_ = signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
        if (children_ < 0) _exit(5);
    }

    [[noreturn]] void Serve() {
        std::vector<pollfd> waits;
        for (;;) {
            waits.assign({{kServed, POLLIN, 0}, {children_, POLLIN, 0}});
            for (const Decoder& d : decoders_)
                if (!d.letGo) waits.push_back({d.reports, POLLIN, 0});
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
            for (const Decoder& d : decoders_) close(d.reports);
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
        decoders_.push_back({pid, reports, false});
        Tell(reports, Report::Started, pid, 0);
    }

    // The program has closed or shut its end of a decoder's report socket: it no longer wants the
    // decoder, which goes at once. Its end is still reported there once it has been reaped, so
    // that a program that is the reaper of what its helpers leave behind knows it was.
    void LetGo(int reports) {
        for (Decoder& d : decoders_) {
            if (d.reports != reports || d.letGo) continue;
            kill(d.pid, SIGKILL);
            d.letGo = true;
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
                    if (!d.letGo) Tell(d.reports, Report::Stopped, pid, status);
                    continue;
                }
                Tell(d.reports, Report::Ended, pid, status);
                close(d.reports);
                decoders_.erase(decoders_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }

    // A copy of this helper, made a child of the program itself (so that the program can reap
    // it and see it stop), serving socket; it owns none of this helper's decoders. The program
    // hears of it from both: from this helper at once, and from the spare itself.
    void MakeSpare(int socket) {
        const pid_t pid = static_cast<pid_t>(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
        if (pid == 0) {
            close(children_);
            for (const Decoder& d : decoders_) close(d.reports);
            Tell(socket, Report::Hello, getpid(), 0);
            music_serving::Serve(socket, program_);
        }
        close(socket);
        if (pid > 0) Tell(kServed, Report::Spare, pid, 0);
    }

    // The program has gone, or wants this helper no more: so do the decoders, and then the helper.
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

}  // namespace

void Serve(int socket, pid_t program) {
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

}  // namespace music_serving
