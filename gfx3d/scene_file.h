// Scene files: one 3D object made of separately loaded parts. An ini file whose first four bytes
// are ";QVW" (a comment line to the ini reader):
//
//   [textures]  count=N  1=<picture> ... N=<picture>
//   [objects]   count=M  1=<object file> ... M=<object file>  <i>ta=<number>  <i>tb=<number>
//
// Names are relative to the scene's own directory (its name up to the last '/' or '\'), found
// through the engine's file lookup and the archive. Each object file becomes one part of the slot;
// the pictures are read and converted, and only their number is kept. A count is never taken past
// the number of entries its section holds.
#pragma once

#include <cstdint>

#include "gfx3d/rainbows3d.h"

// Whether the file found under name is a regular file that starts with ";QVW".
bool IsSceneFile(const char* name);

// Loads the scene at fileName, a path already found by the lookup, into the empty slot: loaded and
// multi-part, one part per listed object (empty where the file is missing or refused), the texture
// count. colourKey is the colour the picture readers make transparent. 1, or 0 when storage runs
// out: "# malloc error" and the name of the file being read (the scene, a picture or an object
// file), and the slot left empty.
int32_t LoadQvwScene(const char* fileName, ObjectSlot& slot, uint32_t colourKey);

// Reads the picture at path (BMP, else PNG) with colourKey transparent and converts it as a sprite
// would be converted, keeping nothing: a scene keeps only the number of its pictures.
void ReadSceneTexture(const char* path, uint32_t colourKey);
