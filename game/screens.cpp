// The screens around play: the title, the screen between levels with its two chase scenes, and
// the end screen.
#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"

namespace {

double Now() { return MillisecondsSinceStart(); }

// The ghost frame step of the screens: every 80 ms one frame on, back to `restart` past `limit`.
void ScreenGhostStep(double limit, double restart) {
    GhostFrameElapsed = Now() - GhostFrameTime;
    if (GhostFrameElapsed > 80) {
        GhostFrame += 1;
        if (GhostFrame > limit) GhostFrame = restart;
        GhostFrameTime = Now();
    }
}

// The player frame step of the chase scenes: always every 30 ms.
void ScenePlayerStep() {
    PlayerFrameElapsed = Now() - PlayerFrameTime;
    if (PlayerFrameElapsed > 30) {
        PlayerFrame += 1;
        if (PlayerFrame > 9) PlayerFrame = 1;
        PlayerFrameTime = Now();
    }
}

void PlayMusicFile(const char* file) {
    String name(file);
    PLAYMUSIC(name);
}

void LoadBackground(const char* file) {
    String name(file);
    Loadbmp(name);
}

// Both chase scenes start alike: a black screen, the play music stopped, the chase sound.
void StartChaseScene() {
    ClearBackground();
    PresentFrame();
    HaltMusic();
    PlaySound(kChaseSceneSound, 0, SoundVolumeSetting);
}

}  // namespace

// titre: "title", the title screen: the intro's large ghost, the logo until B, a short last phase.
void titre() {
    CopySpriteViaScreen30(kTitlePicture, kCirclingPicture);
    TitleCounter = 1;

    // The intro: 580 frames of the large ghost.
    for (;;) {
        ScreenGhostStep(15, 0);
        DrawStripFrame(kLargeGhostStrip, GhostFrame, 50, 50);
        if (400 < TitleCounter && TitleCounter < 500) DrawSprite(kLargeGrinPicture, 50, 50);
        if (TitleCounter > 500) {
            DrawSprite(kLargeJawsPicture, 50, 50);
            if (TitleCounter > 560) PlaySound(kIntroSound, 0, SoundVolumeSetting);
        }
        PresentFrame();
        ClearBackground();
        if (KeyPressed(kKeyBothVolumes) != 0) EndStatement();
        VolumeKeys();
        TitleCounter += 1;
        if (TitleCounter > 580) break;
    }

    // The logo screen, until the B button.
    for (;;) {
        if (KeyPressed(kKeyB) != 0) break;
        CircleAngle += 5;
        CircleX = 10 * CosDeg(CircleAngle) + 10 * SinDeg(CircleAngle);
        CircleY = 10 * SinDeg(CircleAngle) - 10 * CosDeg(CircleAngle);
        ScreenGhostStep(16, 1);
        TitleGhostX += TitleGhostStep;
        if (TitleGhostX > 570 || TitleGhostX < 470) TitleGhostStep = -TitleGhostStep;
        DrawSprite(kCirclingPicture, CircleX, CircleY);
        DrawSprite(kLogoPicture, 2 * CircleY, 2 * CircleX + 10);
        DrawStripFrame(kWhiteGhostStrip, GhostFrame - 1, TitleGhostX - 5, CircleY + 138);
        PresentFrame();
        ClearBackground();
        if (KeyPressed(kKeyBothVolumes) != 0) EndStatement();
        VolumeKeys();
    }

    // The last phase: 100 frames of the logo, the blue ghost and the version.
    for (LoopIndex = 1; LoopIndex <= 100; LoopIndex += 1) {
        ScreenGhostStep(17, 1);
        PresentFrame();
        WaitMs(10);
        ClearBackground();
        DrawSprite(kLogoPicture, 0, 20);
        DrawStripFrame(kBlueGhostStrip, GhostFrame - 1, 80, 150);
        SelectFont(kTextFont);
        Print("V 1.0", 210, 150);
        VolumeKeys();
    }
    PresentFrame();
}

// entre_niv: "between levels": a chase scene or the circling picture, then the next maze's picture.
void entre_niv() {
    SetFrameRateLimit(60);
    if (Level == 11) {
        ClearBackground();
        PresentFrame();
        WaitMs(1000);
        poursuite();
    } else if (Level == 21) {
        ClearBackground();
        PresentFrame();
        WaitMs(1000);
        poursuite1();
    } else {
        // The screen as drawn so far, circling.
        CopyScreenToSprite(kCirclingPicture, 0, 0, 1024, 768);
        ClearBackground();
        CircleCounter = 0;
        while (!(CircleCounter > 180)) {
            CircleAngle += 5;
            CircleX = 20 * CosDeg(CircleAngle) + 20 * SinDeg(CircleAngle);
            CircleY = 20 * SinDeg(CircleAngle) - 20 * CosDeg(CircleAngle);
            DrawSprite(kCirclingPicture, CircleX, CircleY);
            PresentFrame();
            CircleCounter += 1;
        }
    }

    static const char* const kMazePictures[10] = {
        "graph/gobmun1.png", "graph/gobmun2.png", "graph/gobmun3.png", "graph/gobmun4.png",
        "graph/gobmun5.png", "graph/gobmun6.png", "graph/gobmun7.png", "graph/gobmun8.png",
        "graph/gobmun9.png", "graph/gobmun10.png"};
    for (int n = 1; n <= 10; ++n) {
        if (Level == n || Level == n + 10 || Level == n + 20) LoadBackground(kMazePictures[n - 1]);
    }
    PlayerDirection = kPlayerFacingRight;
    SetFrameRateLimit(40);
}

