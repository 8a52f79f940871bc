// The settings that name a path, the program's own and those of the libraries it starts, where the
// program runs with rights that its user does not have: the same program, run by the same user in
// the same environment, honours them as a plain program and ignores them, each named in one line,
// when it is installed setgid; and what the libraries below SDL take from the user's own
// configuration as they start, which they use with the user's rights only.
#include <dlfcn.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/child.h"

namespace {

// The user that runs the probes, and how it is made to: a user of this test's own, so that the
// limits of processes that other tests set for the users they run as count none of its processes.
constexpr uid_t kOtherUser = 65530;
const std::vector<std::string> kAsOtherUser = {"--reuid=65530", "--regid=65530", "--clear-groups"};

std::string Ignored(const std::string& name) {
    return name + ": ignored: the program runs with rights that its user does not have";
}

// Whether every user may enter the folder and every folder above it.
bool EnterableByAll(const std::filesystem::path& folder) {
    for (std::filesystem::path p = folder;; p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.parent_path()) return true;
    }
}

// A folder of the test's own that every user may enter, on a file system that honours the setuid
// and setgid bits: in the temporary folder, or in the build tree where that one is mounted nosuid.
// Removed with everything in it. An empty path, with why, when none can be had.
class OpenFolder {
public:
    OpenFolder() {
        for (const std::filesystem::path& base :
             {std::filesystem::temp_directory_path(), std::filesystem::path(VANTOR_BINARY_DIR)}) {
            const std::filesystem::path real = std::filesystem::weakly_canonical(base);
            struct statvfs fs {};
            if (statvfs(real.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) {
                why_ += real.string() + " is mounted nosuid; ";
                continue;
            }
            if (!EnterableByAll(real)) {
                why_ += real.string() + " is closed to other users; ";
                continue;
            }
            std::string pattern = (real / "vantor-path-settings-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0755) != 0) {
                why_ += "no folder can be made in " + real.string() + "; ";
                continue;
            }
            path_ = pattern;
            return;
        }
    }
    ~OpenFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_, why_;
};

// A copy of a program of the group gid with the mode given (chown clears a setgid bit, so it
// comes first).
bool Install(const std::string& from, const std::string& to, gid_t gid, mode_t mode) {
    std::error_code ec;
    return std::filesystem::copy_file(from, to, ec) && chown(to.c_str(), 0, gid) == 0 && chmod(to.c_str(), mode) == 0;
}

// A folder of the user's own, the only one that may write to it.
bool MakeOwnFolder(const std::string& path, uid_t uid) {
    return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), uid, uid) == 0;
}

// The libraries that ldd finds for a program that are not the system's, or why it cannot say.
std::vector<std::string> OtherLibraries(const std::string& program) {
    const ChildResult r = RunProgram("/usr/bin/ldd", {program}, {}, "", 60);
    if (!r.exited || r.status != 0) return {"ldd failed:\n" + r.out};
    std::vector<std::string> others;
    for (const std::string& line : Lines(r.out)) {
        const size_t arrow = line.find("=> ");
        if (arrow == std::string::npos) continue;  // the loader itself, and the kernel's vDSO
        const std::string path = line.substr(arrow + 3);
        if (path.rfind("/lib/", 0) != 0 && path.rfind("/usr/lib/", 0) != 0) others.push_back(line);
    }
    return others;
}

// What a file holds before a probe runs: a file that its sound overwrites holds anything else.
constexpr char kKnownBytes[] = "glomper32 high scores\n";

// A file at path of the user and the group with the mode given, holding kKnownBytes.
bool PutKnownBytes(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool written = std::fputs(kKnownBytes, f) >= 0;
    return std::fclose(f) == 0 && written && chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
}

// Whether something was written or made at path: anything there but a file that holds kKnownBytes.
bool WrittenAt(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
    if (!std::filesystem::exists(st)) return false;
    if (!std::filesystem::is_regular_file(st)) return true;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return true;
    std::string bytes;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= sizeof kKnownBytes;) {
        bytes.append(buffer, n);
    }
    std::fclose(f);
    return bytes != kKnownBytes;
}

