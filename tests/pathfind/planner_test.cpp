// The planner's configuration, its cost table and its life cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "map_support.h"

namespace {

TEST(Planner, ConfigureRefusesImpossibleProblems) {
    const std::vector<double> open = {1, 1, 1, 1, 1, 1};  // 3 x 2
    const std::vector<double> none = {0, -3, NAN, INFINITY, -INFINITY, 0};
    struct Case {
        const char* name;
        const std::vector<double>* costs;
        Cell start, goal;
    };
    const Case cases[] = {
        {"start equals goal", &open, {1, 1}, {1, 1}},
        {"start x below 0", &open, {-1, 0}, {2, 1}},
        {"start x at the width", &open, {3, 0}, {2, 1}},
        {"start y at the height", &open, {0, 2}, {2, 1}},
        {"goal x below 0", &open, {0, 0}, {-1, 1}},
        {"goal y below 0", &open, {0, 0}, {2, -1}},
        {"goal x at the width", &open, {0, 0}, {3, 1}},
        {"goal y at the height", &open, {0, 0}, {2, 2}},
        {"no usable cost", &none, {0, 0}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AStarPlanner planner;
        EXPECT_EQ(planner.Configure(CommandSetup(*c.costs, 3, 2, c.start, c.goal, 0.5f)), 0);
        EXPECT_EQ(planner.Status(), 1);
    }

    // Sizes that no storage can hold.
    std::vector<PlannerSetup> unholdable(5, CommandSetup(open, 3, 2, {0, 0}, {2, 1}, 0.5f));
    unholdable[0].height = 0;
    unholdable[1].maxNodes = -1;
    unholdable[2].openCapacity = -1;
    unholdable[3].costs = nullptr;
    unholdable[4].width = unholdable[4].height = 65536;  // more cells than an int32 counts
    for (const PlannerSetup& s : unholdable) {
        AStarPlanner planner;
        EXPECT_EQ(planner.Configure(s), 0);
    }
}

// Positive costs become cost / largest + 1 in single precision; 0 or less, infinities, NaN and
// doubles beyond single precision block the cell.
TEST(Planner, CostsAreNormalisedToTheDearestCell) {
    const std::vector<double> costs = {5, 10, 0, -3, INFINITY, NAN, 1e300, -INFINITY, 2.5, 1e-50};
    const float expected[] = {1.5f, 2.0f, -1, -1, -1, -1, -1, -1, 1.25f, -1};
    AStarPlanner planner;
    ASSERT_EQ(planner.Configure(CommandSetup(costs, 5, 2, {0, 0}, {1, 0}, 0.5f)), 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(planner.Grid()[i], expected[i]) << i;

    // A very dear cell keeps every other cell just above 1.
    const std::vector<double> wide = {1e30, 1, 3e38};
    ASSERT_EQ(planner.Configure(CommandSetup(wide, 3, 1, {0, 0}, {2, 0}, 0.5f)), 1);
    EXPECT_EQ(planner.Grid()[0], 1.0f);
    EXPECT_EQ(planner.Grid()[1], 1.0f);
    EXPECT_EQ(planner.Grid()[2], 2.0f);
}

TEST(Planner, WeightIsClamped) {
    const std::vector<double> costs = {1, 1};
    const std::pair<float, float> cases[] = {{-0.5f, 0.0f}, {0.25f, 0.25f}, {1.5f, 1.0f}, {1.0f, 1.0f}};
    for (auto [asked, kept] : cases) {
        AStarPlanner planner;
        PlannerSetup s = CommandSetup(costs, 2, 1, {0, 0}, {1, 0}, 0.5f);
        s.weight = asked;  // the planner's own clamp, whatever the command's set-up does
        ASSERT_EQ(planner.Configure(s), 1);
        EXPECT_EQ(planner.Setup().weight, kept) << asked;
    }
}

TEST(Planner, LifeCycle) {
    const std::vector<double> costs = {1, 1, 1};
    AStarPlanner planner;
    EXPECT_EQ(planner.Status(), 1);
    EXPECT_EQ(planner.PathCost(), -1.0f);
    EXPECT_EQ(planner.PathLength(), 0);
    EXPECT_EQ(planner.OpenCount(), 0);
    EXPECT_EQ(planner.ClosedCount(), 0);

    ASSERT_EQ(planner.Configure(CommandSetup(costs, 3, 1, {0, 0}, {2, 0}, 0.5f)), 1);
    EXPECT_EQ(planner.Pool().count, 3);
    EXPECT_EQ(planner.Setup().hashBits, 8);
    planner.Reset();
    EXPECT_EQ(planner.Status(), 0);
    EXPECT_EQ(planner.OpenCount(), 1);  // the start node
    planner.Search();
    EXPECT_EQ(planner.Status(), 1);
    EXPECT_EQ(planner.PathCost(), 4.0f);

    // Configuring again forgets the search.
    ASSERT_EQ(planner.Configure(CommandSetup(costs, 3, 1, {2, 0}, {0, 0}, 0.5f)), 1);
    EXPECT_EQ(planner.GoalNode(), nullptr);
    EXPECT_EQ(planner.OpenCount(), 0);
    EXPECT_EQ(planner.ClosedCount(), 0);
    EXPECT_EQ(planner.Searches(), 0);
    planner.Reset();
    planner.Search();
    EXPECT_EQ(PlannerPath(planner), (Path{{2, 0}, {1, 0}, {0, 0}}));

    planner.ReleaseGrid();
    EXPECT_EQ(planner.Grid(), nullptr);
    EXPECT_EQ(planner.GoalNode(), nullptr);
    EXPECT_EQ(planner.Setup().costs, nullptr);
    EXPECT_EQ(planner.Setup().width, 0);
}

// With a pool smaller than the cells the search reaches, the search ends without a path.
TEST(Planner, ExhaustedPoolEndsTheSearchWithoutAPath) {
    const std::vector<double> costs(25, 1.0);  // 5 x 5
    for (int maxNodes : {1, 4, 12}) {
        SCOPED_TRACE(maxNodes);
        AStarPlanner planner;
        PlannerSetup s = CommandSetup(costs, 5, 5, {0, 0}, {4, 4}, 0.5f);
        s.maxNodes = maxNodes;
        ASSERT_EQ(planner.Configure(s), 1);
        planner.Reset();
        EXPECT_EQ(planner.Search(), 1);
        EXPECT_EQ(planner.GoalNode(), nullptr);
        EXPECT_EQ(planner.Status(), 1);
        planner.Clear();
        EXPECT_EQ(planner.Pool().nextFree, 0);
    }
}

// A node that does not fit into a full open list is dropped; the search goes on and still ends.
TEST(Planner, FullOpenListDropsNodes) {
    const std::vector<double> costs(6, 1.0);  // 3 x 2
    AStarPlanner planner;
    PlannerSetup s = CommandSetup(costs, 3, 2, {0, 0}, {2, 1}, 0.5f);
    s.openCapacity = 1;
    ASSERT_EQ(planner.Configure(s), 1);
    planner.Reset();
    EXPECT_EQ(planner.Search(), 1);
    // From each node only its first open neighbour fits: along the top row, then down.
    EXPECT_EQ(PlannerPath(planner), (Path{{0, 0}, {1, 0}, {2, 0}, {2, 1}}));
    EXPECT_EQ(planner.Pool().nextFree, 6);  // the two dropped nodes were taken as well
}

}  // namespace
