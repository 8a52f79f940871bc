// The shipped program, run headless in a temporary copy of its folder with an input script and
// frame dumps: quitting on the title, a game lost with the high score saved and read again, and the
// same run twice giving the same frames.
#include <sys/stat.h>

#include <fstream>

#include "game_fixture.h"
#include "gfx2d/colour.h"
#include "gfx2d/image.h"
#include "gfx2d/png_io.h"

namespace {

namespace fs = std::filesystem;

// The program copied into a folder of its own, beside links to its pictures, sounds and music.
class ProgramCopy {
public:
    ProgramCopy() {
        fs::copy_file(VANTOR_GAME_EXE, dir_ / "glomper32");
        for (const char* sub : {"graph", "wav", "music"}) {
            fs::create_directory_symlink(std::string(VANTOR_BINARY_DIR) + "/game/" + sub, dir_ / sub);
        }
        fs::create_symlink(std::string(VANTOR_BINARY_DIR) + "/game/smalfont.bmp", dir_ / "smalfont.bmp");
        fs::create_directory(dir_ / "frames");
    }

    // Runs the program with the input script, dumping the frames of `dump` (a frame list) and
    // ending after maxFrames frames.
    ChildResult Run(const std::string& script, const std::string& dump, int maxFrames) {
        fs::remove_all(dir_ / "frames");
        fs::create_directory(dir_ / "frames");
        dir_.Write("input.txt", script);
        std::map<std::string, std::string> env = {
            {"VANTOR_CLOCK", "virtual"},          {"SDL_AUDIODRIVER", "dummy"},
            {"VANTOR_WINDOW", "0"},               {"VANTOR_INPUT", dir_ / "input.txt"},
            {"VANTOR_MAX_FRAMES", std::to_string(maxFrames)},
        };
        if (!dump.empty()) {
            env["VANTOR_DUMP"] = dir_ / "frames";
            env["VANTOR_DUMP_FRAMES"] = dump;
        }
        return RunProgram(dir_ / "glomper32", {}, env, dir_.path());
    }

    const TempDir& dir() const { return dir_; }
    std::string Frame(int n) const {
        char name[64];
        std::snprintf(name, sizeof name, "frames/frame-%06d.png", n);
        return dir_ / name;
    }

private:
    TempDir dir_;
};

// The pixels of an area of a dumped frame, as 0x00BBGGRR colours.
std::vector<uint32_t> FrameArea(const std::string& file, int x, int y, int w, int h) {
    RgbaImage image;
    if (LoadPngFile(image, file.c_str(), kNoColourKey) != 1) return {};
    std::vector<uint32_t> pixels;
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
            const uint8_t* p = image.Pixel(i, j);
            pixels.push_back(p[0] | p[1] << 8 | p[2] << 16);
        }
    }
    return pixels;
}

// Exactly "[hitscore]\r\n0=<score>\r\n", the score a whole number of dots' worth above 0.
bool IsHighScoreFile(const std::string& text) {
    const std::string head = "[hitscore]\r\n0=";
    if (text.size() < head.size() + 4 || text.compare(0, head.size(), head) != 0) return false;
    if (text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
    const std::string score = text.substr(head.size(), text.size() - head.size() - 2);
    for (char c : score) {
        if (c < '0' || c > '9') return false;
    }
    return score[0] != '0' && score.back() == '0';
}

bool HasLine(const std::string& out, const std::string& line) {
    for (const std::string& l : Lines(out)) {
        if (l == line) return true;
    }
    return false;
}

// Leaves the title with B once the intro is over, then steers in turn every `step` frames from
// frame 1000 to `last`: the ghosts leave their house and take every life.
std::string Wander(const std::vector<std::string>& turns, int step, int last) {
    std::string script = "700-710 B\n";
    size_t k = 0;
    for (int f = 1000; f < last; f += step, ++k) {
        script += std::to_string(f);
        script += '-';
        script += std::to_string(f + step - 1);
        script += ' ';
        script += turns[k % turns.size()];
        script += '\n';
    }
    return script;
}

TEST(Program, QuitOnTheTitleWritesNothing) {
    ProgramCopy game;
    ChildResult r = game.Run("30-40 VOLUP VOLDOWN\n", "", 400);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(HasLine(r.out, "Init OK")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "shutdown"));
    EXPECT_TRUE(HasLine(r.out, "exit"));
    EXPECT_LT(r.out.find("Init OK"), r.out.find("shutdown"));
    EXPECT_FALSE(fs::exists(game.dir() / "hitscore.ini"));
}

