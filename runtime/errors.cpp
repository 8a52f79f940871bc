#include "runtime/errors.h"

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

void RaiseRuntimeError(double number) {
    SetRuntimeError(number);
    EndProgram();
}

void EndStatement() { RaiseRuntimeError(0); }
