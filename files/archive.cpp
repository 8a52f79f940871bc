#include "files/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "files/codec.h"
#include "files/lookup.h"
#include "platform/regular_file.h"
#include "platform/settings.h"

HamperArchive* MusicArchive = nullptr;
HamperArchive* GeneralArchive = nullptr;

namespace {

// ---- The member directory ------------------------------------------------------------------
//
// Members are unpacked into a private directory of this process, "vantor-<pid>-XXXXXX" (mode
// 0700), made in the first of VANTOR_TEMP_DIR, $TMPDIR and /tmp that can be trusted with it: a
// directory that, like every directory above it, belongs to root or to this user and that nobody
// else can write to unless its sticky bit keeps them from renaming or removing what is not
// theirs. Nobody else can then take the private directory's place, so its path always leads to
// it. The directory that holds it and the private directory itself are held open, and everything
// in them is made and removed through those descriptors. Each archive unpacks into a folder of its
// own there, "archive-<n>", so that members of one name in two archives stay apart.

// Long enough for any path a user would set, short enough that the directory, its private
// directory, an archive's folder, "/hmpXY" and a 255-byte member name always fit the 1024-byte
// temp field.
constexpr size_t kMaxMemberDirectoryLength = 700;
constexpr char kPrivatePrefix[] = "vantor-";
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The private directory, when this process made one. Plain storage: archives may outlive the
// static destructors.
struct OwnDirectoryRecord {
    char path[kMaxMemberDirectoryLength + 64];  // absolute
    int fd;                                     // the private directory
    int baseFd;                                 // the checked directory that holds it
    pid_t pid;                                  // the process that made it
    unsigned generation;                        // counts the private directories this process made
};
OwnDirectoryRecord own = {{}, -1, -1, 0, 0};
int liveArchives = 0;
int archiveFolders = 0;  // numbers the archives' folders
pid_t clearedBy = 0;     // the process that last cleared stale private directories

// A listing of the directory open at dirFd, which stays open; null when it cannot be read.
DIR* ListDirectory(int dirFd) {
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr && listFd >= 0) close(listFd);
    return dir;
}

// Unlinks every entry of a directory, and of the folders in it down to levels below (links are
// removed, never followed).
void RemoveFilesIn(int dirFd, int levels) {
    DIR* dir = ListDirectory(dirFd);
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (unlinkat(dirFd, name, 0) != 0 && errno == EISDIR && levels > 0) {
            const int folder = openat(dirFd, name, kDirectoryFlags);
            if (folder >= 0) {
                RemoveFilesIn(folder, levels - 1);
                close(folder);
            }
            unlinkat(dirFd, name, AT_REMOVEDIR);
        }
    }
    closedir(dir);
}

std::string FolderName(int number) { return "archive-" + std::to_string(number); }

// Every archive removes its own folder, so the directory is empty by now. A process forked
// from the one that made it only lets go of it.
void RemoveOwnDirectory() {
    if (own.fd >= 0 && own.pid == getpid()) unlinkat(own.baseFd, std::strrchr(own.path, '/') + 1, AT_REMOVEDIR);
    if (own.fd >= 0) close(own.fd);
    if (own.baseFd >= 0) close(own.baseFd);
    own.fd = own.baseFd = -1;
    own.path[0] = 0;
}

// Why a directory on the way to the member directory cannot be trusted, or null when it can. The
// group bits of the mode also stand for the ACL entries of other users.
const char* Untrusted(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "another user owns";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return "others can write to";
    return nullptr;
}