TEST(Program, ALostGameSavesItsHighScoreAndALowerOneLeavesItAlone) {
    ProgramCopy game;
    // About 2400 frames go by before the last life is lost: the end screen then shows the score.
    const std::string script = Wander({"LEFT", "UP", "RIGHT", "DOWN", "LEFT", "DOWN", "RIGHT", "UP", "RIGHT"}, 45, 2600);
    ChildResult first = game.Run(script, "2998", 3000);
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.status, 0);
    ASSERT_TRUE(fs::exists(game.dir() / "hitscore.ini")) << "the game did not reach its end screen";
    const std::string saved = game.dir().Read("hitscore.ini");
    ASSERT_TRUE(IsHighScoreFile(saved)) << saved;
    const fs::file_time_type written = fs::last_write_time(game.dir() / "hitscore.ini");
    const std::vector<uint32_t> firstHit = FrameArea(game.Frame(2998), 180, 188, 140, 14);
    const std::vector<uint32_t> firstScore = FrameArea(game.Frame(2998), 90, 35, 100, 14);
    ASSERT_FALSE(firstHit.empty());

    // Another way through the maze, with fewer points: the end screen shows the old best.
    ChildResult second = game.Run(Wander({"RIGHT", "UP", "LEFT", "DOWN"}, 30, 5000), "4998", 5000);
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(game.dir().Read("hitscore.ini"), saved);
    EXPECT_EQ(fs::last_write_time(game.dir() / "hitscore.ini"), written);
    EXPECT_EQ(FrameArea(game.Frame(4998), 180, 188, 140, 14), firstHit);
    EXPECT_NE(FrameArea(game.Frame(4998), 90, 35, 100, 14), firstScore);
}

TEST(Program, AHighScoreFileOfTenMegabytesActsAsAnyUnbeatableScore) {
    // The same lost game twice: once against a plain file of an unbeatable score, once against
    // the same score followed by 800,000 entries more.
    const std::string script = Wander({"LEFT", "UP", "RIGHT", "DOWN", "LEFT", "DOWN", "RIGHT", "UP", "RIGHT"}, 45, 2600);
    const std::string plain = "[hitscore]\r\n0=99999990\r\n";
    std::string huge = plain;
    for (int i = 1; i <= 800000; ++i) {
        huge += 'k';  // appended piece by piece: g++ 12 warns falsely on "k" + std::to_string(i)
        huge += std::to_string(i);
        huge += '=';
        huge += std::to_string(i * 7);
        huge += "\r\n";
    }
    ASSERT_GT(huge.size(), 10000000u);

    std::vector<std::vector<uint32_t>> ends;
    for (const std::string* file : {&plain, static_cast<const std::string*>(&huge)}) {
        ProgramCopy game;
        game.dir().Write("hitscore.ini", *file);
        ChildResult r = game.Run(script, "2998", 3000);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(game.dir().Read("hitscore.ini") == *file) << "the file was rewritten";
        ends.push_back(FrameArea(game.Frame(2998), 180, 188, 140, 14));
        ASSERT_FALSE(ends.back().empty()) << "the game did not reach its end screen";
    }
    EXPECT_EQ(ends[1], ends[0]) << "the end screen shows another best score";
}

TEST(Program, TheHeadlessDemoLeavesTheGamesFolderAloneAndEndsTheSameWay) {
    const std::string folder = std::string(VANTOR_BINARY_DIR) + "/game";
    ASSERT_FALSE(fs::exists(folder + "/hitscore.ini"));
    std::vector<std::string> summaries;
    std::string last;
    for (int run = 0; run < 2; ++run) {
        ChildResult r = RunProgram("/bin/bash", {std::string(VANTOR_SOURCE_DIR) + "/scripts/run-game", VANTOR_BINARY_DIR},
                                   {{"DISPLAY", ""}});
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(fs::exists(folder + "/hitscore.ini")) << "run " << run;
        std::string summary;
        for (const std::string& line : Lines(r.out)) {
            if (line.rfind("frames played: ", 0) == 0 || line.rfind("final score: ", 0) == 0) summary += line + "\n";
        }
        summaries.push_back(summary);
        last = r.out;
    }
    EXPECT_EQ(summaries[0], "frames played: 2800\nfinal score: 190\n");
    EXPECT_EQ(summaries[1], summaries[0]);
    const std::string sheet = std::string(VANTOR_BINARY_DIR) + "/snapshots/contact-sheet.png";
    EXPECT_TRUE(HasLine(last, "contact sheet: " + sheet)) << last;
    EXPECT_TRUE(fs::exists(sheet));
}

TEST(Program, TheSameScriptedRunGivesTheSameFrames) {
    ProgramCopy game;
    std::string dump = "0-20,100,300,600,650-660,700-720";
    for (int f = 800; f < 1500; f += 7) {
        dump += ',';
        dump += std::to_string(f);
    }
    std::vector<std::string> runs;
    for (int i = 0; i < 2; ++i) {
        ChildResult r = game.Run(Wander({"LEFT", "UP", "RIGHT", "DOWN"}, 45, 1500), dump, 1500);
        ASSERT_EQ(r.status, 0);
        std::string all;
        int count = 0;
        for (const auto& entry : fs::directory_iterator(game.dir() / "frames")) {
            (void)entry;
            ++count;
        }
        for (int f = 0; f < 1500; ++f) {
            if (fs::exists(game.Frame(f))) {
                std::ifstream in(game.Frame(f), std::ios::binary);
                all += std::to_string(f);
                all += ':';
                all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        EXPECT_GT(count, 100);
        runs.push_back(all);
    }
    EXPECT_TRUE(runs[0] == runs[1]) << "the two runs' frames differ";
}

}  // namespace
