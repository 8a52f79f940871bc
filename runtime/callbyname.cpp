/*
 * Finds the program's own subs by name through SubNameTable, and functions of loaded shared
 * libraries through LibraryTables, whose names and handles arrays share an index. CALLBYNAME walks
 * the null-ended sub table with an exact byte comparison. ResolveLibraryFunction matches the
 * lowered library name and asks dlsym in that library's handle. FreeLibraryTables closes each
 * non-null handle and empties both arrays.
 */
#include "runtime/callbyname.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "runtime/startup_settings.h"
#include "runtime/string_functions.h"

namespace {
// A lone terminator entry, so every CALLBYNAME fails with its message until the program installs
// its own table.
constexpr SubNameEntry kNoSubs[] = {{nullptr, nullptr}};
}

const SubNameEntry* SubNameTable = kNoSubs;
LibraryTablesType LibraryTables;

double CALLBYNAME(const String& name) {
    const char* wanted = StringCStr(name);
    for (const SubNameEntry* entry = SubNameTable; entry->function != nullptr; ++entry) {
        if (std::strcmp(wanted, entry->name) == 0) {
            entry->function();
            return 1.0;
        }
    }
    std::printf("%s", "CALLBYNAME \"");
    std::printf("%s", wanted);
    std::printf("%s", "\" *** failed ***\n");
    return 0.0;
}

void ResolveLibraryFunction(String& libraryName, const String& functionName, void** out) {
    *out = nullptr;
    libraryName = LowerCase(libraryName);
    DynArray<String>& names = LibraryTables.names;
    // The bound checks both counts, so names without a matching handle entry are never read.
    for (int32_t i = 0; i < names.count && i < LibraryTables.handles.count; ++i) {
        const String& candidate = names.data[i];
        if (candidate.length == libraryName.length &&
            std::memcmp(StringCStr(candidate), StringCStr(libraryName), libraryName.length) == 0) {
            void* handle = LibraryTables.handles.data[i];
            if (handle != nullptr) {
                *out = dlsym(handle, StringCStr(functionName));
                return;
            }
            // A matching name with a null handle ends the search; *out stays null and the failure
            // message follows when line reports are on.
            break;
        }
    }
    if (StartupSettings.lineReport != 0) std::printf("%s%s", "Failed to load: ", StringCStr(libraryName));
}

void FreeLibraryTables() {
    for (int32_t i = 0; i < LibraryTables.handles.count; ++i)
        if (LibraryTables.handles.data[i] != nullptr) dlclose(LibraryTables.handles.data[i]);
    LibraryTables.handles.Clear();
    LibraryTables.names.Clear();
}
