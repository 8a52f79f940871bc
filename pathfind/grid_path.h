// The engine's grid path command.
#pragma once

#include <cstdint>

#include "pathfind/planner.h"
#include "runtime/arrays.h"

// Finds a path over the cost map (a two-dimensional number array: first size the width, second
// the height, element (x, y) the cost of cell (x, y); 0 or less blocks a cell) from the start to
// the goal cell with four neighbours. The coordinates are truncated toward zero; the weight runs
// from 0 (cheapest path) through 0.5 (A*) to 1 (greedy). The path goes into result as an n x 2
// array of x (i, 0) and y (i, 1) from start to goal, and n is returned. An unreachable goal gives
// 0 and an empty result; a refused problem (start or goal outside the map, start = goal, no cost
// above 0, not two dimensions) gives 0 and leaves result as it was. The two arrays may be the same.
double FindGridPath(NumberArray& costs, NumberArray& result, double weight, double startX,
                    double startY, double goalX, double goalY);

// The planner set-up of the grid path command over width x height costs (cell (x, y) at
// x + y * width, borrowed): four neighbours, diagonal steps costed if they are turned on, 256 hash
// buckets, node pool and open list sized by the map, the weight cut to 0..1 (NaN gives 1).
PlannerSetup GridPathSetup(const double* costs, int32_t width, int32_t height, int32_t startX, int32_t startY,
                           int32_t goalX, int32_t goalY, double weight);
