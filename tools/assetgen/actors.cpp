/*
 * Draws the game's sprites and animation strips pixel by pixel and joins each set of frames with
 * JoinStrip. HeroPicture renders the ball in polar terms around its centre: a wedge around the
 * facing direction is left empty as the mouth, a lighting test shades the rest, and a rim pass and
 * an eye follow. Ghost frames are built in layers: GhostBody draws the dome and animated feet,
 * then eyes or a frightened face go on top. The bonus icons, teeth and points pictures are single
 * frames built from letter patterns, rectangles and text.
 */
#include <cmath>
#include <numbers>

#include "tools/assetgen/art.h"

namespace {

// The hero: an orange ball with a dark rim, a highlight and one bright eye.
constexpr Rgb HeroBody{248, 152, 24}, HeroLight{248, 216, 96}, HeroShade{216, 104, 16},
    HeroRim{104, 40, 8}, HeroTongue{240, 96, 128}, EyeWhite{248, 248, 240}, EyeDark{24, 16, 48};

// Angles in degrees with y growing downward, so Down is 90 and Up is 270, matching atan2 on pixel
// offsets below.
double MouthDirection(Facing f) {
    switch (f) {
        case Facing::Right: return 0;
        case Facing::Down: return 90;
        case Facing::Left: return 180;
        case Facing::Up: return 270;
    }
    return 0;
}

// One hero picture of size x size: a ball centred in it, the mouth open by halfAngle degrees each
// side of the facing direction. squash < 1 flattens the ball onto its bottom (the death frames).
Image HeroPicture(int size, Facing facing, double halfAngle, double squash = 1.0,
                  bool crossedEyes = false) {
    Image im(size, size), tongue(size, size);
    // For size 12 this gives r = 5.7 and cx = 6; the 0.3 keeps the ball just inside the square.
    const double r = size / 2.0 - 0.3, cx = size / 2.0;
    // The ellipse's bottom stays at size - 0.3 whatever the squash: at squash 0.3 with size 12, ry
    // = 1.71 and cy = 9.99, so the ball flattens onto the floor.
    const double ry = r * squash, cy = size - 0.3 - ry;
    const double dir = MouthDirection(facing) * std::numbers::pi / 180;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // dy is stretched by r / ry, so points of the squashed ellipse map onto a circle of
            // radius r and one distance test serves every squash.
            double dx = x + 0.5 - cx, dy = (y + 0.5 - cy) * (r / ry);
            double d = std::sqrt(dx * dx + dy * dy);
            if (d > r) continue;
            // The angle is measured from the mouth direction and wrapped into [-pi, pi], so off is
            // how many degrees the pixel lies from the mouth's centre line.
            double a = std::atan2(dy, dx) - dir;
            while (a > std::numbers::pi) a -= 2 * std::numbers::pi;
            while (a < -std::numbers::pi) a += 2 * std::numbers::pi;
            double off = std::abs(a) * 180 / std::numbers::pi;
            // The 0.12 r core keeps a solid hub where the mouth's edges meet; halfAngle 0 (the
            // death frames) opens no mouth.
            if (off < halfAngle && d > r * 0.12) {
                // Inside the open mouth: a pink tongue near the throat.
                if (halfAngle >= 14 && d < r * 0.62 && off < halfAngle * 0.7) tongue.Set(x, y, HeroTongue);
                continue;
            }
            Rgb c = HeroBody;
            // Positive toward the top left: the pixel at dx = dy = -0.5 r gives light 1 and takes
            // the highlight.
            double light = (-dx - dy) / r;  // lit from the top left
            if (light > 0.75) c = HeroLight;
            else if (light < -0.55) c = HeroShade;
            im.Set(x, y, c);
        }
    // The rim: every ball pixel at the edge of the ball or of the mouth.
    Image body = im;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            if (body.At(x, y) == Clear) continue;
            // The border checks come first, so the neighbour reads that follow never leave the
            // image.
            bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1 ||
                        body.At(x - 1, y) == Clear || body.At(x + 1, y) == Clear ||
                        body.At(x, y - 1) == Clear || body.At(x, y + 1) == Clear;
            if (edge) im.Set(x, y, HeroRim);
        }
    // Pasted after the rim pass, so the tongue does not take part in the edge test.
    im.Blit(tongue, 0, 0);
    // The eye, a little behind the mouth and above it.
    double side = (facing == Facing::Left || facing == Facing::Up) ? 1 : -1;
    // The eye sits 62 degrees off the mouth on the side picked above. Facing Right at size 12: ea
    // = -62 degrees, ex = floor(6 + 0.469 * 2.85 - 0.5) = 6, ey = floor(6 - 0.883 * 2.85 - 0.5) =
    // 2.
    double ea = dir + side * 62 * std::numbers::pi / 180;
    int ex = int(std::floor(cx + std::cos(ea) * r * 0.5 - 0.5 * size / 12));
    int ey = int(std::floor(cy + std::sin(ea) * ry * 0.5 - 0.5 * size / 12));
    // For size 12 and squash 0.3 this puts the eyes at (4, 8), low in the flattened ball.
    if (crossedEyes) {  // a dazed face in the middle of the squashed ball
        ex = int(cx) - 2;
        ey = int(std::floor(cy - ry * 0.35)) - 1;
    }
    // Size 12 gives a 2 x 2 eye; the 48-pixel badge gives 6 x 6.
    int es = size >= 24 ? size / 8 : 2;
    if (crossedEyes) {
        // Two diagonals of es + 1 pixels cross to draw an X; with es = 2 it fills a 3 x 3 square
        // from (ex, ey).
        for (int i = 0; i < es + 1; ++i) {
            im.Set(ex + i, ey + i, EyeDark);
            im.Set(ex + es - i, ey + i, EyeDark);
        }
    } else {
        im.FillRect(ex, ey, es, es, EyeDark);
        im.FillRect(ex, ey, es / 2, es / 2, EyeWhite);
    }
    return im;
}

