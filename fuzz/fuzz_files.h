// Shared by the file-layer harnesses: a private scratch directory, quiet standard output, and
// writing an input into a file there.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzfiles {

namespace detail {

// Removes what lies in the directory open at dirFd, down to levels of subdirectories below it, and
// closes it. It takes no storage, so that it may run in a child forked from a process with other
// threads; passes are made until one finds nothing left to remove.
inline void RemoveEntries(int dirFd, int levels) {
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(dirFd, 0, SEEK_SET) != 0) break;
        alignas(dirent64) char buffer[4096];
        for (ssize_t n; (n = getdents64(dirFd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (unlinkat(dirFd, name, 0) == 0) {
                    removed = true;
                } else if (errno == EISDIR && levels > 0) {
                    const int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) RemoveEntries(sub, levels - 1);
                    if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0) removed = true;
                }
            }
        }
    }
    close(dirFd);
}

// libFuzzer leaves through _Exit when it is interrupted (SIGINT, SIGTERM) or passes its memory
// limit, and exit-time functions do not run then. So a watcher process removes the scratch
// directory once the harness has ended in any way: it waits for the end of a pipe whose writing
// end only the harness (and children it forks) holds. Where no watcher can be started, the
// exit-time removal alone remains.
inline void RemoveAfterTheEnd(const std::string& dir) {
    const std::filesystem::path path(dir);
    const int parentFd = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name = path.filename().string();
    int pipeFds[2] = {-1, -1};
    if (parentFd < 0 || dirFd < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (parentFd >= 0) close(parentFd);
        if (dirFd >= 0) close(dirFd);
        return;
    }
    const pid_t watcher = fork();
    if (watcher == 0) {
        // Only calls that take no storage from here on. A Ctrl-C or a kill meant for the fuzzer
        // does not stop the watcher, which holds none of the harness's output either.
        close(pipeFds[1]);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_IGN);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
        for (char byte;;) {
            const ssize_t n = read(pipeFds[0], &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        RemoveEntries(dirFd, 8);
        unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        _exit(0);
    }
    close(pipeFds[0]);
    if (watcher < 0) close(pipeFds[1]);  // else it stays open, unused, until the harness ends
    close(dirFd);
    close(parentFd);
}

}  // namespace detail

inline const std::string& Scratch() {
    // On the heap and never freed: the exit-time removal below still needs it.
    static const std::string* dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantor-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        detail::RemoveAfterTheEnd(pattern);
        // The engine's lines would drown the fuzzer's own output.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        return new std::string(pattern);
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return true;
    }();
    (void)removedAtExit;
    return *dir;
}

inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
    std::string path = Scratch() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace fuzzfiles
