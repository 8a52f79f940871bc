// The ghosts: wishes drawn at random and overridden when the player is in sight, turned away from
// the player while frightened, reversed at the corners; one step per frame; the speeds of
// frightened mode.
#include <cmath>

#include "game/commands.h"
#include "game/game.h"

namespace {

double Now() { return MillisecondsSinceStart(); }

// Per ghost 1..5: the time between two random draws and the distance at which it sees the player.
constexpr double kWishInterval[6] = {0, 200, 500, 1000, 2000, 3000};
constexpr double kChaseRange[6] = {0, 150, 62, 78, 94, 156};

enum Direction { kLeft, kRight, kDown, kUp };

void MoveGhost(double k, Direction d) {
    Elem(GhostMovingLeft, k) = d == kLeft ? 1 : 0;
    Elem(GhostMovingRight, k) = d == kRight ? 1 : 0;
    Elem(GhostMovingDown, k) = d == kDown ? 1 : 0;
    Elem(GhostMovingUp, k) = d == kUp ? 1 : 0;
}

// The four ghost step subs in one, for ghost GhostIndex: a step of its speed along a row
// (horizontal) or a column, forward (+1) or back (-1), when the wall allows it; then the flag of
// the way back is cleared.
void GhostStep(bool horizontal, double sign, NumberArray& wall, NumberArray& wayBack) {
    const double n = GhostIndex + 1;
    MovingObject& g = Actor(GhostIndex + 4);
    const double blocked = Elem(wall, n);
    if (horizontal ? CanStepOnRow(n, blocked) : CanStepOnColumn(n, blocked)) {
        (horizontal ? g.x : g.y) += sign * g.speed;
        Elem(wayBack, n) = 0;
    }
}

// The corners: a wish that points out of a corner is reversed.
void TurnAtCorners(double k, const MovingObject& g) {
    double& across = Elem(GhostWish, k, 1);
    double& along = Elem(GhostWish, k, 2);
    if (across == 0 && g.x == 294 && g.y == 24) across = 1;
    if (across == 0 && g.x == 294 && g.y == 216) across = 1;
    if (across == 1 && g.x == 24 && g.y == 24) across = 0;
    if (across == 1 && g.x == 24 && g.y == 216) across = 0;
    if (along == 0 && g.x == 24 && g.y == 216) along = 1;
    if (along == 0 && g.x == 294 && g.y == 216) along = 1;
    if (along == 1 && g.x == 24 && g.y == 24) along = 0;
    if (along == 1 && g.x == 294 && g.y == 24) along = 0;
}

}  // namespace

// delaixfanthome: "ghost delays": each ghost's wishes, drawn on its own timer or set by the player in sight.
void delaixfanthome() {
    const MovingObject& p = Actor(4);
    for (int k = 1; k <= 5; ++k) {
        const MovingObject& g = Actor(k + 4);
        NumberArray& flags = ChaseRuleFlags(k);
        const double range = kChaseRange[k];

        Elem(GhostTimerElapsed, k) = Now() - Elem(GhostTimerStart, k);
        if (Elem(GhostTimerElapsed, k) > kWishInterval[k]) {
            Elem(GhostWish, k, 1) = RandomInteger(1);
            Elem(GhostWish, k, 2) = RandomInteger(1);
            Elem(GhostTimerStart, k) = Now();
        }

        // The player in sight straight above, below, to the left or to the right.
        Elem(flags, 1) = 0;
        if (g.x == p.x && g.y > p.y && g.y - p.y < range) {
            Elem(flags, 1) = 1;
            Elem(GhostWish, k, 2) = 1;
            Elem(GhostWish, k, 1) = 2;
        }
        Elem(flags, 2) = 0;
        if (g.x == p.x && g.y < p.y && p.y - g.y < range) {
            Elem(flags, 2) = 1;
            Elem(GhostWish, k, 2) = 0;
            Elem(GhostWish, k, 1) = 2;
        }
        Elem(flags, 3) = 0;
        if (g.y == p.y && g.x > p.x && g.x - p.x < range) {
            Elem(flags, 3) = 1;
            Elem(GhostWish, k, 1) = 1;
            Elem(GhostWish, k, 2) = 2;
        }
        Elem(flags, 4) = 0;
        if (g.y == p.y && g.x < p.x && p.x - g.x < range) {
            Elem(flags, 4) = 1;
            Elem(GhostWish, k, 1) = 0;
            Elem(GhostWish, k, 2) = 2;
        }
        bool any = Elem(flags, 1) == 1 || Elem(flags, 2) == 1 || Elem(flags, 3) == 1 || Elem(flags, 4) == 1;
        Elem(flags, 5) = any ? 1 : 0;

        // Frightened: away from a player in the same column or row, at any distance.
        if (Frightened == 1) {
            if (g.x == p.x && g.y > p.y) Elem(GhostWish, k, 2) = 0;
            if (g.x == p.x && g.y < p.y) Elem(GhostWish, k, 2) = 1;
            if (g.y == p.y && g.x > p.x) Elem(GhostWish, k, 1) = 0;
            if (g.y == p.y && g.x < p.x) Elem(GhostWish, k, 1) = 1;
        }
    }
}

