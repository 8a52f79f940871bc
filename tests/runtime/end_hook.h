// The value tests link the values alone, with no engine to end the program: a child installs an
// end-of-program hook of its own that reports the runtime error the program ended with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "runtime/errors.h"
#include "support/child.h"

// Runs body in a child: "<error number>,<error line>" when it ended the program through the hook,
// "returned" when it came back, "?" otherwise.
inline std::string EndedWith(const std::function<void()>& body) {
    ChildResult r = RunInChild([&] {
        SetEndProgramHook([] {
            std::printf("\nended %g,%g\n", RuntimeErrorRecord.errorNumber, RuntimeErrorRecord.errorLine);
            std::fflush(stdout);
            std::_Exit(0);
        });
        body();
        std::printf("\nreturned\n");
    });
    if (!r.exited || r.status != 0) return "?";
    size_t at = r.out.find("\nended ");
    if (at != std::string::npos) return r.out.substr(at + 7, r.out.find('\n', at + 1) - at - 7);
    return r.out.find("\nreturned\n") != std::string::npos ? "returned" : "?";
}
