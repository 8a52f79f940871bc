// The game's pictures: which file goes into which sprite slot, and the copies of one sprite into
// another through an off-screen target.
#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"

namespace {

// Wraps the file name in the engine's String and loads the whole picture into the slot.
void Picture(const char* file, double slot) {
    String name(file);
    LOADSPRITE(name, slot);
}

// Loads the file cut into frames of the given width and height into the slot.
void Strip(const char* file, double slot, double width, double height) {
    String name(file);
    LoadSpriteStrip(name, slot, width, height);
}

// A picture that is also cut into frames.
void PictureThenStrip(const char* file, double slot, double width, double height) {
    // The picture load comes first and the strip load second, both into the same slot.
    Picture(file, slot);
    Strip(file, slot, width, height);
}

}  // namespace

void InitAllSprites() {
    Picture("graph/glomper2.png", kLogoPicture);
    Picture("graph/gobmun.png", kTitlePicture);
    Picture("graph/glomper6.png", kHeroBadgePicture);
    Strip("graph/ghost-blanc.bmp", kWhiteGhostOriginal, 12, 12);
    // The same file also goes into a second slot; the caught sequence in the contacts code copies
    // the death strip over kPlayerWorkStrip, while the original slots keep their own pictures.
    Strip("graph/ghost-blanc.bmp", kWhiteGhostStrip, 12, 12);
    Strip("graph/ghost-blanc1.bmp", kLargeGhostStrip, 32, 32);
    Picture("graph/vnt.png", kMakerBadgePicture);
    Strip("graph/gobdroite1.bmp", kPlayerFacingRight, 12, 12);
    Strip("graph/gobdroite1.bmp", kPlayerWorkStrip, 12, 12);
    Strip("graph/gobbas1.bmp", kPlayerFacingDown, 12, 12);
    Strip("graph/gobgauche1.bmp", kPlayerFacingLeft, 12, 12);
    Strip("graph/gobhaut1.bmp", kPlayerFacingUp, 12, 12);
    Strip("graph/ghost-jaune.bmp", kYellowGhostOriginal, 12, 12);
    Strip("graph/ghost-jaune.bmp", kYellowGhostStrip, 12, 12);
    Strip("graph/ghost-bleu.bmp", kBlueGhostOriginal, 12, 12);
    Strip("graph/ghost-bleu.bmp", kBlueGhostStrip, 12, 12);
    Strip("graph/ghost-rouge.bmp", kRedGhostOriginal, 12, 12);
    Strip("graph/ghost-rouge.bmp", kRedGhostStrip, 12, 12);
    Strip("graph/ghost-vert.bmp", kGreenGhostOriginal, 12, 12);
    Strip("graph/ghost-vert.bmp", kGreenGhostStrip, 12, 12);
    Picture("graph/ghost-b-fonce3.bmp", kFrightenedGhostPicture);
    Strip("graph/ghost-b-fonce3.bmp", kFrightenedGhostStrip, 12, 12);
    // One slot per power pellet: the contacts code tests pellet i (1 to 4) against slot
    // kFirstPelletStrip - 1 + i.
    Strip("graph/ball31.bmp", kFirstPelletStrip, 6, 6);
    Strip("graph/ball31.bmp", kFirstPelletStrip + 1, 6, 6);
    Strip("graph/ball31.bmp", kFirstPelletStrip + 2, 6, 6);
    Strip("graph/ball31.bmp", kFirstPelletStrip + 3, 6, 6);
    PictureThenStrip("graph/gobnaze.bmp", kDeathStrip, 10, 1);
    // The ghost-eaten code draws kPoints100Picture - 1 + GhostsEatenCount, so its fifth ghost
    // reaches kPoints100Picture + 4.
    PictureThenStrip("graph/100p.bmp", kPoints100Picture, 38, 12);
    PictureThenStrip("graph/200p.bmp", kPoints200Picture, 38, 12);
    PictureThenStrip("graph/300p.bmp", kPoints300Picture, 38, 12);
    PictureThenStrip("graph/400p.bmp", kPoints400Picture, 38, 12);
    PictureThenStrip("graph/1000p.bmp", kPoints1000Picture, 38, 12);
    PictureThenStrip("graph/bonusjaune.bmp", kLifeBonusStrip, 10, 10);
    PictureThenStrip("graph/bonusvert.bmp", kSpeedBonusStrip, 10, 10);
    PictureThenStrip("graph/bonusrouge.bmp", kPowerBonusStrip, 10, 10);
    PictureThenStrip("graph/bonuspomme.bmp", kAppleBonusStrip, 10, 10);
    Picture("graph/dents4.bmp", kChaseTeethPicture);
    Picture("graph/dents2.bmp", kNearTeethPicture);
    Picture("graph/dents3.bmp", kLargeJawsPicture);
    Picture("graph/dents5.bmp", kLargeGrinPicture);
    // LoopIndex is the shared global that the contacts code also loops with; dot i (1 to 106) is
    // tested against slot kFirstDotStrip - 1 + i.
    for (LoopIndex = kFirstDotStrip; LoopIndex <= kLastDotStrip; LoopIndex += 1) {
        Strip("graph/ball21.bmp", LoopIndex, 6, 6);
    }
}

// The source's size goes into CopyWidth and CopyHeight, and only that top-left rectangle is
// copied, so a source larger than the 1024 x 768 area comes out cut.
void CopySpriteViaScreen30(double source, double target) {
    QuerySpriteSize(source, CopyWidth, CopyHeight);
    SelectOffscreen(kWideOffscreen);
    // Clearing first keeps pixels from earlier drawing out of the copied rectangle wherever the
    // source leaves the area unpainted.
    FillRect(0, 0, 1024, 768, 0);
    DrawSprite(source, 0, 0);
    CopyScreenToSprite(target, 0, 0, CopyWidth, CopyHeight);
    // The back buffer is selected again, because otherwise later drawing would go to the
    // off-screen target.
    SelectOffscreen(kBackBuffer);
}

// This version works like the one above, on the narrow target with a 320 x 64 area cleared.
void CopySpriteViaScreen31(double source, double target) {
    QuerySpriteSize(source, CopyWidth, CopyHeight);
    SelectOffscreen(kNarrowOffscreen);
    FillRect(0, 0, 320, 64, 0);
    DrawSprite(source, 0, 0);
    CopyScreenToSprite(target, 0, 0, CopyWidth, CopyHeight);
    SelectOffscreen(kBackBuffer);
}
