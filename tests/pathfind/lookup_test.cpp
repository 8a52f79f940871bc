// The planner finds each neighbour's node through its table from cell to node. This compares it,
// step for step in its results, with a plain search that looks every node up by its coordinates:
// the closed set newest first, then the open list from its back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "map_support.h"

namespace {

// A reference search that keeps nodes as indices into a vector pool and finds each neighbour by
// scanning the closed and open lists for its coordinates.
class PlainSearch {
public:
    // Costs are normalised so that each open cell costs its cost over the largest plus 1, in (1,
    // 2], and blocked cells hold -1: costs 1 and 9 become 1.1111112 and 2.0.
    PlainSearch(const PlannerSetup& s, int poolSize, int openCapacity)
        : s_(s), pool_(static_cast<size_t>(poolSize)), openCapacity_(static_cast<size_t>(openCapacity)) {
        float largest = 0;
        for (int i = 0; i < s.width * s.height; ++i) largest = std::max(largest, Cost(i));
        for (int i = 0; i < s.width * s.height; ++i) grid_.push_back(Cost(i) > 0 ? Cost(i) / largest + 1.0f : -1.0f);
        weight_ = std::clamp(s.weight, 0.0f, 1.0f);
    }

    // A fresh start node is taken from the pool even when an earlier search left one. If the pool
    // is spent, nothing is queued. If the open list is full, the slot is used but the node is not
    // queued.
    void Reset() {
        goal_ = -1;
        int n = Take();
        if (n < 0) return;
        pool_[n] = {-1, s_.startX, s_.startY, 0, 0};
        if (open_.size() < openCapacity_) open_.push_back(n);
    }

    // Each row is dx, dy and a diagonal flag, in the order up-left, up, up-right, right, left,
    // down-left, down, down-right. The goal is recognised when it is popped, not when it is
    // generated.
    void Search() {
        static const int steps[8][3] = {{-1, -1, 1}, {0, -1, 0}, {1, -1, 1}, {1, 0, 0},
                                        {-1, 0, 0},  {-1, 1, 1}, {0, 1, 0},  {1, 1, 1}};
        const float factor = s_.diagonalCost != 0 ? 1.4142137f : 1.0f;
        while (!open_.empty()) {
            int current = open_.back();
            open_.pop_back();
            const N cur = pool_[current];
            if (cur.x == s_.goalX && cur.y == s_.goalY) {
                Close(current);
                goal_ = current;
                return;
            }
            for (const auto& st : steps) {
                if (st[2] != 0 && s_.diagonalMoves == 0) continue;
                int nx = cur.x + st[0], ny = cur.y + st[1];
                if (nx < 0 || ny < 0 || nx >= s_.width || ny >= s_.height) continue;
                float c = grid_[static_cast<size_t>(ny * s_.width + nx)];
                if (c == -1.0f) continue;
                float g = st[2] != 0 ? cur.g + factor * c : cur.g + c;
                float h = static_cast<float>(std::abs(s_.goalX - nx) + std::abs(s_.goalY - ny));
                // Blends g and h by the weight: with weight 0.5, g 2 and h 4, f is 2 + 0.5 * 2 =
                // 3. Weight 0 gives f = g, and weight 1 gives f = h.
                float f = g + weight_ * (h - g);

                // The closed set is searched newest first, then the open list from its back, so
                // that where a cell has two nodes the same one is found as in the planner.
                // std::next(it).base() turns the reverse iterator into the forward position of
                // that element for erase.
                auto inClosed = std::find_if(closed_.rbegin(), closed_.rend(), [&](int n) { return At(n, nx, ny); });
                auto inOpen = std::find_if(open_.rbegin(), open_.rend(), [&](int n) { return At(n, nx, ny); });
                int known = -1;
                if (inClosed != closed_.rend()) {
                    known = *inClosed;
                    // Only a strictly smaller g reopens a known node; an equal g leaves it where
                    // it is.
                    if (!(g < pool_[known].g)) continue;
                    closed_.erase(std::next(inClosed).base());
                } else if (inOpen != open_.rend()) {
                    known = *inOpen;
                    if (!(g < pool_[known].g)) continue;
                    open_.erase(std::next(inOpen).base());
                } else {
                    known = Take();
                    // When the pool runs out, the current node is closed and the search stops with
                    // goal_ still -1.
                    if (known < 0) {
                        Close(current);
                        return;
                    }
                    pool_[known].x = nx;
                    pool_[known].y = ny;
                }
                pool_[known].parent = current;
                pool_[known].g = g;
                pool_[known].f = f;
                InsertOpen(known);
            }
            // The current node is closed only after all its neighbours are handled.
            Close(current);
        }
    }

    // Gives back one pool slot per node in the open and closed lists, never going below zero.
    // Slots of nodes dropped by a full open list stay taken.
    void Clear() {
        for (size_t i = 0; i < open_.size() + closed_.size(); ++i) {
            if (nextFree_ > 0) --nextFree_;
        }
        open_.clear();
        closed_.clear();
        goal_ = -1;
    }

