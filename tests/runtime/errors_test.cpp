/*
 * Tests how runtime errors end the program. RaiseRuntimeError records the error number with the
 * line set by SetSourcePosition, then ends through the hook installed with SetEndProgramHook;
 * SetRuntimeError only records. Each case runs in a child, since ending the program would
 * otherwise end the test runner.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "end_hook.h"
#include "runtime/errors.h"

namespace {

TEST(RuntimeErrors, EndThroughTheInstalledHookWithNumberAndLine) {
    EXPECT_EQ(EndedWith([] {
        SetSourcePosition(2, 41);
        RaiseRuntimeError(9);
    }), "9,41");
    EXPECT_EQ(EndedWith([] { EndStatement(); }), "0,0");
    EXPECT_EQ(EndedWith([] {
        SetSourcePosition(1, 5);
        SetRuntimeError(3);  // recorded only: the program goes on
    }), "returned");
}

TEST(RuntimeErrors, WithoutAHostTheProgramEndsWithStatusZeroAndItsOutputOut) {
    ChildResult r = RunInChild([] {
        std::printf("before");  // still buffered when the error comes
        RaiseRuntimeError(7);
        std::printf("after");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // Output buffered before the error is still flushed at exit, and nothing after the error runs.
    EXPECT_EQ(r.out, "before");
}

TEST(RuntimeErrors, AHookThatComesBackStillEndsTheProgram) {
    ChildResult r = RunInChild([] {
        SetEndProgramHook([] { std::printf("hook;"); });
        RaiseRuntimeError(20);
        std::printf("after");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hook;");
}

}  // namespace
