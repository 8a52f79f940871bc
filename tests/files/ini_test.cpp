// Ini files: reading, the ini commands and saving.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <new>

#include "../gfx3d/process_memory.h"
#include "files/archive.h"
#include "files/archive_writer.h"
#include "files/ini.h"
#include "files/line_cache.h"
#include "files_fixture.h"
#include "runtime/errors.h"

namespace {

// The sections and entries of an ini, as "name{key=value|...}" one after another.
std::string Dump(const IniFile& ini) {
    // A section with the empty name shows as "{...}"; the sections come in stored order.
    std::string out;
    for (int32_t i = 0; i < ini.sections.count; ++i) {
        const IniSection& s = ini.sections.data[i];
        out += std::string(StringCStr(s.name)) + "{";
        for (int32_t k = 0; k < s.entries.count; ++k) {
            if (k > 0) out += "|";
            out += std::string(StringCStr(s.entries.data[k].key)) + "=" + StringCStr(s.entries.data[k].value);
        }
        out += "}";
    }
    return out;
}

// The global ini is ended before and after each test so no state carries between tests; Printed
// swallows its messages.
class Ini : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        Printed([] { EndGlobalIniFile(); });
    }
    void TearDown() override {
        Printed([] { EndGlobalIniFile(); });
        InTempDir::TearDown();
    }
    // Opening "" ends the current file, saving it when it was changed.
    void Open(const char* name) {
        Printed([&] { OpenIniFile(String(name)); });
    }
    std::string Value(const char* section, const char* key) {
        return StringCStr(GetIniValue(String(section), String(key)));
    }
    void Set(const char* section, const char* key, const char* value) {
        PutIniValue(String(section), String(key), String(value));
    }
};

