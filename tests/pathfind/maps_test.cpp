// Exact paths on small maps: the neighbour order (up, right, left, down; diagonals between them),
// first-in-first-out among equal priorities and single-precision costs decide every step.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "map_support.h"
#include "pathfind/grid_path.h"

namespace {

struct MapCase {
    std::string name;
    int width, height;
    std::vector<double> costs;  // rows top to bottom
    Cell start, goal;
    float weight;
    bool diagonal;
    Path path;       // empty: no path
    float cost;      // the goal's g; -1 without a path
    int closed;      // nodes in the closed set at the end (-1: not checked)
    int open;        // nodes left in the open list (-1: not checked)
    int poolUsed;    // nodes taken from the pool (-1: not checked)
};

// Weight 0 finds the cheap way round the dear middle of the top row, weight 1 runs straight at the
// goal: costs 1 and 9 normalise to 1.1111112 and 2.0.
const std::vector<double> kDearRow = {1, 9, 9, 9, 1,
                                      1, 1, 1, 1, 1};
const Path kAround = {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 0}};
const Path kStraight = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};

const std::vector<double> kCheckerboard = {1, 0, 1,
                                           0, 1, 0,
                                           1, 0, 1};

const std::vector<MapCase> kMaps = {
    {"StraightRow", 3, 1, {1, 1, 1}, {0, 0}, {2, 0}, 0.5f, false,
     {{0, 0}, {1, 0}, {2, 0}}, 4.0f, 3, 0, 3},
    {"OpenThreeByThreeFirstRowThenDown", 3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0}, {2, 2}, 0.5f, false,
     {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}}, 8.0f, 9, 0, 9},
    {"BlockedCentreGoesRightFirst", 3, 3, {1, 1, 1, 1, 0, 1, 1, 1, 1}, {1, 0}, {1, 2}, 0.5f, false,
     {{1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}}, 8.0f, 8, 0, 8},
    {"WeightZeroTakesTheCheapWay", 5, 2, kDearRow, {0, 0}, {4, 0}, 0.0f, false,
     kAround, 6.666667f, -1, -1, -1},
    {"WeightHalfIsOptimalToo", 5, 2, kDearRow, {0, 0}, {4, 0}, 0.5f, false,
     kAround, 6.666667f, -1, -1, -1},
    {"WeightOneIsGreedy", 5, 2, kDearRow, {0, 0}, {4, 0}, 1.0f, false,
     kStraight, 7.1111112f, 5, 4, 9},
    {"DiagonalsBetweenBlockedCells", 3, 3, kCheckerboard, {0, 0}, {2, 2}, 0.5f, true,
     {{0, 0}, {1, 1}, {2, 2}}, 5.6568546f, -1, -1, -1},
    {"CheckerboardWithoutDiagonals", 3, 3, kCheckerboard, {0, 0}, {2, 2}, 0.5f, false,
     {}, -1.0f, 1, 0, 1},
    {"BlockedGoal", 3, 1, {1, 1, 0}, {0, 0}, {2, 0}, 0.5f, false,
     {}, -1.0f, 2, 0, 2},
    {"GoalBehindAWall", 3, 3, {1, 0, 1, 1, -3, 1, 1, 0, 1}, {0, 1}, {2, 1}, 0.5f, false,
     {}, -1.0f, 3, 0, 3},
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

std::vector<MapCase> FourNeighbourMaps() {
    std::vector<MapCase> out;
    for (const MapCase& c : kMaps) {
        if (!c.diagonal) out.push_back(c);
    }
    return out;
}

std::string CaseName(const testing::TestParamInfo<MapCase>& info) { return info.param.name; }

class Maps : public testing::TestWithParam<MapCase> {};
class CommandMaps : public testing::TestWithParam<MapCase> {};

TEST_P(Maps, PlannerFindsTheExactPath) {
    const MapCase& c = GetParam();
    AStarPlanner planner;
    ASSERT_EQ(planner.Configure(CommandSetup(c.costs, c.width, c.height, c.start, c.goal, c.weight, c.diagonal)), 1);
    planner.Reset();
    EXPECT_EQ(planner.Status(), 0);
    EXPECT_EQ(planner.Search(), 1);
    EXPECT_EQ(planner.Status(), 1);
    EXPECT_EQ(planner.Searches(), 1);

    EXPECT_EQ(PlannerPath(planner), c.path);
    EXPECT_EQ(planner.PathLength(), static_cast<int>(c.path.size()));
    EXPECT_FLOAT_EQ(planner.PathCost(), c.cost);
    if (c.closed >= 0) {
        EXPECT_EQ(planner.ClosedCount(), c.closed);
    }
    if (c.open >= 0) {
        EXPECT_EQ(planner.OpenCount(), c.open);
    }
    if (c.poolUsed >= 0) {
        EXPECT_EQ(planner.Pool().nextFree, c.poolUsed);
    }

    // Clear hands every node back; the same configuration then finds the same path again.
    planner.Clear();
    EXPECT_EQ(planner.Pool().nextFree, 0);
    EXPECT_EQ(planner.GoalNode(), nullptr);
    planner.Reset();
    planner.Search();
    EXPECT_EQ(PlannerPath(planner), c.path);
}