// Opens the directory at given when it and every directory above it can be trusted (Untrusted).
// A relative path is made absolute against the working directory, and the links above its last
// component are resolved, once, here; the last component must be a directory itself. Each
// directory from the root down is opened through the one above it, without following a link, and
// checked. make: a missing last component is made (mode 0700). The absolute path in absolute; -1
// and why in refusal when the directory cannot be used.
int OpenCheckedDirectory(const char* given, bool make, std::string& absolute, std::string& refusal) {
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            refusal = std::strerror(errno);
            return -1;
        }
        path = std::string(cwd) + "/" + path;
    }
    const size_t slash = path.rfind('/');
    const std::string last = path.substr(slash + 1);
    const bool resolveAll = last.empty() || last == "." || last == "..";
    const std::string resolve = resolveAll ? path : slash == 0 ? std::string("/") : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(resolve.c_str(), resolved) == nullptr) {
        refusal = std::strerror(errno);
        return -1;
    }
    absolute = resolved;
    if (!resolveAll) absolute += (absolute == "/" ? "" : "/") + last;
    if (absolute.size() > kMaxMemberDirectoryLength) {
        refusal = "the path is too long";
        return -1;
    }

    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t at = 1;;) {  // fd is the directory whose path ends before at
        const bool target = at >= absolute.size();
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            refusal = std::strerror(errno);
            break;
        }
        if (const char* why = Untrusted(st)) {
            refusal = std::string(why) + " " + (target ? "it" : at == 1 ? "/" : absolute.substr(0, at - 1));
            break;
        }
        if (target) return fd;
        const size_t end = std::min(absolute.find('/', at), absolute.size());
        const std::string component = absolute.substr(at, end - at);
        const bool isLast = end == absolute.size();
        int next = openat(fd, component.c_str(), kDirectoryFlags);
        if (next < 0 && errno == ENOENT && make && isLast) {
            if (mkdirat(fd, component.c_str(), 0700) != 0 && errno != EEXIST) {
                refusal = std::strerror(errno);
                break;
            }
            next = openat(fd, component.c_str(), kDirectoryFlags);
        }
        if (next < 0) {
            const int error = errno;
            struct stat link {};
            if (fstatat(fd, component.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                refusal = isLast ? std::string("it") : absolute.substr(0, end);
                refusal += " is a symbolic link";
            } else {
                refusal = std::strerror(error);
            }
            break;
        }
        close(fd);
        fd = next;
        at = end + 1;
    }
    if (fd >= 0) close(fd);
    return -1;
}

// Six letters and digits for the name of a new private directory.
std::string RandomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static uint64_t counter = 0;
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t x = (static_cast<uint64_t>(now.tv_nsec) ^ ++counter << 32) * 0x9E3779B97F4A7C15u;
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(x >>= 8);
    }
    std::string letters;
    for (uint8_t b : bytes) letters += kLetters[b % (sizeof kLetters - 1)];
    return letters;
}

// Opens the directory just made as name in the one open at dirFd and checks it as made: this
// user's, mode 0700 (the umask has no say over it). One that cannot be opened (errno says why) or
// fails the check (errno 0) is removed: -1.
int OpenMadeDirectory(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, kDirectoryFlags);
    int error = errno;
    if (fd >= 0) {
        struct stat st {};
        if (fchmod(fd, 0700) == 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700) {
            return fd;
        }
        close(fd);
        error = 0;
    }
    unlinkat(dirFd, name, AT_REMOVEDIR);
    errno = error;
    return -1;
}

// Makes this process's private directory in the checked directory open at baseFd, whose absolute
// path is base, and keeps both in own; false, and why in refusal, when none can be made there.
bool MakePrivateDirectory(int baseFd, const std::string& base, std::string& refusal) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = kPrivatePrefix + std::to_string(getpid()) + "-" + RandomLetters();
        if (mkdirat(baseFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            refusal = errno == EACCES || errno == EPERM || errno == EROFS ? "not writable" : std::strerror(errno);
            return false;
        }
        const int fd = OpenMadeDirectory(baseFd, name.c_str());
        if (fd < 0) {
            refusal = errno != 0 ? std::strerror(errno) : "a directory made in it is not private";
            return false;
        }
        // The lock tells other runs, in whatever pid namespace, that this one lives; it is held for
        // as long as the directory is. When a run clearing stale directories took it first, or
        // removed the directory before it was taken, another name is tried.
        struct stat st {};
        if ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        std::snprintf(own.path, sizeof own.path, "%s/%s", base == "/" ? "" : base.c_str(), name.c_str());
        own.fd = fd;
        own.baseFd = baseFd;
        own.pid = getpid();
        ++own.generation;
        return true;
    }
    refusal = std::strerror(EEXIST);
    return false;
}

// A place for the private directory, in the order they are tried. In a program that runs with
// rights its user does not have, the two settings are ignored and only /tmp is tried.
struct MemberBase {
    const char* setting;  // the environment variable that names it; null for /tmp
    const char* path;     // null or empty: not set
    bool make;            // made when missing
};

std::array<MemberBase, 3> MemberBases() {
    return {{{"VANTOR_TEMP_DIR", platform::PathSetting("VANTOR_TEMP_DIR"), true},
             {"TMPDIR", platform::PathSetting("TMPDIR"), false},
             {nullptr, "/tmp", false}}};
}