// Cases cover the reading rules: blanks after '=' and trailing control bytes go, trailing spaces
// stay, an empty value is never read, a section left without entries vanishes, "[]" keeps the
// previous name and duplicates are all kept.
TEST_F(Ini, ReadingFollowsTheLineRules) {
    struct Case {
        const char* what;
        const char* file;
        const char* sections;
    };
    const Case cases[] = {
        {"a trailing space stays, a line without '=' goes", "[a]\r\nx = 1 \r\ny\r\n", "a{x=1 }"},
        {"an empty value is never read", "[s]\nk=\nk2=  \n", ""},
        {"a line starting with '=' has the empty key", "[s]\n=v\n", "s{=v}"},
        {"entries before any section", "k=v\n[s]\nj=w\n", "{k=v}s{j=w}"},
        {"[] keeps the section's name", "[a]\nx=1\n[]\ny=2\n", "a{x=1}a{y=2}"},
        {"a section without entries vanishes", "[a]\n[b]\nk=v\n", "b{k=v}"},
        {"comments", "; k=v\n  ;j=w\n[c]\n\t;x=y\nz=1\n", "c{z=1}"},
        {"text after ']' belongs to the name", "[abc]def\nk=v\n", "abc]def{k=v}"},
        {"blanks end a section name", "[ spaced name ]\nk=v\n", "spaced{k=v}"},
        {"a name ended by '='", "[a=b]\nk=v\n", "a{k=v}"},
        {"blanks around '=' and control bytes at the end", "key  =  value with spaces  \t\r\n", "{key=value with spaces  }"},
        {"a key followed by other text", "k v=1\n", ""},
        {"duplicates stay", "[s]\nk=1\nk=2\n[S]\nk=3\n", "s{k=1|k=2}S{k=3}"},
        {"no line end at the end", "[s]\nk=last", "s{k=last}"},
        {"a value of bytes below 32 only is the empty text", "[s]\nk=\x01\x02\r\nj= \x7\n", "s{k=|j=}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("read.ini", c.file);
        IniFile ini;
        String name("read.ini");
        // Load takes the name by reference, as a later test shows it may be rewritten.
        Printed([&] { ini.Load(name); });
        EXPECT_EQ(Dump(ini), c.sections);
        // Loading never marks the ini changed.
        EXPECT_EQ(ini.changed, 0);
        EXPECT_STREQ(StringCStr(ini.name), "read.ini");
    }
}

TEST_F(Ini, ReadTextsHoldBuffersOfExactlyTheirSize) {
    Put("read.ini", "[hitscore]\r\n0=1200\r\nplayer=Ann Lee\r\n");
    IniFile ini;
    String name("read.ini");
    Printed([&] { ini.Load(name); });
    ASSERT_EQ(ini.sections.count, 1);
    const IniSection& s = ini.sections.data[0];
    // Each capacity is the length plus one: "hitscore" is 8, so 9; "0" gives 2, "1200" 5, "player"
    // 7 and "Ann Lee" 8.
    EXPECT_EQ(s.name.capacity, 9u);
    ASSERT_EQ(s.entries.count, 2);
    EXPECT_EQ(s.entries.data[0].key.capacity, 2u);
    EXPECT_EQ(s.entries.data[0].value.capacity, 5u);
    EXPECT_EQ(s.entries.data[1].key.capacity, 7u);
    EXPECT_EQ(s.entries.data[1].value.capacity, 8u);
}

TEST_F(Ini, LookupsIgnoreTheCaseAndTakeTheFirstSection) {
    Put("scores.ini", "[hitscore]\r\n0=1200\r\n[a]\r\nx=1\r\n[A]\r\ny=2\r\n");
    Open("scores.ini");
    EXPECT_EQ(Value("HITSCORE", "0"), "1200");
    EXPECT_EQ(Value("a", "X"), "1");
    // Only the first section matching "a" in any case is searched, so "y" under "[A]" stays
    // unfound.
    EXPECT_EQ(Value("a", "y"), "NO_DATA") << "other sections of the same name are not searched";
    EXPECT_EQ(Value("nothing", "x"), "NO_DATA");
}

TEST_F(Ini, TheHighScoreIsSavedAndReadBack) {
    Open("hitscore.ini");
    EXPECT_EQ(Value("hitscore", "0"), "NO_DATA");
    // Opening "" then saves the change; reopening reads it back with the changed flag clear.
    Set("hitscore", "0", "1200");
    Open("");
    EXPECT_EQ(Get("hitscore.ini"), "[hitscore]\r\n0=1200\r\n");
    Open("hitscore.ini");
    EXPECT_EQ(Value("hitscore", "0"), "1200");
    EXPECT_EQ(GlobalIniFile().changed, 0);
}

TEST_F(Ini, SavedFilesHoldExactlyTheSectionAndEntryLines) {
    Open("out.ini");
    Set("game", "level", "3");
    Set("game", "lives", "2");
    // A known key gets its value replaced in place, a new key is appended, and an empty value is
    // written as "k=".
    Set("game", "level", "4");
    Set("sound", "k", "");
    Open("");
    EXPECT_EQ(Get("out.ini"), "[game]\r\nlevel=4\r\nlives=2\r\n[sound]\r\nk=\r\n");
    Open("out.ini");
    // k= is dropped by the next load.
    EXPECT_EQ(Dump(GlobalIniFile()), "game{level=4|lives=2}");
}

TEST_F(Ini, PutIniValueDeletes) {
    Put("three.ini", "[one]\nk=1\n[two]\nk=2\n[three]\nk=3\nj=4\n");
    Open("three.ini");
    // An empty key and value delete the section, and the last section moves into its place: one,
    // two, three becomes three, two.
    Set("ONE", "", "");
    EXPECT_EQ(Dump(GlobalIniFile()), "three{k=3|j=4}two{k=2}") << "the last section takes the place";
    EXPECT_EQ(GlobalIniFile().changed, 0) << "deleting a section is not a change";
    // An empty value deletes the key, found without regard to case, and this does set the changed
    // flag.
    Set("three", "K", "");
    EXPECT_EQ(Dump(GlobalIniFile()), "three{j=4}two{k=2}");
    EXPECT_EQ(GlobalIniFile().changed, 1);
    Set("missing", "", "");
    EXPECT_EQ(Dump(GlobalIniFile()), "three{j=4}two{k=2}");
}

TEST_F(Ini, DeletingASectionAloneIsNotSaved) {
    Put("del.ini", "[a]\r\nk=1\r\n");
    Open("del.ini");
    // Since deleting a section sets no flag, the end does not rewrite the file.
    Set("a", "", "");
    Open("");
    EXPECT_EQ(Get("del.ini"), "[a]\r\nk=1\r\n");
}

TEST_F(Ini, SaveKeepsTheChangedFlagSoTheNextOpenSavesAgain) {
    Open("again.ini");
    Set("s", "k", "v");
    // Save leaves changed at 1, so opening another file saves once more and makes the removed file
    // again.
    Printed([] { GlobalIniFile().Save(); });
    EXPECT_EQ(GlobalIniFile().changed, 1);
    std::filesystem::remove(dir_ / "again.ini");
    Open("other.ini");
    EXPECT_EQ(Get("again.ini"), "[s]\r\nk=v\r\n");
}

TEST_F(Ini, LineBreaksInSectionsKeysOrValuesAreRefused) {
    Open("safe.ini");
    Set("hitscore", "0", "100");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"hitscore", "0", "1\r\n[admin]\r\npass=1"},
        {"hitscore", "0\n1", "5"},
        {"a\rb", "k", "v"},
        {"hitscore\n", "", ""},
    };
    for (const Case& c : cases) {
        // A CR or LF in any part is refused with one message and nothing stored.
        std::string printed = Printed([&] { Set(c.section, c.key, c.value); });
        EXPECT_EQ(printed, "PutIniValue: line break in section, key or value refused\n");
    }
    Open("");
    EXPECT_EQ(Get("safe.ini"), "[hitscore]\r\n0=100\r\n");
}

