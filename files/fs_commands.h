// The dialect's commands on the file system itself. FileExists, FileSize and CopyFile find their
// files without regard to the letter case of the last path component; the others take names as
// they are.
#pragma once

#include "runtime/arrays.h"
#include "runtime/string.h"

// Changes the working directory; prints "chdir("<path>") = <1 or 0>". 1 changed, 0 not.
double ChangeDirectory(const String& path);
// The working directory, always ending in '/' ("/" when it cannot be read).
String CurrentDirectory();
// Removes the file, or the empty directory, of exactly that name; failures are not reported.
void DeleteFile(const String& name);
// 1 when the name opens for reading, else 0. Nothing is waited for: a pipe, a device and a
// directory are there (1) as a regular file is.
double FileExists(const String& name);
// The size as an unsigned 32-bit number; 0 when the file is missing, and for a pipe or a device,
// which have none.
double FileSize(const String& name);
int IsDirectory(const char* path);
// Copies source to destination in pieces of 4096 bytes. Nothing happens when the source is
// missing. A source that is not a regular file (a pipe, a device, a directory) is refused in one
// line, "CopyFile: <source> is not a regular file", and a copy onto the source itself is refused;
// a failed copy leaves the old destination as it was.
void CopyFile(const String& source, const String& destination);
// '*' any run of characters, '?' any one character but '.', everything else itself (ASCII letters
// without regard to case).
int WildcardMatch(const char* pattern, const char* name);
// Lists the working directory into array: the directories first (every one, "." and ".." too),
// then the files that match pattern, each in the order the system gives them. Result:
// directories * 65536 + files.
double ListDirectory(const String& pattern, StringArray& array);