// Whether a name is one of a private directory: "vantor-<pid>-XXXXXX".
bool IsPrivateDirectoryName(const char* name) {
    const size_t prefix = sizeof kPrivatePrefix - 1;
    if (std::strncmp(name, kPrivatePrefix, prefix) != 0) return false;
    const char* digits = name + prefix;
    const char* p = digits;
    while (*p >= '0' && *p <= '9') ++p;
    return p != digits && p - digits <= 10 && *p == '-' && std::strlen(p + 1) == 6;
}

// Removes the private directories, with their member files, that runs of this user which no longer
// exist (killed, crashed) left in the base directory: those whose lock can be taken. The pid in a
// name says nothing, since a run in another pid namespace sees other pids. Links are never
// followed.
void RemoveStalePrivateDirectories(int baseFd) {
    DIR* dir = ListDirectory(baseFd);
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (!IsPrivateDirectoryName(entry->d_name)) continue;
        const int fd = openat(baseFd, entry->d_name, kDirectoryFlags);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RemoveFilesIn(fd, 1);
            unlinkat(baseFd, entry->d_name, AT_REMOVEDIR);
        }
        close(fd);
    }
    closedir(dir);
}

// The private directory of this process, made at the first use, again after a fork (so that the
// child's end does not take the parent's away) and when it has gone; the settings are read when
// it is made. Its absolute path, and in fd a descriptor of it; empty, with error set, when none
// can be made. Each place that is not used is named in one line, with why.
std::string OwnDirectory(int& fd, int& error) {
    struct stat st {};
    if (own.fd < 0 || own.pid != getpid() || fstat(own.fd, &st) != 0 || st.st_nlink == 0) {
        RemoveOwnDirectory();
        for (const MemberBase& place : MemberBases()) {
            if (place.path == nullptr || place.path[0] == 0) continue;
            std::string base, refusal;
            const int baseFd = OpenCheckedDirectory(place.path, place.make, base, refusal);
            if (baseFd >= 0 && MakePrivateDirectory(baseFd, base, refusal)) break;
            if (baseFd >= 0) close(baseFd);
            if (place.setting != nullptr) std::printf("%s ", place.setting);
            std::printf("%s not used: %s\n", place.path, refusal.c_str());
        }
        if (own.fd < 0) {
            error = EACCES;
            return std::string();
        }
    }
    fd = own.fd;
    return own.path;
}

// ---- Reading the archive file ------------------------------------------------------------------

int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

bool ReadAt(FILE* f, int64_t at, void* into, size_t n) {
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) return false;
    return std::fread(into, 1, n, f) == n;
}

bool ReadNext(FILE* f, void* into, size_t n) { return std::fread(into, 1, n, f) == n; }

struct MemberEntry {
    std::string name;  // as stored in the directory
    int32_t offset = 0;
    int32_t storedSize = 0;
    int64_t start = 0;  // where its bytes begin in the file
};

enum class Lookup { Found, WrongMagic, Failed };

// Opens the archive at path for reading without waiting on it: a pipe without a writer opens at
// once, and the lookup then finds it is no regular file, as it finds a directory.
FILE* OpenArchiveFile(const char* path) {
    struct stat status {};
    return platform::OpenStreamWithoutWaiting(path, status);
}

// A stored name that could leave the member directory or cut the path short is never used.
bool SafeMemberName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