// The mouth opens from 3 to 40 degrees and closes again; tongue frames are the ones at 14 degrees
// or more.
const double ChompAngles[9] = {3, 12, 22, 32, 40, 32, 22, 12, 3};

struct GhostColours {
    Rgb body, light, rim;
};

// Rows are indexed by the ghost number of GhostStrip, which must lie in 0 to 4.
const GhostColours GhostPalette[5] = {
    {{208, 212, 232}, {240, 240, 248}, {96, 104, 144}},   // white
    {{240, 232, 56}, {248, 248, 176}, {128, 104, 8}},     // yellow
    {{64, 160, 248}, {168, 216, 248}, {24, 48, 136}},     // blue
    {{232, 48, 48}, {248, 152, 136}, {112, 16, 24}},      // red
    {{64, 200, 80}, {176, 240, 160}, {16, 88, 32}},       // green
};

constexpr Rgb Pupil{24, 32, 104};

// The body of a 12 x 12 ghost in frame f: a dome with a skirt of feet that run along.
Image GhostBody(const GhostColours& c, int f) {
    Image im(12, 12);
    im.Pattern(0, 0,
               {"....RRRR....",
                "..RRBBBBRR..",
                ".RBBLLBBBBR.",
                ".RBLBBBBBBR.",
                "RBBBBBBBBBBR",
                "RBBBBBBBBBBR",
                "RBBBBBBBBBBR",
                "RBBBBBBBBBBR",
                "RBBBBBBBBBBR",
                "RBBBBBBBBBBR"},
               "RBL", {c.rim, c.body, c.light});
    int phase = f % 4;
    for (int x = 0; x < 12; ++x) {
        // Two-pixel feet every four columns; phase shifts them one column left per frame. Frame 0
        // has feet at x 0, 1, 4, 5, 8, 9; frame 1 at 0, 3, 4, 7, 8, 11.
        bool foot = ((x + phase) % 4) < 2;
        // The outer columns stay rim in row 10; inner columns are body above a foot and rim above
        // a gap, closing the outline.
        if (x == 0 || x == 11) {
            im.Set(x, 10, c.rim);
            if (foot) im.Set(x, 11, c.rim);
        } else {
            im.Set(x, 10, foot ? c.body : c.rim);
            if (foot) im.Set(x, 11, c.rim);
        }
    }
    return im;
}

