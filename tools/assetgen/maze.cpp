/*
 * Draws one 320 x 240 maze background from the game's per-node wall flags. FloorOf turns each grid
 * node and its open exits into a floor mask, marking a door across each passage that is open one
 * way only. DistanceFromFloor measures how far every pixel lies from that floor. MazePicture
 * colours each pixel by that distance with the maze's Scheme, glowing around the ghost house, and
 * then lays dark panels behind the status places wherever the walls leave room, writing a note for
 * each place that has none.
 */
#include "tools/assetgen/maze.h"

#include <algorithm>
#include <array>

#include "game/program_data.h"

// MazePicture reads each entry as text starting at x, y that spans characters cells of 8 pixels,
// with a one-pixel rim around it.
const StatusPlace StatusPlaces[4] = {
    {"power charges", 98, 72, 3}, {"score", 128, 35, 6}, {"lives", 8, 146, 3}, {"level", 273, 130, 3}};

namespace {

constexpr int W = 320, H = 240;
// The values index the four flags stored for each grid node in MazeData.
enum Exit { Right = 0, Left = 1, Up = 2, Down = 3 };

struct Scheme {
    Rgb floor, edge, bevel, fillA, fillB, panel, panelRim, door;
    int pattern;
};

// Each maze its own colours and wall texture.
const Scheme Schemes[MazeCount] = {
    {{10, 10, 36}, {96, 144, 248}, {48, 80, 200}, {24, 36, 112}, {32, 48, 136}, {12, 12, 40}, {64, 96, 200}, {248, 160, 208}, 0},
    {{32, 8, 14}, {248, 104, 96}, {192, 48, 56}, {96, 20, 32}, {120, 28, 40}, {36, 8, 14}, {200, 64, 72}, {248, 208, 120}, 1},
    {{8, 28, 16}, {96, 240, 136}, {40, 176, 80}, {16, 88, 44}, {24, 108, 56}, {8, 30, 18}, {64, 192, 104}, {248, 176, 208}, 2},
    {{22, 10, 38}, {208, 136, 248}, {144, 72, 208}, {72, 32, 120}, {88, 40, 144}, {24, 10, 40}, {160, 104, 224}, {248, 232, 136}, 3},
    {{32, 20, 8}, {248, 192, 80}, {200, 136, 40}, {112, 64, 16}, {136, 80, 24}, {34, 22, 8}, {216, 160, 64}, {160, 232, 248}, 4},
    {{8, 24, 32}, {96, 232, 240}, {40, 168, 184}, {16, 80, 96}, {20, 100, 120}, {8, 26, 34}, {64, 192, 208}, {248, 168, 200}, 5},
    {{34, 10, 28}, {248, 144, 216}, {200, 72, 168}, {112, 28, 88}, {136, 36, 108}, {36, 10, 30}, {216, 104, 184}, {168, 248, 200}, 6},
    {{16, 16, 22}, {208, 216, 232}, {136, 144, 168}, {64, 72, 88}, {80, 88, 108}, {18, 18, 24}, {160, 168, 192}, {248, 200, 96}, 7},
    {{20, 26, 8}, {200, 248, 88}, {136, 192, 40}, {64, 96, 16}, {80, 116, 24}, {22, 28, 8}, {168, 216, 64}, {248, 160, 208}, 8},
    {{34, 12, 8}, {248, 144, 56}, {208, 80, 24}, {128, 36, 16}, {152, 48, 20}, {36, 12, 8}, {232, 112, 40}, {176, 224, 248}, 9},
};

// True picks fillB and false picks fillA. Pattern 9, and any higher number, falls through to the
// grid.
bool PatternAt(int pattern, int x, int y) {
    switch (pattern) {
        case 0: return (x + y) % 6 < 2;                             // diagonal stripes
        case 1: return ((x / 3) + (y / 3)) % 2 == 0;                // checks
        case 2: return y % 6 == 0 || (x + (y / 6 % 2) * 4) % 8 == 0; // bricks
        case 3: return x % 4 == 1 && y % 4 == 1;                    // studs
        case 4: return y % 4 < 2;                                   // rows
        case 5: return x % 4 < 2;                                   // columns
        case 6: return (std::abs((x % 8) - 4) + std::abs((y % 8) - 4)) == 3;  // diamonds
        // Adding 500 keeps x - y non-negative before %, since x - y is never below -239 on this
        // screen.
        case 7: return (x + y) % 5 == 0 || (x - y + 500) % 5 == 0;  // cross-hatch
        case 8: return (y + (x % 8 < 4 ? x % 4 : 3 - x % 4)) % 5 == 0;       // waves
        default: return (x % 6 == 0) != (y % 6 == 0);               // grid
    }
}

// MazeData holds four flags per node in row-major order, and a nonzero flag means that exit is
// blocked.
bool Blocked(int maze, int row, int col, Exit e) {
    return MazeData[maze][(row * MazeColumnCount + col) * 4 + e] != 0;
}

struct Mask {
    std::array<std::array<bool, W>, H> floor{}, door{};
    // Both corners are inclusive and get clipped to the screen, so side tunnels may pass
    // coordinates beyond the edges.
    void Floor(int x0, int y0, int x1, int y1) {
        for (int y = std::max(y0, 0); y <= std::min(y1, H - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, W - 1); ++x) floor[y][x] = true;
    }
};

Mask FloorOf(int maze) {
    Mask m;
    const int h = CorridorHalfWidth;
    for (int r = 0; r < MazeRowCount; ++r)
        for (int c = 0; c < MazeColumnCount; ++c) {
            const int x = MazeColumnX[c], y = MazeRowY[r];
            bool any = false;
            // A node with no open exit gets no floor square of its own.
            for (int e = 0; e < 4; ++e) any = any || !Blocked(maze, r, c, Exit(e));
            if (any) m.Floor(x - h, y - h, x + h, y + h);
            // The corridor to the next column and to the next row, open when either end lets an
            // actor through; a passage open one way only gets a door across its middle.
            if (c + 1 < MazeColumnCount) {
                bool there = !Blocked(maze, r, c, Right), back = !Blocked(maze, r, c + 1, Left);
                if (there || back) m.Floor(x - h, y - h, MazeColumnX[c + 1] + h, y + h);
                if (there != back) {
                    // The door is two pixels thick. For grid lines at x 40 and 56, mid is 48, so
                    // columns 47 and 48 are marked.
                    int mid = (x + MazeColumnX[c + 1]) / 2;
                    for (int j = y - h; j <= y + h; ++j) m.door[j][mid - 1] = m.door[j][mid] = true;
                }
            }
            if (r + 1 < MazeRowCount) {
                bool there = !Blocked(maze, r, c, Down), back = !Blocked(maze, r + 1, c, Up);
                if (there || back) m.Floor(x - h, y - h, x + h, MazeRowY[r + 1] + h);
                if (there != back) {
                    int mid = (y + MazeRowY[r + 1]) / 2;
                    for (int i = x - h; i <= x + h; ++i) m.door[mid - 1][i] = m.door[mid][i] = true;
                }
            }
            // The side tunnel: a way out over the left or right edge runs to the screen's edge.
            if (c == 0 && !Blocked(maze, r, c, Left)) m.Floor(0, y - h, x, y + h);
            if (c == MazeColumnCount - 1 && !Blocked(maze, r, c, Right)) m.Floor(x, y - h, W - 1, y + h);
        }
    return m;
}

// Distance of every pixel from the floor, counted in steps to any of the 8 neighbours, up to 4.
std::array<std::array<int, W>, H> DistanceFromFloor(const Mask& m) {
    std::array<std::array<int, W>, H> d;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) d[y][x] = m.floor[y][x] ? 0 : 4;
    // Each pass gives the value pass to any pixel that has a neighbour at pass - 1. The update is
    // in place, but a pixel raised during a pass holds pass rather than pass - 1, so the growth
    // stays one step per pass. Pixels never reached keep 4.
    for (int pass = 1; pass < 4; ++pass)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // This skips pixels that are floor or were already reached in an earlier pass.
                if (d[y][x] <= pass) continue;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < W && ny < H && d[ny][nx] == pass - 1) d[y][x] = pass;
                    }
            }
    return d;
}

}  // namespace

