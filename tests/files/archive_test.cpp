// The packed archive: members found by their last path component, expanded into temporary files.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>

#include "files/archive.h"
#include "files/archive_writer.h"
#include "files/fs_commands.h"
#include "files/lookup.h"
#include "files_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return static_cast<bool>(f);
}
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A stored member by hand: the expanded size, then an LZO1X stream of literals only (4 to 238
// bytes) and its end marker.
Bytes StoredLiterals(const std::string& content) {
    Bytes b = {static_cast<uint8_t>(content.size()), 0, 0, 0, static_cast<uint8_t>(17 + content.size())};
    for (char c : content) b.push_back(static_cast<uint8_t>(c));
    for (uint8_t end : {0x11, 0x00, 0x00}) b.push_back(end);
    return b;
}

class Archive : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        memberDir_ = dir_ / "members";
        setenv("VANTOR_TEMP_DIR", memberDir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VANTOR_TEMP_DIR");
        InTempDir::TearDown();
    }

    void PutBytes(const std::string& name, const Bytes& bytes) { Put(name, S(bytes)); }

    // Resolves request through the archive: the result, out and what was printed.
    struct Resolved {
        int result;
        std::string out;
        std::string printed;
    };
    Resolved Resolve(HamperArchive& archive, const std::string& request) {
        char out[kLookupBufferSize] = "untouched";
        int result = -1;
        std::string printed = Printed([&] { result = ResolveInputFile(&archive, request.c_str(), out); });
        return {result, out, printed};
    }

    // dir is the private directory of process pid inside base: base, "/vantor-<pid>-", 6 characters.
    static bool IsPrivateDirectoryIn(const std::string& dir, const std::string& base, pid_t pid = getpid()) {
        const std::string prefix = base + "/vantor-" + std::to_string(pid) + "-";
        return dir.size() == prefix.size() + 6 && dir.compare(0, prefix.size(), prefix) == 0;
    }
    static std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
    // The private directory that holds a member file, in its archive's folder.
    static std::string PrivateDirectoryOf(const std::string& member) { return DirectoryOf(DirectoryOf(member)); }
    static std::string ReadPath(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string memberDir_;
};

// Sets an environment variable for a scope, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    bool hadOld_ = false;
    std::string old_;
};

// A user id that no account has, for a child that runs as another user; 0 when none is found.
uid_t UnusedUid() {
    for (uid_t uid = 61000; uid < 62000; ++uid) {
        if (getpwuid(uid) == nullptr && getgrgid(uid) == nullptr) return uid;
    }
    return 0;
}

