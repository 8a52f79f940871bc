// Levels, bonus items and extra lives.
#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"

namespace {

double Now() { return MillisecondsSinceStart(); }

// Every game sound goes through here, at the player's SoundVolumeSetting.
void Play(double slot) { PlaySound(slot, 0, SoundVolumeSetting); }

// The player's current frame at its drawn corner (centre minus 6) against frame 0 of the item;
// with y at 54 the item's test y is BonusOffsetY + 52, where ShowItem draws it, and with y at -100
// it is 154 pixels higher.
bool PlayerTouchesItem(double sprite, double x, double y) {
    const MovingObject& p = Actor(4);
    return StripFrameCollision(PlayerDirection, PlayerFrame, p.x - 6, p.y - 6, sprite, 0,
                               x - 2 + BonusOffsetX, y - 2 + BonusOffsetY) == 1;
}

// An active item whose condition holds is shown at y 54; every other one lies off the screen.
void ShowItem(double active, bool condition, double sprite, double x, double& y) {
    if (active == 1 && condition) {
        y = 54;
        DrawStripFrame(sprite, 0, x - 2 + BonusOffsetX, BonusOffsetY + 52);
    } else {
        y = -100;
    }
}

// After level 30: the closing sequence, then the end screen.
[[noreturn]] void GameWon() {
    String music("music/4.mp3");
    PLAYMUSIC(music);
    ClearBackground();
    PresentFrame();
    // 1001 passes; the player and the ghosts animate by elapsed time, the player through frames 1
    // to 9 every 30 ms and the ghosts through 1 to 16 every 80 ms.
    for (WinFrameCounter = 0; WinFrameCounter <= 1000; WinFrameCounter += 1) {
        VolumeKeys();
        if (Now() - GhostFrameTime > 80) {
            GhostFrame += 1;
            if (GhostFrame > 16) GhostFrame = 1;
            GhostFrameTime = Now();
        }
        ClearBackground();
        DrawSprite(kLogoPicture, 0, 20);
        Print("FIN DU JEU", 20, 150);
        Print("FELICITATION", 20, 170);
        if (Now() - PlayerFrameTime > 30) {
            PlayerFrame += 1;
            if (PlayerFrame > 9) PlayerFrame = 1;
            PlayerFrameTime = Now();
        }
        DrawStripFrame(kPlayerWorkStrip, PlayerFrame, 50, 190);
        for (int g = kYellowGhostStrip; g <= kGreenGhostStrip; ++g) {
            DrawStripFrame(g, GhostFrame, 80 + 30 * (g - kYellowGhostStrip), 190);
        }
        PresentFrame();
    }
    Fin();
    EndStatement();  // Fin does not come back
}

void NextLevel() {
    for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
        Actor(LoopIndex).x = 168;
        Actor(LoopIndex).y = 144;
    }
    // The player is put back at 168, 168 with speed 1, all four walls open and no direction, so no
    // move carries over into the new maze.
    DotsEaten = 0;
    Level += 1;
    affichebob();

    MovingObject& p = Actor(4);
    p.x = 168;
    p.y = 168;
    p.speed = 1;
    Elem(BlockedRight, 1) = 0;
    Elem(BlockedDown, 1) = 0;
    Elem(BlockedUp, 1) = 0;
    Elem(BlockedLeft, 1) = 0;
    PlayerMovingRight = PlayerMovingLeft = PlayerMovingDown = PlayerMovingUp = 0;
    PresentFrame();

    // The maze read here is chosen by Level after it was raised: level 11 reads MazeData[0] again.
    ReadMaze(MazeData[ToInt32(Level - 1) % 10]);
    ReadDots();
    Elem(PelletX, 1) = 24;
    Elem(PelletX, 2) = 294;
    Elem(PelletX, 3) = 24;
    Elem(PelletX, 4) = 294;

    // This test must come before the speed loop, which would otherwise read LevelSpeedTable at
    // level 31.
    if (Level >= 31) GameWon();

    for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
        Actor(LoopIndex).speed = Elem(LevelSpeedTable, Level, LoopIndex);
    }
    CopySpriteViaScreen31(kPlayerFacingRight, kPlayerWorkStrip);
    entre_niv();

    // A running frightened mode ends without its speed switch; the speed boost is lost.
    FrightenedModeChanged = 0;
    Frightened = 0;
    SpeedBoost = 0;
}

}  // namespace

