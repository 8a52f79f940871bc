/*
 * Tests looking up subs by name and finding functions in loaded libraries. CALLBYNAME searches the
 * global SubNameTable by exact, case-sensitive name. On a match it runs the sub and gives 1;
 * otherwise it prints a failure line and gives 0. ResolveLibraryFunction lower-cases the library
 * name in place and looks it up in LibraryTables, whose handles and names lists run in parallel;
 * FreeLibraryTables empties both lists. Tests that change these globals either restore them or run
 * in a child.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "runtime/callbyname.h"
#include "support/child.h"

namespace {

int calls[3];
void SubAlpha() { ++calls[0]; }
void SubBeta() { ++calls[1]; }
void SubZeta() { ++calls[2]; }
// The null pair marks the end of the table, so "zeta" is the last entry searched.
const SubNameEntry kTable[] = {{SubAlpha, "Alpha"}, {SubBeta, "beta"}, {SubZeta, "zeta"}, {nullptr, nullptr}};

TEST(CallByName, FindsTheSubByItsExactName) {
    // SubNameTable is global, so saving and restoring it keeps kTable out of later tests in this
    // process.
    const SubNameEntry* saved = SubNameTable;
    SubNameTable = kTable;
    calls[0] = calls[1] = calls[2] = 0;
    EXPECT_EQ(CALLBYNAME(String("beta")), 1.0);
    EXPECT_EQ(CALLBYNAME(String("zeta")), 1.0);  // the last entry of the table
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(calls[2], 1);
    SubNameTable = saved;
}

TEST(CallByName, UnknownNamesPrintAndGiveZero) {
    // The child's captured output holds the printed failure lines, and the swapped table ends with
    // the child.
    ChildResult r = RunInChild([] {
        SubNameTable = kTable;
        std::printf("[%g]", CALLBYNAME(String("alpha")));  // differs only in case
        std::printf("[%g]", CALLBYNAME(String()));
        // The failure line shows the format characters unchanged, so the name is printed as plain
        // text and not used as a printf format.
        std::printf("[%g]", CALLBYNAME(String("%s%n")));
    });
    EXPECT_EQ(r.out,
              "CALLBYNAME \"alpha\" *** failed ***\n[0]"
              "CALLBYNAME \"\" *** failed ***\n[0]"
              "CALLBYNAME \"%s%n\" *** failed ***\n[0]");
}

TEST(LibraryFunctions, LowersTheNameAndFindsNothingInEmptyTables) {
    String library("LibFoo");
    // Starting from a non-null value shows that the lookup writes nullptr when nothing is found.
    void* out = reinterpret_cast<void*>(1);
    ResolveLibraryFunction(library, String("bar"), &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(StringCStr(library), "libfoo");
}

TEST(LibraryFunctions, FindsAFunctionOfALoadedLibrary) {
    ChildResult r = RunInChild([] {
        void* handle = dlopen(nullptr, RTLD_NOW);  // the program itself
        LibraryTables.handles.Add(handle);
        LibraryTables.names.Add(String("self"));
        // A registered name with a null handle must also give nullptr, which the "gone" lookup
        // checks.
        LibraryTables.handles.Add(nullptr);
        LibraryTables.names.Add(String("gone"));
        String name("SELF");
        void* out = nullptr;
        ResolveLibraryFunction(name, String("malloc"), &out);
        std::printf("found=%d ", out != nullptr);
        ResolveLibraryFunction(name, String("no_such_function_here"), &out);
        std::printf("missing=%d ", out == nullptr);
        String gone("gone");
        ResolveLibraryFunction(gone, String("malloc"), &out);
        std::printf("gone=%d\n", out == nullptr);
        FreeLibraryTables();
        std::printf("count=%d %d\n", LibraryTables.handles.count, LibraryTables.names.count);
    });
    EXPECT_EQ(r.out, "found=1 missing=1 gone=1\ncount=0 0\n");
}

}  // namespace
