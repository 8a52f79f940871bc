// The program entry, the main program with its frame loop, and the steps that the frame loop and
// the screens share.
#include <cmath>

#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"
#include "runtime/startup_settings.h"

#ifdef GLOMPER_TEST_HOOKS
// Called once per pass of play, just after the previous pass's drawing is presented and before any
// game step; while it stays null nothing is called.
void (*GameFrameHook)() = nullptr;
#endif

namespace {
// Every clock in this file is in milliseconds from MillisecondsSinceStart, so elapsed times are
// plain differences of two calls.
double Now() { return MillisecondsSinceStart(); }

void LoadSoundFile(const char* file, double slot) {
    String name(file);
    LoadSound(name, slot, 1);
}

void LoadFont(const char* file, double slot) {
    String name(file);
    LoadFontSlot(name, slot);
}

void PlayMusicFile(const char* file) {
    String name(file);
    PLAYMUSIC(name);
}

// The status numbers at the end of every pass of play.
void DrawStatusNumbers() {
    // These numbers are drawn last in PlayOneFrame, after every game step, so they sit on top of
    // the maze. They become visible at the PresentFrame that opens the next pass.
    Print(FormatNumber(3, 0, PowerStock), 98, 72);
    Print(FormatNumber(3, 0, Score), 128, 35);
    Print(FormatNumber(3, 0, Lives), 8, 146);
    Print(CharsConcatString("L", FormatNumber(2, 0, Level)), 273, 130);
}
}  // namespace

// Wraps the C text in a String; both overloads end in PrintText at (x, y) in whichever font was
// selected last.
void Print(const char* text, double x, double y) {
    String t(text);
    PrintText(t, x, y);
}

void Print(String text, double x, double y) { PrintText(text, x, y); }

// ---- The entry ------------------------------------------------------------------------------------

void ProjectSettings() { StartupSettings = {320, 240, 60, 1, 1, 0, 0}; }

// Startup settings are assigned before EngineStart, so the engine starts with a 320 by 240 screen.
// The source position and error record are zeroed before MainProgram runs any game code.
void ProgramEntry(const char* commandLineText) {
    String text(commandLineText);
    // main already built CommandLine and passed a copy of it. Assigning, not appending, keeps the
    // text from being doubled.
    StringAssignString(CommandLine, text);
    StartupSettings = {320, 240, 60, 1, 1, 0, 0};
    StringGrow(CommandLine, 256);
    EngineStart(nullptr, 0, StringCStr(CommandLine), 0, "glomper32");
    SourcePosition.line = 0;
    RuntimeErrorRecord.errorLine = 0;
    RuntimeErrorRecord.errorNumber = 0;
    MainProgram();
}

// ---- Tables -----------------------------------------------------------------------------------------

void ReadMaze(DataBlock& block) {
    // RestoreData rewinds reading to the block's start. Then 10 rows times 14 columns times 4
    // flags gives 560 numbers, read in that order. The fourth index holds right, left, up, down,
    // as peupas reads it. DimLevelArrays must have made CrossingTable (12, 16, 6) first.
    RestoreData(block);
    for (LoopIndex = 1; LoopIndex <= 10; LoopIndex += 1) {
        for (LoopIndex2 = 1; LoopIndex2 <= 14; LoopIndex2 += 1) {
            for (LoopIndex3 = 1; LoopIndex3 <= 4; LoopIndex3 += 1) {
                ReadDataNumber(Elem(CrossingTable, LoopIndex, LoopIndex2, LoopIndex3));
            }
        }
    }
}

// Two separate blocks of 106 numbers each, x first, then y. ReadTables dimensions both arrays to
// 112 just before.
void ReadDots() {
    RestoreData(DotXData);
    for (LoopIndex = 1; LoopIndex <= 106; LoopIndex += 1) ReadDataNumber(Elem(DotX, LoopIndex));
    RestoreData(DotYData);
    for (LoopIndex = 1; LoopIndex <= 106; LoopIndex += 1) ReadDataNumber(Elem(DotY, LoopIndex));
}

// ---- Steps shared by play and the screens ---------------------------------------------------------

