// Ini files held in memory: named sections of key=value entries.
//
// Sections and keys are compared without regard to ASCII letter case, the first match in file
// order winning; neither needs to be unique. Saved files hold "[name]" lines and "key=value"
// lines, each ended by "\r\n", and nothing else. On reading, lines end at '\n' (a '\r' before it
// dropped); lines starting with ';' are comments; blank lines, lines without '=' and entries with
// an empty value are skipped; entries before the first section line belong to a section with the
// empty name. A line holds at most 1024 bytes.
//
// Values come back without their leading blanks (spaces, tabs) and without their trailing bytes
// below 32 (spaces at the end stay). An entry with nothing after the blanks that follow its '=' is
// not read; one with only bytes below 32 there (say "k=\x01") is read with the empty text as its
// value, and stays.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/arrays.h"
#include "runtime/string.h"

struct IniEntry {
    String key;
    String value;
};

struct IniSection {
    String name;
    DynArray<IniEntry> entries;

    IniSection() = default;
    IniSection(const IniSection& other);
    IniSection(IniSection&& other) noexcept { *this = std::move(other); }
    IniSection& operator=(const IniSection& other);
    IniSection& operator=(IniSection&& other) noexcept;

    // The DynArray reservation of the entries.
    void Reserve(int32_t n) { entries.Reserve(n); }
};

class IniFile {
public:
    IniFile() = default;
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;
    // Saves when changed, then releases every section and entry.
    ~IniFile();

    // Replaces the whole content with the file's, found through ResolveInputFile with the general
    // archive; when it is found, fileName becomes the resolved path. The ini keeps the name as
    // asked for (also for a file that came out of the archive), so that Save writes there. A
    // missing file, and anything but a regular file, leaves the ini empty with its name.
    void Load(String& fileName);
    // Replaces the whole content with the file at path as it stands, for a path that a lookup has
    // already given (an archive member's temporary file would be gone after a second lookup). The
    // name becomes path.
    void LoadResolved(const char* path);
    // Writes the file when changed is 1 and the name is not empty (the old file stays when the
    // write fails). changed stays as it is.
    void Save();
    // The value of key in the first section of that name, or "NO_DATA".
    String GetValue(const char* section, const char* key) const;
    // The number of entries in the first section of that name; 0 without one.
    int32_t EntryCount(const char* section) const;
    // Releases every section and entry.
    void Release();

    DynArray<IniSection> sections;
    String name;
    uint8_t changed = 0;

private:
    // Parses the file at path (found in any letter case of its last component) into the sections.
    void Parse(const char* path);
};

// The process-wide ini file of the ini commands, made by the static initialisation.
IniFile& GlobalIniFile();
// Its exit-time end: saved when changed, then freed.
void EndGlobalIniFile();

// Saves the process-wide ini when changed (then flushes the file systems) and loads name into it.
void OpenIniFile(const String& name);
String GetIniValue(const String& section, const String& key);
// key not empty: sets the key's value (an empty value deletes the entry), adding the section and
// the entry as needed. key empty: deletes the first section of that name (not counted as a change).
// Refused, with one line and nothing stored, is what the file cannot give back as it was put:
// a section, key or value holding a CR or LF (it would add lines to the file); a section or key
// holding a blank (space, tab) or '=', or a key starting with ';' or '['; a key put into the
// section with the empty name (its "[]" line names no section on reading); a section line or an
// entry line of more than 1024 bytes.
void PutIniValue(const String& section, const String& key, const String& value);