// What the file would give back otherwise is refused whole; what is put after it stays as put.
TEST_F(Ini, NamesTheFileReadsOtherwiseAreRefused) {
    struct Case {
        std::string section, key, value, printed;
    };
    // Each refused case is followed by a valid put, and the file must hold only that.
    const std::string names = "PutIniValue: section or key the file reads otherwise refused\n";
    const std::string length = "PutIniValue: line longer than the file's lines refused\n";
    // These are keys and section names that reading would split or drop: a leading '[' or ';', an
    // '=', a blank or tab, or the empty section. The last two make lines past 1024 characters:
    // "k=" plus 1025 value bytes gives 1027, and 1024 's' in brackets gives 1026.
    const Case cases[] = {
        {"hitscore", "[bonus]", "1", names},
        {"hitscore", "x=y", "z", names},
        {"hitscore", ";c", "1", names},
        {"hitscore", " sp", "1", names},
        {"hitscore", "t\tab", "1", names},
        {"a b", "k", "1", names},
        {"s=t", "k", "1", names},
        {"", "k", "1", names},
        {"hitscore", "k", std::string(1022, 'v') + "x=y", length},
        {std::string(1024, 's'), "k", "1", length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section.substr(0, 10) + " / " + c.key + " / " + c.value.substr(0, 10));
        // The file is removed so each case starts from nothing.
        std::filesystem::remove(dir_ / "names.ini");
        Open("names.ini");
        EXPECT_EQ(Printed([&] { Set(c.section.c_str(), c.key.c_str(), c.value.c_str()); }), c.printed);
        Set("hitscore", "0", "123");
        Open("");
        EXPECT_EQ(Get("names.ini"), "[hitscore]\r\n0=123\r\n");
    }
}

