// Runtime errors of the translated program: numbers, not messages.
//
//   0  normal end of the program
//   3  a file read or write failed
//   7  storage was not available, or a size, channel or line number is out of range
//   9  an array index is out of range
//  20  a READ found no DATA item left
//
// A fatal check records the number with SetRuntimeError and ends with EndProgram, which never
// returns. Only the line-file commands record an error and go on.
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

// Records the error and ends the program.
[[noreturn]] void RaiseRuntimeError(double number);

// The end of the program (engine shut-down, then the handheld's menu program). Never returns.
[[noreturn]] void EndProgram();

// The dialect's END: error number 0, then EndProgram.
[[noreturn]] void EndStatement();