// Finds the first directory entry named component (letter case ignored) and checks that its bytes
// lie inside the file.
Lookup FindMember(FILE* f, const char* component, MemberEntry& found) {
    struct stat status {};
    if (fstat(fileno(f), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 7) return Lookup::Failed;
    const int64_t size = status.st_size;
    if (size > INT32_MAX) return Lookup::Failed;  // offsets are 32-bit: such a file is no archive

    uint8_t trailer[7];
    if (!ReadAt(f, size - 7, trailer, 3)) return Lookup::Failed;
    if (std::memcmp(trailer, "hmP", 3) != 0) return Lookup::WrongMagic;
    if (!ReadNext(f, trailer + 3, 4)) return Lookup::Failed;
    const int32_t d = Le32(trailer + 3);
    const bool fromEnd = d < 0;
    const int64_t directory = fromEnd ? size + d : d;
    if (directory < 0 || directory > size - 7) return Lookup::Failed;
    if (std::fseek(f, static_cast<long>(directory), SEEK_SET) != 0) return Lookup::Failed;

    for (;;) {
        uint8_t length = 0;
        if (!ReadNext(f, &length, 1) || length == 0) return Lookup::Failed;
        char name[256];
        uint8_t fields[8];
        if (!ReadNext(f, name, length) || !ReadNext(f, fields, 8)) return Lookup::Failed;
        name[length] = 0;
        if (std::memchr(name, 0, length) != nullptr) continue;  // a name with a NUL matches nothing
        if (strcasecmp(name, component) != 0) continue;

        found.name.assign(name, length);
        found.offset = Le32(fields);
        found.storedSize = Le32(fields + 4);
        found.start = fromEnd ? size + found.offset : found.offset;
        if (!SafeMemberName(found.name)) return Lookup::Failed;
        if (found.storedSize < 4 || found.start < 0 || found.start + found.storedSize > size) return Lookup::Failed;
        return Lookup::Found;
    }
}

// Writes an expanded member as a new file of the private directory (O_EXCL, never through a
// link), with the writer's usual lines. 0 when every byte was written, else the error; a file
// that was not written whole is removed.
int WriteMemberFile(int dirFd, const std::string& name, const std::string& path, const std::vector<uint8_t>& bytes) {
    unlinkat(dirFd, name.c_str(), 0);  // one of this process's own: nobody else can write here
    ReportNoSuchInput(path.c_str());    // the lines of a writer on its way to a new file
    auto create = [&] { return openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); };
    int fd = create();
    std::printf("ok, write mode - simply fopen now (%d)\n", fd >= 0 ? 1 : 0);
    if (fd < 0) {
        fd = create();
        if (fd < 0) {
            const int error = errno;
            std::printf("can't write to file: %s\n", path.c_str());
            return error;
        }
    }
    size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            error = n < 0 ? errno : EIO;
        }
    }
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) unlinkat(dirFd, name.c_str(), 0);
    return error;
}

}  // namespace

std::string MemberDirectory() {
    int fd = -1, error = 0;
    return OwnDirectory(fd, error);
}

std::string MemberFileName(int32_t offset, int32_t storedSize, const std::string& storedName) {
    std::string name = "hmp";
    name += static_cast<char>('A' + (static_cast<uint32_t>(offset) & 0xFF) % 26);
    name += static_cast<char>('A' + (static_cast<uint32_t>(storedSize) & 0xFF) % 26);
    // A stored name may have 255 bytes, as many as a file name: a longer one keeps its end.
    const size_t room = NAME_MAX - name.size();
    return name + (storedName.size() > room ? storedName.substr(storedName.size() - room) : storedName);
}