// The lines that the probe and the engine say in a probe's output, without those that the
// libraries write of their own (which depend on the machine's sound cards and sound server), and
// without the mixer's when it opens or not as the machine has it.
std::vector<std::string> ProbeLines(const std::string& out, bool driverOfTheMachine) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(out)) {
        const bool mixer = line.rfind("mixer open: ", 0) == 0;
        if ((mixer && !driverOfTheMachine) || line.rfind("other rights: ", 0) == 0 || line.rfind("still set:", 0) == 0 ||
            line.rfind("VANTOR_", 0) == 0 || line.find(": ignored: ") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A probe run that starts the libraries, and what it finds.
struct LibraryRow {
    const char* what;
    std::string program;
    std::vector<std::string> args;  // what the probe starts, then "--" and the variables it looks for
    std::map<std::string, std::string> env;
    std::string workDir;
    // The mixer may open or not, as the machine's libraries have it: SDL finds the sound driver
    // for itself, the driver wants a sound server, or ALSA is to write to a file it cannot open.
    bool driverOfTheMachine;
    std::vector<std::string> lines;
    std::vector<std::string> written, kept;
};

// The probe installed twice in a folder that every user may enter, of a group that is not its
// user's: a plain program and one installed setgid. Skipped where no such program can be made or
// run as another user.
class PathSettings : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "not root: no setgid program of another group can be made, nor run as another user";
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
        const group* games = getgrnam("games");
        if (games == nullptr) GTEST_SKIP() << "no group \"games\" here for the setgid program";
        gid = games->gr_gid;
        if (folder.path().empty()) GTEST_SKIP() << "no folder for a setgid program here: " << folder.why();
        ASSERT_TRUE(Install(PATH_SETTINGS_PROBE, plain, gid, 0755));
        ASSERT_TRUE(Install(PATH_SETTINGS_PROBE, setgid, gid, 02755));
    }

    // The probe run by the other user, in a child that its deadline ends, with the variables given,
    // and without those of the test's own environment that lead the libraries elsewhere: the
    // sound driver (the tests run with dummy), and where PulseAudio makes its folders and looks for
    // its server when they are not in HOME.
    static ChildResult RunAsOtherUser(const std::string& program, const std::vector<std::string>& probeArgs,
                                      const std::map<std::string, std::string>& env, const std::string& workDir = "") {
        std::vector<std::string> args = kAsOtherUser;
        args.push_back("/usr/bin/env");
        for (const char* name : {"SDL_AUDIODRIVER", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            args.push_back("-u");
            args.push_back(name);
        }
        for (const auto& [name, value] : env) args.push_back(name + "=" + value);
        args.push_back(program);
        args.insert(args.end(), probeArgs.begin(), probeArgs.end());
        return RunProgram("/usr/bin/setpriv", args, {}, workDir, 60);
    }

    // A file and a folder of the group's that its user may not write, and a file and a folder of
    // the user's own.
    void MakeSoundPlaces() {
        ASSERT_EQ(mkdir(games.c_str(), 0700), 0);
        ASSERT_EQ(chown(games.c_str(), 0, gid), 0);
        ASSERT_EQ(chmod(games.c_str(), 0770), 0);
        ASSERT_TRUE(MakeOwnFolder(own, kOtherUser));
    }

    // Each row from the same start: the files of known bytes, nothing made in the folders.
    void RunLibraryRows(const std::vector<LibraryRow>& rows) {
        for (const LibraryRow& row : rows) {
            SCOPED_TRACE(row.what);
            ASSERT_TRUE(PutKnownBytes(scores, 0, gid, 0660));
            ASSERT_TRUE(PutKnownBytes(ownSound, kOtherUser, kOtherUser, 0600));
            for (const std::string& made :
                 {gamesSound, games + "/sdlaudio.raw", own + "/sdlaudio.raw", games + "/.config", own + "/.config"}) {
                std::error_code ec;
                std::filesystem::remove_all(made, ec);
            }

            const ChildResult r = RunAsOtherUser(row.program, row.args, row.env, row.workDir);
            ASSERT_TRUE(r.exited) << "ended by signal " << r.status << " (SIGALRM: its deadline passed):\n" << r.out;
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(ProbeLines(r.out, row.driverOfTheMachine), row.lines) << r.out;
            // After each start, every thread holds the rights that the program started with.
            const std::vector<std::string> lines = Lines(r.out);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "ids kept: 1"), lines.end()) << r.out;
            for (const std::string& path : row.written) EXPECT_TRUE(WrittenAt(path)) << path;
            for (const std::string& path : row.kept) EXPECT_FALSE(WrittenAt(path)) << path;
        }
    }

    gid_t gid = 0;
    const OpenFolder folder;
    const std::string plain = folder / "probe", setgid = folder / "probe-setgid";
    const std::string scores = folder / "scores", games = folder / "games", own = folder / "own";
    const std::string ownSound = own + "/sound", gamesSound = games + "/sound";
};