    // Follows parent indices from the goal back to the start, whose parent is -1, inserting at the
    // front so that the start comes first. The path is empty without a goal.
    Path FoundPath() const {
        Path path;
        for (int n = goal_; n >= 0; n = pool_[static_cast<size_t>(n)].parent) {
            path.insert(path.begin(), {pool_[static_cast<size_t>(n)].x, pool_[static_cast<size_t>(n)].y});
        }
        return path;
    }
    float Cost() const { return goal_ < 0 ? -1.0f : pool_[static_cast<size_t>(goal_)].g; }
    int OpenCount() const { return static_cast<int>(open_.size()); }
    int ClosedCount() const { return static_cast<int>(closed_.size()); }
    int NextFree() const { return nextFree_; }

private:
    struct N {
        int parent;
        int x, y;
        float f, g;
    };

    float Cost(int i) const {
        double c = s_.costs[i];
        return std::isfinite(c) && c > 0 && c < 3e38 ? static_cast<float>(c) : -1.0f;
    }
    bool At(int n, int x, int y) const { return pool_[static_cast<size_t>(n)].x == x && pool_[static_cast<size_t>(n)].y == y; }
    int Take() { return nextFree_ < static_cast<int>(pool_.size()) ? nextFree_++ : -1; }
    // Keeps each index at most once in the closed list.
    void Close(int n) {
        if (std::find(closed_.begin(), closed_.end(), n) == closed_.end()) closed_.push_back(n);
    }
    // The binary search places the node before every entry of equal or smaller f. Since the back
    // is popped, equal priorities leave first in, first out. For example, adding f 3 to [5, 3]
    // gives [5, 3new, 3], and the older 3 pops first.
    void InsertOpen(int n) {
        // The node's pool slot stays used even though it is not queued.
        if (open_.size() >= openCapacity_) return;  // lost for this search
        size_t lo = 0, hi = open_.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (pool_[static_cast<size_t>(n)].f < pool_[static_cast<size_t>(open_[mid])].f) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(lo), n);
    }

    PlannerSetup s_;
    std::vector<float> grid_;
    float weight_;
    std::vector<N> pool_;
    int nextFree_ = 0;
    size_t openCapacity_;
    std::vector<int> open_;    // sorted by f, largest first
    std::vector<int> closed_;  // in the order of insertion
    int goal_ = -1;
};

// Costs are compared exactly, not within a tolerance, so the two searches must add their
// single-precision costs in the same order.
void ExpectSame(const AStarPlanner& planner, const PlainSearch& plain) {
    EXPECT_EQ(PlannerPath(planner), plain.FoundPath());
    EXPECT_EQ(planner.PathCost(), plain.Cost());
    EXPECT_EQ(planner.OpenCount(), plain.OpenCount());
    EXPECT_EQ(planner.ClosedCount(), plain.ClosedCount());
    EXPECT_EQ(planner.Pool().nextFree, plain.NextFree());
}

TEST(CellLookup, SameResultsAsLookingUpByCoordinates) {
    std::mt19937 rng(4242);
    // Draws from lo to hi inclusive.
    auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    int compared = 0;
    for (int round = 0; round < 1000; ++round) {
        int width = uniform(2, 20), height = uniform(2, 20);
        int cells = width * height;
        int blocked = uniform(0, 35);
        std::vector<double> costs;
        // A cell is blocked, with cost 0, with a chance of blocked percent.
        for (int i = 0; i < cells; ++i) costs.push_back(uniform(1, 100) <= blocked ? 0.0 : uniform(1, 9));
        Cell start{uniform(0, width - 1), uniform(0, height - 1)};
        Cell goal{uniform(0, width - 1), uniform(0, height - 1)};
        // Skipped rounds are not counted, so the final check needs most rounds to have distinct
        // start and goal.
        if (start == goal) continue;
        const float weights[] = {0.0f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f};
        PlannerSetup s = CommandSetup(costs, width, height, start, goal, weights[uniform(0, 5)], uniform(0, 1) == 1);
        s.diagonalCost = static_cast<uint8_t>(uniform(0, 1));
        // Now and then a pool or an open list too small for the map.
        if (uniform(0, 5) == 0) s.maxNodes = uniform(1, cells);
        if (uniform(0, 5) == 0) s.openCapacity = uniform(1, 8);
        SCOPED_TRACE(testing::Message() << "round " << round << " weight " << s.weight);

        AStarPlanner planner;
        ASSERT_EQ(planner.Configure(s), 1);
        // A zero pool size or open capacity in the setup stands for one node per cell here.
        PlainSearch plain(s, s.maxNodes != 0 ? s.maxNodes : cells, s.openCapacity != 0 ? s.openCapacity : cells);
        planner.Reset();
        plain.Reset();
        planner.Search();
        plain.Search();
        ExpectSame(planner, plain);

        // Half the time a second search is started without Clear, so that the start cell has two
        // nodes; the planner must then behave as the plain search does.
        if (uniform(0, 1) == 1) {
            planner.Reset();
            plain.Reset();
            planner.Search();
            plain.Search();
            ExpectSame(planner, plain);
        }
        planner.Clear();
        plain.Clear();
        // Checked on its own, because after Clear the counts are empty and only the pool shows how
        // many slots came back.
        EXPECT_EQ(planner.Pool().nextFree, plain.NextFree());
        planner.Reset();
        plain.Reset();
        planner.Search();
        plain.Search();
        ExpectSame(planner, plain);
        ++compared;
    }
    // Guards against most rounds being skipped, which would compare almost nothing.
    EXPECT_GT(compared, 900);
}

}  // namespace
