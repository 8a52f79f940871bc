// Weighted A* search on a rectangular grid of cell costs.
//
// A caller fills a PlannerSetup, calls Configure, then Reset and Search, reads the path from the
// goal node's chain of parents and finally calls Clear. Configure converts the costs once into a
// table of normalised single-precision costs (blocked cells -1, open cells above 1 and at most 2)
// and allocates every node the search may need, so a search allocates nothing. Nothing here prints
// or raises runtime errors.
//
// The search asks, for every neighbour, whether its cell already has a node in the closed set or
// in the open list. Searching the closed set's chain and the open list by coordinates would make
// large maps quadratic, so the planner keeps a table from each cell to its node and the set that
// holds it. A node is taken from the pool only for a cell that has none in the two sets, so each
// cell has at most one there, and the table names exactly the node those searches would find.
// The one exception is the start cell when Reset is called again without Clear: its new node
// goes to the back of the open list and is expanded first, before any look-up, and is then the
// newest node of its cell in the closed set, the one a search of the chain finds first; a node of
// g 0 is never re-opened, so the table agrees with the sets on every look-up.
#pragma once

#include <cstdint>

#include "pathfind/fixed_deque.h"
#include "pathfind/nodes.h"

struct PlannerSetup {
    int32_t startX = 0;
    int32_t startY = 0;
    int32_t goalX = 0;
    int32_t goalY = 0;
    uint8_t diagonalCost = 0;   // diagonal steps cost 1.4142137 times the target cell's cost
    uint8_t diagonalMoves = 0;  // eight neighbours instead of four
    int32_t maxNodes = 0;       // 0: width x height
    int32_t openCapacity = 0;   // 0: width x height
    int32_t hashBits = 0;
    float weight = 0.0f;        // 0 uniform cost, 0.5 classic A*, 1 greedy
    int32_t width = 0;
    int32_t height = 0;
    const double* costs = nullptr;  // width x height, cell (x, y) at x + y * width; borrowed
};

class Planner {
public:
    Planner() = default;
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;
    virtual ~Planner();

    // 1 configured; 0 refused (start or goal outside the grid, start = goal, no cost above 0,
    // or storage that cannot be had).
    int Configure(const PlannerSetup& setup);

    // A new search: status 0, no goal node, no searches yet.
    virtual void Reset();
    // Runs the whole search; 1 when finished. The goal node holds the result (none: no path).
    virtual int Search() = 0;
    // Empties the open list and the closed set and rewinds the pool; status 1, no goal node.
    virtual void Clear();

    float PathCost() const;   // the goal node's g, -1 without a goal node
    int PathLength() const;   // nodes from the goal back to the start, both counted
    int OpenCount() const;
    int ClosedCount() const;
    // Frees the grid and forgets the problem (setup copy, costs, searches, goal).
    void ReleaseGrid();

    uint8_t Status() const { return status; }
    const Node* GoalNode() const { return goal; }
    const PlannerSetup& Setup() const { return setup; }
    const float* Grid() const { return grid; }
    int32_t Searches() const { return searches; }
    const NodeFactory& Pool() const { return pool; }

protected:
    enum Place : uint8_t { kNowhere = 0, kInOpen = 1, kInClosed = 2 };

    // Puts a node into the open list, kept sorted by f from the largest at the front to the
    // smallest at the back; of equal f the newest goes nearest the front. False when full (the
    // node is then in neither set).
    bool InsertOpen(Node* node);
    // Where a node of priority f goes in the open list: in front of the first element whose f
    // is not greater (a binary search).
    uint32_t OpenPosition(float f) const;
    // Puts a node that is in neither set into the closed set.
    void InsertClosed(Node* node);
    // Records where the node of its cell now is.
    void SetPlace(const Node* node, Place place);
    // The position of a node known to be in the open list.
    uint32_t OpenIndexOf(const Node* node) const;
    size_t CellOf(int32_t x, int32_t y) const {
        return static_cast<size_t>(y) * static_cast<size_t>(setup.width) + static_cast<size_t>(x);
    }
    void FreeCellTable();

    uint8_t status = 1;  // 1 while no search is under way
    NodeFactory pool;
    PlannerSetup setup{};
    float* grid = nullptr;
    int32_t searches = 0;
    FixedDeque<Node*> open;
    NodeHashTable closed;
    Node* goal = nullptr;

    int32_t closedNodes = 0;  // nodes in the closed set's chains
    // Each cell's node in the two sets and the set that holds it (allocated with the grid).
    Node** cellNodes = nullptr;
    uint8_t* cellPlaces = nullptr;
};

class AStarPlanner : public Planner {
public:
    AStarPlanner() = default;
    ~AStarPlanner() override = default;

    // Planner::Reset, then the start node onto the open list.
    void Reset() override;
    int Search() override;
};
