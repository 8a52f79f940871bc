// The packed archive: input files read out of one compressed file when the plain file is missing.
//
// The archive's last 7 bytes are "hmP" and a little-endian 32-bit directory offset D (D < 0:
// counted back from the end of the file; D >= 0: from its start). The directory is a list of
// entries {name length L (1 byte; 0 ends the list), L name bytes, member offset O, stored size S
// (4 bytes each, signed, little-endian)}; O counts from the end when D < 0, else from the start.
// A member holds its expanded size and an LZO1X stream (method 1 of files/codec.h).
//
// A member found by the last component of a requested name (letter case ignored) is expanded into
// a new file of this archive's own folder in this process's private member directory, and that
// file's path is handed to the loader; a member that does not expand or cannot be written whole
// is not handed out. The file lives until the same archive's next lookup, its next SetHamperPaths
// or its destruction.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "runtime/string.h"

class HamperArchive {
public:
    HamperArchive();
    ~HamperArchive();
    HamperArchive(const HamperArchive&) = delete;
    HamperArchive& operator=(const HamperArchive&) = delete;

    // enabled := 1; the last temporary member file is deleted; path and temp emptied.
    void Reset();
    void SetPath(const char* path);
    // Deletes the temporary file of the previous lookup, if any.
    void ForgetTemporary();

    // The archive step of ResolveInputFile: 1 with out holding the temporary member file's path,
    // or 0 (out emptied, or untouched when the archive is not in use). out needs
    // kLookupMaxPath bytes (files/lookup.h).
    int ExtractMember(const char* name, char* out);

    uint8_t enabled = 1;
    char path[1024] = {};
    char temp[1024] = {};

private:
    // The folder of this archive's member files in the private member directory, made at its
    // first member: its descriptor, and its path in folderPath; -1, with error set, when none can
    // be had.
    int MemberFolder(std::string& folderPath, int& error);
    // Whether the folder held is one this process made in the private directory it has now.
    bool HoldsCurrentFolder() const;

    int folderFd_ = -1;
    int folderNumber_ = 0;
    pid_t folderPid_ = 0;
    unsigned folderGeneration_ = 0;
};

// The two archives of the engine, created by start-up and deleted by shut-down.
extern HamperArchive* MusicArchive;
extern HamperArchive* GeneralArchive;

// The loaders' lookup: 1 with out holding the name as passed (a plain file, open it through
// GetNoCaseName4Input) or the path of a temporary file expanded from the archive; 0 otherwise
// (out emptied or untouched). The archive's previous temporary file is deleted first; a null
// archive looks for the plain file alone. out may be name's own buffer; it needs kLookupMaxPath
// bytes (files/lookup.h).
int ResolveInputFile(HamperArchive* archive, const char* name, char* out);

// Resets both archives and sets their paths (the general one first).
void SetHamperPaths(const String& generalPath, const String& musicPath);

// The directory that receives expanded members: a private directory of this process,
// "vantor-<pid>-XXXXXX" with mode 0700, inside the first of VANTOR_TEMP_DIR (made with mode 0700
// when missing), $TMPDIR and /tmp that is a real directory (no link) which, like every directory
// above it, belongs to root or this user and which nobody else can write to unless it has the
// sticky bit; and that this user can write to. Each one that is not used is named in one line,
// with why. A relative setting is taken against the working directory when the choice is made.
// Made at the first use and removed when the last archive goes; the run holds a lock on it for as
// long as it is there. The first archive of a run removes those that runs of this user which have
// ended left behind in the place this run uses (the first that can be trusted and that this user
// can write to): those whose lock it can take. The absolute path; empty when none can be had.
std::string MemberDirectory();

// The name of the temporary file of a member at offset O with stored size S: "hmp", the letters
// 'A' + (low byte of O) mod 26 and 'A' + (low byte of S) mod 26, then the stored name, of which
// only the last 250 bytes are kept, so that the name stays within NAME_MAX.
std::string MemberFileName(int32_t offset, int32_t storedSize, const std::string& storedName);
