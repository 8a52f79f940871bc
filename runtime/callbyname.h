// Lookups by name at run time: the program's own subs (CALLBYNAME) and functions of loaded shared
// libraries.
#pragma once

#include "runtime/arrays.h"
#include "runtime/string.h"

struct SubNameEntry {
    void (*function)();
    const char* name;
};

// The program's subs sorted by name, ended by an entry whose function is null. The translated
// program points this at its own table; until then it is empty.
extern const SubNameEntry* SubNameTable;

// Calls the sub of that name (exact bytes, with case): 1.0, or 0.0 with a message when none.
double CALLBYNAME(const String& name);

struct LibraryTablesType {
    DynArray<void*> handles;
    DynArray<String> names;  // lower case; entry i belongs to handle i
};
extern LibraryTablesType LibraryTables;

// Finds functionName in the library loaded as libraryName (which is lowered in place).
void ResolveLibraryFunction(String& libraryName, const String& functionName, void** out);
void FreeLibraryTables();