std::vector<ArchiveMember> SampleMembers() {
    std::mt19937 rng(7);
    Bytes noise(5000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    Bytes text;
    while (text.size() < 20000) {
        const std::string line = "PLAYMUSIC music/level.mp3\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return {{"Title.png", noise}, {"song.MP3", text}, {"empty.txt", {}}, {"one.bin", {42}}};
}

TEST_F(Archive, MembersReadBackByteForByteInBothFormsAndAfterJunk) {
    const Bytes junk(1000, 0xEE);
    struct Form {
        const char* what;
        DirectoryOffsetForm form;
        Bytes prefix;
    };
    const Form forms[] = {
        {"from the end", DirectoryOffsetForm::FromEnd, {}},
        {"from the start", DirectoryOffsetForm::FromStart, {}},
        {"from the end, after junk", DirectoryOffsetForm::FromEnd, junk},
        {"from the start, after junk", DirectoryOffsetForm::FromStart, junk},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(WriteArchiveFile("pack.hmp", SampleMembers(), f.form, f.prefix), 1);
        HamperArchive archive;
        archive.SetPath("pack.hmp");
        for (const ArchiveMember& m : SampleMembers()) {
            std::string upper = m.name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            Resolved r = Resolve(archive, "graph/" + upper);
            ASSERT_EQ(r.result, 1) << r.printed;
            EXPECT_TRUE(IsPrivateDirectoryIn(PrivateDirectoryOf(r.out), memberDir_)) << r.out;
            EXPECT_EQ(r.out.substr(DirectoryOf(r.out).size(), 4), "/hmp");
            EXPECT_EQ(r.out.substr(r.out.size() - m.name.size()), m.name) << "the name as stored";
            EXPECT_EQ(r.out, archive.temp);
            EXPECT_EQ(dir_.Read(r.out.substr(dir_.path().size() + 1)), S(m.data));
        }
    }
}

TEST_F(Archive, TheTemporaryNameCarriesTheOffsetAndSizeLetters) {
    // A member at offset 300 with 27 stored bytes: the letters S and B.
    PutBytes("pack.hmp", PackStoredArchive({{"Title.png", StoredLiterals("nineteen bytes long")}},
                                           DirectoryOffsetForm::FromStart, Bytes(300, 'j')));
    HamperArchive archive;
    archive.SetPath("pack.hmp");
    Resolved r = Resolve(archive, "graph/TITLE.PNG");
    EXPECT_TRUE(IsPrivateDirectoryIn(PrivateDirectoryOf(r.out), memberDir_)) << r.out;
    const std::string temp = DirectoryOf(r.out) + "/hmpSBTitle.png";
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, temp);
    EXPECT_EQ(r.printed,
              "fopen(\"graph/TITLE.PNG\", \"rb\") failed.\n"
              "internal error: relative pathname and non-matching case sensitivity\n"
              "cannot read directory graph - watch case sensitivity for directory names!\n"
              "GetNoCaseName4Input - bailing out\n"
              "fopen(\"" + temp + "\", \"rb\") failed.\n"
              "internal error: relative pathname and non-matching case sensitivity\n"
              "GetNoCaseName4Input - bailing out\n"
              "ok, write mode - simply fopen now (1)\n");
    EXPECT_EQ(ReadPath(temp), "nineteen bytes long");
}

TEST(ArchiveMemberFileName, LettersFromTheLowBytes) {
    struct Case {
        int32_t offset, size;
        std::string stored, name;
    };
    // A file name may have 255 bytes: a stored name of up to 250 is kept whole, a longer one keeps
    // its last 250 bytes.
    const std::string n250 = std::string(246, 'n') + ".png", n255 = "abcde" + n250;
    const Case cases[] = {
        {0, 26, "x.png", "hmpAAx.png"},   {255, 25, "x.png", "hmpVZx.png"},  {-1, 26, "x.png", "hmpVAx.png"},
        {300, 27, "x.png", "hmpSBx.png"}, {-300, 4, "x.png", "hmpEEx.png"},  {0, 26, n250, "hmpAA" + n250},
        {0, 26, n255, "hmpAA" + n250},
    };
    for (const Case& c : cases) EXPECT_EQ(MemberFileName(c.offset, c.size, c.stored), c.name) << c.offset;
}

TEST_F(Archive, TheTemporaryFileGoesAtTheNextLookupAndAtTheEnd) {
    ASSERT_EQ(WriteArchiveFile("pack.hmp", SampleMembers(), DirectoryOffsetForm::FromEnd), 1);
    auto archive = std::make_unique<HamperArchive>();
    archive->SetPath("pack.hmp");
    Resolved first = Resolve(*archive, "Title.png");
    ASSERT_EQ(first.result, 1);
    Resolved missing = Resolve(*archive, "missing.png");
    EXPECT_EQ(missing.result, 0);
    EXPECT_FALSE(std::filesystem::exists(first.out)) << "gone at the next lookup, although it failed";

    Resolved second = Resolve(*archive, "song.mp3");
    ASSERT_EQ(second.result, 1);
    Resolved third = Resolve(*archive, "one.bin");
    EXPECT_FALSE(std::filesystem::exists(second.out));
    ASSERT_TRUE(std::filesystem::exists(third.out));
    archive->Reset();
    EXPECT_FALSE(std::filesystem::exists(third.out));

    archive->SetPath("pack.hmp");
    Resolved last = Resolve(*archive, "empty.txt");
    ASSERT_EQ(last.result, 1);
    archive.reset();
    EXPECT_FALSE(std::filesystem::exists(last.out)) << "and when the archive goes";
}

TEST_F(Archive, RefusalsPrintTheirLinesAndDisableAsThePathDemands) {
    Put("notarchive.bin", "this file has no trailer at all, but it is long enough");
    std::filesystem::create_directory(dir_ / "somedir");
    struct Case {
        const char* what;
        const char* path;
        const char* lastLine;  // "" when nothing of the archive's own is printed
        uint8_t enabledAfter;
    };
    const Case cases[] = {
        {"no path", "", "can't open(2): a.png\n", 0},
        {"no archive file", "missing.hmp", "can't open(1): a.png\n", 0},
        {"a wrong magic", "notarchive.bin", "", 0},
        {"a directory as the archive", "somedir", "can't open(3): a.png\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HamperArchive archive;
        archive.SetPath(c.path);
        Resolved r = Resolve(archive, "a.png");
        EXPECT_EQ(r.result, 0);
        const std::string plainLookup =
            "fopen(\"a.png\", \"rb\") failed.\n"
            "GetNoCaseName4Input - bailing out\n";
        const std::string archiveLines = r.printed.substr(plainLookup.size());
        const std::string tail = archiveLines.substr(archiveLines.size() - std::strlen(c.lastLine));
        EXPECT_EQ(tail, c.lastLine);
        EXPECT_EQ(archive.enabled, c.enabledAfter);
        if (c.enabledAfter == 0) {
            EXPECT_EQ(Resolve(archive, "b.png").printed.substr(plainLookup.size()), "can't open(0): b.png\n");
        }
    }
}

// A pipe or a device named as the archive is looked at without waiting on it, and refused as a
// directory is. Each row runs in a child with a deadline, so that a wait fails the row.
TEST_F(Archive, APipeOrADeviceAsTheArchiveIsRefusedAtOnce) {
    for (const NotRegularFile kind : {NotRegularFile::kPipe, NotRegularFile::kLinkToDevZero}) {
        SCOPED_TRACE(Describe(kind));
        std::filesystem::remove(dir_ / "special.hmp");
        ASSERT_TRUE(MakeNotRegularFile(kind, dir_ / "special.hmp"));
        const ChildResult r = RunWithDeadline([&] {
            HamperArchive archive;
            archive.SetPath("special.hmp");
            const Resolved resolved = Resolve(archive, "a.png");
            std::printf("%d %d %s", resolved.result, archive.enabled, Lines(resolved.printed).back().c_str());
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, "0 1 can't open(3): a.png");
    }
}

// Archives whose directory or member cannot be trusted: each lookup fails with "can't open(3)",
// empties out, leaves no file behind and keeps the archive enabled.
TEST_F(Archive, DamagedArchivesAreReportedAsUnreadable) {
    const Bytes good = StoredLiterals("member content");
    auto withEntry = [](const std::string& name, int32_t offset, int32_t size, const Bytes& body) {
        Bytes b(body);
        const int32_t directory = static_cast<int32_t>(b.size());
        b.push_back(static_cast<uint8_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        for (int32_t v : {offset, size})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        b.push_back(0);
        b.insert(b.end(), {'h', 'm', 'P'});
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(directory) >> (8 * i)));
        return b;
    };
    const int32_t goodSize = static_cast<int32_t>(good.size());
    Bytes corrupt = good;
    corrupt[4] = 0xFF;  // the literal run now claims more bytes than there are
    Bytes huge = good;
    huge[3] = 0x10;  // an expanded size of 256 MiB and more
    Bytes truncatedDirectory = withEntry("a.png", 0, goodSize, good);
    truncatedDirectory.erase(truncatedDirectory.begin() + goodSize + 1, truncatedDirectory.end() - 7);
    Bytes directoryOutside = withEntry("a.png", 0, goodSize, good);
    directoryOutside[directoryOutside.size() - 1] = 0x7F;

    struct Case {
        const char* what;
        Bytes archive;
        const char* request;
    };
    const Case cases[] = {
        {"a member that is not there", withEntry("b.png", 0, goodSize, good), "a.png"},
        {"a request ending in '/'", withEntry("a.png", 0, goodSize, good), "graph/"},
        {"a file shorter than its trailer", B("hmP"), "a.png"},
        {"a stored size below 4", withEntry("a.png", 0, 3, good), "a.png"},
        {"a stored size past the end", withEntry("a.png", 0, 100000, good), "a.png"},
        {"a negative stored size", withEntry("a.png", 0, -5, good), "a.png"},
        {"an offset before the file", withEntry("a.png", -100, goodSize, good), "a.png"},
        {"an offset past the end", withEntry("a.png", 5000, goodSize, good), "a.png"},
        {"a directory offset outside the file", directoryOutside, "a.png"},
        {"a directory cut short", truncatedDirectory, "a.png"},
        {"a corrupt member", withEntry("a.png", 0, goodSize, corrupt), "a.png"},
        {"an expanded size beyond the cap", withEntry("a.png", 0, goodSize, huge), "a.png"},
        {"a stored name with \"..\"", withEntry("a..png", 0, goodSize, good), "a..png"},
        {"a stored name with a NUL", withEntry(std::string("a.png\0x", 7), 0, goodSize, good), "a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutBytes("pack.hmp", c.archive);
        HamperArchive archive;
        archive.SetPath("pack.hmp");
        Resolved r = Resolve(archive, c.request);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out, "");
        const std::string line = std::string("can't open(3): ") + c.request + "\n";
        ASSERT_GE(r.printed.size(), line.size());
        EXPECT_EQ(r.printed.substr(r.printed.size() - line.size()), line);
        EXPECT_EQ(archive.enabled, 1);
        EXPECT_STREQ(archive.temp, "");
        if (std::filesystem::exists(memberDir_)) {
            EXPECT_TRUE(std::filesystem::is_empty(memberDir_));
        }
    }
}

// VANTOR_TEMP_DIR, then TMPDIR, then /tmp: the first that, like every directory above it, belongs
// to root or this user and that nobody else can write to but under the sticky bit holds the
// private directory (a missing VANTOR_TEMP_DIR is made with mode 0700); each one passed over is
// named in one line, once. A relative one is taken against the working directory of that moment.
// Either way the member is unpacked into a new file of a private directory, so nothing found in
// the setting, not even under the member's own name, is read, followed or replaced. The tests run
// as root: a directory given to nobody (uid 65534) stands for another user's.
TEST_F(Archive, TheMemberDirectorySettingIsUsedOnlyWhereNobodyElseCanWrite) {
    Put("victim.txt", "precious");
    Put("real/hmpSBTitle.png", "in the link's target");
    PutBytes("pack.hmp", PackStoredArchive({{"Title.png", StoredLiterals("nineteen bytes long")}},
                                           DirectoryOffsetForm::FromStart, Bytes(300, 'j')));
    const std::string pack = dir_ / "pack.hmp";
    auto directory = [](mode_t mode) {
        return [mode](const std::string& s) {
            EXPECT_TRUE(mkdir(s.c_str(), 0700) == 0 && chmod(s.c_str(), mode) == 0) << s;
            return s;
        };
    };
    // A directory inside one of the given mode (and owner).
    auto below = [](mode_t mode, uid_t owner) {
        return [mode, owner](const std::string& s) {
            EXPECT_TRUE(mkdir(s.c_str(), 0700) == 0 && chmod(s.c_str(), mode) == 0 && chown(s.c_str(), owner, owner) == 0 &&
                        mkdir((s + "/inner").c_str(), 0700) == 0)
                << s;
            return s + "/inner";
        };
    };
    // Two archives whose members come out under one file name: each path keeps its own bytes, also
    // after the other archive's next lookup. Long names share their last 250 bytes.
    const std::string longFirst = "first" + std::string(246, 'n') + ".png", longOther = "other" + longFirst.substr(5);
    for (const auto& [name, from, longName] : {std::tuple("first.hmp", "from the first pack", longFirst),
                                                std::tuple("other.hmp", "from the other pack", longOther)}) {
        PutBytes(name, PackStoredArchive({{"Title.png", StoredLiterals(from)}, {longName, StoredLiterals(from)}},
                                         DirectoryOffsetForm::FromStart, Bytes(300, 'j')));
    }
    auto apart = [this](const std::string& first, const std::string& other) {
        return [this, first, other](HamperArchive&, const std::string&, const std::string&) {
            HamperArchive a, b;
            a.SetPath((dir_ / "first.hmp").c_str());
            b.SetPath((dir_ / "other.hmp").c_str());
            const Resolved ra = Resolve(a, first), rb = Resolve(b, other);
            ASSERT_EQ(ra.result + rb.result, 2) << ra.printed << rb.printed;
            EXPECT_EQ(ra.out.substr(ra.out.rfind('/')), rb.out.substr(rb.out.rfind('/'))) << "one file name";
            EXPECT_EQ(ReadPath(ra.out), "from the first pack");
            EXPECT_EQ(ReadPath(rb.out), "from the other pack");
            ASSERT_EQ(Resolve(a, first).result, 1);
            EXPECT_EQ(ReadPath(rb.out), "from the other pack") << "after the first archive's next lookup";
        };
    };
    struct Case {
        const char* what;
        // Makes what VANTOR_TEMP_DIR names, given a new path s in the test's directory, and gives the
        // setting ("" leaves it unset).
        std::function<std::string(const std::string& s)> make;
        const char* refusal;  // why VANTOR_TEMP_DIR is not used, "{s}" standing for s; nullptr: used
        mode_t tmpMode = 0700;
        const char* tmpRefusal = nullptr;  // why TMPDIR is not used; nullptr: used when reached
        const char* kept = "";             // a file below s that stays as it was
        const char* keptContent = "";
        // More, while the archive lives: given the archive, s and the first lookup's path.
        std::function<void(HamperArchive&, const std::string&, const std::string&)> then = nullptr;
    };
    const Case cases[] = {
        {"missing: made", [](const std::string& s) { return s; }, nullptr, 0700, nullptr, "", "",
         [](HamperArchive&, const std::string& s, const std::string&) {
             struct stat st {};
             ASSERT_EQ(lstat(s.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0700u);
         }},
        {"a directory of ours", directory(0700), nullptr},
        {"a file planted at the member's name",
         [&](const std::string& s) {
             EXPECT_TRUE(WriteFile(directory(0700)(s) + "/hmpSBTitle.png", "planted"));
             return s;
         },
         nullptr, 0700, nullptr, "/hmpSBTitle.png", "planted"},
        {"a link planted at the member's name",
         [&](const std::string& s) {
             EXPECT_EQ(symlink((dir_ / "victim.txt").c_str(), (directory(0700)(s) + "/hmpSBTitle.png").c_str()), 0);
             return s;
         },
         nullptr, 0700, nullptr, "/hmpSBTitle.png", "precious"},
        {"another user's",
         [&](const std::string& s) {
             EXPECT_EQ(chown(directory(0700)(s).c_str(), 65534, 65534), 0);
             return s;
         },
         "another user owns it"},
        {"group-writable", directory(0770), "others can write to it"},
        {"world-writable with the sticky bit", directory(01777), nullptr},
        {"a link to a directory of ours",
         [&](const std::string& s) {
             EXPECT_EQ(symlink((dir_ / "real").c_str(), s.c_str()), 0);
             return s;
         },
         "it is a symbolic link", 0700, nullptr, "/hmpSBTitle.png", "in the link's target"},
        {"a plain file",
         [](const std::string& s) {
             EXPECT_TRUE(WriteFile(s, "x"));
             return s;
         },
         "Not a directory"},
        {"below a group-writable directory without the sticky bit", below(0770, 0), "others can write to {s}"},
        {"below a group-writable directory with the sticky bit", below(01770, 0), nullptr},
        {"below another user's directory", below(0755, 65534), "another user owns {s}"},
        {"not set, with a TMPDIR that others can write to", [](const std::string&) { return std::string(); }, nullptr,
         0777, "others can write to it"},
        {"relative, followed by a change of directory",
         [&](const std::string& s) { return directory(0700)(s).substr(dir_.path().size() + 1); }, nullptr, 0700,
         nullptr, "", "",
         [&](HamperArchive& archive, const std::string&, const std::string& first) {
             Printed([] { ChangeDirectory(String("/")); });
             Resolved r = Resolve(archive, "Title.png");
             EXPECT_EQ(r.result, 1);
             EXPECT_EQ(r.out, first);
             EXPECT_EQ(ReadPath(r.out), "nineteen bytes long");
             ASSERT_EQ(chdir(dir_.path().c_str()), 0);
         }},
        {"two archives with a member of the same name", directory(0700), nullptr, 0700, nullptr, "", "",
         apart("Title.png", "Title.png")},
        {"two archives with 255-byte names that share their last 250 bytes", directory(0700), nullptr, 0700, nullptr,
         "", "", apart(longFirst, longOther)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string s = dir_ / ("setting" + std::to_string(++n)), tmp = dir_ / ("tmp" + std::to_string(n));
        ASSERT_TRUE(directory(c.tmpMode)(tmp) == tmp);
        ScopedEnv tmpdir("TMPDIR", tmp);
        const std::string setting = c.make(s);
        ScopedEnv env("VANTOR_TEMP_DIR", setting);
        if (setting.empty()) unsetenv("VANTOR_TEMP_DIR");

        std::vector<std::string> notUsed;
        if (!setting.empty() && c.refusal != nullptr) {
            std::string why = c.refusal;
            if (why.find("{s}") != std::string::npos) why.replace(why.find("{s}"), 3, s);
            notUsed.push_back("VANTOR_TEMP_DIR " + setting + " not used: " + why + "\n");
        }
        const bool settingUsed = !setting.empty() && c.refusal == nullptr;
        if (!settingUsed && c.tmpRefusal != nullptr) notUsed.push_back("TMPDIR " + tmp + " not used: " + c.tmpRefusal + "\n");
        const std::string base = settingUsed ? (setting[0] == '/' ? setting : dir_ / setting)
                                 : c.tmpRefusal == nullptr ? tmp
                                                           : "/tmp";
        std::string privateDir;
        {
            HamperArchive archive;
            archive.SetPath(pack.c_str());
            Resolved r = Resolve(archive, "Title.png");
            ASSERT_EQ(r.result, 1) << r.printed;
            privateDir = PrivateDirectoryOf(r.out);
            EXPECT_TRUE(IsPrivateDirectoryIn(privateDir, base)) << r.out;
            EXPECT_EQ(r.out.substr(r.out.rfind('/')), "/hmpSBTitle.png");
            EXPECT_EQ(ReadPath(r.out), "nineteen bytes long");
            struct stat st {};
            ASSERT_EQ(lstat(privateDir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            for (const std::string& line : notUsed) EXPECT_NE(r.printed.find(line), std::string::npos) << r.printed;
            size_t lines = 0;
            for (size_t at = 0; (at = r.printed.find("not used", at)) != std::string::npos; ++at) ++lines;
            EXPECT_EQ(lines, notUsed.size()) << r.printed;
            EXPECT_EQ(Resolve(archive, "Title.png").printed.find("not used"), std::string::npos) << "said once";
            if (c.then) c.then(archive, s, r.out);
        }
        EXPECT_FALSE(std::filesystem::exists(privateDir)) << "gone with the last archive";
        if (c.kept[0] != 0) {
            EXPECT_EQ(ReadPath(s + c.kept), c.keptContent);
        }
        EXPECT_EQ(Get("victim.txt"), "precious");
    }
}

// A member directory setting that this user cannot write to is named as not writable, and the
// member goes to TMPDIR instead. Root may write to any directory but a read-only one, so for root
// the child runs as a user id that no account has.
TEST_F(Archive, ASettingThatCannotBeWrittenToGivesWayToTheNext) {
    PutBytes("pack.hmp", PackStoredArchive({{"Title.png", StoredLiterals("nineteen bytes long")}},
                                           DirectoryOffsetForm::FromStart, Bytes(300, 'j')));
    const std::string pack = dir_ / "pack.hmp";
    const uid_t user = geteuid() != 0 ? geteuid() : UnusedUid();
    if (user == 0) GTEST_SKIP() << "every user id from 61000 to 61999 has an account";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    struct Case {
        const char* what;
        mode_t mask;
        bool made;  // the setting exists, with mode 0500
        bool readOnlyMount;
        // TMPDIR holds the private directory of a run of this user that was killed: the run clears
        // it at its start, as it clears the place it uses.
        bool killedRunInTmp = false;
    };
    const Case cases[] = {
        {"mode 0500", 022, true, false},
        {"made under a umask of 0222", 0222, false, false},
        {"a read-only mount, for root", 022, true, true},
        {"mode 0500, a killed run's directory in TMPDIR", 022, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = dir_ / ("home" + std::to_string(++n)), tmp = home + "/tmp", setting = home + "/setting";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        if (c.made) {
            ASSERT_EQ(mkdir(setting.c_str(), 0500), 0);
        }
        const std::string killed = tmp + "/vantor-4242-abcdef";
        if (c.killedRunInTmp) {
            ASSERT_EQ(mkdir(killed.c_str(), 0700), 0);
            ASSERT_TRUE(WriteFile(killed + "/hmpAAx.png", "a killed run's"));
            for (const std::string& p : {killed, killed + "/hmpAAx.png"}) ASSERT_EQ(chown(p.c_str(), user, user), 0);
        }
        if (!c.readOnlyMount) {
            for (const std::string& d : {home, tmp}) ASSERT_EQ(chown(d.c_str(), user, user), 0);
            if (c.made) {
                ASSERT_EQ(chown(setting.c_str(), user, user), 0);
            }
        }
        ChildResult r = RunInChild([&] {
            if (c.readOnlyMount) {
                if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount(setting.c_str(), setting.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    mount(nullptr, setting.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    std::printf("no read-only mount: %s\n", std::strerror(errno));
                    return;
                }
            } else if (geteuid() != user && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
                std::printf("cannot become user %d\n", static_cast<int>(user));
                return;
            }
            umask(c.mask);
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("VANTOR_TEMP_DIR", setting.c_str(), 1);
            HamperArchive archive;
            archive.SetPath(pack.c_str());
            char out[kLookupBufferSize] = "";
            const int result = ResolveInputFile(&archive, "Title.png", out);
            std::printf("result %d\n%d\n%s\n%s\n", result, static_cast<int>(getpid()), out, ReadPath(out).c_str());
        });
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty());
        if (lines[0].rfind("no read-only mount", 0) == 0) {
            std::printf("row \"%s\" skipped: %s\n", c.what, lines[0].c_str());
            continue;
        }
        const auto result = std::find(lines.begin(), lines.end(), "result 1");
        ASSERT_TRUE(result != lines.end() && lines.end() - result >= 4) << r.out;
        EXPECT_NE(std::find(lines.begin(), result, "VANTOR_TEMP_DIR " + setting + " not used: not writable"), result)
            << r.out;
        EXPECT_TRUE(IsPrivateDirectoryIn(PrivateDirectoryOf(result[2]), tmp, std::stoi(result[1]))) << result[2];
        EXPECT_EQ(result[3], "nineteen bytes long");
        EXPECT_FALSE(std::filesystem::exists(killed));
    }
}

// A private directory that does not come out as this user's with mode 0700 is removed again, and
// the next place is tried. A file-system user id other than the effective one stands for a file
// system that gives new directories another owner (root squashed on a network file system).
TEST_F(Archive, APrivateDirectoryThatFailsItsCheckIsRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can take another file-system user id";
    const uid_t user = UnusedUid();
    if (user == 0) GTEST_SKIP() << "every user id from 61000 to 61999 has an account";
    ASSERT_EQ(WriteArchiveFile("pack.hmp", SampleMembers(), DirectoryOffsetForm::FromEnd), 1);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    const std::string setting = dir_ / "setting", tmp = dir_ / "tmp";
    for (const std::string& d : {setting, tmp}) ASSERT_TRUE(mkdir(d.c_str(), 0700) == 0 && chmod(d.c_str(), 01777) == 0);
    ChildResult r = RunInChild([&] {
        setenv("VANTOR_TEMP_DIR", setting.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        setfsuid(user);
        HamperArchive archive;
        archive.SetPath((dir_ / "pack.hmp").c_str());
        char out[kLookupBufferSize] = "untouched";
        std::printf("result %d, out \"%s\"\n", ResolveInputFile(&archive, "one.bin", out), out);
        // /tmp is the last place tried.
        const std::string own = "vantor-" + std::to_string(getpid()) + "-";
        int left = 0;
        for (const auto& e : std::filesystem::directory_iterator("/tmp")) left += e.path().filename().string().rfind(own, 0) == 0;
        std::printf("%d left in /tmp\n", left);
    });
    const std::string why = " not used: a directory made in it is not private";
    const std::vector<std::string> lines = Lines(r.out);
    for (const std::string& line : {"VANTOR_TEMP_DIR " + setting + why, "TMPDIR " + tmp + why, "/tmp" + why,
                                    std::string("can't unpack one.bin: Permission denied"),
                                    std::string("result 0, out \"\""), std::string("0 left in /tmp")}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << r.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(setting));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// A member that cannot be written whole gives the lookup's failure with a line naming it and the
// reason, and leaves no file; the longest name an archive allows still gives a file name.
TEST_F(Archive, AMemberIsHandedOutOnlyWhenWrittenWhole) {
    std::mt19937 rng(3);
    Bytes big(100000);
    for (auto& b : big) b = static_cast<uint8_t>(rng());  // stored as big as it is
    const std::string longest = std::string(251, 'n') + ".png";  // 255 bytes, as long as a name may be
    ASSERT_EQ(WriteArchiveFile("pack.hmp", {{longest, B("long")}, {"big.bin", big}}, DirectoryOffsetForm::FromEnd), 1);
    {
        HamperArchive archive;
        archive.SetPath("pack.hmp");
        Resolved r = Resolve(archive, longest);
        ASSERT_EQ(r.result, 1) << r.printed;
        const std::string file = r.out.substr(DirectoryOf(r.out).size() + 1);
        EXPECT_EQ(file.size(), 255u);
        EXPECT_EQ(file.substr(0, 3), "hmp");
        EXPECT_EQ(file.substr(5), std::string(246, 'n') + ".png");
        EXPECT_EQ(ReadPath(r.out), "long");
    }

    // The member directory is a 64 KiB file system of the child's own; where none can be mounted
    // (no privilege for it), a file-size limit fails the write instead.
    ChildResult child = RunInChild([&] {
        std::filesystem::create_directory(memberDir_);
        const bool mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             mount("tmpfs", memberDir_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        if (!mounted) LimitFileSize(64 << 10);
        std::printf("%s\n", mounted ? "a full disk" : "a file-size limit");
        HamperArchive archive;
        archive.SetPath("pack.hmp");
        char out[kLookupBufferSize] = "untouched";
        const int result = ResolveInputFile(&archive, "big.bin", out);
        int left = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(MemberDirectory())) left += e.is_regular_file();
        std::printf("result %d, out \"%s\", %d files left\n", result, out, left);
    });
    const std::vector<std::string> lines = Lines(child.out);
    const auto result = std::find(lines.begin(), lines.end(), "result 0, out \"\", 0 files left");
    ASSERT_NE(result, lines.end()) << child.out;
    ASSERT_GE(result - lines.begin(), 3) << child.out;
    const bool full = lines[0] == "a full disk";
    EXPECT_EQ(result[-2], std::string("can't unpack big.bin: ") + (full ? "No space left on device" : "File too large"));
    EXPECT_EQ(result[-1], "can't open(3): big.bin");
}

// Two programs unpacking the same member into one VANTOR_TEMP_DIR at once each get every byte of
// it, every time: neither removes nor cuts the other's file.
TEST_F(Archive, TwoProcessesUnpackTheSameMemberAtOnce) {
    std::mt19937 rng(5);
    Bytes big(100000);
    for (auto& b : big) b = static_cast<uint8_t>(rng() % 16);
    ASSERT_EQ(WriteArchiveFile("pack.hmp", {{"big.bin", big}}, DirectoryOffsetForm::FromEnd), 1);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::fflush(nullptr);
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // both start when the parent closes the gate
            if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(100);
            int bad = 0;
            {
                HamperArchive archive;
                archive.SetPath("pack.hmp");
                for (int i = 0; i < 400; ++i) {
                    char out[kLookupBufferSize];
                    if (ResolveInputFile(&archive, "big.bin", out) != 1 || ReadPath(out) != S(big)) ++bad;
                }
            }
            _exit(std::min(bad, 99));
        }
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "lookups that did not give the member";
    }
    EXPECT_TRUE(std::filesystem::is_empty(memberDir_)) << "each removed its private directory";
}

// The first archive of a run removes the private directories, with their members, that runs of
// this user which no longer exist left behind, and nothing else. A run that lives holds the lock
// of its directory; the pid in a name does not count.
TEST_F(Archive, PrivateDirectoriesOfKilledRunsAreRemovedAtStartUp) {
    ASSERT_EQ(WriteArchiveFile("pack.hmp", SampleMembers(), DirectoryOffsetForm::FromEnd), 1);
    std::fflush(nullptr);
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(100);
        HamperArchive archive;
        archive.SetPath("pack.hmp");
        char out[kLookupBufferSize];
        ResolveInputFile(&archive, "Title.png", out);
        raise(SIGKILL);  // kill -9 while the member is out
    }
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = Listing("members");
    ASSERT_EQ(left.size(), 1u);
    const std::string stale = "members/" + left[0];
    ASSERT_EQ(Listing(stale).size(), 1u) << "the archive's folder";
    ASSERT_EQ(Listing(stale + "/" + Listing(stale)[0]).size(), 1u) << "the member file";

    const std::string dead = std::to_string(killed);
    Put("members/vantor-" + dead + "-locked/hmpAAx.png", "a live run's");
    const int lock = open((dir_ / ("members/vantor-" + dead + "-locked")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    Put("members/vantor-1-abcdef/hmpAAx.png", "unlocked, by a pid that exists");
    Put("members/vantor-" + dead + "-others/hmpAAx.png", "another user's");
    ASSERT_EQ(chown((dir_ / ("members/vantor-" + dead + "-others")).c_str(), 65534, 65534), 0);
    Put("target/hmpAAx.png", "behind a link");
    ASSERT_EQ(symlink((dir_ / "target").c_str(), (dir_ / ("members/vantor-" + dead + "-linked")).c_str()), 0);
    Put("members/vantor-" + dead + "-plainf", "a file");
    Put("members/vantor-" + dead + "-abc/hmpAAx.png", "another name");

    { HamperArchive first; }
    close(lock);
    EXPECT_FALSE(Exists(stale));
    EXPECT_FALSE(Exists("members/vantor-1-abcdef"));
    EXPECT_EQ(Get("members/vantor-" + dead + "-locked/hmpAAx.png"), "a live run's");
    EXPECT_EQ(Get("members/vantor-" + dead + "-others/hmpAAx.png"), "another user's");
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / ("members/vantor-" + dead + "-linked")));
    EXPECT_EQ(Get("target/hmpAAx.png"), "behind a link");
    EXPECT_EQ(Get("members/vantor-" + dead + "-plainf"), "a file");
    EXPECT_EQ(Get("members/vantor-" + dead + "-abc/hmpAAx.png"), "another name");
}

// A run started in another pid namespace sees no process of this run's pid, yet leaves its private
// directory alone while it lives, and still removes the directory of a killed run.
TEST_F(Archive, ALiveRunsDirectoryStaysForARunInAnotherPidNamespace) {
    ASSERT_EQ(WriteArchiveFile("pack.hmp", SampleMembers(), DirectoryOffsetForm::FromEnd), 1);
    HamperArchive archive;
    archive.SetPath("pack.hmp");
    Resolved live = Resolve(archive, "one.bin");
    ASSERT_EQ(live.result, 1);
    Put("members/vantor-99999-killed/hmpAAx.png", "a killed run's");

    const pid_t self = getpid();
    ChildResult r = RunInChild([&] {
        if (unshare(CLONE_NEWPID) != 0) {
            std::printf("unshare: %s\n", std::strerror(errno));
            return;
        }
        std::fflush(nullptr);
        const pid_t first = fork();  // pid 1 of the new namespace
        if (first == 0) {
            std::printf("this run's pid %s\n", kill(self, 0) != 0 && errno == ESRCH ? "is unseen" : "is seen");
            { HamperArchive another; }
            std::fflush(nullptr);
            _exit(0);
        }
        waitpid(first, nullptr, 0);
    });
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    if (lines[0].rfind("unshare", 0) == 0) GTEST_SKIP() << "no pid namespace can be made here: " << lines[0];
    ASSERT_EQ(lines[0], "this run's pid is unseen");
    EXPECT_EQ(ReadPath(live.out), S({42})) << "the member is still there";
    EXPECT_FALSE(Exists("members/vantor-99999-killed"));
    Resolved next = Resolve(archive, "Title.png");
    EXPECT_EQ(next.result, 1);
    EXPECT_EQ(PrivateDirectoryOf(next.out), PrivateDirectoryOf(live.out));
}

TEST_F(Archive, TheDefaultMemberDirectoryIsPrivateAndGoesWithTheLastArchive) {
    unsetenv("VANTOR_TEMP_DIR");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
    setenv("TMPDIR", dir_.path().c_str(), 1);
    ASSERT_EQ(WriteArchiveFile("pack.hmp", SampleMembers(), DirectoryOffsetForm::FromEnd), 1);
    std::string memberPath;
    {
        HamperArchive general, music;
        general.SetPath("pack.hmp");
        Resolved r = Resolve(general, "one.bin");
        ASSERT_EQ(r.result, 1);
        memberPath = r.out;
        const std::string dir = memberPath.substr(0, memberPath.rfind('/'));
        EXPECT_EQ(dir.substr(0, dir_.path().size() + 8), dir_.path() + "/vantor-");
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(memberPath.substr(0, memberPath.rfind('/'))));
    if (oldTmp != nullptr) {
        setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(Archive, SetHamperPathsResetsBothArchives) {
    HamperArchive general, music;
    GeneralArchive = &general;
    MusicArchive = &music;
    general.enabled = 0;
    music.enabled = 0;
    SetHamperPaths(String("general.hmp"), String("music.hmp"));
    EXPECT_STREQ(general.path, "general.hmp");
    EXPECT_STREQ(music.path, "music.hmp");
    EXPECT_EQ(general.enabled, 1);
    EXPECT_EQ(music.enabled, 1);
    GeneralArchive = nullptr;
    MusicArchive = nullptr;
}

TEST(ArchiveWriter, RefusesNamesThatCannotBeMembers) {
    for (const std::string& name : {std::string(""), std::string("a/b"), std::string("a\\b"), std::string(".."),
                                    std::string(256, 'n'), std::string("x\0y", 3)}) {
        EXPECT_TRUE(PackArchive({{name, {1, 2, 3}}}, DirectoryOffsetForm::FromEnd).empty()) << name;
    }
}

}  // namespace
