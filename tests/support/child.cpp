/*
 * Runs test code or whole programs in forked children and captures their standard output. Each
 * runner hands a lambda to ForkCapturing, which points the child's standard output at a pipe.
 * Wait, in the parent, drains that pipe and then reaps the child into a ChildResult. The lambda
 * must end the child itself, through exit, _exit or a successful exec; if it returns, the child
 * ends with status 127. The rest are small disk and text helpers for the same tests.
 */
#include "support/child.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// Retries reads that a signal interrupted; end of file or any other error stops the loop and
// returns whatever was gathered.
std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return out;
}

// The pipe is drained before waitpid so that a child writing more than the pipe can hold is not
// left blocked on a parent that is waiting for it.
ChildResult Wait(pid_t pid, int readFd) {
    ChildResult result;
    result.out = ReadAll(readFd);
    close(readFd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal keeps exited false and reports the signal number, for example
    // SIGALRM from a deadline.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = WTERMSIG(status);
    }
    return result;
}

}  // namespace

namespace {

// Forks; the child's standard output goes into a pipe that the parent reads to the end.
ChildResult ForkCapturing(const std::function<void()>& child) {
    // Buffered stdio text would otherwise be copied into the child and printed twice.
    std::fflush(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        child();
        _exit(127);  // child() does not return
    }
    // Only the child's copy of the write end then remains, so read sees end of file once the child
    // is gone.
    close(fds[1]);
    return Wait(pid, fds[0]);
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body) {
    return ForkCapturing([&] {
        body();
        std::fflush(stdout);
        std::exit(0);
    });
}

ChildResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& workDir,
                       unsigned deadlineSeconds) {
    return ForkCapturing([&] {
        // setenv with overwrite 1 replaces inherited values; the alarm is set before exec and so
        // carries into the new program.
        if (deadlineSeconds > 0) alarm(deadlineSeconds);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        // Status 126 marks a failed chdir, apart from a failed execv, whose return ends the child
        // with 127.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
    });
}

ChildResult RunWithDeadline(const std::function<void()>& body, unsigned deadlineSeconds) {
    return ForkCapturing([&] {
        alarm(deadlineSeconds);
        body();
        // _exit skips stdio's flushing, so without this line body's buffered output would never
        // reach the pipe.
        std::fflush(stdout);
        _exit(0);
    });
}

const char* Describe(NotRegularFile kind) {
    switch (kind) {
        case NotRegularFile::kPipe:
            return "a pipe";
        case NotRegularFile::kLinkToDevZero:
            return "a link to /dev/zero";
        case NotRegularFile::kLinkToDevNull:
            return "a link to /dev/null";
        case NotRegularFile::kDirectory:
            return "a directory";
    }
    return "?";
}

bool MakeNotRegularFile(NotRegularFile kind, const std::string& path) {
    switch (kind) {
        case NotRegularFile::kPipe:
            return mkfifo(path.c_str(), 0600) == 0;
        case NotRegularFile::kLinkToDevZero:
            return symlink("/dev/zero", path.c_str()) == 0;
        case NotRegularFile::kLinkToDevNull:
            return symlink("/dev/null", path.c_str()) == 0;
        case NotRegularFile::kDirectory:
            return mkdir(path.c_str(), 0700) == 0;
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so pattern then
    // holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(*this / name, std::ios::binary);
    out << bytes;
}

std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
