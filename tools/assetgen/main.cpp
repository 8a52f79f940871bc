// The asset generator: draws and synthesizes the game's whole asset set into the folders the game
// reads beside its program, the same bytes on every run, and a contact sheet of every picture.
// Given --sheet, it lays out other PNG pictures (the snapshots of a run) on a contact sheet instead.
//
//   assetgen GAME_DIR SHEET.png
//   assetgen --sheet SHEET.png PICTURE.png...
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/assetgen/art.h"
#include "tools/assetgen/audio.h"
#include "tools/assetgen/image.h"
#include "tools/assetgen/maze.h"

namespace {

bool MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "assetgen: cannot create %s\n", path.c_str());
    return false;
}

// Writes through a temporary name and renames it into place, so that an interrupted run never
// leaves a half-written file under the real name.
bool Publish(const std::string& path, const std::function<bool(const std::string&)>& write) {
    std::string temp = path + ".part";
    if (!write(temp)) {
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "assetgen: cannot rename %s\n", temp.c_str());
        unlink(temp.c_str());
        return false;
    }
    return true;
}

struct SheetEntry {
    std::string label;
    Image picture;
    int scale;
    bool keyed = true;  // black is transparent, shown over a checkerboard
};

// Every picture side by side in rows, scaled up, transparent pixels over a dim checkerboard.
Image ContactSheet(const std::vector<SheetEntry>& entries) {
    const int width = 1680, margin = 8, labelHeight = 12;
    int x = margin, y = margin, rowHeight = 0;
    struct Placed { int x, y; const SheetEntry* entry; };
    std::vector<Placed> placed;
    for (const SheetEntry& e : entries) {
        int w = e.picture.width() * e.scale, h = e.picture.height() * e.scale + labelHeight;
        if (x + w + margin > width && x > margin) {
            x = margin;
            y += rowHeight + margin;
            rowHeight = 0;
        }
        placed.push_back({x, y, &e});
        x += std::max(w, TextWidth(e.label, 1, false)) + margin * 2;
        rowHeight = std::max(rowHeight, h);
    }
    Image sheet(width, y + rowHeight + margin, {40, 40, 48});
    const std::vector<Rgb> label = {{232, 232, 232}};
    for (const Placed& p : placed) {
        const SheetEntry& e = *p.entry;
        DrawText(sheet, p.x, p.y, e.label, label);
        int top = p.y + labelHeight;
        for (int j = 0; j < e.picture.height() * e.scale; ++j)
            for (int i = 0; i < e.picture.width() * e.scale; ++i) {
                bool dark = ((i / 4) + (j / 4)) % 2 == 0;
                sheet.Set(p.x + i, top + j, dark ? Rgb{60, 20, 60} : Rgb{84, 32, 84});
            }
        sheet.Blit(e.picture, p.x, top, e.keyed, e.scale);
    }
    return sheet;
}