// poursuite: "chase", the scene before level 11: the player and a ghost run across, left to right.
void poursuite() {
    ChaseX = -50;
    StartChaseScene();
    CopySpriteViaScreen31(kWhiteGhostOriginal, kWhiteGhostStrip);
    CopySpriteViaScreen31(kPlayerFacingRight, kPlayerWorkStrip);
    while (ChaseX < 340) {
        ClearBackground();
        SelectOffscreen(kBackBuffer);
        ScenePlayerStep();
        ScreenGhostStep(16, 1);
        ChaseX += 1;
        DrawStripFrame(kWhiteGhostStrip, GhostFrame, ChaseX + ChaseX * (-0.0625) + 30, 120);
        DrawStripFrame(kPlayerWorkStrip, PlayerFrame, ChaseX, 120);
        PresentFrame();
    }
    PlayMusicFile("music/5.mp3");
}

// poursuite1: the second chase, before level 21: the player and a frightened ghost run back.
void poursuite1() {
    ChaseBackX = 350;
    StartChaseScene();
    CopySpriteViaScreen31(kFrightenedGhostPicture, kWhiteGhostStrip);
    CopySpriteViaScreen31(kPlayerFacingLeft, kPlayerWorkStrip);
    while (ChaseBackX > -50) {
        ClearBackground();
        SelectOffscreen(kBackBuffer);
        ScenePlayerStep();
        ScreenGhostStep(16, 1);
        ChaseBackX -= 1;
        DrawStripFrame(kPlayerWorkStrip, PlayerFrame, ChaseBackX + ChaseBackX * 0.25, 120);
        DrawStripFrame(kWhiteGhostStrip, GhostFrame, ChaseBackX - 20, 120);
        PresentFrame();
    }
    CopySpriteViaScreen31(kWhiteGhostOriginal, kWhiteGhostStrip);
    WaitMs(2500);
    PlayMusicFile("music/5.mp3");
}

// Fin: "end", the end screen with the score and the best score, until both volume buttons.
void Fin() {
    SetFrameRateLimit(60);
    PresentFrame();
    WaitMs(1000);
    StopAllSounds();
    PlayMusicFile("music/4.mp3");
    LoadBackground("graph/gobmun1.png");
    for (;;) {
        if (KeyPressed(kKeyBothVolumes) != 0) EndStatement();
        VolumeKeys();

        BonusElapsed = Now() - BonusTimer;
        if (BonusElapsed > 1000) {
            SelectFont(kTextFont);
            Print("Vol+&- EXIT", 110, 3);
            SelectFont(kStatusFont);
            if (BonusElapsed > 2000) BonusTimer = Now();
        }
        // The maker's web address: this edition shows none.
        SelectFont(kTextFont);
        Print("", 18, 210);

        DrawStripFrame(kGreenGhostStrip, GhostFrame - 1, 110, 70);
        CreditX += CreditStepX;
        if (CreditX > 200 || CreditX < 30) CreditStepX = -CreditStepX;
        CreditY += CreditStepY;
        if (CreditY > 95 || CreditY < 85) CreditStepY = -CreditStepY;
        Print("ORVANE ", CreditX, CreditY);

        SelectFont(kStatusFont);
        Print(FormatNumber(8, 0, Score), 90, 35);
        if (Score > Hiscore) {
            // A new best score is saved at once; the ini file is closed again.
            Hiscore = Score;
            OpenIniFile(String("hitscore.ini"));
            PutIniValue(String("hitscore"), String("0"), NumberToString(Hiscore));
            OpenIniFile(String(""));
        }
        Print(CharsConcatString("HIT", FormatNumber(6, 0, Hiscore)), 180, 188);
        Print(CharsConcatString("L", FormatNumber(2, 0, Level)), 273, 130);
        ScrollX -= 1;
        if (ScrollX < -500) ScrollX = 320;
        Print(CharsConcatString("GLOMPER  ORVANE  VANTOR ", FormatNumber(8, 0, Score)), ScrollX, 115);

        ScreenGhostStep(17, 1);
        PresentFrame();
    }
}
