// Helpers for tests that must watch the program end, and for fixtures on disk.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ChildResult {
    bool exited = false;  // ended through exit (else by a signal)
    int status = -1;      // exit status, or the signal number
    std::string out;      // everything written to standard output
};

// Runs body in a forked child whose standard output is captured. When body returns, the child
// flushes and ends with status 0 through exit (so exit-time functions run).
ChildResult RunInChild(const std::function<void()>& body);

// Runs a program with arguments and extra environment, capturing its standard output.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {},
                       const std::string& workDir = "");

// Splits a text into its lines (without the line ends).
std::vector<std::string> Lines(const std::string& text);

// A private temporary directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

private:
    std::string path_;
};
