#include "files/ini.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/archive.h"
#include "files/channels.h"
#include "files/exit_duties.h"
#include "files/lookup.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* SkipBlanks(const char* p) {
    while (*p != 0 && Blank(*p)) ++p;
    return p;
}

bool SameName(const String& a, const char* b) { return strcasecmp(StringCStr(a), b) == 0; }

int32_t FindSection(const IniFile& ini, const char* section) {
    for (int32_t i = 0; i < ini.sections.count; ++i) {
        if (SameName(ini.sections.data[i].name, section)) return i;
    }
    return -1;
}

int32_t FindEntry(const IniSection& s, const char* key) {
    for (int32_t i = 0; i < s.entries.count; ++i) {
        if (SameName(s.entries.data[i].key, key)) return i;
    }
    return -1;
}

// Removes element i: the last element takes its place.
template <typename T>
void RemoveByLast(DynArray<T>& array, int32_t i) {
    int32_t last = array.count - 1;
    if (i != last) array.data[i] = std::move(array.data[last]);
    array.count = last;
}

void AppendSection(IniFile& ini, const IniSection& working) { ini.sections.Add(working); }

// Fills an empty array with the elements of a vector, reserving once.
template <typename T>
void MoveInto(DynArray<T>& array, std::vector<T>& elements) {
    if (elements.empty()) return;
    array.Reserve(static_cast<int32_t>(elements.size()));
    for (T& e : elements) array.data[array.count++] = std::move(e);
    elements.clear();
}

// What a file holds while it is read. The entries and sections grow geometrically and are put into
// their step-wise growing arrays once, at their final size: adding them one by one there would copy
// a section of n entries about n / 32 times over.
struct IniReading {
    std::vector<IniSection> sections;
    String name;  // the working section's name
    std::vector<IniEntry> entries;

    // The working section becomes a section of its own; its name stays for the entries after it.
    void EndSection() {
        if (entries.empty()) return;
        IniSection& s = sections.emplace_back();
        StringAssignExact(s.name, StringCStr(name));
        s.entries.step = 32;
        s.entries.first = 32;
        MoveInto(s.entries, entries);
    }
};

// One line of the file, already without its line end.
void ParseLine(IniReading& working, const char* line) {
    const char* p = SkipBlanks(line);
    if (*p == 0 || *p == ';') return;

    if (*p == '[') {
        working.EndSection();
        const char* start = SkipBlanks(p + 1);
        const char* end = start;
        while (*end != 0 && !Blank(*end) && *end != '=') ++end;
        if (end > start && end[-1] == ']') --end;
        if (end > start) StringAssignExact(working.name, std::string(start, end).c_str());
        return;
    }

    const char* keyEnd = p;
    while (*keyEnd != 0 && *keyEnd != '=' && !Blank(*keyEnd)) ++keyEnd;
    if (*keyEnd == 0) return;
    const char* q = keyEnd;
    if (*q != '=') {
        q = SkipBlanks(q);
        if (*q != '=') return;
    }
    const char* value = SkipBlanks(q + 1);
    if (*value == 0) return;
    size_t length = std::strlen(value);
    while (length > 0 && static_cast<unsigned char>(value[length - 1]) < 32) --length;

    IniEntry& entry = working.entries.emplace_back();
    // Texts of exactly their size: a file of many short entries would otherwise take 512 bytes for each.
    StringAssignExact(entry.key, std::string(p, keyEnd).c_str());
    StringAssignExact(entry.value, std::string(value, length).c_str());
}

bool HasLineBreak(const String& s) { return std::strpbrk(StringCStr(s), "\r\n") != nullptr; }

// Whether the reader gives the name back as it was put: a blank or '=' would end it early, and a
// key starting with ';' or '[' would make its line a comment or a section line.
bool ReadsBackAsPut(const String& name, bool isKey) {
    const char* text = StringCStr(name);
    if (std::strpbrk(text, " \t\r\n=") != nullptr) return false;
    return !isKey || (text[0] != ';' && text[0] != '[');
}

// Whether a saved line of that many bytes (without its line end) comes back as one line.
bool FitsOneLine(size_t bytes) { return bytes <= static_cast<size_t>(kMaxLineBytes); }

// Why the file could not hold what PutIniValue is asked to store; null when it can. A section with
// the empty name is saved as "[]", which names no section on reading: its entries would come back
// under the name of the section before it. Deleting such a section (the entries before a file's
// first section line) stores nothing and stays allowed.
const char* Unstorable(const String& section, const String& key, const String& value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return "line break in section, key or value";
    const bool storing = key.length != 0;
    if (!ReadsBackAsPut(section, false) || (storing && (section.length == 0 || !ReadsBackAsPut(key, true))))
        return "section or key the file reads otherwise";
    if (!FitsOneLine(size_t{section.length} + 2) ||
        (storing && !FitsOneLine(size_t{key.length} + 1 + value.length)))
        return "line longer than the file's lines";
    return nullptr;
}

IniFile* globalIni = nullptr;

}  // namespace