void VolumeKeys() {
    // Only the music volume is tested against 0 and 1, and the sound volume moves in step with it.
    // From 0.5, fifty frames with a key held reach either end. Only music is set here; the sound
    // volume goes with each PlaySound call.
    if (KeyPressed(kKeyVolumeDown) == 1 && MusicVolumeSetting > 0) {
        MusicVolumeSetting -= 0.01;
        SoundVolumeSetting -= 0.01;
    }
    if (KeyPressed(kKeyVolumeUp) == 1 && MusicVolumeSetting < 1) {
        MusicVolumeSetting += 0.01;
        SoundVolumeSetting += 0.01;
    }
    SetMusicVolume(MusicVolumeSetting);
}

// framegob: "gobbler frame" (the player): its next animation frame, sooner at a higher speed.
void framegob() {
    // The wait is 30 - 6 * SpeedBoost ms: 30 at no boost, 24 at boost 1, 18 at boost 2. Frames run
    // 1 to 9; the start value 0 becomes 1 on the first advance.
    PlayerFrameElapsed = Now() - PlayerFrameTime;
    if (PlayerFrameElapsed > 30 - 6 * SpeedBoost) {
        PlayerFrame += 1;
        if (PlayerFrame > 9) PlayerFrame = 1;
        PlayerFrameTime = Now();
    }
}

// framefanthome: "ghost frame": the ghosts' next animation frame, slower while they are frightened.
void framefanthome() {
    GhostFrameElapsed = Now() - GhostFrameTime;
    // The wait is 40 ms plus GhostAnimDelay, and frames cycle 1 to 17.
    if (GhostFrameElapsed > 40 + GhostAnimDelay) {
        GhostFrame += 1;
        if (GhostFrame > 17) GhostFrame = 1;
        GhostFrameTime = Now();
    }
}

// Each frame's rate is averaged with the previous smoothed value: a 25 ms frame gives 40, and with
// 60 before, the result is 50. The shown value is updated only once the summed frame times pass
// `interval`, then the sum restarts.
void ShowFps(double interval, double x, double y) {
    FpsFrameTime = FrameTime();
    FpsSmoothed = (1000 / FpsFrameTime + FpsSmoothed) * 0.5;
    FpsTimeSum += FpsFrameTime;
    if (FpsTimeSum > interval) {
        FpsTimeSum = 0;
        FpsShown = FpsSmoothed;
    }
    Print(CharsConcatString("FPS: ", NumberToString(FpsShown)), x, y);
}

// ---- The main program -----------------------------------------------------------------------------

