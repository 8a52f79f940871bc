// The player's contacts: dots and power pellets eaten, caught by a ghost, frightened ghosts eaten.
#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"

namespace {

double Now() { return MillisecondsSinceStart(); }

void Play(double slot) { PlaySound(slot, 0, SoundVolumeSetting); }

// Whether the player's picture overlaps sprite `sprite`, frame `frame`, placed at (x, y). The player
// is tested with the frame one above the one drawn. A ghost is tested with its own strip, whose
// slot is its record number, frightened or not.
bool PlayerTouches(double sprite, double frame, double x, double y) {
    const MovingObject& p = Actor(4);
    return StripFrameCollision(PlayerDirection, PlayerFrame, p.x - 6, p.y - 6, sprite, frame, x, y) == 1;
}

}  // namespace

// toucheboules: "touch the balls": the dots and power pellets that the player eats.
void toucheboules() {
    for (LoopIndex = 1; LoopIndex <= 106; LoopIndex += 1) {
        if (PlayerTouches(kFirstDotStrip - 1 + LoopIndex, 0, Elem(DotX, LoopIndex) - 2,
                          Elem(DotY, LoopIndex) - 2)) {
            Elem(DotX, LoopIndex) = -1050;
            StopAllSounds();
            Play(kDotSound);
            Score += 10;
            DotsEaten += 1;
        }
    }
    for (LoopIndex = 1; LoopIndex <= 4; LoopIndex += 1) {
        if (PlayerTouches(kFirstPelletStrip - 1 + LoopIndex, 0, Elem(PelletX, LoopIndex) - 2,
                          Elem(PelletY, LoopIndex) - 2)) {
            Elem(PelletX, LoopIndex) = -100;
            Score += 100;
            DotsEaten += 1;
            FrightenedStart = Now();
            Frightened = 1;
            FrightenedModeChanged = 1;
            StopAllSounds();
            Play(kPowerSound);
        }
    }
}

// touchefantomes: "touch the ghosts": the player caught by a ghost.
void touchefantomes() {
    if (Frightened != 0) return;
    for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
        const MovingObject& g = Actor(LoopIndex);
        if (!PlayerTouches(LoopIndex, GhostFrame, g.x - 6, g.y - 6)) continue;

        // Caught: the death animation over the frame drawn so far.
        Play(kCaughtSound);
        CopySpriteViaScreen31(kDeathStrip, kPlayerWorkStrip);
        MovingObject& p = Actor(4);
        for (GhostFrame = 1; GhostFrame <= 10; GhostFrame += 1) {
            DrawStripFrame(kPlayerWorkStrip, GhostFrame - 1, p.x - 6, p.y - 6);
            WaitMs(150);
            PresentFrame();
        }

        Lives -= 1;
        if (Lives == -1) Fin();

        // A fresh start at home; dots, score and bonuses stay.
        PlayerDirection = kPlayerFacingRight;
        PlayerMovingRight = PlayerMovingLeft = PlayerMovingDown = PlayerMovingUp = 0;
        p.x = 168;
        p.y = 168;
        SpeedBoost = 0;
        vitesse();
        Elem(BlockedRight, 1) = 0;
        Elem(BlockedDown, 1) = 1;
        Elem(BlockedUp, 1) = 1;
        Elem(BlockedLeft, 1) = 0;
        for (int g2 = 5; g2 <= 9; ++g2) {
            Actor(g2).x = 168;
            Actor(g2).y = 144;
        }
        PresentFrame();
        WaitMs(1000);
    }
}

// touchefantomebleu: "touch the blue ghost": frightened ghosts that the player eats.
void touchefantomebleu() {
    if (Frightened != 1) {
        GhostsEatenCount = 0;
        return;
    }
    for (LoopIndex = 5; LoopIndex <= 9; LoopIndex += 1) {
        MovingObject& g = Actor(LoopIndex);
        if (!PlayerTouches(LoopIndex, GhostFrame, g.x - 6, g.y - 6)) continue;

        StopAllSounds();
        Play(kGhostEatenSound);
        GhostsEatenCount += 1;
        // The points picture over the frame drawn so far, while the game pauses.
        DrawSprite(kPoints100Picture - 1 + GhostsEatenCount, g.x - 20, g.y - 10);
        PresentFrame();
        WaitMs(300);
        g.x = 168;
        g.y = 144;
        if (GhostsEatenCount == 5) {
            Score += 1000;
            GhostsEatenCount = 0;
            Play(kFifthGhostSound);
            if (Lives < 5) Lives += 1;
        } else {
            Score += 100 * GhostsEatenCount;
        }
    }
}