// Eyes of the 12 x 12 ghost: whites two wide and three high, a pupil that glances around.
void GhostEyes(Image& im, int f) {
    static const int gazeX[18] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    static const int gazeY[18] = {1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
    for (int eye : {3, 7}) {
        im.FillRect(eye, 3, 2, 3, EyeWhite);
        // Gaze offsets move the one-wide, two-high pupil within the 2 x 3 white, so it lands in
        // column eye or eye + 1 and rows 3 to 4 or 4 to 5.
        im.FillRect(eye + gazeX[f % 18], 3 + gazeY[f % 18], 1, 2, Pupil);
    }
}

}  // namespace

Image HeroStrip(Facing facing) {
    std::vector<Image> cells;
    for (double a : ChompAngles) cells.push_back(HeroPicture(12, facing, a));
    // The tenth cell repeats the first, giving the ten cells the header lists.
    cells.push_back(cells.front());
    return JoinStrip(cells);
}

Image DeathStrip() {
    std::vector<Image> cells;
    // The hero stops, its eyes cross, it squashes flat and melts into a puddle ...
    const double squash[5] = {1.0, 0.82, 0.64, 0.46, 0.3};
    for (double s : squash) cells.push_back(HeroPicture(12, Facing::Right, 0, s, true));
    // ... which shrinks, then leaves a ring of sparks that spreads and fades.
    {
        Image im(12, 12);
        im.FillRect(2, 10, 8, 2, HeroShade);
        im.FillRect(3, 9, 6, 1, HeroBody);
        im.FillRect(1, 11, 10, 1, HeroRim);
        cells.push_back(im);
    }
    const Rgb spark[4] = {{248, 232, 128}, {248, 200, 96}, {232, 152, 64}, {176, 104, 40}};
    for (int k = 0; k < 4; ++k) {
        Image im(12, 12);
        // Each spark ring is 1.1 pixels wider than the one before, and turns a further 0.2
        // radians.
        double radius = 2.5 + 1.1 * k;
        for (int i = 0; i < 8; ++i) {
            double a = i * std::numbers::pi / 4 + k * 0.2;
            int x = int(std::floor(6 + std::cos(a) * radius)), y = int(std::floor(7 + std::sin(a) * radius));
            im.Set(x, y, spark[k]);
            // The first two rings get a second pixel above each spark, in the next, darker colour.
            if (k < 2) im.Set(x, y - 1, spark[k + 1]);
        }
        cells.push_back(im);
    }
    return JoinStrip(cells);
}

Image GhostStrip(int ghost) {
    std::vector<Image> cells;
    for (int f = 0; f < 18; ++f) {
        Image im = GhostBody(GhostPalette[ghost], f);
        GhostEyes(im, f);
        cells.push_back(im);
    }
    return JoinStrip(cells);
}

Image FrightenedStrip() {
    const GhostColours navy{{40, 48, 184}, {88, 104, 232}, {16, 16, 80}};
    const Rgb pale{248, 200, 168};
    std::vector<Image> cells;
    for (int f = 0; f < 18; ++f) {
        Image im = GhostBody(navy, f);
        // Small worried eyes and a trembling zigzag mouth.
        im.FillRect(3, 4, 2, 2, pale);
        im.FillRect(7, 4, 2, 2, pale);
        // Flips every two frames, moving the zigzag's high and low points between rows 7 and 8.
        int shake = (f / 2) % 2;
        for (int x = 2; x <= 9; ++x) im.Set(x, 7 + ((x + shake) % 2), pale);
        cells.push_back(im);
    }
    return JoinStrip(cells);
}

Image LargeGhostStrip() {
    const GhostColours& c = GhostPalette[0];
    std::vector<Image> cells;
    for (int f = 0; f < 16; ++f) {
        Image im(32, 32);
        // Dome and body.
        im.FillCircle(16, 14, 13, c.body);
        // Feet start at row 27 below this body; (x + f) % 8 < 4 makes four-pixel feet and gaps
        // that move one pixel left per frame, so the 16 frames hold two full cycles.
        im.FillRect(3, 14, 26, 13, c.body);
        // Skirt: feet four pixels wide that run to the left.
        for (int x = 3; x < 29; ++x)
            if (((x + f) % 8) < 4) im.FillRect(x, 27, 1, 3, c.body);
        // Shine on the dome.
        im.FillCircle(10, 7, 3, c.light);
        im.Outline(c.rim);
        // Big eyes whose pupils look round in a circle.
        double a = f * 2 * std::numbers::pi / 16;
        for (int ex : {7, 18}) {
            im.FillRect(ex, 7, 7, 11, c.rim);
            // The overlapping rectangles give the rim and the white cut corners.
            im.FillRect(ex - 1, 8, 9, 9, c.rim);
            im.FillRect(ex + 1, 8, 5, 9, EyeWhite);
            im.FillRect(ex, 9, 7, 7, EyeWhite);
            // lround keeps the pupil offsets within -2 to 2 pixels sideways and up and down, so
            // the 3 x 3 pupil stays inside its eye.
            int px = ex + 2 + int(std::lround(std::cos(a) * 1.6));
            int py = 11 + int(std::lround(std::sin(a) * 2.2));
            im.FillRect(px, py, 3, 3, Pupil);
        }
        cells.push_back(im);
    }
    return JoinStrip(cells);
}

