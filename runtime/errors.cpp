/*
 * Keeps the last error number with the line that was current when it was recorded, and the hook
 * that ends the program. RaiseRuntimeError records first, then ends through the hook; with no
 * hook, or one that returns, output is flushed and the process exits with status 0.
 */
#include "runtime/errors.h"

#include <cstdio>
#include <cstdlib>

RuntimeErrorRecordType RuntimeErrorRecord = {0.0, 0.0};
SourcePositionType SourcePosition = {0.0, 0.0};

void SetRuntimeError(double number) {
    RuntimeErrorRecord.errorNumber = number;
    RuntimeErrorRecord.errorLine = SourcePosition.line;
}

void SetSourcePosition(double unit, double line) {
    SourcePosition.unit = unit;
    SourcePosition.line = line;
}

namespace {
EndProgramHook endProgramHook = nullptr;
}

void SetEndProgramHook(EndProgramHook hook) { endProgramHook = hook; }

void EndProgramThroughHook() {
    if (endProgramHook != nullptr) endProgramHook();
    // No host, or a hook that came back: the program ends all the same.
    std::fflush(nullptr);
    std::exit(0);
}

void RaiseRuntimeError(double number) {
    SetRuntimeError(number);
    EndProgramThroughHook();
}

void EndStatement() { RaiseRuntimeError(0); }