// deplacementfanthome: "ghost movement": each ghost's direction, then its step.
void deplacementfanthome() {
    for (GhostIndex = 1; GhostIndex <= 5; GhostIndex += 1) {
        const double k = GhostIndex;
        const double n = k + 1;
        TurnAtCorners(k, Actor(k + 4));

        // The last rule that holds sets the direction; none keeps it.
        if (Elem(BlockedRight, n) == 0 && Elem(GhostWish, k, 1) == 0) MoveGhost(k, kRight);
        if (Elem(BlockedDown, n) == 0 && Elem(GhostWish, k, 2) == 0) MoveGhost(k, kDown);
        if (Elem(BlockedLeft, n) == 0 && Elem(GhostWish, k, 1) == 1) MoveGhost(k, kLeft);
        if (Elem(BlockedUp, n) == 0 && Elem(GhostWish, k, 2) == 1) MoveGhost(k, kUp);

        if (Elem(GhostMovingRight, k) == 1) dir_f_droite();
        if (Elem(GhostMovingLeft, k) == 1) dir_f_gauche();
        if (Elem(GhostMovingDown, k) == 1) dir_f_bas();
        if (Elem(GhostMovingUp, k) == 1) dir_f_haut();
    }
}

// dir_f_droite: "ghost, direction right", the step of ghost GhostIndex to the right.
void dir_f_droite() { GhostStep(true, 1, BlockedRight, BlockedLeft); }
// dir_f_gauche: "ghost, direction left", the step of ghost GhostIndex to the left.
void dir_f_gauche() { GhostStep(true, -1, BlockedLeft, BlockedRight); }
// dir_f_bas: "ghost, direction down", the step of ghost GhostIndex down.
void dir_f_bas() { GhostStep(false, 1, BlockedDown, BlockedUp); }
// dir_f_haut: "ghost, direction up", the step of ghost GhostIndex up.
void dir_f_haut() { GhostStep(false, -1, BlockedUp, BlockedDown); }

// fanthomebfonce: "dark blue ghost", frightened mode: the ghosts' speeds as it starts and ends, and its end.
void fanthomebfonce() {
    if (Frightened == 1) {
        GhostAnimDelay = 100;
        if (FrightenedModeChanged == 1) {
            for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
                MovingObject& g = Actor(LoopIndex);
                g.x = std::trunc(g.x * 0.5) * 2;
                g.y = std::trunc(g.y * 0.5) * 2;
                g.speed = 1;
            }
            FrightenedModeChanged = 0;
        }
    } else {
        GhostAnimDelay = 0;
        if (FrightenedModeChanged == 1) {
            for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
                MovingObject& g = Actor(LoopIndex);
                const double s = Elem(LevelSpeedTable, Level, LoopIndex);
                g.x = std::trunc(g.x / s) * s;
                g.y = std::trunc(g.y / s) * s;
                g.speed = s;
            }
            FrightenedModeChanged = 0;
        }
    }
    FrightenedElapsed = Now() - FrightenedStart;
    if (FrightenedElapsed > FrightenedDuration) {
        FrightenedStart = Now();
        Frightened = 0;
        FrightenedModeChanged = 1;
    }
}