Image DotStrip() {
    const Rgb dot{248, 216, 168}, glint{248, 248, 240}, halo{176, 136, 104};
    std::vector<Image> cells;
    for (int f = 0; f < 18; ++f) {
        Image im(6, 6);
        im.FillRect(2, 2, 2, 2, dot);
        int t = f % 18;
        // Twinkles during frames 6 to 14; in frames 9 to 11 the four halo pixels take the dot's
        // brighter colour.
        if (t >= 6 && t < 15) {  // a short twinkle
            Rgb h = (t >= 9 && t < 12) ? dot : halo;
            im.Set(2, 1, h);
            im.Set(3, 4, h);
            im.Set(1, 3, h);
            im.Set(4, 2, h);
            im.Set(2, 2, glint);
        }
        cells.push_back(im);
    }
    return JoinStrip(cells);
}

Image PelletStrip() {
    const Rgb cycle[6] = {{248, 120, 184}, {248, 152, 200}, {248, 192, 224},
                          {248, 232, 240}, {248, 192, 224}, {248, 152, 200}};
    std::vector<Image> cells;
    for (int f = 0; f < 18; ++f) {
        Image im(6, 6);
        // Big for frames 0 to 2, small for 3 to 5, and so on; the colour runs through a six-step
        // pale-and-back cycle alongside.
        bool big = (f / 3) % 2 == 0;
        Rgb c = cycle[f % 6];
        if (big) {
            im.Pattern(0, 0, {".OOOO.", "OOLOOO", "OLOOOO", "OOOOOO", "OOOOOO", ".OOOO."}, "OL",
                       {c, {248, 248, 248}});
        } else {
            im.Pattern(0, 0, {"......", "..OO..", ".OLOO.", ".OOOO.", "..OO..", "......"}, "OL",
                       {c, {248, 248, 248}});
        }
        cells.push_back(im);
    }
    return JoinStrip(cells);
}

Image PointsPicture(int points) {
    Image im(38, 12);
    std::string text = std::to_string(points);
    // 1000 points and more get the warm gradient, smaller scores the cool one, one colour per
    // glyph row.
    std::vector<Rgb> rows = points >= 1000
        ? std::vector<Rgb>{{248, 248, 200}, {248, 240, 136}, {248, 224, 72}, {248, 200, 48},
                           {248, 168, 40}, {240, 136, 32}, {224, 104, 24}}
        : std::vector<Rgb>{{232, 248, 248}, {184, 240, 248}, {136, 232, 248}, {96, 216, 248},
                           {72, 192, 240}, {56, 168, 232}, {40, 144, 224}};
    int w = TextWidth(text, 1, true) - 1;
    // The text is centred horizontally in the 38-pixel width.
    DrawText(im, (38 - w) / 2, 2, text, rows, 1, true);
    im.Outline({32, 16, 56});
    return im;
}

Image LifeBonus() {
    Image im(10, 10);
    im.Pattern(0, 0,
               {"..........",
                ".RRR.RRR..",
                "RHHYRYYYR.",
                "RHYYYYYYR.",
                "RYYYYYYYR.",
                ".RYYYYYR..",
                "..RYYYR...",
                "...RYR....",
                "....R.....",
                ".........."},
               "RYH", {{136, 72, 8}, {248, 208, 40}, {248, 248, 200}});
    return im;
}