TEST_F(PathSettings, IgnoredWhereTheProgramRunsWithOtherRights) {
    // In a setgid program the loader ignores every library path but the system's.
    EXPECT_EQ(OtherLibraries(PATH_SETTINGS_PROBE), std::vector<std::string>{});

    // What the variables name: a script of one line that anyone may read, and two folders of the
    // user's own for archive members.
    {
        std::FILE* script = std::fopen((folder / "script").c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fputs("0-2 A\n", script);
        std::fclose(script);
    }
    ASSERT_EQ(chmod((folder / "script").c_str(), 0644), 0);
    ASSERT_TRUE(MakeOwnFolder(folder / "members", kOtherUser));
    ASSERT_TRUE(MakeOwnFolder(folder / "tmp", kOtherUser));

    const std::map<std::string, std::string> every = {
        {"VANTOR_DUMP", folder / "frames"},
        {"VANTOR_INPUT", folder / "script"},
        {"VANTOR_TEMP_DIR", folder / "members"},
        {"TMPDIR", folder / "tmp"},
    };
    std::map<std::string, std::string> tmpdirAlone = every;
    tmpdirAlone["VANTOR_TEMP_DIR"] = "";

    struct Row {
        const char* what;
        std::string program;
        std::map<std::string, std::string> env;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"a plain program honours them", plain, every,
         {"other rights: 0", "dump: " + folder / "frames", "script lines: 1", "member directory in: " + folder / "members"}},
        {"a plain program honours TMPDIR", plain, tmpdirAlone,
         {"other rights: 0", "dump: " + folder / "frames", "script lines: 1", "member directory in: " + folder / "tmp"}},
        // Each named once, though read again. The loader itself takes TMPDIR out of the
        // environment of such a program, so that nothing is left to name.
        {"a setgid program ignores them", setgid, every,
         {"other rights: 1", Ignored("VANTOR_DUMP"), Ignored("VANTOR_INPUT"), "dump: ", "script lines: 0",
          Ignored("VANTOR_TEMP_DIR"), "member directory in: /tmp"}},
        {"a setgid program ignores TMPDIR", setgid, tmpdirAlone,
         {"other rights: 1", Ignored("VANTOR_DUMP"), Ignored("VANTOR_INPUT"), "dump: ", "script lines: 0",
          "member directory in: /tmp"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ChildResult r = RunAsOtherUser(row.program, {}, row.env);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.status << " (SIGALRM: its deadline passed):\n" << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Lines(r.out), row.lines);
    }
}

// SDL and the mixer read variables of their own that name files, devices and libraries to use,
// and one that chooses a driver that writes a file. The same program, run by the same user in the
// same environment, honours them as a plain program; installed setgid, it takes them out of its
// environment before SDL starts, each named in one line, and what its group may write stays as
// it was.
TEST_F(PathSettings, LibrariesGetNoPathsWhereTheProgramRunsWithOtherRights) {
    ASSERT_NO_FATAL_FAILURE(MakeSoundPlaces());

    const std::string disk = "disk", alsa = "alsa", dummy = "dummy";
    const auto alsaFile = [](const std::string& path) { return "file:FILE=" + path + ",FORMAT=raw"; };
    const std::string userLibrary = folder / "libGL.so.1";
    const std::vector<std::string> soundArgs = {"sound", "--", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "AUDIODEV"};
    const std::vector<std::string> windowArgs = {"window", "--", "SDL_VIDEODRIVER", "SDL_VIDEO_GL_DRIVER", "SDL_FBDEV"};
    RunLibraryRows({
        {"a plain program writes its sound to the file SDL_DISKAUDIOFILE names", plain, soundArgs,
         {{"SDL_AUDIODRIVER", disk}, {"SDL_DISKAUDIOFILE", ownSound}}, "", false,
         {"other rights: 0", "mixer open: 1", "still set: SDL_AUDIODRIVER SDL_DISKAUDIOFILE"}, {ownSound}, {}},
        {"a setgid program writes none to the user's file", setgid, soundArgs,
         {{"SDL_AUDIODRIVER", disk}, {"SDL_DISKAUDIOFILE", ownSound}}, "", true,
         {"other rights: 1", Ignored("SDL_AUDIODRIVER"), Ignored("SDL_DISKAUDIOFILE"), "still set:"}, {}, {ownSound}},
        {"a setgid program writes none to its group's file", setgid, soundArgs,
         {{"SDL_AUDIODRIVER", disk}, {"SDL_DISKAUDIOFILE", scores}}, "", true,
         {"other rights: 1", Ignored("SDL_AUDIODRIVER"), Ignored("SDL_DISKAUDIOFILE"), "still set:"}, {}, {scores}},
        {"a setgid program makes no file in its group's folder", setgid, soundArgs,
         {{"SDL_AUDIODRIVER", disk}, {"SDL_DISKAUDIOFILE", gamesSound}}, "", true,
         {"other rights: 1", Ignored("SDL_AUDIODRIVER"), Ignored("SDL_DISKAUDIOFILE"), "still set:"}, {}, {gamesSound}},
        {"a plain program writes sdlaudio.raw in its working folder", plain, soundArgs,
         {{"SDL_AUDIODRIVER", disk}}, own, false,
         {"other rights: 0", "mixer open: 1", "still set: SDL_AUDIODRIVER"}, {own + "/sdlaudio.raw"}, {}},
        {"a setgid program writes none in its group's working folder", setgid, soundArgs,
         {{"SDL_AUDIODRIVER", disk}}, games, true,
         {"other rights: 1", Ignored("SDL_AUDIODRIVER"), "still set:"}, {}, {games + "/sdlaudio.raw"}},
        {"a plain program writes its sound to the ALSA device AUDIODEV names, a file", plain, soundArgs,
         {{"SDL_AUDIODRIVER", alsa}, {"AUDIODEV", alsaFile(ownSound)}}, "", false,
         {"other rights: 0", "mixer open: 1", "still set: SDL_AUDIODRIVER AUDIODEV"}, {ownSound}, {}},
        {"a setgid program writes none to its group's file through ALSA", setgid, soundArgs,
         {{"SDL_AUDIODRIVER", alsa}, {"AUDIODEV", alsaFile(scores)}}, "", true,
         {"other rights: 1", Ignored("AUDIODEV"), "still set: SDL_AUDIODRIVER"}, {}, {scores}},
        {"a setgid program keeps the dummy driver, which writes nothing", setgid, soundArgs,
         {{"SDL_AUDIODRIVER", dummy}, {"SDL_DISKAUDIOFILE", scores}}, "", false,
         {"other rights: 1", Ignored("SDL_DISKAUDIOFILE"), "mixer open: 1", "still set: SDL_AUDIODRIVER"}, {}, {}},
        {"a plain program leaves the window's variables", plain, windowArgs,
         {{"SDL_VIDEODRIVER", dummy}, {"SDL_VIDEO_GL_DRIVER", userLibrary}, {"SDL_FBDEV", scores}}, "", false,
         {"other rights: 0", "still set: SDL_VIDEODRIVER SDL_VIDEO_GL_DRIVER SDL_FBDEV"}, {}, {}},
        {"a setgid program takes them out as its window opens", setgid, windowArgs,
         {{"SDL_VIDEODRIVER", dummy}, {"SDL_VIDEO_GL_DRIVER", userLibrary}, {"SDL_FBDEV", scores}}, "", false,
         {"other rights: 1", Ignored("SDL_FBDEV"), Ignored("SDL_VIDEO_GL_DRIVER"), "still set: SDL_VIDEODRIVER"}, {}, {}},
        // The window and the sound both start SDL: the variables are taken out, and named, once.
        {"a setgid program names each once", setgid,
         {"window", "sound", "sound", "--", "SDL_AUDIODRIVER", "SDL_VIDEODRIVER", "SDL_DISKAUDIOFILE"},
         {{"SDL_AUDIODRIVER", dummy}, {"SDL_VIDEODRIVER", dummy}, {"SDL_DISKAUDIOFILE", scores}}, "", false,
         {"other rights: 1", Ignored("SDL_DISKAUDIOFILE"), "mixer open: 1", "mixer open: 1",
          "still set: SDL_AUDIODRIVER SDL_VIDEODRIVER"},
         {}, {}},
    });
}

// Whether the system's loader finds the library, with the symbol named in it.
bool LibraryHas(const char* library, const char* symbol) {
    void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return false;
    const bool found = dlsym(handle, symbol) != nullptr;
    dlclose(handle);
    return found;
}

// The libraries below SDL take the user's own configuration from HOME as they start: ALSA's can
// send the sound to a file through its file plugin, and PulseAudio makes its folders there. The
// same program, run by the same user in the same environment, writes the user's own files as a
// plain program and installed setgid alike; installed setgid, what its group may write stays as it
// was, since SDL starts with the user's own rights.
TEST_F(PathSettings, LibrariesStartWithTheUsersRights) {
    if (!LibraryHas("libasound.so.2", "_snd_pcm_file_open")) GTEST_SKIP() << "ALSA's file plugin is not installed";
    if (!LibraryHas("libpulse-simple.so.0", "pa_simple_new")) GTEST_SKIP() << "PulseAudio's library is not installed";
    ASSERT_NO_FATAL_FAILURE(MakeSoundPlaces());
    // Two homes of the user's own, whose ALSA configuration sends the sound to a file: the group's,
    // and the user's own.
    const std::string toScores = folder / "home-scores", toOwn = folder / "home-own";
    for (const auto& [home, file] : {std::pair{toScores, scores}, std::pair{toOwn, ownSound}}) {
        ASSERT_TRUE(MakeOwnFolder(home, kOtherUser));
        ASSERT_TRUE(std::ofstream(home + "/.asoundrc")
                    << "pcm.!default { type file; slave.pcm null; file \"" << file << "\" }\n" << std::flush);
    }

    const std::string alsa = "alsa", pulse = "pulse";
    const std::vector<std::string> soundArgs = {"sound", "--", "SDL_AUDIODRIVER"};
    RunLibraryRows({
        {"a plain program writes its sound to the user's file that ALSA's configuration names", plain, soundArgs,
         {{"HOME", toOwn}, {"SDL_AUDIODRIVER", alsa}}, "", false,
         {"other rights: 0", "mixer open: 1", "still set: SDL_AUDIODRIVER"}, {ownSound}, {}},
        {"a setgid program writes it there too, with the user's rights", setgid, soundArgs,
         {{"HOME", toOwn}, {"SDL_AUDIODRIVER", alsa}}, "", false,
         {"other rights: 1", "mixer open: 1", "still set: SDL_AUDIODRIVER"}, {ownSound}, {}},
        {"a setgid program writes none to its group's file", setgid, soundArgs,
         {{"HOME", toScores}, {"SDL_AUDIODRIVER", alsa}}, "", true,
         {"other rights: 1", "still set: SDL_AUDIODRIVER"}, {}, {scores}},
        // Without a driver named, SDL tries PulseAudio first, which finds no server for this user
        // here, and then ALSA.
        {"a plain program writes its sound to the user's file through the driver SDL finds", plain, soundArgs,
         {{"HOME", toOwn}}, "", true, {"other rights: 0", "still set:"}, {ownSound}, {}},
        {"a setgid program writes none to its group's file through the driver SDL finds", setgid, soundArgs,
         {{"HOME", toScores}}, "", true, {"other rights: 1", "still set:"}, {}, {scores}},
        {"a plain program's PulseAudio makes its folder in the user's home", plain, soundArgs,
         {{"HOME", own}, {"SDL_AUDIODRIVER", pulse}}, "", true,
         {"other rights: 0", "still set: SDL_AUDIODRIVER"}, {own + "/.config"}, {}},
        {"a setgid program's makes none in its group's folder", setgid, soundArgs,
         {{"HOME", games}, {"SDL_AUDIODRIVER", pulse}}, "", true,
         {"other rights: 1", "still set: SDL_AUDIODRIVER"}, {}, {games + "/.config"}},
    });
}

}  // namespace
