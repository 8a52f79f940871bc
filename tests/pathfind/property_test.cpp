// Over seeded random maps the paths found with weights up to 0.5 are as cheap as a plain Dijkstra
// search finds, and every step goes between neighbouring open cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "map_support.h"
#include "pathfind/grid_path.h"

namespace {

// One drawn problem: width × height costs in row order, with start and goal given as (x, y) pairs.
struct RandomMap {
    int width, height;
    std::vector<double> costs;
    Cell start, goal;
};

// Draws a problem from rng. Each side is 2 to 24 cells and up to 40% of cells are blocked. Open
// cells cost either a whole 1 to 9 or k / 7 for k from 1 to 1000. The same seed gives the same
// sequence of maps.
RandomMap MakeMap(std::mt19937& rng) {
    // Inclusive range by remainder: uniform(2, 24) takes rng() % 23, which is 0 to 22, and adds 2.
    auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    RandomMap m;
    m.width = uniform(2, 24);
    m.height = uniform(2, 24);
    int blockedPercent = uniform(0, 40);
    bool fractional = uniform(0, 1) == 1;
    for (int i = 0; i < m.width * m.height; ++i) {
        if (uniform(1, 100) <= blockedPercent) {
            // Blocked cells get 0 or -1 at random, so both ways of blocking a cell reach the
            // planner.
            m.costs.push_back(uniform(0, 1) == 0 ? 0.0 : -1.0);
        } else {
            m.costs.push_back(fractional ? uniform(1, 1000) / 7.0 : uniform(1, 9));
        }
    }
    m.start = {uniform(0, m.width - 1), uniform(0, m.height - 1)};
    // Goal is redrawn until it differs from start, since start equal to goal is refused by
    // Configure.
    do {
        m.goal = {uniform(0, m.width - 1), uniform(0, m.height - 1)};
    } while (m.goal == m.start);
    return m;
}

// Each cell's cost as the planner sees it, in double precision: cost / largest + 1, or -1 blocked.
std::vector<double> Normalised(const RandomMap& m) {
    // If every cell is blocked, largest stays 0, but nothing is divided, because only positive
    // costs are.
    double largest = 0;
    for (double c : m.costs) largest = std::max(largest, c);
    std::vector<double> out;
    // For example, costs 5 and 10 give 1.5 and 2.0.
    for (double c : m.costs) out.push_back(c > 0 ? c / largest + 1.0 : -1.0);
    return out;
}

// The cheapest cost from start to goal (entering a cell costs its normalised cost, a diagonal step
// 1.4142137 times that), or -1 when the goal cannot be reached.
double Dijkstra(const RandomMap& m, const std::vector<double>& cost, bool diagonal) {
    // Each entry is (distance, index), and the queue hands out the smallest distance first.
    std::vector<double> best(cost.size(), INFINITY);
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    int startIndex = m.start.second * m.width + m.start.first;
    best[startIndex] = 0;
    queue.push({0.0, startIndex});
    while (!queue.empty()) {
        auto [d, i] = queue.top();
        queue.pop();
        // A cell can be queued more than once. An entry whose distance is above the best known is
        // stale and is skipped.
        if (d > best[i]) continue;
        int x = i % m.width, y = i / m.width;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                bool isDiagonal = dx != 0 && dy != 0;
                if ((dx == 0 && dy == 0) || (isDiagonal && !diagonal)) continue;
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height) continue;
                int j = ny * m.width + nx;
                if (cost[j] < 0) continue;
                // Only the entered cell is paid for; the start cell's own cost never counts. A
                // diagonal step into a cell costing 1.5 adds 1.4142137 × 1.5 ≈ 2.1213.
                double nd = d + (isDiagonal ? 1.4142137 * cost[j] : cost[j]);
                if (nd < best[j]) {
                    best[j] = nd;
                    queue.push({nd, j});
                }
            }
        }
    }
    double goal = best[m.goal.second * m.width + m.goal.first];
    // A goal still at infinity was never reached.
    return std::isinf(goal) ? -1.0 : goal;
}

