#include "pathfind/grid_path.h"

#include "pathfind/planner.h"
#include "runtime/convert.h"

double FindGridPath(NumberArray& costs, NumberArray& result, double weight, double startX,
                    double startY, double goalX, double goalY) {
    AStarPlanner planner;

    PlannerSetup setup;
    setup.startX = ToInt32(startX);
    setup.startY = ToInt32(startY);
    setup.goalX = ToInt32(goalX);
    setup.goalY = ToInt32(goalY);
    setup.diagonalCost = 1;
    setup.diagonalMoves = 0;
    setup.maxNodes = 0;
    setup.openCapacity = 0;
    setup.hashBits = 8;
    setup.weight = !(weight < 1.0) ? 1.0f : weight < 0.0 ? 0.0f : static_cast<float>(weight);
    setup.width = costs.size0;
    setup.height = costs.size1;
    // The map's storage must hold every cell the planner reads.
    if (costs.data == nullptr ||
        static_cast<int64_t>(costs.size0) * costs.size1 > static_cast<int64_t>(costs.capacity)) {
        return 0.0;
    }
    setup.costs = costs.data;
    if (!planner.Configure(setup)) return 0.0;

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
    for (const Node* node = goal; node != nullptr; node = node->parent, --i) {
        *NumberArrayAt(result, i, 0) = node->x;
        *NumberArrayAt(result, i, 1) = node->y;
    }
    planner.Clear();
    return result.size0;
}
