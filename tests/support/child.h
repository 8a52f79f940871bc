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

// Runs body as RunInChild does, in a child that SIGALRM ends once deadlineSeconds have passed, so
// that a body that waits for ever fails its test instead of holding up the suite. After body the
// child flushes and ends through _exit: no exit-time clean-up speaks after it.
ChildResult RunWithDeadline(const std::function<void()>& body, unsigned deadlineSeconds = 60);

// Runs a program with arguments and extra environment, capturing its standard output. With a
// deadline (seconds above 0) the program is ended by SIGALRM once that time has passed, so that a
// program that hangs fails its test instead of holding up the suite; the alarm survives the exec,
// but not a fork of the program's own.
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {},
                       const std::string& workDir = "", unsigned deadlineSeconds = 0);

// Splits a text into its lines (without the line ends).
std::vector<std::string> Lines(const std::string& text);

// What a test puts at a name where a regular file is read or written: a pipe that no one holds
// open, a symbolic link to a device that never ends or to one that swallows everything, a directory.
enum class NotRegularFile { kPipe, kLinkToDevZero, kLinkToDevNull, kDirectory };
const char* Describe(NotRegularFile kind);
// Makes it at path, where nothing may be yet; false when it cannot be made.
bool MakeNotRegularFile(NotRegularFile kind, const std::string& path);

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
