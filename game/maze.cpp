// The maze grid: where each actor stands on the grid of crossings, the wall flags of the crossing
// it stands on, and the player's speed lattice.
#include <cmath>

#include "game/game.h"

// croisements: "crossings": the side tunnel, and the grid column and row that each actor is on.
void croisements() {
    for (LoopIndex = 1; LoopIndex <= 6; LoopIndex += 1) {
        MovingObject& actor = Actor(LoopIndex + 3);
        // The side tunnel.
        if (actor.x < 0) actor.x = 320;
        if (actor.x > 320) actor.x = 0;
        for (int c = 1; c <= 14; ++c) Elem(ColumnFlags, LoopIndex, c) = actor.x == GridColumnX[c] ? 1 : 0;
        for (int r = 1; r <= 10; ++r) Elem(RowFlags, LoopIndex, r) = actor.y == GridRowY[r] ? 1 : 0;
    }
    bool onColumn = false;
    bool onRow = false;
    for (int c = 1; c <= 14; ++c) onColumn = onColumn || Elem(ColumnFlags, 1, c) == 1;
    for (int r = 1; r <= 10; ++r) onRow = onRow || Elem(RowFlags, 1, r) == 1;
    PlayerOnCrossing = onColumn && onRow ? 1 : 0;
}

// peupas: "cannot go": the wall flags of the crossing that each actor stands on.
void peupas() {
    for (CrossingObjectLoop = 1; CrossingObjectLoop <= 6; CrossingObjectLoop += 1) {
        for (CrossingRowLoop = 1; CrossingRowLoop <= 10; CrossingRowLoop += 1) {
            // The row's flag, read once for all its columns (nothing below writes the flags).
            const bool onRow = Elem(RowFlags, CrossingObjectLoop, CrossingRowLoop) == 1;
            for (CrossingColumnLoop = 1; CrossingColumnLoop <= 14; CrossingColumnLoop += 1) {
                if (onRow && Elem(ColumnFlags, CrossingObjectLoop, CrossingColumnLoop) == 1) {
                    Elem(BlockedRight, CrossingObjectLoop) = Elem(CrossingTable, CrossingRowLoop, CrossingColumnLoop, 1);
                    Elem(BlockedLeft, CrossingObjectLoop) = Elem(CrossingTable, CrossingRowLoop, CrossingColumnLoop, 2);
                    Elem(BlockedUp, CrossingObjectLoop) = Elem(CrossingTable, CrossingRowLoop, CrossingColumnLoop, 3);
                    Elem(BlockedDown, CrossingObjectLoop) = Elem(CrossingTable, CrossingRowLoop, CrossingColumnLoop, 4);
                }
            }
        }
    }
}

bool CanStepOnRow(double object, double blocked) {
    bool can = false;
    for (LoopIndex = 1; LoopIndex <= 10; LoopIndex += 1) {
        if (Elem(RowFlags, object, LoopIndex) == 1 && blocked == 0) can = true;
    }
    return can;
}

bool CanStepOnColumn(double object, double blocked) {
    bool can = false;
    for (LoopIndex = 1; LoopIndex <= 14; LoopIndex += 1) {
        if (Elem(ColumnFlags, object, LoopIndex) == 1 && blocked == 0) can = true;
    }
    return can;
}

// vitesse: "speed": the player's speed from SpeedBoost, its position snapped to fit it.
void vitesse() {
    MovingObject& player = Actor(4);
    if (SpeedBoost == 2) {
        player.x = std::trunc(player.x / 3) * 3;
        player.y = std::trunc(player.y / 3) * 3;
        player.speed = 3;
    } else if (SpeedBoost == 1) {
        player.x = std::trunc(player.x * 0.5) * 2;
        player.y = std::trunc(player.y * 0.5) * 2;
        player.speed = 2;
    } else {
        player.speed = 1;
    }
}
