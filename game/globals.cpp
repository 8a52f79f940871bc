// The game's global state, its DATA lists and its table of subs by name.
#include <array>
#include <string_view>

#include "game/game.h"
#include "runtime/callbyname.h"

// The program's constant tables share their names with the DATA lists made from them; they are
// kept in a namespace of their own here.
namespace tables {
#include "game/program_data.h"
}

// ---- Arrays: empty until MainProgram gives them their sizes -----------------------------------------

RecordArray<MovingObject> MovingObjects;
NumberArray CrossingTable, LevelSpeedTable, DotX, DotY, PelletX, PelletY;
NumberArray ColumnFlags, RowFlags, BlockedRight, BlockedLeft, BlockedUp, BlockedDown;
NumberArray GhostWish, GhostMovingLeft, GhostMovingRight, GhostMovingDown, GhostMovingUp;
// One flag array per ghost rather than one table; ChaseRuleFlags below picks among them, and
// delaixfanthome sets elements 1 to 4 of each to the four sightings of the player and element 5 to
// whether any of them holds.
NumberArray ChaseRuleFlags1, ChaseRuleFlags2, ChaseRuleFlags3, ChaseRuleFlags4, ChaseRuleFlags5;
NumberArray GhostTimerStart, GhostTimerElapsed;

// ---- Numbers: all 0 until MainProgram gives them their start values ---------------------------------

double Level, Score, Hiscore, Lives, PowerStock, DotsEaten;
double ScoreAtLastLife, ScoreSinceLastLife;
double PlayerDirection, PlayerFrame, GhostFrame;
double PlayerFrameTime, GhostFrameTime, PlayerFrameElapsed, GhostFrameElapsed;
double SpeedBoost, PlayerOnCrossing, HorizontalMove, VerticalMove;
double PlayerMovingRight, PlayerMovingLeft, PlayerMovingDown, PlayerMovingUp;
double WantedLeft, WantedRight, WantedDown, WantedUp, WantedTime, WantedAge;
double QuitFlag;
double TouchX, TouchY, TouchPollCounter, TouchDistanceX, TouchDistanceY, TouchButton1, TouchButton2;
// Frightened is 1 while frightened mode runs; FrightenedModeChanged is set to 1 to ask
// fanthomebfonce for its one-time switch of the ghosts' speeds, which clears it again.
double Frightened, FrightenedModeChanged, FrightenedStart, FrightenedElapsed, FrightenedDuration;
double GhostsEatenCount, GhostAnimDelay;
double BonusTimer, BonusElapsed, BonusKind, BonusCornerX, BonusCornerY, BonusOffsetX, BonusOffsetY;
double LifeBonusActive, SpeedBonusActive, PowerBonusActive, AppleBonusActive;
double LifeBonusX, SpeedBonusX, PowerBonusX, AppleBonusX;
double LifeBonusY, SpeedBonusY, PowerBonusY, AppleBonusY;
double PelletFrame, PelletFrameTime;
double SoundVolumeSetting, MusicVolumeSetting;
double WinFrameCounter;
double TitleCounter, CircleAngle, CircleX, CircleY, CircleCounter, TitleGhostX, TitleGhostStep;
double ChaseX, ChaseBackX;
double CreditX, CreditY, CreditStepX, CreditStepY, ScrollX;
double CopyWidth, CopyHeight;
double FpsShown, FpsTimeSum, FpsSmoothed, FpsFrameTime;
// The loop counters are shared: a sub looping on LoopIndex must finish its loop before calling
// another sub that loops on it too, as NextLevel does before calling affichebob.
double LoopIndex, LoopIndex2, LoopIndex3, GhostIndex;
double CrossingObjectLoop, CrossingRowLoop, CrossingColumnLoop;

// The ghost number is converted by ToInt32 and every value other than 1 to 4, 0 and 6 included,
// gives the fifth ghost's flags.
NumberArray& ChaseRuleFlags(double ghost) {
    switch (ToInt32(ghost)) {
        case 1: return ChaseRuleFlags1;
        case 2: return ChaseRuleFlags2;
        case 3: return ChaseRuleFlags3;
        case 4: return ChaseRuleFlags4;
        default: return ChaseRuleFlags5;
    }
}

namespace {
// Built at compile time: element 0 stays 0 and the table's columns move up by one, so column 1 is
// MazeColumnX[0]; the rows below work the same way.
constexpr std::array<double, 15> MakeColumnX() {
    std::array<double, 15> x{};
    for (int c = 0; c < tables::MazeColumnCount; ++c) x[c + 1] = tables::MazeColumnX[c];
    return x;
}
constexpr std::array<double, 11> MakeRowY() {
    std::array<double, 11> y{};
    for (int r = 0; r < tables::MazeRowCount; ++r) y[r + 1] = tables::MazeRowY[r];
    return y;
}
}  // namespace

