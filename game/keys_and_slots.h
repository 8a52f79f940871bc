// The numbers by which the game names things to the engine: the key codes of the handheld's
// controls that it reads, and its sprite slots, off-screen targets, fonts and sound slots. Which
// file goes into which slot is InitAllSprites' and PrepareGame's business.
#pragma once

// ---- Key codes --------------------------------------------------------------------------------------
// KeyPressed takes PC keyboard scan codes, which the input layer maps onto the handheld's controls.

constexpr int kKeyBothVolumes = 1;   // Escape: VOL+ and VOL- held together
constexpr int kKeyL = 42;            // left Shift
constexpr int kKeyB = 45;            // X
constexpr int kKeyR = 54;            // right Shift
constexpr int kKeyStickUp = 200;     // cursor up
constexpr int kKeyVolumeUp = 201;    // Page Up
constexpr int kKeyStickLeft = 203;   // cursor left
constexpr int kKeyStickRight = 205;  // cursor right
constexpr int kKeyStickDown = 208;   // cursor down
constexpr int kKeyVolumeDown = 209;  // Page Down

// ---- Sprite slots -----------------------------------------------------------------------------------

// The player is drawn from the strip whose slot is its direction (PlayerDirection).
constexpr int kPlayerFacingRight = 0;
constexpr int kPlayerFacingDown = 1;
constexpr int kPlayerFacingLeft = 2;
constexpr int kPlayerFacingUp = 3;
// The player of the chase scenes and of the game-won sequence, and the death animation: rebuilt
// from the strips above or from kDeathStrip before each use.
constexpr int kPlayerWorkStrip = 4;

// The ghosts' own strips. Ghost k has slot k + 4, the number of its record, which is how play
// draws and tests them. The white ghost is also the ghost of the title and of the chase scenes;
// the second chase scene swaps in the frightened ghost for a while.
constexpr int kYellowGhostStrip = 5;
constexpr int kWhiteGhostStrip = 6;
constexpr int kBlueGhostStrip = 7;
constexpr int kRedGhostStrip = 8;
constexpr int kGreenGhostStrip = 9;
// Every ghost while frightened.
constexpr int kFrightenedGhostStrip = 10;
// Unchanged copies of the ghosts' strips; the white one restores kWhiteGhostStrip after the chase
// scenes, the others are never drawn.
constexpr int kYellowGhostOriginal = 15;
constexpr int kWhiteGhostOriginal = 16;
constexpr int kBlueGhostOriginal = 17;
constexpr int kRedGhostOriginal = 18;
constexpr int kGreenGhostOriginal = 19;
// The frightened ghost as one picture, for the second chase scene.
constexpr int kFrightenedGhostPicture = 20;

// The title.
constexpr int kTitlePicture = 22;
constexpr int kLogoPicture = 27;
constexpr int kLargeGhostStrip = 106;    // the intro's ghost
constexpr int kLargeJawsPicture = 513;   // over the intro's ghost, late in the intro
constexpr int kLargeGrinPicture = 514;   // over the intro's ghost, before the jaws
// The picture that circles: the title picture on the title, the screen as it was between levels.
constexpr int kCirclingPicture = 110;
// Loaded, never drawn.
constexpr int kHeroBadgePicture = 23;
constexpr int kMakerBadgePicture = 300;

// The power pellets 1 to 4 are drawn from the slots kFirstPelletStrip to kFirstPelletStrip + 3, and
// the dots 1 to 106 from the slots kFirstDotStrip to kLastDotStrip - 1; the last dot slot is loaded
// too and never drawn.
constexpr int kFirstPelletStrip = 30;
constexpr int kFirstDotStrip = 1000;
constexpr int kLastDotStrip = 1106;

// The player caught, frame by frame; copied into kPlayerWorkStrip to be shown.
constexpr int kDeathStrip = 500;
// The points of the first to the fifth ghost eaten in one frightened mode, in slot order; the
// apple bonus shows the last one too.
constexpr int kPoints100Picture = 501;
constexpr int kPoints200Picture = 502;
constexpr int kPoints300Picture = 503;
constexpr int kPoints400Picture = 504;
constexpr int kPoints1000Picture = 505;
// The bonus items.
constexpr int kLifeBonusStrip = 506;
constexpr int kSpeedBonusStrip = 507;
constexpr int kPowerBonusStrip = 508;
constexpr int kAppleBonusStrip = 509;
// Teeth over a chasing ghost, and more of them when it is near the player.
constexpr int kChaseTeethPicture = 511;
constexpr int kNearTeethPicture = 512;

// ---- Off-screen targets -----------------------------------------------------------------------------
// Each target keeps its pixels in a sprite slot of its own.

constexpr int kWideOffscreen = 30;          // 1024 x 768
constexpr int kWideOffscreenSprite = 36;
constexpr int kNarrowOffscreen = 31;        // 320 x 768
constexpr int kNarrowOffscreenSprite = 35;
constexpr int kBackBuffer = -1;             // no target: drawing goes to the screen again

// ---- Fonts ------------------------------------------------------------------------------------------

constexpr int kStatusFont = 1;  // the status numbers of play, the end screen's score lines
constexpr int kTextFont = 2;    // the version, the exit hint and the maker's name

// ---- Sound slots ------------------------------------------------------------------------------------

constexpr int kDotSound = 0;           // a dot eaten
constexpr int kPowerSound = 1;         // a power pellet eaten, a power charge spent, the power bonus taken
constexpr int kCaughtSound = 2;        // the player caught by a ghost
constexpr int kGhostEatenSound = 3;    // a frightened ghost eaten
constexpr int kExtraLifeSound = 4;     // an extra life, by points or by the life bonus
constexpr int kFifthGhostSound = 5;    // the fifth ghost of one frightened mode eaten
constexpr int kSpeedBonusSound = 6;    // the speed bonus taken
constexpr int kAppleBonusSound = 7;    // the apple bonus taken
constexpr int kChaseSceneSound = 8;    // a chase scene starts
constexpr int kIntroSound = 10;        // the end of the title's intro
