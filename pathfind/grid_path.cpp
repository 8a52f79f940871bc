/*
 * Turns the engine's cost map into a weighted A* problem, runs one search and copies the path out
 * of the goal node's chain of parents into the result array.
 */
#include "pathfind/grid_path.h"

#include "pathfind/planner.h"
#include "runtime/convert.h"

PlannerSetup GridPathSetup(const double* costs, int32_t width, int32_t height, int32_t startX, int32_t startY,
                           int32_t goalX, int32_t goalY, double weight) {
    PlannerSetup setup;
    setup.startX = startX;
    setup.startY = startY;
    setup.goalX = goalX;
    setup.goalY = goalY;
    setup.diagonalCost = 1;
    setup.diagonalMoves = 0;
    setup.maxNodes = 0;
    setup.openCapacity = 0;
    setup.hashBits = 8;
    // NaN fails weight < 1.0 and so gives 1, like any weight of 1 or more; 0.3 stays 0.3f, and -2
    // passes the first test and then gives 0.
    setup.weight = !(weight < 1.0) ? 1.0f : weight < 0.0 ? 0.0f : static_cast<float>(weight);
    setup.width = width;
    setup.height = height;
    setup.costs = costs;
    return setup;
}

double FindGridPath(NumberArray& costs, NumberArray& result, double weight, double startX,
                    double startY, double goalX, double goalY) {
    AStarPlanner planner;
    // The map's storage must hold every cell the planner reads.
    if (costs.data == nullptr ||
        static_cast<int64_t>(costs.size0) * costs.size1 > static_cast<int64_t>(costs.capacity)) {
        return 0.0;
    }
    PlannerSetup setup = GridPathSetup(costs.data, costs.size0, costs.size1, ToInt32(startX), ToInt32(startY),
                                       ToInt32(goalX), ToInt32(goalY), weight);
    if (!planner.Configure(setup)) return 0.0;

    // Reset puts the start node onto the open list; without it Search would find the list empty
    // and report no path.
    planner.Reset();
    planner.Search();
    const Node* goal = planner.GoalNode();
    if (goal == nullptr) {
        DimNumberArray(result, 0, 0, 0, 0);
        return 0.0;
    }

    // The cost grid is already built: result may be the cost map itself.
    int n = planner.PathLength();
    DimNumberArray(result, n, 2);
    int i = n - 1;
    // The chain runs from goal to start, so rows fill from the back: with n = 3 the goal goes to
    // row 2, its parent to row 1 and the start to row 0.
    for (const Node* node = goal; node != nullptr; node = node->parent, --i) {
        *NumberArrayAt(result, i, 0) = node->x;
        *NumberArrayAt(result, i, 1) = node->y;
    }
    planner.Clear();
    return result.size0;
}
