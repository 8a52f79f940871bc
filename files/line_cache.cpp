/*
 * Keeps one text file's lines in a process-wide cache, so the line commands read and write by
 * number without going to the disk each time. Every read and store goes through SelectFile. For
 * the same name it returns at once. Otherwise it writes a changed file back, clears the slots and
 * loads the new file. Stores only mark the cache changed; the file reaches the disk on the next
 * switch or through FlushLineFileCache.
 */
#include "files/line_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/archive.h"
#include "files/exit_duties.h"
#include "files/lookup.h"
#include "runtime/convert.h"
#include "runtime/errors.h"
#include "runtime/number_text.h"

// Zero-initialised: the empty name means no file is cached yet.
LineFileCache GlobalLineFileCache = {};

namespace {

bool LineInRange(int32_t line) { return line >= 0 && line < kLineFileLines; }

void WriteBack(const LineFileCache& cache) {
    FILE* f = OpenOutputFile(cache.name);
    if (f == nullptr) return;
    for (int32_t i = 0; i <= cache.highest; ++i) {
        std::fputs(cache.lines[i], f);
        std::fputs("\r\n", f);
    }
    // A failed write leaves the old file as it was.
    if (std::fclose(f) != 0) std::printf("can't write to file: %s\n", cache.name);
}

void StoreLine(const char* name, int32_t line, const String& text) {
    if (!LineInRange(line)) {
        SetRuntimeError(7);
        return;
    }
    LineFileCache& cache = GlobalLineFileCache;
    // A load that fails still leaves the name selected, so the store lands in an empty cache that
    // is later written under that name.
    cache.SelectFile(name);
    // A slot holds 1024 bytes; a longer text keeps its first 1024.
    std::snprintf(cache.lines[line], sizeof cache.lines[line], "%s", StringCStr(text));
    if (line > cache.highest) cache.highest = line;
    cache.changed = 1;
}

}  // namespace

int LineFileCache::SelectFile(const char* newName) {
    RegisterFileExitDuties();
    // The name is compared case-sensitively, unlike the lookup; the same name keeps the cache,
    // unsaved changes included.
    if (newName != nullptr && std::strcmp(newName, name) == 0) return 0;
    if (name[0] != 0 && changed == 1) WriteBack(*this);
    for (auto& line : lines) line[0] = 0;
    changed = 0;
    highest = 0;
    name[0] = 0;
    if (newName == nullptr) return 0;

    if (std::strlen(newName) >= sizeof name) {
        SetRuntimeError(3);
        return 3;
    }
    std::strcpy(name, newName);
    char resolved[kLookupBufferSize];
    // Only a regular file: a pipe would hold the program up.
    FILE* f = ResolveInputFile(GeneralArchive, name, resolved) ? OpenRegularInputFile(resolved) : nullptr;
    if (f == nullptr) {
        SetRuntimeError(3);
        return 3;
    }
    // At most 256 lines are read; an empty file leaves highest at 0.
    for (int32_t i = 0; i < kLineFileLines; ++i) {
        if (ReadTextLine(f, lines[i]) == 0) break;
        highest = i;
    }
    std::fclose(f);
    return 0;
}

void WriteFileLine(const String& name, double line, const String& text) {
    StoreLine(StringCStr(name), ToInt32(line), text);
}

void WriteFileLineNumber(const String& name, double line, double value) {
    StoreLine(StringCStr(name), ToInt32(line), NumberToString(value));
}

void WriteFileLineChars(const char* name, int32_t line, const String& text) { StoreLine(name, line, text); }

void ReadFileLine(const char* name, int32_t line, String& out) {
    if (!LineInRange(line)) {
        StringAssign(out, "NO_DATA");
        SetRuntimeError(7);
        return;
    }
    LineFileCache& cache = GlobalLineFileCache;
    if (cache.SelectFile(name) != 0) {
        StringAssign(out, "NO_FILE");
        return;
    }
    const char* text = cache.lines[line];
    size_t length = std::strlen(text);
    while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 32) --length;
    if (length == 0) {
        StringAssign(out, "NO_DATA");
        return;
    }
    std::string kept(text, length);
    StringAssign(out, kept.c_str());
}

String ReadFileLineCommand(const String& name, double line) {
    String out;
    ReadFileLine(StringCStr(name), ToInt32(line), out);
    return out;
}

double ReadFileLineNumber(const String& name, double line) {
    String text = ReadFileLineCommand(name, line);
    // "NO_DATA", "NO_FILE" or any other text that is no number gives 0.
    return std::strtod(StringCStr(text), nullptr);
}

// A null name only writes back a changed file and empties the cache.
void FlushLineFileCache() { GlobalLineFileCache.SelectFile(nullptr); }
