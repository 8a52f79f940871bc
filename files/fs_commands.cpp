/*
 * Carries out the dialect's file-system commands with POSIX and stdio calls. Names that may differ
 * in letter case are opened through OpenInputFile. CopyFile writes through OpenOutputFile's
 * replacing file and gives it up with DiscardOutputFile on any failure, so the old destination
 * stays. ListDirectory gathers names from the working directory, keeps the files that pass
 * WildcardMatch and fills a string array.
 */
#include "files/fs_commands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/lookup.h"
#include "files/output_file.h"

namespace {

constexpr size_t kCopyPiece = 4096;
constexpr size_t kDirectoryBuffer = 260;

// The output may be a replacing file, so the source is compared with its target path; a target not
// there yet fails stat and counts as different. Matching device and inode also catch hard links
// and other spellings of one path.
bool SameFile(FILE* in, FILE* out) {
    struct stat a {}, b {};
    if (fstat(fileno(in), &a) != 0) return false;
    const char* target = ReplacingFileTarget(out);
    int got = target != nullptr ? stat(target, &b) : fstat(fileno(out), &b);
    return got == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

double ChangeDirectory(const String& path) {
    const char* text = StringCStr(path);
    int ok = chdir(text) == 0 ? 1 : 0;
    std::printf("chdir(\"%s\") = %d\n", text, ok);
    return ok;
}

String CurrentDirectory() {
    char buffer[kDirectoryBuffer];
    // A working directory longer than 259 bytes fails getcwd, and the empty string then becomes
    // "/".
    std::string dir = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
    for (char& c : dir) {
        if (c == '\\') c = '/';
    }
    if (dir.empty() || dir.back() != '/') dir += '/';
    return String(dir.c_str());
}

void DeleteFile(const String& name) { std::remove(StringCStr(name)); }

double FileExists(const String& name) {
    FILE* f = OpenInputFile(StringCStr(name));
    if (f == nullptr) return 0.0;
    std::fclose(f);
    return 1.0;
}

double FileSize(const String& name) {
    FILE* f = OpenInputFile(StringCStr(name));
    if (f == nullptr) return 0.0;
    struct stat status {};
    // Only the low 32 bits are kept: a 5 GiB file gives 1 GiB.
    uint32_t size = fstat(fileno(f), &status) == 0 ? static_cast<uint32_t>(status.st_size) : 0;
    std::fclose(f);
    return size;
}

int IsDirectory(const char* path) {
    struct stat status {};
    return path != nullptr && stat(path, &status) == 0 && S_ISDIR(status.st_mode) ? 1 : 0;
}

void CopyFile(const String& source, const String& destination) {
    FILE* in = OpenInputFile(StringCStr(source));
    if (in == nullptr) return;
    // A pipe or a device has no size to copy and may never end, and a directory has no bytes:
    // refused before the destination is touched.
    struct stat status {};
    if (fstat(fileno(in), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::printf("CopyFile: %s is not a regular file\n", StringCStr(source));
        std::fclose(in);
        return;
    }
    FILE* out = OpenOutputFile(StringCStr(destination));
    if (out == nullptr) {
        std::fclose(in);
        return;
    }
    if (SameFile(in, out)) {
        std::printf("CopyFile: %s is the source itself\n", StringCStr(destination));
        DiscardOutputFile(out);
        std::fclose(in);
        return;
    }
    // Exactly the size seen at open is copied; a file that shrinks meanwhile gives a short read,
    // and the copy is discarded.
    int64_t left = status.st_size;
    std::vector<char> piece(kCopyPiece);
    while (left > 0) {
        size_t n = left < static_cast<int64_t>(kCopyPiece) ? static_cast<size_t>(left) : kCopyPiece;
        if (std::fread(piece.data(), 1, n, in) != n || std::fwrite(piece.data(), 1, n, out) != n) {
            std::fclose(in);
            DiscardOutputFile(out);
            return;
        }
        left -= static_cast<int64_t>(n);
    }
    std::fclose(in);
    std::fclose(out);
}

int WildcardMatch(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    const char* retryPattern = nullptr;  // the pattern after the last '*'
    const char* retryName = nullptr;     // where in the name that retry starts
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (*n != 0) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (*p == 0) return 1;
            retryPattern = p;
            retryName = n;
            continue;
        }
        if (*p != 0 && (*p == '?' ? *n != '.' : same(*p, *n))) {
            ++p;
            ++n;
            continue;
        }
        // On a mismatch the last '*' takes one more name character and matching starts again:
        // "*.txt" against "a.b.txt" fails at 'a', at the first '.' and at 'b', then matches from
        // the second '.'.
        if (retryPattern == nullptr) return 0;
        p = retryPattern;
        n = ++retryName;
    }
    while (*p == '*') ++p;
    // Stars left at the end of the pattern match nothing, so "a*" matches "a".
    return *p == 0 ? 1 : 0;
}

double ListDirectory(const String& pattern, StringArray& array) {
    std::vector<std::string> directories;
    std::vector<std::string> files;
    if (DIR* d = opendir(".")) {
        while (dirent* entry = readdir(d)) {
            struct stat status {};
            // Directories pass whatever the pattern; an entry whose stat fails is tested as a
            // file.
            if (stat(entry->d_name, &status) == 0 && S_ISDIR(status.st_mode)) {
                directories.emplace_back(entry->d_name);
            } else if (WildcardMatch(StringCStr(pattern), entry->d_name)) {
                files.emplace_back(entry->d_name);
            }
        }
        closedir(d);
    }
    const size_t total = directories.size() + files.size();
    DimStringArray(array, static_cast<double>(total));
    int32_t i = 0;
    for (const std::string& name : directories) StringAssign(*StringArrayAt(array, i++), name.c_str());
    for (const std::string& name : files) StringAssign(*StringArrayAt(array, i++), name.c_str());
    // 3 directories and 5 files give 3 * 65536 + 5 = 196613.
    return static_cast<double>(static_cast<uint32_t>(files.size() + 65536u * directories.size()));
}
