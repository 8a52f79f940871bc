// The player: power charges, the touchscreen and the stick, turns where the maze allows them, and
// one step per frame.
#include "game/commands.h"
#include "game/game.h"
#include "game/keys_and_slots.h"

namespace {

double Now() { return MillisecondsSinceStart(); }

enum Direction { kLeft, kRight, kDown, kUp };

// A request for one direction: that one wanted, the other three not.
void Request(Direction d) {
    WantedLeft = d == kLeft ? 1 : 0;
    WantedRight = d == kRight ? 1 : 0;
    WantedDown = d == kDown ? 1 : 0;
    WantedUp = d == kUp ? 1 : 0;
    WantedTime = Now();
}

// The player's moving direction: that one set, the other three cleared.
void Move(Direction d) {
    PlayerMovingLeft = d == kLeft ? 1 : 0;
    PlayerMovingRight = d == kRight ? 1 : 0;
    PlayerMovingDown = d == kDown ? 1 : 0;
    PlayerMovingUp = d == kUp ? 1 : 0;
}

double MovingFlag(Direction d) {
    switch (d) {
        case kLeft: return PlayerMovingLeft;
        case kRight: return PlayerMovingRight;
        case kDown: return PlayerMovingDown;
        default: return PlayerMovingUp;
    }
}

// The touch point steers: the first test that holds for a direction the player is not moving in.
void TouchRequest(double px, double py) {
    bool holds[4];
    holds[kLeft] = px - 10 > TouchX;
    holds[kRight] = px + 10 < TouchX;
    holds[kDown] = py + 10 < TouchY;
    holds[kUp] = py - 10 > TouchY;
    static constexpr Direction kAcrossFirst[4] = {kLeft, kRight, kDown, kUp};
    static constexpr Direction kAlongFirst[4] = {kDown, kUp, kLeft, kRight};
    const Direction* order = TouchDistanceX < TouchDistanceY ? kAcrossFirst : kAlongFirst;
    for (int i = 0; i < 4; ++i) {
        if (holds[order[i]] && MovingFlag(order[i]) == 0) {
            Request(order[i]);
            return;
        }
    }
}

// The stick steers: each direction on its own, unless its opposite is held too or the player
// already moves that way; a later request of the same frame wins.
void StickRequest() {
    if (KeyPressed(kKeyStickLeft) == 1 && KeyPressed(kKeyStickRight) == 0 && PlayerMovingLeft == 0) Request(kLeft);
    if (KeyPressed(kKeyStickRight) == 1 && KeyPressed(kKeyStickLeft) == 0 && PlayerMovingRight == 0) Request(kRight);
    if (KeyPressed(kKeyStickDown) == 1 && KeyPressed(kKeyStickUp) == 0 && PlayerMovingDown == 0) Request(kDown);
    if (KeyPressed(kKeyStickUp) == 1 && KeyPressed(kKeyStickDown) == 0 && PlayerMovingUp == 0) Request(kUp);
}

// The four step subs in one: a step of the player's speed along a row (horizontal) or a column,
// forward (+1) or back (-1), when the wall allows it; the flag of the way back is cleared. The
// player faces the direction also when it could not step.
void PlayerStep(bool horizontal, double sign, NumberArray& wall, NumberArray& wayBack, double direction) {
    MovingObject& player = Actor(4);
    const double blocked = Elem(wall, 1);
    if (horizontal ? CanStepOnRow(1, blocked) : CanStepOnColumn(1, blocked)) {
        (horizontal ? player.x : player.y) += sign * player.speed;
        HorizontalMove = horizontal ? 1 : 0;
        VerticalMove = horizontal ? 0 : 1;
        Elem(wayBack, 1) = 0;
    }
    PlayerDirection = direction;
}

}  // namespace

// testclavier: "read the keyboard": the controls, then the player's turn and step.
void testclavier() {
    MovingObject& player = Actor(4);

    // A power charge.
    if ((KeyPressed(kKeyB) != 0 || KeyPressed(kKeyL) != 0 || KeyPressed(kKeyR) != 0) && Frightened == 0 &&
        PowerStock > 0) {
        PowerStock -= 1;
        Frightened = 1;
        FrightenedModeChanged = 1;
        FrightenedStart = Now();
        PlaySound(kPowerSound, 0, SoundVolumeSetting);
        fanthomebfonce();
    }

    // The touchscreen, every second frame.
    TouchPollCounter += 1;
    if (TouchPollCounter == 2) {
        GetPointerState(TouchX, TouchY, TouchButton1, TouchButton2);
        TouchDistanceX = AbsoluteValue(player.x - TouchX);
        TouchDistanceY = AbsoluteValue(player.y - TouchY);
        TouchPollCounter = 0;
    }

    if (TouchButton1 == 1) {
        TouchRequest(player.x, player.y);
    } else {
        StickRequest();
    }

    if (KeyPressed(kKeyBothVolumes) != 0) QuitFlag = 1;

    // A request lives 200 ms.
    WantedAge = Now() - WantedTime;
    if (WantedAge > 200) WantedLeft = WantedRight = WantedDown = WantedUp = 0;

    // Turns: on the same axis anywhere, onto the other axis on a crossing only.
    if (Elem(BlockedLeft, 1) == 0 && WantedLeft == 1 && HorizontalMove == 1) Move(kLeft);
    if (Elem(BlockedRight, 1) == 0 && WantedRight == 1 && HorizontalMove == 1) Move(kRight);
    if (Elem(BlockedDown, 1) == 0 && WantedDown == 1 && VerticalMove == 1) Move(kDown);
    if (Elem(BlockedUp, 1) == 0 && WantedUp == 1 && VerticalMove == 1) Move(kUp);
    if (Elem(BlockedUp, 1) == 0 && WantedUp == 1 && PlayerOnCrossing == 1 && HorizontalMove == 1) Move(kUp);
    if (Elem(BlockedDown, 1) == 0 && WantedDown == 1 && PlayerOnCrossing == 1 && HorizontalMove == 1) Move(kDown);
    if (Elem(BlockedRight, 1) == 0 && WantedRight == 1 && PlayerOnCrossing == 1 && VerticalMove == 1) Move(kRight);
    if (Elem(BlockedLeft, 1) == 0 && WantedLeft == 1 && PlayerOnCrossing == 1 && VerticalMove == 1) Move(kLeft);

    if (PlayerMovingRight == 1) dir_droite();
    if (PlayerMovingLeft == 1) dir_gauche();
    if (PlayerMovingDown == 1) dir_bas();
    if (PlayerMovingUp == 1) dir_haut();
}

// dir_droite: "direction right", the player's step to the right.
void dir_droite() { PlayerStep(true, 1, BlockedRight, BlockedLeft, kPlayerFacingRight); }
// dir_gauche: "direction left", the player's step to the left.
void dir_gauche() { PlayerStep(true, -1, BlockedLeft, BlockedRight, kPlayerFacingLeft); }
// dir_bas: "direction down", the player's step down.
void dir_bas() { PlayerStep(false, 1, BlockedDown, BlockedUp, kPlayerFacingDown); }
// dir_haut: "direction up", the player's step up.
void dir_haut() { PlayerStep(false, -1, BlockedUp, BlockedDown, kPlayerFacingUp); }