// test_tableau: "check the board": the level cleared, a new bonus item, an extra life by points.
void test_tableau() {
    // The board counts as cleared at exactly 110 eaten.
    if (DotsEaten == 110) NextLevel();

    // A bonus item every 10 s.
    BonusElapsed = Now() - BonusTimer;
    if (BonusElapsed > 10000) {
        // Kind 0 gives the life item, 1 or 10 the power item, 3 the apple, and any other kind the
        // speed item; each corner draw of 1 moves the item by 180 across or 135 down.
        BonusKind = RandomInteger(10);
        BonusCornerX = RandomInteger(1);
        BonusOffsetX = BonusCornerX == 1 ? 180 : 0;
        BonusCornerY = RandomInteger(1);
        BonusOffsetY = BonusCornerY == 1 ? 135 : 0;
        const int kind = ToInt32(BonusKind);
        LifeBonusActive = kind == 0 ? 1 : 0;
        PowerBonusActive = kind == 1 || kind == 10 ? 1 : 0;
        AppleBonusActive = kind == 3 ? 1 : 0;
        SpeedBonusActive = LifeBonusActive == 0 && PowerBonusActive == 0 && AppleBonusActive == 0 ? 1 : 0;
        BonusTimer = Now();
    }

    // An extra life per 10000 points.
    ScoreSinceLastLife = Score - ScoreAtLastLife;
    // With ScoreAtLastLife 0, a score of 10050 passes the test and moves the mark to 10050, so the
    // next life comes at 20050; the mark also moves when Lives is already 5, so no life is kept
    // for later.
    if (ScoreSinceLastLife > 9999) {
        if (Lives < 5) {
            Lives += 1;
            Play(kExtraLifeSound);
        }
        ScoreAtLastLife = Score;
    }
}

// bonus: the bonus items, shown while they are of use and taken by touch.
void bonus() {
    // Each item's y is set here and the touch tests below read it, so the showing must come first.
    ShowItem(LifeBonusActive, Lives < 5, kLifeBonusStrip, LifeBonusX, LifeBonusY);
    ShowItem(PowerBonusActive, PowerStock < 5, kPowerBonusStrip, PowerBonusX, PowerBonusY);
    ShowItem(SpeedBonusActive, Actor(4).speed < 3, kSpeedBonusStrip, SpeedBonusX, SpeedBonusY);
    ShowItem(AppleBonusActive, true, kAppleBonusStrip, AppleBonusX, AppleBonusY);

    if (PlayerTouchesItem(kLifeBonusStrip, LifeBonusX, LifeBonusY)) {
        LifeBonusActive = 0;
        LifeBonusY = -100;
        Lives += 1;
        Play(kExtraLifeSound);
    }
    if (PlayerTouchesItem(kPowerBonusStrip, PowerBonusX, PowerBonusY)) {
        PowerBonusActive = 0;
        PowerBonusY = -100;
        PowerStock += 1;
        Play(kPowerSound);
    }
    // The first speed item taken raises SpeedBoost to 1 and a later one to 2; vitesse is called
    // each time so the new boost takes effect at once.
    if (SpeedBoost == 0 && PlayerTouchesItem(kSpeedBonusStrip, SpeedBonusX, SpeedBonusY)) {
        SpeedBoost = 1;
        SpeedBonusActive = 0;
        SpeedBonusY = -100;
        vitesse();
        StopAllSounds();
        Play(kSpeedBonusSound);
    }
    if (SpeedBoost == 1 && PlayerTouchesItem(kSpeedBonusStrip, SpeedBonusX, SpeedBonusY)) {
        SpeedBonusActive = 0;
        SpeedBonusY = -100;
        SpeedBoost = 2;
        vitesse();
        StopAllSounds();
        Play(kSpeedBonusSound);
    }
    if (PlayerTouchesItem(kAppleBonusStrip, AppleBonusX, AppleBonusY)) {
        AppleBonusActive = 0;
        AppleBonusY = -100;
        // The 1000 points are drawn where the apple stood and shown at once, held on the screen
        // for the 200 ms wait.
        DrawSprite(kPoints1000Picture, AppleBonusX - 2 + BonusOffsetX, BonusOffsetY + 54);
        PresentFrame();
        Score += 1000;
        StopAllSounds();
        Play(kAppleBonusSound);
        WaitMs(200);
    }
}
