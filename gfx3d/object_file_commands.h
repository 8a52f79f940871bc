// The commands that load and save 3D objects, as the translated program calls them: the slot
// arrives as a double and becomes a whole number (ToInt32), the name is a String. Before start-up
// has created the 3D module they do nothing and answer 0.
#pragma once

#include <cstdint>

#include "runtime/string.h"

// The name is looked up (letter case, then the archive) into a path of the command's own, the
// caller's text left as it was; the slot is loaded from that path. 1 loaded, 0 not (also when the
// name cannot be found, which leaves the slot as it was). Storage that runs out in the lookup
// fails the load as Rainbows3D::LoadObject fails it: the slot emptied and not loaded.
int32_t LoadObject(String& fileName, double slot);
// Part 0 of the slot as a binary object file: 1 written, 0 not (the old file then unchanged).
int32_t SaveObject(String& fileName, double slot);