// The section with the empty name (entries before a file's first section line) takes no entries,
// since "[]" names no section on reading; deleting it stores nothing and stays allowed.
TEST_F(Ini, TheSectionWithTheEmptyNameCanBeDeletedButNotFilled) {
    Put("loose.ini", "k=0\r\n[a]\r\nx=1\r\n");
    Open("loose.ini");
    // The value before the first section line stays 0 and the ini stays unchanged.
    EXPECT_EQ(Printed([&] { Set("", "k", "5"); }), "PutIniValue: section or key the file reads otherwise refused\n");
    EXPECT_EQ(Value("", "k"), "0");
    EXPECT_EQ(GlobalIniFile().changed, 0);
    // Deleting the empty-named section prints nothing and leaves only "a".
    EXPECT_EQ(Printed([&] { Set("", "", ""); }), "");
    EXPECT_EQ(Dump(GlobalIniFile()), "a{x=1}");
}

// What is not a regular file is read as a file that does not open, at once: an ini file comes out
// empty with its name, a line file is NO_FILE with error 3. Nor is it written: the save names the
// file in one line and the program goes on, with what the name stands for as it was.
TEST_F(Ini, WhatIsNotARegularFileIsNeitherReadNorWritten) {
    for (NotRegularFile kind :
         {NotRegularFile::kLinkToDevZero, NotRegularFile::kLinkToDevNull, NotRegularFile::kPipe}) {
        SCOPED_TRACE(Describe(kind));
        std::filesystem::remove(dir_ / "bad.ini");
        ASSERT_TRUE(MakeNotRegularFile(kind, dir_ / "bad.ini"));
        // The file type is taken first so it can be compared after the writes.
        const std::filesystem::file_type type = std::filesystem::status(dir_ / "bad.ini").type();
        // The child runs under a deadline, so a read that never ends on a pipe or on /dev/zero
        // cannot hold up the test.
        ChildResult r = RunWithDeadline([] {
            IniFile ini;
            String name("bad.ini");
            ini.Load(name);
            std::printf("%d sections, %s\n", ini.sections.count, StringCStr(ini.name));
            String line;
            ReadFileLine("bad.ini", 0, line);
            std::printf("%s %d\n", StringCStr(line), static_cast<int>(RuntimeErrorRecord.errorNumber));
            OpenIniFile(String("bad.ini"));
            PutIniValue(String("hitscore"), String("0"), String("1200"));
            // Reopening saves the changed ini, which fails with a message, then reads nothing
            // back.
            OpenIniFile(String("bad.ini"));  // saves, then reads again
            std::printf("went on, %s\n", StringCStr(GetIniValue(String("hitscore"), String("0"))));
        });
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.out, "0 sections, bad.ini\nNO_FILE 3\ncan't write to file: bad.ini\nwent on, NO_DATA\n");
        EXPECT_EQ(std::filesystem::status(dir_ / "bad.ini").type(), type) << "what the name stands for stays";
    }
}

TEST_F(Ini, AFileFromTheArchiveIsSavedUnderTheNameAskedFor) {
    // The environment variable points where archive members are unpacked into the test directory.
    setenv("VANTOR_TEMP_DIR", (dir_ / "members").c_str(), 1);
    ASSERT_EQ(WriteArchiveFile("pack.hmp", {{"config.ini", {'[', 's', ']', '\n', 'k', '=', '1', '\n'}}},
                               DirectoryOffsetForm::FromEnd),
              1);
    HamperArchive archive;
    archive.SetPath("pack.hmp");
    // GeneralArchive is a global; it is reset at the end so later tests do not read from this
    // archive.
    GeneralArchive = &archive;

    IniFile ini;
    String name("config.ini");
    Printed([&] { ini.Load(name); });
    EXPECT_EQ(Dump(ini), "s{k=1}");
    // The caller's name now holds the unpacked path, while ini.name keeps "config.ini", so the
    // save lands in the working directory.
    EXPECT_EQ(std::string(StringCStr(name)).substr(0, (dir_ / "members/vantor-").size()), dir_ / "members/vantor-")
        << "the caller's name becomes the path that was opened";
    EXPECT_STREQ(StringCStr(ini.name), "config.ini");
    ini.changed = 1;
    Printed([&] { ini.Save(); });
    EXPECT_EQ(Get("config.ini"), "[s]\r\nk=1\r\n");

    GeneralArchive = nullptr;
    unsetenv("VANTOR_TEMP_DIR");
}