TEST_P(CommandMaps, GridPathCommandReturnsThePath) {
    const MapCase& c = GetParam();
    NumberArray costs, result;
    FillCostMap(costs, c.width, c.height, c.costs);
    DimNumberArray(result, 4);
    double n = FindGridPath(costs, result, c.weight, c.start.first, c.start.second, c.goal.first,
                            c.goal.second);
    EXPECT_EQ(n, static_cast<double>(c.path.size()));
    EXPECT_EQ(ResultPath(result), c.path);
    if (c.path.empty()) {
        // No path: the result array is emptied.
        EXPECT_EQ(result.size0, 0);
        EXPECT_EQ(result.size1, 0);
    } else {
        EXPECT_EQ(result.size1, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Pathfind, Maps, testing::ValuesIn(kMaps), CaseName);
// The command moves in four directions only.
INSTANTIATE_TEST_SUITE_P(Pathfind, CommandMaps, testing::ValuesIn(FourNeighbourMaps()), CaseName);

// ---- The command's own rules -------------------------------------------------------------------

TEST(GridPath, NeverMovesDiagonally) {
    NumberArray costs, result;
    FillCostMap(costs, 2, 2, {1, 1, 1, 1});
    EXPECT_EQ(FindGridPath(costs, result, 0.5, 0, 0, 1, 1), 3.0);
    EXPECT_EQ(ResultPath(result), (Path{{0, 0}, {1, 0}, {1, 1}}));
}

TEST(GridPath, CoordinatesAreTruncatedTowardZero) {
    NumberArray costs, result;
    FillCostMap(costs, 3, 1, {1, 1, 1});
    EXPECT_EQ(FindGridPath(costs, result, 0.5, -0.5, 0.9, 2.9, -0.99), 3.0);
    EXPECT_EQ(ResultPath(result), (Path{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(FindGridPath(costs, result, 0.5, 2.5, 0, -0.1, 0), 3.0);
    EXPECT_EQ(ResultPath(result), (Path{{2, 0}, {1, 0}, {0, 0}}));
}

TEST(GridPath, WeightIsClampedToZeroAndOne) {
    struct Case {
        double weight;
        const Path* path;
    };
    const Case cases[] = {{5.0, &kStraight}, {1.0, &kStraight}, {NAN, &kStraight}, {INFINITY, &kStraight},
                          {-2.0, &kAround},  {0.0, &kAround},   {-INFINITY, &kAround}};
    NumberArray costs, result;
    FillCostMap(costs, 5, 2, kDearRow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        EXPECT_EQ(FindGridPath(costs, result, c.weight, 0, 0, 4, 0), static_cast<double>(c.path->size()));
        EXPECT_EQ(ResultPath(result), *c.path);
    }
}

// Refused problems give 0 and leave the result array exactly as it was.
TEST(GridPath, RefusedProblemsLeaveTheResultAlone) {
    NumberArray map, line, blocked, result;
    FillCostMap(map, 3, 2, {1, 1, 1, 1, 1, 1});
    DimNumberArray(line, 5);  // one dimension: no second size
    for (int i = 0; i < 5; ++i) *NumberArrayAt(line, i) = 1;
    FillCostMap(blocked, 2, 1, {0, -1});
    struct Case {
        const char* name;
        NumberArray* costs;
        double sx, sy, gx, gy;
    };
    const Case cases[] = {
        {"start equals goal", &map, 1, 1, 1.7, 1.2},
        {"start left of the map", &map, -1, 0, 2, 0},
        {"start below the map", &map, 0, 2, 2, 0},
        {"goal right of the map", &map, 0, 0, 3, 0},
        {"goal huge", &map, 0, 0, 1e30, 0},
        {"goal NaN is cell 0", &map, 0, 0, NAN, NAN},
        {"one-dimensional map", &line, 0, 0, 4, 0},
        {"no cost above zero", &blocked, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DimNumberArray(result, 2, 3);
        *NumberArrayAt(result, 1, 2) = 42;
        EXPECT_EQ(FindGridPath(*c.costs, result, 0.5, c.sx, c.sy, c.gx, c.gy), 0.0);
        EXPECT_EQ(result.size0, 2);
        EXPECT_EQ(result.size1, 3);
        EXPECT_EQ(*NumberArrayAt(result, 1, 2), 42.0);
    }
}

TEST(GridPath, CostMapMayAlsoReceiveThePath) {
    NumberArray a;
    FillCostMap(a, 3, 2, {1, 1, 1, 1, 1, 1});
    EXPECT_EQ(FindGridPath(a, a, 0.5, 0, 0, 2, 1), 4.0);
    EXPECT_EQ(a.size0, 4);
    EXPECT_EQ(a.size1, 2);
    EXPECT_EQ(ResultPath(a), (Path{{0, 0}, {1, 0}, {2, 0}, {2, 1}}));

    // Without a path the shared array ends up empty.
    FillCostMap(a, 3, 1, {1, 1, 0});
    EXPECT_EQ(FindGridPath(a, a, 0.5, 0, 0, 2, 0), 0.0);
    EXPECT_EQ(a.size0, 0);
}

// A cost that is not a finite number blocks its cell; the other cells keep their costs.
TEST(GridPath, NonFiniteCostsBlockTheirCells) {
    NumberArray costs, result;
    for (double bad : std::initializer_list<double>{INFINITY, -INFINITY, NAN, 1e300}) {
        SCOPED_TRACE(bad);
        // The direct way runs through the bad cell; around it the costs are 1 and 2.
        FillCostMap(costs, 3, 2, {1, bad, 1, 2, 2, 2});
        EXPECT_EQ(FindGridPath(costs, result, 0.5, 0, 0, 2, 0), 5.0);
        EXPECT_EQ(ResultPath(result), (Path{{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}}));
    }
}

}  // namespace