// A contact sheet of PNG pictures as they are, each labelled with its file name.
int SheetOfPictures(const std::string& sheetPath, const std::vector<std::string>& pictures) {
    std::vector<SheetEntry> sheet;
    for (const std::string& path : pictures) {
        Image picture;
        if (!ReadPng(path, picture)) return 1;
        sheet.push_back({path.substr(path.rfind('/') + 1), picture, 1, false});
    }
    return Publish(sheetPath, [&](const std::string& p) { return WritePng(ContactSheet(sheet), p); }) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--sheet")
        return SheetOfPictures(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc != 3) {
        std::fprintf(stderr, "usage: assetgen GAME_DIR SHEET.png\n       assetgen --sheet SHEET.png PICTURE.png...\n");
        return 2;
    }
    const std::string dir = argv[1], sheetPath = argv[2];
    const std::string graph = dir + "/graph/", wav = dir + "/wav/", music = dir + "/music/";
    if (!MakeDir(dir) || !MakeDir(graph) || !MakeDir(wav) || !MakeDir(music)) return 1;

    bool ok = true;
    std::vector<SheetEntry> sheet;
    auto bmp = [&](const std::string& name, const Image& im, int scale) {
        ok = Publish(graph + name, [&](const std::string& p) { return WriteBmp(im, p); }) && ok;
        sheet.push_back({name, im, scale});
    };
    auto png = [&](const std::string& name, const Image& im, int scale) {
        ok = Publish(graph + name, [&](const std::string& p) { return WritePng(im, p); }) && ok;
        sheet.push_back({name, im, scale});
    };

    // Sprites, in the order the game loads them.
    png("glomper2.png", Logo(), 2);
    png("gobmun.png", TitlePicture(), 2);
    png("glomper6.png", HeroBadge(), 2);
    bmp("ghost-blanc.bmp", GhostStrip(0), 4);
    bmp("ghost-blanc1.bmp", LargeGhostStrip(), 2);
    png("vnt.png", MakerBadge(), 2);
    bmp("gobdroite1.bmp", HeroStrip(Facing::Right), 4);
    bmp("gobbas1.bmp", HeroStrip(Facing::Down), 4);
    bmp("gobgauche1.bmp", HeroStrip(Facing::Left), 4);
    bmp("gobhaut1.bmp", HeroStrip(Facing::Up), 4);
    bmp("ghost-jaune.bmp", GhostStrip(1), 4);
    bmp("ghost-bleu.bmp", GhostStrip(2), 4);
    bmp("ghost-rouge.bmp", GhostStrip(3), 4);
    bmp("ghost-vert.bmp", GhostStrip(4), 4);
    bmp("ghost-b-fonce3.bmp", FrightenedStrip(), 4);
    bmp("ball31.bmp", PelletStrip(), 6);
    bmp("ball21.bmp", DotStrip(), 6);
    bmp("gobnaze.bmp", DeathStrip(), 4);
    for (int points : {100, 200, 300, 400, 1000})
        bmp(std::to_string(points) + "p.bmp", PointsPicture(points), 4);
    bmp("bonusjaune.bmp", LifeBonus(), 6);
    bmp("bonusvert.bmp", SpeedBonus(), 6);
    bmp("bonusrouge.bmp", PowerBonus(), 6);
    bmp("bonuspomme.bmp", AppleBonus(), 6);
    bmp("dents4.bmp", ChaseTeeth(), 6);
    bmp("dents2.bmp", NearTeeth(), 6);
    bmp("dents3.bmp", LargeJaws(), 4);
    bmp("dents5.bmp", LargeGrin(), 4);

    // Fonts: the status font also serves as the engine's start-up font beside the program.
    const Image statusFont = StatusFont(), textFont = TextFont();
    png("smalfont.png", statusFont, 3);
    png("smalfont1.png", textFont, 3);
    ok = Publish(dir + "/smalfont.bmp", [&](const std::string& p) { return WriteBmp(statusFont, p); }) && ok;

    // The ten maze backgrounds.
    for (int maze = 0; maze < 10; ++maze) {
        MazeReport report = MazePicture(maze);
        for (const std::string& note : report.notes) std::printf("maze %d: %s\n", maze + 1, note.c_str());
        png("gobmun" + std::to_string(maze + 1) + ".png", report.picture, 1);
    }

    // Sound effects, one per event.
    for (const char* name : {"boules", "boulesr", "meur1", "mfantb", "vie1", "5f", "sprint", "apple", "gob1", "bouffe"}) {
        Sound s = SoundEffect(name);
        ok = Publish(wav + name + ".wav", [&](const std::string& p) { return WriteWav(s, p); }) && ok;
    }

    // Music: synthesized loops, encoded by lame.
    const std::pair<const char*, const char*> tunes[] = {{"14", "title"}, {"5", "play"}, {"4", "end"}};
    for (const auto& [file, tune] : tunes) {
        std::string source = music + "." + file + ".source.wav";
        ok = WriteWav(Tune(tune), source) &&
             Publish(music + file + ".mp3", [&](const std::string& p) { return EncodeMp3(ASSETGEN_LAME, source, p); }) && ok;
        unlink(source.c_str());
    }

    ok = Publish(sheetPath, [&](const std::string& p) { return WritePng(ContactSheet(sheet), p); }) && ok;
    return ok ? 0 : 1;
}
