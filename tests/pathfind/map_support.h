// Small helpers shared by the path finding tests: cost maps as number arrays and planner set-ups.
#pragma once

#include <utility>
#include <vector>

#include "pathfind/grid_path.h"
#include "pathfind/planner.h"
#include "runtime/arrays.h"

using Cell = std::pair<int, int>;
using Path = std::vector<Cell>;

// A width x height cost map, rows top to bottom.
inline void FillCostMap(NumberArray& a, int width, int height, const std::vector<double>& rows) {
    DimNumberArray(a, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) *NumberArrayAt(a, x, y) = rows[static_cast<size_t>(y * width + x)];
    }
}

// The set-up that the grid path command uses, with diagonal moves as asked.
inline PlannerSetup CommandSetup(const std::vector<double>& costs, int width, int height, Cell start,
                                 Cell goal, float weight, bool diagonal = false) {
    PlannerSetup s = GridPathSetup(costs.data(), width, height, start.first, start.second, goal.first,
                                   goal.second, weight);
    s.diagonalMoves = diagonal ? 1 : 0;
    return s;
}

// The path from the planner's goal node, start first.
inline Path PlannerPath(const Planner& planner) {
    Path path;
    for (const Node* n = planner.GoalNode(); n != nullptr; n = n->parent) path.insert(path.begin(), {n->x, n->y});
    return path;
}

// The path in a result array of the grid path command.
inline Path ResultPath(NumberArray& result) {
    Path path;
    for (int i = 0; i < result.size0; ++i) {
        path.emplace_back(static_cast<int>(*NumberArrayAt(result, i, 0)),
                          static_cast<int>(*NumberArrayAt(result, i, 1)));
    }
    return path;
}
