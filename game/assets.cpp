// The game's pictures: which file goes into which sprite slot, and the copies of one sprite into
// another through an off-screen target.
#include "game/commands.h"
#include "game/game.h"

namespace {

void Picture(const char* file, double slot) {
    String name(file);
    LOADSPRITE(name, slot);
}

void Strip(const char* file, double slot, double width, double height) {
    String name(file);
    LoadSpriteStrip(name, slot, width, height);
}

// A picture that is also cut into frames.
void PictureThenStrip(const char* file, double slot, double width, double height) {
    Picture(file, slot);
    Strip(file, slot, width, height);
}

}  // namespace

void InitAllSprites() {
    Picture("graph/glomper2.png", 27);
    Picture("graph/gobmun.png", 22);
    Picture("graph/glomper6.png", 23);
    Strip("graph/ghost-blanc.bmp", 16, 12, 12);
    Strip("graph/ghost-blanc.bmp", 6, 12, 12);
    Strip("graph/ghost-blanc1.bmp", 106, 32, 32);
    Picture("graph/vnt.png", 300);
    Strip("graph/gobdroite1.bmp", 0, 12, 12);
    Strip("graph/gobdroite1.bmp", 4, 12, 12);
    Strip("graph/gobbas1.bmp", 1, 12, 12);
    Strip("graph/gobgauche1.bmp", 2, 12, 12);
    Strip("graph/gobhaut1.bmp", 3, 12, 12);
    Strip("graph/ghost-jaune.bmp", 15, 12, 12);
    Strip("graph/ghost-jaune.bmp", 5, 12, 12);
    Strip("graph/ghost-bleu.bmp", 17, 12, 12);
    Strip("graph/ghost-bleu.bmp", 7, 12, 12);
    Strip("graph/ghost-rouge.bmp", 18, 12, 12);
    Strip("graph/ghost-rouge.bmp", 8, 12, 12);
    Strip("graph/ghost-vert.bmp", 19, 12, 12);
    Strip("graph/ghost-vert.bmp", 9, 12, 12);
    Picture("graph/ghost-b-fonce3.bmp", 20);
    Strip("graph/ghost-b-fonce3.bmp", 10, 12, 12);
    Strip("graph/ball31.bmp", 30, 6, 6);
    Strip("graph/ball31.bmp", 31, 6, 6);
    Strip("graph/ball31.bmp", 32, 6, 6);
    Strip("graph/ball31.bmp", 33, 6, 6);
    PictureThenStrip("graph/gobnaze.bmp", 500, 10, 1);
    PictureThenStrip("graph/100p.bmp", 501, 38, 12);
    PictureThenStrip("graph/200p.bmp", 502, 38, 12);
    PictureThenStrip("graph/300p.bmp", 503, 38, 12);
    PictureThenStrip("graph/400p.bmp", 504, 38, 12);
    PictureThenStrip("graph/1000p.bmp", 505, 38, 12);
    PictureThenStrip("graph/bonusjaune.bmp", 506, 10, 10);
    PictureThenStrip("graph/bonusvert.bmp", 507, 10, 10);
    PictureThenStrip("graph/bonusrouge.bmp", 508, 10, 10);
    PictureThenStrip("graph/bonuspomme.bmp", 509, 10, 10);
    Picture("graph/dents4.bmp", 511);
    Picture("graph/dents2.bmp", 512);
    Picture("graph/dents3.bmp", 513);
    Picture("graph/dents5.bmp", 514);
    for (LoopIndex = 1000; LoopIndex <= 1106; LoopIndex += 1) Strip("graph/ball21.bmp", LoopIndex, 6, 6);
}

void CopySpriteViaScreen30(double source, double target) {
    QuerySpriteSize(source, CopyWidth, CopyHeight);
    SelectOffscreen(30);
    FillRect(0, 0, 1024, 768, 0);
    DrawSprite(source, 0, 0);
    CopyScreenToSprite(target, 0, 0, CopyWidth, CopyHeight);
    SelectOffscreen(-1);
}

void CopySpriteViaScreen31(double source, double target) {
    QuerySpriteSize(source, CopyWidth, CopyHeight);
    SelectOffscreen(31);
    FillRect(0, 0, 320, 64, 0);
    DrawSprite(source, 0, 0);
    CopyScreenToSprite(target, 0, 0, CopyWidth, CopyHeight);
    SelectOffscreen(-1);
}
