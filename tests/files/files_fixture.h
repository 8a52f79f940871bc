// Shared pieces of the file-layer tests: a working directory of their own, captured output and
// the runtime error a child ended with.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/startup_settings.h"
#include "support/child.h"

// Runs every test in a fresh temporary directory as the working directory.
class InTempDir : public testing::Test {
protected:
    void SetUp() override {
        char buffer[4096];
        previous_ = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(previous_.c_str()), 0); }

    // Writes a file below the working directory, making its directories.
    void Put(const std::string& name, const std::string& bytes) {
        std::filesystem::path p = std::filesystem::path(dir_.path()) / name;
        std::filesystem::create_directories(p.parent_path());
        dir_.Write(name, bytes);
    }
    std::string Get(const std::string& name) const { return dir_.Read(name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
    // The names in the working directory, sorted.
    std::vector<std::string> Listing(const std::string& sub = ".") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir_.path()) / sub))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;

private:
    std::string previous_;
};

// What body prints on standard output.
inline std::string Printed(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// Leaves a Unix socket's name at path (bound, then closed); false when it cannot be made.
inline bool MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// In a child process: files may not grow past bytes from here on (a write beyond fails with
// EFBIG instead of raising SIGXFSZ).
inline void LimitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs body in a child that reports the runtime error it ends with: the number, or -1 when the
// child ended without one (body returned).
inline int RuntimeErrorOf(const std::function<void()>& body) {
    ChildResult r = RunInChild([&] {
        StartupSettings.lineReport = 1;
        body();
    });
    std::vector<std::string> lines = Lines(r.out);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == "-End On Line") return std::stoi(lines[i + 1]);
    }
    return -1;
}