namespace {

// Every global with a start value gets it; the clocks start now.
void SetStartValues() {
    // Read once, so every clock below starts at the same instant.
    double now = Now();
    Level = 1;
    Score = 0;
    Lives = 3;
    PowerStock = 1;
    DotsEaten = 0;
    ScoreAtLastLife = 0;
    ScoreSinceLastLife = 0;
    PlayerDirection = kPlayerFacingRight;
    PlayerFrame = 0;
    GhostFrame = 0;
    PlayerFrameTime = now;
    GhostFrameTime = now;
    PlayerFrameElapsed = 0;
    GhostFrameElapsed = 0;
    SpeedBoost = 0;
    PlayerOnCrossing = 1;
    HorizontalMove = 1;
    VerticalMove = 1;
    PlayerMovingRight = PlayerMovingLeft = PlayerMovingDown = PlayerMovingUp = 0;
    WantedLeft = WantedRight = WantedDown = WantedUp = 0;
    WantedTime = 0;
    WantedAge = now;
    QuitFlag = 0;
    TouchX = TouchY = 0;
    TouchPollCounter = TouchDistanceX = TouchDistanceY = TouchButton1 = TouchButton2 = 0;
    Frightened = 0;
    FrightenedModeChanged = 0;
    FrightenedStart = now;
    FrightenedElapsed = 0;
    GhostsEatenCount = 0;
    GhostAnimDelay = 0;
    BonusTimer = now;
    BonusElapsed = 0;
    BonusKind = BonusCornerX = BonusCornerY = 0;
    BonusOffsetX = BonusOffsetY = 0;
    LifeBonusActive = SpeedBonusActive = PowerBonusActive = AppleBonusActive = 0;
    // The bonus items wait at y -100, above the top of the 240-pixel screen.
    LifeBonusX = SpeedBonusX = PowerBonusX = AppleBonusX = 74;
    LifeBonusY = SpeedBonusY = PowerBonusY = AppleBonusY = -100;
    PelletFrame = 0;
    PelletFrameTime = 0;
    SoundVolumeSetting = 0.5;
    MusicVolumeSetting = 0.5;
    WinFrameCounter = 0;
    TitleCounter = CircleAngle = CircleX = CircleY = CircleCounter = 0;
    TitleGhostX = 168;
    TitleGhostStep = 1;
    ChaseX = ChaseBackX = 0;
    CreditX = 100;
    CreditY = 90;
    CreditStepX = 1;
    CreditStepY = 1;
    ScrollX = 54;
    CopyWidth = CopyHeight = 0;
    FpsShown = FpsTimeSum = FpsSmoothed = FpsFrameTime = 0;
}

// The arrays of a level, made anew: the grid flags with the player on its home crossing, the walls,
// the ghosts' directions and wishes, and the power pellets in the four corners.
void DimLevelArrays() {
    // Row 1 of the flag arrays is the player, because croisements maps object index i to Actor(i +
    // 3). Column 6 and row 8 are set for it before the first croisements pass.
    DimNumberArray(ColumnFlags, 8, 16);
    DimNumberArray(RowFlags, 8, 12);
    Elem(ColumnFlags, 1, 6) = 1;
    Elem(RowFlags, 1, 8) = 1;
    DimNumberArray(BlockedRight, 8);
    DimNumberArray(BlockedDown, 8);
    DimNumberArray(BlockedUp, 8);
    DimNumberArray(BlockedLeft, 8);
    DimNumberArray(CrossingTable, 12, 16, 6);
    DimNumberArray(GhostMovingLeft, 8);
    DimNumberArray(GhostMovingRight, 8);
    DimNumberArray(GhostMovingDown, 8);
    DimNumberArray(GhostMovingUp, 8);
    // All five ghosts start out moving left.
    for (LoopIndex = 1; LoopIndex <= 5; LoopIndex += 1) Elem(GhostMovingLeft, LoopIndex) = 1;
    DimNumberArray(GhostWish, 8, 6);
    DimNumberArray(PelletX, 5);
    // The pellets sit at (24, 24), (294, 24), (24, 216) and (294, 216).
    Elem(PelletX, 1) = 24;
    Elem(PelletX, 2) = 294;
    Elem(PelletX, 3) = 24;
    Elem(PelletX, 4) = 294;
    DimNumberArray(PelletY, 5);
    Elem(PelletY, 1) = 24;
    Elem(PelletY, 2) = 24;
    Elem(PelletY, 3) = 216;
    Elem(PelletY, 4) = 216;
}

// The tables: the maze of the level, the ghosts' speeds and the dots.
void ReadTables() {
    // Levels n, n + 10 and n + 20 share maze n. For example, level 13 takes MazeData[2]. A level
    // above 30 matches none and keeps MazeData[0].
    DataBlock* maze = &MazeData[0];
    for (int n = 1; n <= 10; ++n) {
        if (Level == n || Level == n + 10 || Level == n + 20) maze = &MazeData[n - 1];
    }
    ReadMaze(*maze);
    // Rows 1 to 30 are read at columns 5 to 9, the ghosts' actor numbers; columns 1 to 4 stay
    // zero.
    DimNumberArray(LevelSpeedTable, 32, 12);
    RestoreData(LevelSpeedData);
    for (LoopIndex = 1; LoopIndex <= 30; LoopIndex += 1) {
        for (LoopIndex2 = 5; LoopIndex2 <= 9; LoopIndex2 += 1) {
            ReadDataNumber(Elem(LevelSpeedTable, LoopIndex, LoopIndex2));
        }
    }
    DimNumberArray(DotX, 112);
    DimNumberArray(DotY, 112);
    ReadDots();
}

// The actors at home: the player at (168, 168), the ghosts at (168, 144) with the speeds that the
// speed table gives level 16.
void PlaceActors() {
    DimRecordArray(MovingObjects, 10);
    for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
        Actor(LoopIndex).speed = Elem(LevelSpeedTable, 16, LoopIndex);
    }
    FrightenedDuration = 6500;
    MovingObject& player = Actor(4);
    player.x = 168;
    player.y = 168;
    // Snaps to even numbers, like vitesse at boost 1: 169 becomes 168. The home position 168 is
    // unchanged.
    player.x = 2 * std::trunc(player.x * 0.5);
    player.y = 2 * std::trunc(player.y * 0.5);
    player.speed = 1;
    // The player starts open left and right but closed up and down, until peupas reads its
    // crossing.
    Elem(BlockedRight, 1) = 0;
    Elem(BlockedDown, 1) = 1;
    Elem(BlockedUp, 1) = 1;
    Elem(BlockedLeft, 1) = 0;
    for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
        Actor(LoopIndex).x = 168;
        Actor(LoopIndex).y = 144;
    }
}

}  // namespace

