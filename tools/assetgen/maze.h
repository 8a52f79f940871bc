// The ten maze backgrounds, drawn from the wall flags of the game's DATA tables.
#pragma once

#include <string>
#include <vector>

#include "tools/assetgen/image.h"

// Half the width of a corridor: the floor reaches this many pixels to each side of a grid line.
constexpr int CorridorHalfWidth = 4;

// Where the game prints its status numbers in play (font cells of 8 x 8, widest expected text).
struct StatusPlace {
    const char* what;
    int x, y, characters;
};
extern const StatusPlace StatusPlaces[4];

struct MazeReport {
    Image picture;
    std::vector<std::string> notes;  // status places that had to stay on a corridor
};

MazeReport MazePicture(int maze);  // maze 0 to 9
