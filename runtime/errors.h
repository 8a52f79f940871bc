// Runtime errors of the translated program: numbers, not messages.
//
//   0  normal end of the program
//   3  a file read or write failed
//   7  storage was not available, or a size, channel or line number is out of range
//   9  an array index is out of range
//  20  a READ found no DATA item left
//
// A fatal check records the number with SetRuntimeError and ends the program through the
// end-of-program hook, which never returns. Only the line-file commands record an error and go on.
//
// The value layer knows nothing of the engine that hosts it: the host installs the function that
// ends the program (the engine's start-up installs EndProgram, which shuts the engine down and
// starts the menu program), the way an embedded interpreter calls the panic handler its host
// registered.
#pragma once

struct RuntimeErrorRecordType {
    double errorLine;    // the current line when the last error was recorded
    double errorNumber;  // the number of the last runtime error
};

struct SourcePositionType {
    double unit;
    double line;
};

extern RuntimeErrorRecordType RuntimeErrorRecord;
extern SourcePositionType SourcePosition;

void SetRuntimeError(double number);
void SetSourcePosition(double unit, double line);

// The function that ends the program; it must not return. Without one (a program that links the
// values alone), the end flushes the output and exits with status 0.
using EndProgramHook = void (*)();
void SetEndProgramHook(EndProgramHook hook);

// Ends the program through the installed hook. Never returns.
[[noreturn]] void EndProgramThroughHook();

// Records the error and ends the program.
[[noreturn]] void RaiseRuntimeError(double number);

// The dialect's END: error number 0, then the end of the program.
[[noreturn]] void EndStatement();