Image SpeedBonus() {
    Image im(10, 10);
    im.Pattern(0, 0,
               {".....RRR..",
                "....RGGR..",
                "...RGGR...",
                "..RGGRRRR.",
                ".RGGGGGGR.",
                ".RRRRGGR..",
                "....RGR...",
                "...RGR....",
                "...RR.....",
                ".........."},
               "RG", {{16, 88, 24}, {120, 240, 72}});
    return im;
}

Image PowerBonus() {
    Image im(10, 10);
    im.Pattern(0, 0,
               {"...CCCC...",
                "...RCCR...",
                "....RR....",
                "...RMMR...",
                "..RMHMMR..",
                ".RMHMMMMR.",
                ".RMMMMMMR.",
                ".RMMMMMMR.",
                "..RMMMMR..",
                "...RRRR..."},
               "RMHC", {{96, 16, 56}, {232, 56, 144}, {248, 200, 232}, {184, 136, 88}});
    return im;
}

Image AppleBonus() {
    Image im(10, 10);
    im.Pattern(0, 0,
               {".....S.LL.",
                ".....SLL..",
                "..RR.S.RR.",
                ".RAAARAAAR",
                ".RAHAAAAAR",
                ".RAHAAAAAR",
                ".RAAAAAAAR",
                "..RAAAAAR.",
                "...RRARR..",
                ".........."},
               "RAHSL", {{104, 16, 16}, {224, 40, 32}, {248, 176, 160}, {112, 72, 24}, {88, 200, 56}});
    return im;
}

Image ChaseTeeth() {
    Image im(14, 12);
    im.Pattern(0, 0,
               {"..............", "..............", "..............", "..............",
                "..............", "..............", "..............",
                "...KKKKKKKK...",
                "...KWMWMWMWK..",
                "...KMWMWMWMK..",
                "....KKKKKKK...",
                ".............."},
               "KWM", {{56, 8, 24}, {248, 248, 232}, {176, 24, 48}});
    return im;
}

Image NearTeeth() {
    Image im(14, 12);
    im.Pattern(0, 0,
               {"..............",
                "...KK....KK...",
                "....KK..KK....",
                "..............", "..............", "..............",
                "..KKKKKKKKKK..",
                "..KWWMWWMWWK..",
                "..KMWMMMMWMK..",
                "..KMWMMMMWMK..",
                "..KWWMWWMWWK..",
                "...KKKKKKKK..."},
               "KWM", {{56, 8, 24}, {248, 248, 232}, {208, 32, 56}});
    return im;
}

Image LargeGrin() {
    Image im(32, 32);
    const Rgb mouth{120, 16, 40}, tooth{248, 248, 232}, rim{56, 8, 24};
    im.FillRect(8, 20, 16, 4, mouth);
    // Upper teeth start every three pixels, each lower tooth one pixel to the right of its upper
    // tooth.
    for (int x = 8; x < 24; x += 3) {
        im.FillRect(x, 20, 2, 2, tooth);
        im.FillRect(x + 1, 22, 2, 2, tooth);
    }
    im.Outline(rim);
    return im;
}

Image LargeJaws() {
    Image im(32, 32);
    const Rgb mouth{136, 16, 40}, tongue{232, 88, 112}, tooth{248, 248, 232}, rim{56, 8, 24};
    im.FillRect(6, 18, 20, 9, mouth);
    im.FillRect(10, 24, 12, 3, tongue);
    // Five teeth pairs: upper ones hang from row 18 with a point at row 20, lower ones rise from
    // row 25 with a point at row 24.
    for (int x = 6; x < 26; x += 4) {
        im.FillRect(x, 18, 3, 2, tooth);
        im.Set(x + 1, 20, tooth);
        im.FillRect(x + 2, 25, 3, 2, tooth);
        im.Set(x + 3, 24, tooth);
    }
    im.Outline(rim);
    // Angry brows above the eyes.
    for (int i = 0; i < 6; ++i) {
        // Two mirrored slanted brows, stepping down one row every two columns toward the middle.
        im.FillRect(7 + i, 5 + i / 2, 1, 2, rim);
        im.FillRect(24 - i, 5 + i / 2, 1, 2, rim);
    }
    return im;
}

Image HeroBadge() {
    Image im(64, 64);
    // The 48-pixel ball at offset 8 sits centred in the 64 x 64 badge.
    im.Blit(HeroPicture(48, Facing::Right, 35), 8, 8);
    return im;
}
