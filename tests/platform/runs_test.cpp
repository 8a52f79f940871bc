// Whole runs of a small program on the handheld layer: headless with an input script, a frame
// limit and a PNG dump, and in a window under Xvfb.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/child.h"

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb At(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// An 8-bit RGB PNG as the dump writes it.
Image ReadPng(const std::string& path) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return image;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) return Image{};
    return image;
}

// A binary PPM (P6, maxval 255) as ImageMagick's import writes it.
Image ReadPpm(const std::string& path) {
    Image image;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> image.width >> image.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return Image{};
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    return in ? image : Image{};
}

std::set<std::string> Files(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// The demo's colours as the dump shows them (each RGB565 channel's bits repeated into the low bits).
const Rgb kBlack{0, 0, 0};
const Rgb kBackground{0, 0, 132};    // 0x0010
const Rgb kGreen{0, 255, 0};         // 0x07E0
const Rgb kGrey{132, 130, 132};      // 0x8410
const Rgb kYellow{255, 255, 0};      // 0xFFE0
const Rgb kRed{255, 0, 0};           // 0xF800
const Rgb kWhite{255, 255, 255};     // 0xFFFF
const Rgb kTranslucent{123, 125, 189};  // white mixed -128 onto 0x0010: 0x7BF7

// Writes the input script and makes the dump's folder; the environment of a headless run with both.
std::map<std::string, std::string> HeadlessRun(const TempDir& dir, const std::string& script) {
    dir.Write("input.txt", script);
    std::filesystem::create_directory(dir / "frames");
    return {{"VANTOR_WINDOW", "0"}, {"VANTOR_CLOCK", "virtual"}, {"SDL_AUDIODRIVER", "dummy"},
            {"VANTOR_INPUT", dir / "input.txt"}, {"VANTOR_DUMP", dir / "frames"}};
}

TEST(Runs, ScriptedHeadlessRunDumpsTheFramesAskedFor) {
    TempDir dir;
    auto env = HeadlessRun(dir,
              "# A held on frames 5 to 7, the stick up-right on frame 6, a touch from the start\n"
              "5-7 A\n"
              "6 RIGHT\n"
              "6 UP   # two lines make the diagonal\n"
              "ms 0-100000 touch 50 60\n");
    env["VANTOR_DUMP_FRAMES"] = "0,5-6,9,12";
    env["VANTOR_MAX_FRAMES"] = "10";
    ChildResult r = RunProgram(SCREEN_DEMO, {}, env, dir.path());
    ASSERT_TRUE(r.exited) << r.out;
    EXPECT_EQ(r.status, 0);
    // The frame limit holds the quit combination: the program ends through EndProgram.
    EXPECT_NE(r.out.find("shutdown\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit\n"), std::string::npos) << r.out;
    // Frames 0 to 9 were published; 12 never was.
    EXPECT_EQ(Files(dir / "frames"), (std::set<std::string>{"frame-000000.png", "frame-000005.png",
                                                             "frame-000006.png", "frame-000009.png"}));

    Image first = ReadPng(dir / "frames/frame-000000.png");
    ASSERT_EQ(first.width, 320);
    ASSERT_EQ(first.height, 240);
    EXPECT_EQ(first.At(0, 0), kBlack);
    EXPECT_EQ(first.At(319, 239), kBlack);

    const struct {
        const char* file;
        std::vector<std::tuple<int, int, Rgb>> pixels;
    } frames[] = {
        {"frame-000005.png",
         {{20, 20, kGreen}, {160, 110, kYellow}, {55, 215, kRed}, {100, 50, kBackground}, {50, 60, kWhite},
          {48, 58, kWhite}, {53, 60, kBackground}, {270, 30, kTranslucent}, {0, 239, Rgb{255, 0, 255}}}},
        {"frame-000006.png", {{20, 20, kGreen}, {200, 70, kYellow}, {160, 110, kBackground}, {53, 205, kRed}}},
        {"frame-000009.png", {{20, 20, kGrey}, {160, 110, kYellow}, {77, 205, kRed}, {50, 60, kWhite}}},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.file);
        Image image = ReadPng(dir / (std::string("frames/") + f.file));
        ASSERT_EQ(image.width, 320);
        for (const auto& [x, y, colour] : f.pixels) EXPECT_EQ(image.At(x, y), colour) << x << ", " << y;
    }
}