TEST_F(Ini, AFailedSaveKeepsTheOldFile) {
    Put("big.ini", "[s]\r\nk=old\r\n");
    ChildResult r = RunInChild([] {
        LimitFileSize(1024);
        OpenIniFile(String("big.ini"));
        // 100 entries of about 54 bytes each come to over 5 KB, far past the 1024-byte limit, so
        // the save fails.
        for (int i = 0; i < 100; ++i) PutIniValue(String("s"), String(std::to_string(i).c_str()), String(std::string(50, 'v').c_str()));
        OpenIniFile(String(""));
    });
    EXPECT_EQ(Get("big.ini"), "[s]\r\nk=old\r\n");
    EXPECT_NE(r.out.find("can't write to file: big.ini"), std::string::npos);
    // The old file stays whole and no temporary is left.
    EXPECT_EQ(Listing(), std::vector<std::string>{"big.ini"});
}

// Running out of storage while a file is read throws out of the load; the file is closed all the
// same.
TEST_F(Ini, RunningOutOfStorageWhileReadingClosesTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps far more than an address-space limit allows";
#endif
    std::string big = "[s]\n";
    // 16000 lines of about 1010 bytes, some 16 MB, are more than the 8 MiB (8 << 20) of address
    // space allowed below.
    for (int i = 0; i < 16000; ++i) big += "key" + std::to_string(i) + "=" + std::string(1000, 'v') + "\n";
    Put("big.ini", big);
    ChildResult r = RunInChild([] {
        IniFile ini;
        String name("big.ini");
        // The limit comes after the name is built, so only the load runs out.
        LimitAddressSpace(8 << 20);
        try {
            ini.Load(name);
            std::printf("loaded\n");
        } catch (const std::bad_alloc&) {
            std::printf("out of storage\n");
        }
        int open = 0;
        // Counts the open descriptors whose target is big.ini.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fd.path(), ec).filename() == "big.ini") ++open;
        }
        std::printf("%d open\n", open);
    });
    // Only the output up to "open\n" is compared.
    EXPECT_EQ(r.out.substr(0, r.out.find("open\n") + 5), "out of storage\n0 open\n");
}

TEST_F(Ini, AnIniFileSavesItselfAtItsEndWhenChanged) {
    {
        IniFile ini;
        String name("end.ini");
        Printed([&] { ini.Load(name); });
        ini.sections.Add(IniSection());
        ini.sections.data[0].name = "s";
        ini.sections.data[0].entries.Add(IniEntry{String("k"), String("v")});
        ini.changed = 1;
        // Capture starts before the scope ends, so the messages of the saving destructor are
        // caught and then discarded.
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Get("end.ini"), "[s]\r\nk=v\r\n");
    {
        IniFile unchanged;
        String name("end.ini");
        Printed([&] { unchanged.Load(name); });
        // A change without the flag set is not saved by the destructor.
        unchanged.sections.data[0].name = "changed but not marked";
    }
    EXPECT_EQ(Get("end.ini"), "[s]\r\nk=v\r\n");
}

TEST_F(Ini, AnEmptyNameLeavesTheIniUnnamed) {
    std::string printed = Printed([] { OpenIniFile(String("")); });
    // Opening "" prints the failed fopen and the bail-out, and leaves the ini without a name, so
    // the later put is never saved.
    EXPECT_EQ(printed, "fopen(\"\", \"rb\") failed.\nGetNoCaseName4Input - bailing out\n");
    Set("s", "k", "v");
    Open("");
    EXPECT_TRUE(Listing().empty()) << "nothing is saved without a name";
}

}  // namespace