MazeReport MazePicture(int maze) {
    const Scheme& s = Schemes[maze];
    const Mask m = FloorOf(maze);
    const auto d = DistanceFromFloor(m);
    MazeReport report;
    Image& im = report.picture = Image(W, H);
    // The ghost house: the walls round the home corridor glow in the door's colour.
    const int h = CorridorHalfWidth;
    // With h = 4, the box spans x 144 to 192 and y 138 to 150, which is the home corridor plus two
    // pixels of wall on every side.
    auto inHouse = [&](int x, int y) { return x >= 150 - h - 2 && x <= 186 + h + 2 && y >= 144 - h - 2 && y <= 144 + h + 2; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb c;
            // Distance 0 is floor or door, 1 is the edge, 2 is the bevel, and 3 or more is the
            // patterned fill.
            if (d[y][x] == 0) c = m.door[y][x] ? s.door : s.floor;
            else if (d[y][x] == 1) c = inHouse(x, y) ? s.door : s.edge;
            else if (d[y][x] == 2) c = inHouse(x, y) ? Shade(s.door, 60) : s.bevel;
            else c = PatternAt(s.pattern, x, y) ? s.fillB : s.fillA;
            im.Set(x, y, c);
        }
    // Dark panels behind the status numbers, where the walls leave room for them.
    for (const StatusPlace& p : StatusPlaces) {
        // For the score at 128, 35 with 6 characters, the panel covers x 127 to 176 and y 34 to
        // 43.
        int x0 = p.x - 1, y0 = p.y - 1, x1 = p.x + p.characters * 8, y1 = p.y + 8;
        bool room = true;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (x < 0 || y < 0 || x >= W || y >= H || d[y][x] < 2) room = false;
        if (!room) {
            report.notes.push_back(std::string("no room for the ") + p.what + ": they are printed over a corridor");
            continue;
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                im.Set(x, y, (x == x0 || x == x1 || y == y0 || y == y1) ? s.panelRim : s.panel);
    }
    return report;
}