TEST(Runs, BadSettingsAreReportedAndLeftAtTheirDefaults) {
    TempDir dir;
    auto env = HeadlessRun(dir, "5 A\n6 JUMP\n");
    env["VANTOR_DUMP_FRAMES"] = "2-";
    env["VANTOR_MAX_FRAMES"] = "3";
    env["VANTOR_SCALE"] = "huge";
    std::string errors = dir / "stderr.txt";
    ChildResult r = RunProgram("/bin/sh", {"-c", std::string(SCREEN_DEMO) + " 2>" + errors}, env, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    std::string text = dir.Read("stderr.txt");
    EXPECT_NE(text.find("VANTOR_INPUT: " + dir / "input.txt" + ": line 2: unknown button \"JUMP\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("VANTOR_DUMP_FRAMES: \"2-\" is not a frame number or a range A-B"), std::string::npos) << text;
    EXPECT_NE(text.find("VANTOR_SCALE: expected a number from 1 to 8, not \"huge\""), std::string::npos) << text;
    EXPECT_TRUE(Files(dir / "frames").empty()) << "a list that cannot be read dumps nothing";
}

// The shell command that runs the demo in place of the shell, its standard error into a file. Outside
// the address sanitizer (which maps far more) the demo may map at most 4 GiB, so that a run that
// reads without end runs out of storage before the machine does.
std::string DemoWithErrorsInto(const std::string& errors) {
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 4194304 && ";
#endif
    return limit + "exec " + SCREEN_DEMO + " 2>" + errors;
}

TEST(Runs, ASettingThatCannotBeUsedIsNamedOnce) {
    TempDir dir;
    std::filesystem::create_directory(dir / "scripts");
    ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kPipe, dir / "pipe"));
    ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kLinkToDevZero, dir / "zeros"));
    dir.Write("huge", "");
    ASSERT_EQ(truncate((dir / "huge").c_str(), (off_t{64} << 20) + 1), 0);  // sparse: nothing written
    const struct {
        const char* setting;
        std::string value;
        std::string line;
    } cases[] = {
        {"VANTOR_CLOCK", "VIRTUAL", "VANTOR_CLOCK: expected virtual, not \"VIRTUAL\"\n"},
        {"VANTOR_INPUT", dir / "scripts", "VANTOR_INPUT: can't read " + dir / "scripts" + ": Is a directory\n"},
        {"VANTOR_INPUT", dir / "pipe", "VANTOR_INPUT: can't read " + dir / "pipe" + ": not a regular file\n"},
        {"VANTOR_INPUT", dir / "zeros", "VANTOR_INPUT: can't read " + dir / "zeros" + ": not a regular file\n"},
        {"VANTOR_INPUT", dir / "huge", "VANTOR_INPUT: can't read " + dir / "huge" + ": larger than 64 MiB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto env = HeadlessRun(dir, "5 A\n");
        env[c.setting] = c.value;
        env["VANTOR_MAX_FRAMES"] = "3";
        std::string errors = dir / "stderr.txt";
        // A run that waits is ended by the deadline.
        ChildResult r = RunProgram("/bin/sh", {"-c", DemoWithErrorsInto(errors)}, env, dir.path(), 60);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        const std::string text = dir.Read("stderr.txt");
        const size_t at = text.find(c.line);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(c.line, at + 1), std::string::npos) << "named more than once:\n" << text;
    }
}

// A frame is written under a new name of its own and renamed into place: a pipe or a link at the
// frame's name is replaced by the PNG file, and a pipe or a link at a name beside it (such as the
// ".part" name that a writer might pick) is neither written through nor waited on, and stays.
TEST(Runs, TheDumpReplacesWhatIsAtAFramesNameAndWritesThroughNoOtherName) {
    const std::string frame = "frame-000002.png";
    // A run that dumps frame 2 alone; the deadline ends one that waits.
    auto dumpFrame2 = [](const TempDir& dir) {
        auto env = HeadlessRun(dir, "1-3 A\n");
        env["VANTOR_DUMP_FRAMES"] = "2";
        env["VANTOR_MAX_FRAMES"] = "4";
        return RunProgram(SCREEN_DEMO, {}, env, dir.path(), 60);
    };
    TempDir clean;
    ASSERT_TRUE(dumpFrame2(clean).exited);
    const std::string expected = clean.Read("frames/" + frame);
    ASSERT_EQ(ReadPng(clean / ("frames/" + frame)).width, 320);

    const struct {
        std::string name;
        bool link;  // else a pipe that no one reads
    } cases[] = {{frame, false}, {frame, true}, {frame + ".part", false}, {frame + ".part", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.link ? " is a link" : " is a pipe"));
        TempDir dir;
        std::filesystem::create_directory(dir / "frames");
        dir.Write("elsewhere.png", "not to be written");
        const std::string trap = dir / ("frames/" + c.name);
        if (c.link) {
            ASSERT_EQ(symlink((dir / "elsewhere.png").c_str(), trap.c_str()), 0);
        } else {
            ASSERT_TRUE(MakeNotRegularFile(NotRegularFile::kPipe, trap));
        }
        ChildResult r = dumpFrame2(dir);
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(std::filesystem::symlink_status(dir / ("frames/" + frame)).type(),
                  std::filesystem::file_type::regular);
        EXPECT_TRUE(dir.Read("frames/" + frame) == expected) << "not the bytes of the frame of a run without traps";
        EXPECT_TRUE(dir.Read("elsewhere.png") == "not to be written") << "written through the link";
        std::set<std::string> names{frame};
        if (c.name != frame) {
            names.insert(c.name);
            EXPECT_EQ(std::filesystem::symlink_status(trap).type(),
                      c.link ? std::filesystem::file_type::symlink : std::filesystem::file_type::fifo);
        }
        EXPECT_EQ(Files(dir / "frames"), names);
    }
}