void PrepareGame() {
    SetStartValues();

    DimNumberArray(ChaseRuleFlags1, 6);
    DimNumberArray(ChaseRuleFlags2, 6);
    DimNumberArray(ChaseRuleFlags3, 6);
    DimNumberArray(ChaseRuleFlags4, 6);
    DimNumberArray(ChaseRuleFlags5, 6);
    DimNumberArray(GhostTimerStart, 6);
    DimNumberArray(GhostTimerElapsed, 6);
    for (LoopIndex = 1; LoopIndex <= 5; LoopIndex += 1) {
        // Each of the five ghost timers starts now, with nothing elapsed.
        Elem(GhostTimerStart, LoopIndex) = Now();
        Elem(GhostTimerElapsed, LoopIndex) = 0;
    }

    // The best score so far; the ini file stays open.
    OpenIniFile(String("hitscore.ini"));
    Hiscore = StringToNumber(GetIniValue(String("hitscore"), String("0")));

    LoadSoundFile("wav/boules.wav", kDotSound);
    LoadSoundFile("wav/boulesr.wav", kPowerSound);
    LoadSoundFile("wav/meur1.wav", kCaughtSound);
    LoadSoundFile("wav/mfantb.wav", kGhostEatenSound);
    LoadSoundFile("wav/vie1.wav", kExtraLifeSound);
    LoadSoundFile("wav/5f.wav", kFifthGhostSound);
    LoadSoundFile("wav/sprint.wav", kSpeedBonusSound);
    LoadSoundFile("wav/apple.wav", kAppleBonusSound);
    LoadSoundFile("wav/gob1.wav", kChaseSceneSound);
    LoadSoundFile("wav/bouffe.wav", kIntroSound);

    // The fonts take black as their transparent colour, before the colour key is set below.
    LoadFont("graph/smalfont.png", kStatusFont);
    LoadFont("graph/smalfont1.png", kTextFont);

    // The title and the screens between levels run at 60 frames per second; MainProgram and
    // entre_niv lower play to 40.
    SetScreenMode(320, 240, 0);
    SetFrameRateLimit(60);

    CreateOffscreen(kNarrowOffscreen, kNarrowOffscreenSprite, 320, 768);
    CreateOffscreen(kWideOffscreen, kWideOffscreenSprite, 1024, 768);
    SetColourKey(0);
    SetInputDeviceFlag(0);
    SelectFont(kStatusFont);

    // Runs after both offscreens and the colour key exist.
    InitAllSprites();
}

// Order matters here. CrossingTable is dimensioned before ReadMaze fills it, and LevelSpeedTable
// is filled before PlaceActors reads its row 16.
void PrepareFirstLevel() {
    DimLevelArrays();
    ReadTables();
    PlaceActors();
}

void PlayOneFrame() {
    // Presenting first shows what the previous pass drew, including the status numbers.
    PresentFrame();
#ifdef GLOMPER_TEST_HOOKS
    if (GameFrameHook != nullptr) GameFrameHook();
#endif
    // Input and ghost moves come first, then hits. croisements then sets this pass's grid flags,
    // and peupas reads the walls from them. The next pass's testclavier turns by those walls.
    VolumeKeys();
    afficheboules();
    framegob();
    framefanthome();
    delaixfanthome();
    testclavier();
    deplacementfanthome();
    test_tableau();
    bonus();
    toucheboules();
    touchefantomes();
    touchefantomebleu();
    fanthomebfonce();
    croisements();
    peupas();
    affichebob();
    DrawStatusNumbers();
    // The touch point is marked last, so nothing drawn in this pass covers it.
    SetPixel(TouchX, TouchY, 16777215);
}

// The title runs with its music. Then the level-1 arrays are made, and the screen between levels
// shows maze 1. Play then runs at 40 frames per second until testclavier sets QuitFlag on both
// volume keys.
void MainProgram() {
    PrepareGame();
    PlayMusicFile("music/14.mp3");
    titre();
    PrepareFirstLevel();

    entre_niv();

    PlayMusicFile("music/5.mp3");
    SetFrameRateLimit(40);

    while (QuitFlag == 0) PlayOneFrame();

    // Reached only after QuitFlag leaves the frame loop.
    EndStatement();
}
