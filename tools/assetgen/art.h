// The pictures of the asset set, each drawn by code from our own shapes and palette.
#pragma once

#include <string>
#include <vector>

#include "tools/assetgen/image.h"

// Text in our letter shapes: scale times larger, bold doubles each stroke one pixel to the right.
// Colours run from top to bottom of the letters (one colour per glyph row, repeated as needed).
int TextWidth(const std::string& text, int scale, bool bold);
void DrawText(Image& image, int x, int y, const std::string& text, const std::vector<Rgb>& rows,
              int scale = 1, bool bold = false);

// Fonts: 128 x 64 pictures of 16 x 8 cells of 8 x 8 glyphs in ASCII order on black.
Image StatusFont();  // bold, warm: numbers in play and on the end screen, the start-up font
Image TextFont();    // slim, cool, with a drop shadow: the other lines of the screens

enum class Facing { Right, Down, Left, Up };

Image HeroStrip(Facing facing);  // 10 cells of 12 x 12: nine chomp frames, then the first again
Image DeathStrip();              // 10 cells of 12 x 12
Image GhostStrip(int ghost);     // 18 cells of 12 x 12; ghost 0 white, 1 yellow, 2 blue, 3 red, 4 green
Image FrightenedStrip();         // 18 cells of 12 x 12
Image LargeGhostStrip();         // 16 cells of 32 x 32
Image DotStrip();                // 18 cells of 6 x 6
Image PelletStrip();             // 18 cells of 6 x 6
Image PointsPicture(int points); // 38 x 12
Image LifeBonus();               // 10 x 10 each
Image SpeedBonus();
Image PowerBonus();
Image AppleBonus();
Image ChaseTeeth();              // 14 x 12, over a chasing ghost
Image NearTeeth();               // 14 x 12, over a chasing ghost near the hero
Image LargeGrin();               // 32 x 32, over the large ghost
Image LargeJaws();               // 32 x 32, over the large ghost
Image Logo();                    // 320 x 72
Image TitlePicture();            // 320 x 240
Image HeroBadge();               // 64 x 64
Image MakerBadge();              // 96 x 32
