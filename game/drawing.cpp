// Drawing the dots, the power pellets, the player and the ghosts over the maze picture.
#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"

namespace {

double Now() { return MillisecondsSinceStart(); }

// While frightened, the ghosts blink back to their own pictures towards the end of the mode.
bool OwnPictureWhileFrightened(double e) {
    return (4500 < e && e < 4600) || (5500 < e && e < 5550) || (6000 < e && e < 6100) ||
           (6200 < e && e < 6250) || (6300 < e && e < 6350) || e > 6400;
}

}  // namespace

// afficheboules: "show the balls": the dots and the power pellets, animated.
void afficheboules() {
    if (Now() - PelletFrameTime > 24) {
        PelletFrame += 1;
        if (PelletFrame > 17) PelletFrame = 0;
        PelletFrameTime = Now();
    }
    for (LoopIndex = 1; LoopIndex <= 4; LoopIndex += 1) {
        DrawStripFrame(kFirstPelletStrip - 1 + LoopIndex, PelletFrame, Elem(PelletX, LoopIndex) - 3,
                       Elem(PelletY, LoopIndex) - 3);
    }
    for (LoopIndex = 1; LoopIndex <= 106; LoopIndex += 1) {
        DrawStripFrame(kFirstDotStrip - 1 + LoopIndex, PelletFrame, Elem(DotX, LoopIndex) - 3,
                       Elem(DotY, LoopIndex) - 3);
    }
}

// affichebob: "show the bobs" (moving sprites): the player and the ghosts, a ghost's own strip
// being the slot of its record number; teeth over the chasing ghosts.
void affichebob() {
    vitesse();
    const MovingObject& p = Actor(4);
    DrawStripFrame(PlayerDirection, PlayerFrame - 1, p.x - 6, p.y - 6);

    if (Frightened == 1) {
        const bool own = OwnPictureWhileFrightened(FrightenedElapsed);
        for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
            const MovingObject& g = Actor(LoopIndex);
            DrawStripFrame(own ? LoopIndex : kFrightenedGhostStrip, GhostFrame - 1, g.x - 6, g.y - 6);
        }
        return;
    }

    for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
        const MovingObject& g = Actor(LoopIndex);
        DrawStripFrame(LoopIndex, GhostFrame - 1, g.x - 6, g.y - 6);
        if (Elem(ChaseRuleFlags(LoopIndex - 4), 5) == 1) {
            // Teeth over a chasing ghost, and more of them when it is near.
            DrawSprite(kChaseTeethPicture, g.x - 7, g.y - 6);
            if (g.y - p.y < 100 && p.y - g.y < 100 && g.x - p.x < 100 && p.x - g.x < 100) {
                DrawSprite(kNearTeethPicture, g.x - 7, g.y - 6);
            }
        }
    }
}