// ---- IniSection ------------------------------------------------------------------------------

IniSection::IniSection(const IniSection& other) { *this = other; }

IniSection& IniSection::operator=(const IniSection& other) {
    if (this == &other) return *this;
    name = other.name;
    entries.Clear();
    entries.step = other.entries.step;
    entries.first = other.entries.first;
    for (int32_t i = 0; i < other.entries.count; ++i) entries.Add(other.entries.data[i]);
    return *this;
}

IniSection& IniSection::operator=(IniSection&& other) noexcept {
    if (this == &other) return *this;
    name = std::move(other.name);
    std::swap(entries.data, other.entries.data);
    std::swap(entries.count, other.entries.count);
    std::swap(entries.capacity, other.entries.capacity);
    std::swap(entries.step, other.entries.step);
    std::swap(entries.first, other.entries.first);
    return *this;
}

// ---- IniFile -----------------------------------------------------------------------------------

IniFile::~IniFile() {
    Save();
    Release();
}

void IniFile::Release() { sections.Clear(); }

void IniFile::Load(String& fileName) {
    changed = 0;
    StringAssign(name, "");
    Release();

    const std::string requested = StringCStr(fileName);
    char resolved[kLookupBufferSize];
    if (ResolveInputFile(GeneralArchive, requested.c_str(), resolved)) StringAssign(fileName, resolved);

    // Saved where the program asked, never under an expanded member's temporary name.
    StringAssign(name, requested.c_str());
    Parse(StringCStr(fileName));
}

void IniFile::LoadResolved(const char* path) {
    changed = 0;
    Release();
    StringAssign(name, path);
    Parse(path);
}

void IniFile::Parse(const char* path) {
    sections.step = 16;
    sections.first = 8;
    // Only a regular file: a device would never end, a pipe would hold the program up.
    FILE* opened = OpenRegularInputFile(path);
    if (opened == nullptr) return;
    // Closed on every way out, also when running out of storage throws through the reading.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(opened, std::fclose);

    IniReading reading;
    char line[kLineBufferSize];
    while (ReadTextLine(file.get(), line) != 0) ParseLine(reading, line);
    reading.EndSection();
    MoveInto(sections, reading.sections);
}

void IniFile::Save() {
    if (changed != 1 || name.length == 0) return;
    FILE* f = OpenOutputFile(StringCStr(name));
    if (f == nullptr) return;
    for (int32_t i = 0; i < sections.count; ++i) {
        const IniSection& s = sections.data[i];
        std::fprintf(f, "[%s]\r\n", StringCStr(s.name));
        for (int32_t k = 0; k < s.entries.count; ++k) {
            std::fprintf(f, "%s=%s\r\n", StringCStr(s.entries.data[k].key), StringCStr(s.entries.data[k].value));
        }
    }
    // A failed write leaves the old file as it was.
    if (std::fclose(f) != 0) std::printf("can't write to file: %s\n", StringCStr(name));
}

int32_t IniFile::EntryCount(const char* section) const {
    const int32_t s = FindSection(*this, section);
    return s >= 0 ? sections.data[s].entries.count : 0;
}

String IniFile::GetValue(const char* section, const char* key) const {
    int32_t s = FindSection(*this, section);
    if (s >= 0) {
        int32_t e = FindEntry(sections.data[s], key);
        if (e >= 0) return sections.data[s].entries.data[e].value;
    }
    return String("NO_DATA");
}

// ---- The ini commands -----------------------------------------------------------------------

IniFile& GlobalIniFile() {
    RegisterFileExitDuties();
    if (globalIni == nullptr) globalIni = new IniFile();
    return *globalIni;
}

void EndGlobalIniFile() {
    delete globalIni;
    globalIni = nullptr;
}

void OpenIniFile(const String& name) {
    IniFile& ini = GlobalIniFile();
    if (ini.changed == 1) {
        ini.Save();
        sync();
    }
    String copy = name;
    ini.Load(copy);
}

String GetIniValue(const String& section, const String& key) {
    return GlobalIniFile().GetValue(StringCStr(section), StringCStr(key));
}

void PutIniValue(const String& section, const String& key, const String& value) {
    if (const char* why = Unstorable(section, key, value)) {
        std::printf("PutIniValue: %s refused\n", why);
        return;
    }
    IniFile& ini = GlobalIniFile();
    if (key.length == 0) {
        int32_t s = FindSection(ini, StringCStr(section));
        if (s >= 0) RemoveByLast(ini.sections, s);
        return;
    }
    int32_t s = FindSection(ini, StringCStr(section));
    if (s < 0) {
        IniSection added;
        added.name = section;
        AppendSection(ini, added);
        s = ini.sections.count - 1;
    }
    IniSection& target = ini.sections.data[s];
    int32_t e = FindEntry(target, StringCStr(key));
    ini.changed = 1;
    if (e < 0) {
        target.entries.Add(IniEntry{key, value});
    } else if (value.length == 0) {
        RemoveByLast(target.entries, e);
    } else {
        target.entries.data[e].value = value;
    }
}