HamperArchive::HamperArchive() {
    // The first archive of a run, or of a process forked from one, clears what killed runs of this
    // user left behind, in the place this run's private directory goes: the first that can be
    // trusted and that this user can write to, as the run chooses it (a place it cannot write to
    // it passes over).
    if (liveArchives++ == 0 || clearedBy != getpid()) {
        clearedBy = getpid();
        for (const MemberBase& place : MemberBases()) {
            if (place.path == nullptr || place.path[0] == 0) continue;
            std::string base, refusal;
            const int baseFd = OpenCheckedDirectory(place.path, false, base, refusal);
            if (baseFd < 0) continue;
            const bool writable = faccessat(baseFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
            if (writable) RemoveStalePrivateDirectories(baseFd);
            close(baseFd);
            if (writable) break;
        }
    }
}

HamperArchive::~HamperArchive() {
    Reset();
    if (HoldsCurrentFolder()) {
        RemoveFilesIn(folderFd_, 0);
        unlinkat(own.fd, FolderName(folderNumber_).c_str(), AT_REMOVEDIR);
    }
    if (folderFd_ >= 0) close(folderFd_);
    if (--liveArchives == 0) RemoveOwnDirectory();
}

bool HamperArchive::HoldsCurrentFolder() const {
    return folderFd_ >= 0 && folderPid_ == getpid() && folderGeneration_ == own.generation && own.fd >= 0;
}

int HamperArchive::MemberFolder(std::string& folderPath, int& error) {
    int dirFd = -1;
    const std::string dir = OwnDirectory(dirFd, error);
    if (dir.empty()) return -1;
    if (!HoldsCurrentFolder()) {
        // One of the process this one was forked from, or of a private directory that has gone:
        // not this archive's to remove.
        if (folderFd_ >= 0) close(folderFd_);
        folderFd_ = -1;
        const int number = ++archiveFolders;
        const std::string name = FolderName(number);
        if (mkdirat(dirFd, name.c_str(), 0700) != 0) {
            error = errno;
            return -1;
        }
        const int fd = OpenMadeDirectory(dirFd, name.c_str());
        if (fd < 0) {
            error = errno != 0 ? errno : EPERM;
            return -1;
        }
        folderFd_ = fd;
        folderNumber_ = number;
        folderPid_ = getpid();
        folderGeneration_ = own.generation;
    }
    folderPath = dir + "/" + FolderName(folderNumber_);
    return folderFd_;
}

void HamperArchive::ForgetTemporary() {
    if (temp[0] == 0) return;
    // Removed from this archive's folder through its descriptor, never by the path again.
    const char* name = std::strrchr(temp, '/');
    if (name != nullptr && HoldsCurrentFolder()) unlinkat(folderFd_, name + 1, 0);
    temp[0] = 0;
}

void HamperArchive::Reset() {
    enabled = 1;
    ForgetTemporary();
    path[0] = 0;
}

void HamperArchive::SetPath(const char* newPath) {
    std::snprintf(path, sizeof path, "%s", newPath != nullptr ? newPath : "");
}

int HamperArchive::ExtractMember(const char* name, char* out) {
    if (enabled == 0) {
        std::printf("can't open(0): %s\n", name);
        return 0;
    }
    if (path[0] == 0) {
        enabled = 0;
        std::printf("can't open(2): %s\n", name);
        return 0;
    }
    char found[kLookupBufferSize];
    FILE* f = GetNoCaseName4Input(path, found) ? OpenArchiveFile(found) : nullptr;
    if (f == nullptr) {
        enabled = 0;
        std::printf("can't open(1): %s\n", name);
        return 0;
    }

    auto fail = [&] {
        out[0] = 0;
        std::printf("can't open(3): %s\n", name);
        return 0;
    };

    const char* component = name;
    for (const char* p = name; *p != 0; ++p) {
        if (*p == '/' || *p == '\\') component = p + 1;
    }
    MemberEntry member;
    Lookup lookup = FindMember(f, component, member);
    std::vector<uint8_t> stored;
    if (lookup == Lookup::Found) {
        stored.resize(static_cast<size_t>(member.storedSize));
        if (!ReadAt(f, member.start, stored.data(), stored.size())) lookup = Lookup::Failed;
    }
    std::fclose(f);
    if (lookup == Lookup::WrongMagic) {
        enabled = 0;
        return 0;
    }
    if (lookup != Lookup::Found) return fail();

    // A member that does not expand whole to its stated size is not handed out.
    auto codec = std::make_unique<HamperCodec>(1);
    CodecDecompress(*codec, stored.data(), member.storedSize);
    stored = std::vector<uint8_t>();
    if (codec->failed) return fail();

    // A member that cannot be written whole is not handed out either.
    auto notWritten = [&](int error) {
        std::printf("can't unpack %s: %s\n", member.name.c_str(), std::strerror(error));
        return fail();
    };
    ForgetTemporary();  // the folder holds one member at a time
    int error = 0;
    std::string folder;
    const int folderFd = MemberFolder(folder, error);
    if (folderFd < 0) return notWritten(error);
    const std::string fileName = MemberFileName(member.offset, member.storedSize, member.name);
    const std::string tempPath = folder + "/" + fileName;
    if (tempPath.size() >= sizeof temp || tempPath.size() >= static_cast<size_t>(kLookupMaxPath)) {
        return notWritten(ENAMETOOLONG);
    }
    error = WriteMemberFile(folderFd, fileName, tempPath, codec->output);
    if (error != 0) return notWritten(error);
    std::strcpy(temp, tempPath.c_str());
    std::strcpy(out, tempPath.c_str());
    return 1;
}

int ResolveInputFile(HamperArchive* archive, const char* name, char* out) {
    if (archive != nullptr) archive->ForgetTemporary();
    if (name == nullptr || name[0] == 0) {
        out[0] = 0;
        return 0;
    }
    std::string given = name;  // out may be name's own buffer
    char found[kLookupBufferSize];
    if (given.size() < kLookupMaxPath && GetNoCaseName4Input(given.c_str(), found) && OpensForReading(found)) {
        std::strcpy(out, given.c_str());
        return 1;
    }
    if (archive == nullptr) return 0;
    return archive->ExtractMember(given.c_str(), out);
}

void SetHamperPaths(const String& generalPath, const String& musicPath) {
    if (GeneralArchive != nullptr) {
        GeneralArchive->Reset();
        GeneralArchive->SetPath(StringCStr(generalPath));
    }
    if (MusicArchive != nullptr) {
        MusicArchive->Reset();
        MusicArchive->SetPath(StringCStr(musicPath));
    }
}
