// glomper32: the game program's shared state and its subs.
//
// The program keeps all of its state in global numbers and arrays; its subs take no arguments and
// return nothing. Arrays are indexed from 1 upward (element 0 is left alone) and every access is
// checked by the array type. Actors are the records of MovingObjects: record 4 is the player,
// records 5 to 9 are the ghosts 1 to 5. The per-object arrays count the player as object 1 and
// ghost k as object k + 1; the per-ghost arrays count the ghosts 1 to 5.
#pragma once

#include <array>

#include "runtime/arrays.h"
#include "runtime/convert.h"
#include "runtime/data.h"
#include "runtime/string.h"

// ---- Actors ---------------------------------------------------------------------------------------

struct MovingObject {
    double x;      // pixels
    double y;      // pixels
    double speed;  // pixels per movement step
};

extern RecordArray<MovingObject> MovingObjects;

// ---- Global arrays ------------------------------------------------------------------------------

extern NumberArray CrossingTable;    // [row 1..10][column 1..14][exit 1..4]: 1 = cannot leave that way
extern NumberArray LevelSpeedTable;  // [level 1..30][record 5..9]
extern NumberArray DotX, DotY;       // [dot 1..106]
extern NumberArray PelletX, PelletY; // [pellet 1..4]
extern NumberArray ColumnFlags;      // [object 1..6][column 1..14]
extern NumberArray RowFlags;         // [object 1..6][row 1..10]
extern NumberArray BlockedRight, BlockedLeft, BlockedUp, BlockedDown;  // [object 1..6]
extern NumberArray GhostWish;        // [ghost][1 horizontal: 0 right, 1 left, 2 none | 2 vertical: 0 down, 1 up, 2 none]
extern NumberArray GhostMovingLeft, GhostMovingRight, GhostMovingDown, GhostMovingUp;  // [ghost]
extern NumberArray ChaseRuleFlags1, ChaseRuleFlags2, ChaseRuleFlags3, ChaseRuleFlags4, ChaseRuleFlags5;
extern NumberArray GhostTimerStart, GhostTimerElapsed;  // [ghost]

// ---- Global numbers -----------------------------------------------------------------------------

extern double Level, Score, Hiscore, Lives, PowerStock, DotsEaten;
extern double ScoreAtLastLife, ScoreSinceLastLife;
extern double PlayerDirection, PlayerFrame, GhostFrame;
extern double PlayerFrameTime, GhostFrameTime, PlayerFrameElapsed, GhostFrameElapsed;
extern double SpeedBoost, PlayerOnCrossing, HorizontalMove, VerticalMove;
extern double PlayerMovingRight, PlayerMovingLeft, PlayerMovingDown, PlayerMovingUp;
extern double WantedLeft, WantedRight, WantedDown, WantedUp, WantedTime, WantedAge;
extern double QuitFlag;
extern double TouchX, TouchY, TouchPollCounter, TouchDistanceX, TouchDistanceY, TouchButton1, TouchButton2;
extern double Frightened, FrightenedModeChanged, FrightenedStart, FrightenedElapsed, FrightenedDuration;
extern double GhostsEatenCount, GhostAnimDelay;
extern double BonusTimer, BonusElapsed, BonusKind, BonusCornerX, BonusCornerY, BonusOffsetX, BonusOffsetY;
extern double LifeBonusActive, SpeedBonusActive, PowerBonusActive, AppleBonusActive;
extern double LifeBonusX, SpeedBonusX, PowerBonusX, AppleBonusX;
extern double LifeBonusY, SpeedBonusY, PowerBonusY, AppleBonusY;
extern double PelletFrame, PelletFrameTime;
extern double SoundVolumeSetting, MusicVolumeSetting;
extern double WinFrameCounter;
extern double TitleCounter, CircleAngle, CircleX, CircleY, CircleCounter, TitleGhostX, TitleGhostStep;
extern double ChaseX, ChaseBackX;
extern double CreditX, CreditY, CreditStepX, CreditStepY, ScrollX;
extern double CopyWidth, CopyHeight;
extern double FpsShown, FpsTimeSum, FpsSmoothed, FpsFrameTime;
extern double LoopIndex, LoopIndex2, LoopIndex3, GhostIndex;
extern double CrossingObjectLoop, CrossingRowLoop, CrossingColumnLoop;

// ---- DATA lists ---------------------------------------------------------------------------------

extern DataBlock MazeData[10];  // maze n is MazeData[n - 1]: 560 wall flags each
extern DataBlock LevelSpeedData;  // 160 speeds: levels 1 to 32, records 5 to 9
extern DataBlock DotXData;        // 106
extern DataBlock DotYData;        // 106

// ---- The program --------------------------------------------------------------------------------

void ProgramEntry(const char* commandLineText);
void ProjectSettings();
[[noreturn]] void MainProgram();
// The main program's set-up before the title (start values, high score, sounds, fonts, screen,
// off-screen targets, pictures) and before the first level (the level's arrays, the tables, the
// actors).
void PrepareGame();
void PrepareFirstLevel();
// One pass of the frame loop of play.
void PlayOneFrame();

// Steps shared by the frame loop and the screens.
void VolumeKeys();
void ShowFps(double interval, double x, double y);
void ReadMaze(DataBlock& block);  // the wall flags of one maze into CrossingTable
void ReadDots();                  // DotX and DotY from their DATA lists

// The subs, as listed in SubNameTable.
void Fin();
void InitAllSprites();
void affichebob();
void afficheboules();
void bonus();
void croisements();
void delaixfanthome();
void deplacementfanthome();
void dir_bas();
void dir_droite();
void dir_f_bas();
void dir_f_droite();
void dir_f_gauche();
void dir_f_haut();
void dir_gauche();
void dir_haut();
void entre_niv();
void fanthomebfonce();
void framefanthome();
void framegob();
void peupas();
void poursuite();
void poursuite1();
void test_tableau();
void testclavier();
void titre();
void toucheboules();
void touchefantomebleu();
void touchefantomes();
void vitesse();

void CopySpriteViaScreen30(double source, double target);
void CopySpriteViaScreen31(double source, double target);

#ifdef GLOMPER_TEST_HOOKS
// Test builds only: called at the start of every pass of the play loop, right after the frame was
// presented, when set.
extern void (*GameFrameHook)();
#endif

// ---- Small helpers of the translation -----------------------------------------------------------

// A checked array element, the indexes given as the program's numbers.
inline double& Elem(NumberArray& a, double i) { return *NumberArrayAt(a, ToInt32(i)); }
inline double& Elem(NumberArray& a, double i, double j) { return *NumberArrayAt(a, ToInt32(i), ToInt32(j)); }
inline double& Elem(NumberArray& a, double i, double j, double k) {
    return *NumberArrayAt(a, ToInt32(i), ToInt32(j), ToInt32(k));
}

// A checked actor record.
inline MovingObject& Actor(double record) { return *RecordArrayAt(MovingObjects, ToInt32(record)); }

// The step subs' test: whether grid object n (1 the player, 2..6 the ghosts) stands on a row (or a
// column), counted in LoopIndex, with its wall that way open (blocked 0).
bool CanStepOnRow(double object, double blocked);
bool CanStepOnColumn(double object, double blocked);

// The chase flags of ghost k (1..5).
NumberArray& ChaseRuleFlags(double ghost);

// The grid: the x of columns 1..14 and the y of rows 1..10 (element 0 unused).
extern const std::array<double, 15> GridColumnX;
extern const std::array<double, 11> GridRowY;

// Engine commands with a text argument, given a plain text.
void Print(const char* text, double x, double y);
void Print(String text, double x, double y);