// A virtual X server of the test's own. It picks a free display itself and names it once it
// accepts connections, so nothing is started before the server is ready, however slow the machine.
// It never resets: by default an X server resets when its last client goes, and refuses the
// connections that come meanwhile (the window library opens the display, closes it and opens it
// again at once).
class VirtualXServer {
public:
    VirtualXServer() {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // The display's number and a line end; nothing when the server ends first.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            char c;
            if (read(ready[0], &c, 1) != 1) break;
            line += c;
        }
        close(ready[0]);
        if (line.size() > 1 && line.back() == '\n') display_ = ":" + line.substr(0, line.size() - 1);
    }
    ~VirtualXServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    VirtualXServer(const VirtualXServer&) = delete;
    VirtualXServer& operator=(const VirtualXServer&) = delete;

    // ":N", or empty when the server did not come up.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(Runs, WindowUnderXvfbShowsTheDumpedPicture) {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Xvfb or ImageMagick's import is missing";
    }
    TempDir dir;
    auto env = HeadlessRun(dir, "3-9 A LEFT\nms 0-100000 touch 100 120\n");
    env["VANTOR_WINDOW"] = "1";
    env["VANTOR_SCALE"] = "2";
    env["VANTOR_DUMP_FRAMES"] = "5";
    env["VANTOR_MAX_FRAMES"] = "8";
    env["LSAN_OPTIONS"] = std::string("suppressions=") + VANTOR_SOURCE_DIR + "/tests/platform/x11-leaks.supp";
    std::string shot = dir / "shot.ppm";
    // A run whose window could not be opened is tried again, up to three times, each on a
    // server of its own; a window that shows the wrong picture fails every time.
    std::vector<std::string> mismatches;
    Image dumped;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::filesystem::remove(dir / "frames/frame-000005.png");
        std::filesystem::remove(shot);
        VirtualXServer server;
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        env["DISPLAY"] = server.display();
        ChildResult r = RunProgram(SCREEN_DEMO, {"--shot", shot, "5"}, env, dir.path());
        ASSERT_TRUE(r.exited) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        dumped = ReadPng(dir / "frames/frame-000005.png");
        Image screen = ReadPpm(shot);
        ASSERT_EQ(dumped.width, 320);
        ASSERT_GE(screen.width, 640);
        ASSERT_GE(screen.height, 480);
        // The window sits at the top-left of the X screen, each pixel shown as 2 x 2.
        mismatches.clear();
        for (int y = 0; y < 480 && mismatches.size() < 5; ++y) {
            for (int x = 0; x < 640 && mismatches.size() < 5; ++x) {
                if (!(screen.At(x, y) == dumped.At(x / 2, y / 2))) {
                    std::ostringstream m;
                    m << "screen (" << x << ", " << y << ") is " << screen.At(x, y) << ", the frame "
                      << dumped.At(x / 2, y / 2);
                    mismatches.push_back(m.str());
                }
            }
        }
        if (mismatches.empty()) break;
    }
    for (const std::string& m : mismatches) ADD_FAILURE() << m;
    EXPECT_EQ(dumped.At(20, 20), kGreen);
    EXPECT_EQ(dumped.At(120, 110), kYellow) << "the stick held left";
    EXPECT_EQ(dumped.At(100, 120), kWhite);
}

}  // namespace