const std::array<double, 15> GridColumnX = MakeColumnX();
const std::array<double, 11> GridRowY = MakeRowY();

// ---- DATA lists, made from the constant tables -------------------------------------------------------

namespace {

// Each table number becomes a DataItem holding that number and a null second field.
template <int N>
constexpr std::array<DataItem, N> NumberItems(const int (&values)[N]) {
    std::array<DataItem, N> items{};
    for (int i = 0; i < N; ++i) items[i] = DataItem{static_cast<double>(values[i]), nullptr};
    return items;
}

constexpr std::array<std::array<DataItem, tables::MazeItemCount>, tables::MazeCount> MakeMazeItems() {
    std::array<std::array<DataItem, tables::MazeItemCount>, tables::MazeCount> mazes{};
    for (int m = 0; m < tables::MazeCount; ++m) mazes[m] = NumberItems(tables::MazeData[m]);
    return mazes;
}

// These arrays have static storage, so the pointers the DataBlocks keep into them stay valid for
// the whole run.
constexpr auto kMazeItems = MakeMazeItems();
constexpr auto kLevelSpeedItems = NumberItems(tables::LevelSpeedData);
constexpr auto kDotXItems = NumberItems(tables::DotXData);
constexpr auto kDotYItems = NumberItems(tables::DotYData);

template <size_t N>
constexpr DataBlock BlockOf(const std::array<DataItem, N>& items) {
    // A block over all N items, with 0 as its third field.
    return DataBlock{items.data(), static_cast<int32_t>(N), 0};
}

}  // namespace

// One block per maze; NextLevel picks maze (Level - 1) % 10, so the mazes repeat every ten levels.
DataBlock MazeData[10] = {BlockOf(kMazeItems[0]), BlockOf(kMazeItems[1]), BlockOf(kMazeItems[2]),
                          BlockOf(kMazeItems[3]), BlockOf(kMazeItems[4]), BlockOf(kMazeItems[5]),
                          BlockOf(kMazeItems[6]), BlockOf(kMazeItems[7]), BlockOf(kMazeItems[8]),
                          BlockOf(kMazeItems[9])};
DataBlock LevelSpeedData = BlockOf(kLevelSpeedItems);
DataBlock DotXData = BlockOf(kDotXItems);
DataBlock DotYData = BlockOf(kDotYItems);

// ---- The subs by name, for CALLBYNAME --------------------------------------------------------------

namespace {

// Sorted by name in byte order (upper-case letters first), ended by a null function.
constexpr SubNameEntry kGameSubs[] = {
    {Fin, "Fin"},
    {InitAllSprites, "InitAllSprites"},
    {affichebob, "affichebob"},
    {afficheboules, "afficheboules"},
    {bonus, "bonus"},
    {croisements, "croisements"},
    {delaixfanthome, "delaixfanthome"},
    {deplacementfanthome, "deplacementfanthome"},
    {dir_bas, "dir_bas"},
    {dir_droite, "dir_droite"},
    {dir_f_bas, "dir_f_bas"},
    {dir_f_droite, "dir_f_droite"},
    {dir_f_gauche, "dir_f_gauche"},
    {dir_f_haut, "dir_f_haut"},
    {dir_gauche, "dir_gauche"},
    {dir_haut, "dir_haut"},
    {entre_niv, "entre_niv"},
    {fanthomebfonce, "fanthomebfonce"},
    {framefanthome, "framefanthome"},
    {framegob, "framegob"},
    {peupas, "peupas"},
    {poursuite, "poursuite"},
    {poursuite1, "poursuite1"},
    {test_tableau, "test_tableau"},
    {testclavier, "testclavier"},
    {titre, "titre"},
    {toucheboules, "toucheboules"},
    {touchefantomebleu, "touchefantomebleu"},
    {touchefantomes, "touchefantomes"},
    {vitesse, "vitesse"},
    {nullptr, nullptr},
};

// Each name is compared with the one before it until the null name of the end entry; the test is
// strictly less, so a repeated name fails it just as a name out of order does.
constexpr bool SortedByName(const SubNameEntry* entries) {
    for (int i = 1; entries[i].name != nullptr; ++i) {
        if (!(std::string_view(entries[i - 1].name) < std::string_view(entries[i].name))) return false;
    }
    return true;
}
static_assert(SortedByName(kGameSubs), "the table of subs must stay sorted by name");
// A sub added to or taken from the table must change this count as well.
static_assert(sizeof kGameSubs / sizeof kGameSubs[0] == 31, "30 subs and the end entry");

struct GameStaticInit {
    // The constructor of the static object below runs during static initialization and makes this
    // table the one SubNameTable points to.
    GameStaticInit() { SubNameTable = kGameSubs; }
};
GameStaticInit gameStaticInit;

}  // namespace