// Checks that the path runs from start to goal through open neighbouring cells; returns its cost.
double WalkPath(const RandomMap& m, const std::vector<double>& cost, const Path& path, bool diagonal) {
    EXPECT_EQ(path.front(), m.start);
    EXPECT_EQ(path.back(), m.goal);
    double total = 0;
    for (size_t k = 1; k < path.size(); ++k) {
        int dx = std::abs(path[k].first - path[k - 1].first);
        int dy = std::abs(path[k].second - path[k - 1].second);
        // Without diagonals a step moves exactly one axis by one. With diagonals it may be any of
        // the eight neighbours.
        EXPECT_TRUE(diagonal ? (dx <= 1 && dy <= 1 && dx + dy > 0) : dx + dy == 1) << "step " << k;
        double c = cost[static_cast<size_t>(path[k].second * m.width + path[k].first)];
        EXPECT_GT(c, 0) << "step " << k << " enters a blocked cell";
        // Each axis moves at most 1, so dx + dy == 2 marks a diagonal step.
        total += dx + dy == 2 ? 1.4142137 * c : c;
    }
    return total;
}

// 300 maps, each tried at weights 0, 0.25 and 0.5. The command's paths are walked as
// four-neighbour paths and compared with Dijkstra without diagonals.
TEST(PathProperty, CommandFindsTheCheapestPathUpToWeightHalf) {
    std::mt19937 rng(20240611);
    int reached = 0;
    for (int round = 0; round < 300; ++round) {
        RandomMap m = MakeMap(rng);
        std::vector<double> cost = Normalised(m);
        double optimum = Dijkstra(m, cost, false);
        NumberArray costs, result;
        FillCostMap(costs, m.width, m.height, m.costs);
        for (double weight : {0.0, 0.25, 0.5}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " weight " << weight);
            double n = FindGridPath(costs, result, weight, m.start.first, m.start.second, m.goal.first,
                                    m.goal.second);
            if (optimum < 0) {
                EXPECT_EQ(n, 0.0);
                EXPECT_EQ(result.size0, 0);
                continue;
            }
            // Start and goal differ, so a path holds at least these two cells.
            ASSERT_GE(n, 2.0);
            Path path = ResultPath(result);
            // The relative tolerance of 1e-4 absorbs the planner's single-precision costs against
            // the double-precision optimum.
            EXPECT_NEAR(WalkPath(m, cost, path, false), optimum, 1e-4 * optimum);
            ++reached;
        }
    }
    // 900 attempts are made, and more than 300 must reach their goal.
    EXPECT_GT(reached, 300);  // most maps have a path
}

TEST(PathProperty, UniformCostSearchWithDiagonalsIsCheapest) {
    std::mt19937 rng(77);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        RandomMap m = MakeMap(rng);
        std::vector<double> cost = Normalised(m);
        double optimum = Dijkstra(m, cost, true);
        AStarPlanner planner;
        // Weight 0 with the trailing true turns diagonal steps on, making the planner a
        // uniform-cost search over eight neighbours.
        ASSERT_EQ(planner.Configure(CommandSetup(m.costs, m.width, m.height, m.start, m.goal, 0.0f, true)), 1);
        planner.Reset();
        planner.Search();
        if (optimum < 0) {
            EXPECT_EQ(planner.GoalNode(), nullptr);
            continue;
        }
        ASSERT_NE(planner.GoalNode(), nullptr);
        double walked = WalkPath(m, cost, PlannerPath(planner), true);
        EXPECT_NEAR(walked, optimum, 1e-4 * optimum);
        // The planner's own summed cost must match the optimum as well as the walked path.
        EXPECT_NEAR(planner.PathCost(), optimum, 1e-4 * optimum);
    }
}

}  // namespace
