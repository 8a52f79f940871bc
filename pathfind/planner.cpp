#include "pathfind/planner.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

constexpr float kBlocked = -1.0f;
constexpr float kDiagonalFactor = 1.4142137f;

// A cell cost in single precision. A cost that is not a finite number there (infinity, NaN, or a
// double too large for a float) would turn the normalisation into NaN for the whole grid, so it
// blocks the cell like a cost of 0 or less.
float CellCost(double cost) {
    if (!std::isfinite(cost) || std::fabs(cost) > 3.4028234663852886e38) return kBlocked;
    float c = static_cast<float>(cost);
    return c > 0.0f ? c : kBlocked;
}

}  // namespace

Planner::~Planner() {
    Clear();
    delete[] grid;
    grid = nullptr;
    FreeCellTable();
}

void Planner::FreeCellTable() {
    std::free(cellNodes);
    std::free(cellPlaces);
    cellNodes = nullptr;
    cellPlaces = nullptr;
}

int Planner::Configure(const PlannerSetup& s) {
    if (s.startX < 0 || s.startX >= s.width || s.startY < 0 || s.startY >= s.height) return 0;
    if (s.goalX < 0 || s.goalX >= s.width || s.goalY < 0 || s.goalY >= s.height) return 0;
    if (s.startX == s.goalX && s.startY == s.goalY) return 0;
    // Sizes that no storage can hold are refused as well.
    int64_t cells = static_cast<int64_t>(s.width) * s.height;
    if (cells > INT32_MAX || s.maxNodes < 0 || s.openCapacity < 0 || s.costs == nullptr) return 0;

    ReleaseGrid();
    grid = new (std::nothrow) float[static_cast<size_t>(cells)];
    if (grid == nullptr) return 0;

    float largest = 0.0f;
    for (int64_t i = 0; i < cells; ++i) {
        grid[i] = CellCost(s.costs[i]);
        if (grid[i] > largest) largest = grid[i];
    }
    if (largest <= 0.0f) return 0;
    for (int64_t i = 0; i < cells; ++i) {
        if (grid[i] != kBlocked) grid[i] = grid[i] / largest + 1.0f;
    }

    // The open list and the closed set hold nodes of the pool that is about to be replaced.
    open.MakeEmpty();
    closed.ClearBuckets();
    closedNodes = 0;
    goal = nullptr;
    FreeCellTable();
    cellNodes = static_cast<Node**>(std::calloc(static_cast<size_t>(cells), sizeof(Node*)));
    cellPlaces = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(cells), 1));
    if (cellNodes == nullptr || cellPlaces == nullptr) {
        FreeCellTable();
        return 0;
    }
    int32_t n = static_cast<int32_t>(cells);
    if (!pool.AllocatePool(s.maxNodes != 0 ? s.maxNodes : n)) return 0;
    if (!open.Allocate(static_cast<uint32_t>(s.openCapacity != 0 ? s.openCapacity : n))) return 0;
    if (!closed.Resize(s.hashBits)) return 0;

    setup = s;
    if (setup.weight < 0.0f) setup.weight = 0.0f;
    if (setup.weight > 1.0f) setup.weight = 1.0f;
    status = 1;
    searches = 0;
    return 1;
}

void Planner::Reset() {
    status = 0;
    goal = nullptr;
    searches = 0;
}

void Planner::Clear() {
    // Every node of either set goes back to the pool. The closed set's nodes are counted as they
    // come and go, which spares a walk through all its chains.
    for (uint32_t i = open.Count(); i-- > 0;) {
        if (open.At(i) != nullptr) pool.Rewind();
    }
    open.MakeEmpty();
    for (int32_t i = 0; i < closedNodes; ++i) pool.Rewind();
    closed.ClearBuckets();
    closedNodes = 0;
    if (cellNodes != nullptr) {
        size_t cells = static_cast<size_t>(setup.width) * static_cast<size_t>(setup.height);
        std::fill(cellNodes, cellNodes + cells, nullptr);
        std::fill(cellPlaces, cellPlaces + cells, kNowhere);
    }
    status = 1;
    goal = nullptr;
}

float Planner::PathCost() const { return goal != nullptr ? goal->g : -1.0f; }

int Planner::PathLength() const {
    int n = 0;
    for (const Node* node = goal; node != nullptr; node = node->parent) ++n;
    return n;
}

int Planner::OpenCount() const { return static_cast<int>(open.Count()); }

int Planner::ClosedCount() const { return closed.Count(); }

void Planner::ReleaseGrid() {
    if (grid == nullptr) return;
    delete[] grid;
    grid = nullptr;
    FreeCellTable();
    setup = PlannerSetup{};
    searches = 0;
    goal = nullptr;
}

uint32_t Planner::OpenPosition(float f) const {
    uint32_t lo = 0;
    uint32_t hi = open.Count();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (f < open.At(mid)->f) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool Planner::InsertOpen(Node* node) {
    uint32_t lo = OpenPosition(node->f);
    bool inserted = open.InsertAt(lo, node) != 0;
    SetPlace(node, inserted ? kInOpen : kNowhere);
    return inserted;
}

void Planner::InsertClosed(Node* node) {
    // The node is in neither set: the walk of Insert would not find it.
    closed.Prepend(node);
    ++closedNodes;
    SetPlace(node, kInClosed);
}

void Planner::SetPlace(const Node* node, Place place) {
    if (cellNodes == nullptr || node == nullptr) return;
    size_t cell = CellOf(node->x, node->y);
    cellNodes[cell] = place == kNowhere ? nullptr : const_cast<Node*>(node);
    cellPlaces[cell] = place;
}

uint32_t Planner::OpenIndexOf(const Node* node) const {
    // The list is sorted by f: the node lies among those of its own f.
    uint32_t count = open.Count();
    uint32_t lo = OpenPosition(node->f);
    for (uint32_t i = lo; i < count && open.At(i)->f == node->f; ++i) {
        if (open.At(i) == node) return i;
    }
    // Priorities that do not compare (a NaN weight given to the planner): the whole list.
    uint32_t i = count;
    while (i-- > 0 && open.At(i) != node) {
    }
    return i;
}

// ---- AStarPlanner ------------------------------------------------------------------------------

void AStarPlanner::Reset() {
    Planner::Reset();
    Node* start = pool.NextNode();
    if (start == nullptr) return;  // an empty pool: the search finds no path
    start->x = setup.startX;
    start->y = setup.startY;
    start->g = 0.0f;
    start->parent = nullptr;
    if (open.PushBack(start)) SetPlace(start, kInOpen);
}

int AStarPlanner::Search() {
    struct Step {
        int32_t dx, dy;
        bool diagonal;
    };
    // The neighbour order, y - 1 being up.
    static constexpr Step kSteps[8] = {{-1, -1, true}, {0, -1, false}, {1, -1, true}, {1, 0, false},
                                       {-1, 0, false}, {-1, 1, true},  {0, 1, false}, {1, 1, true}};

    ++searches;
    const float factor = setup.diagonalCost != 0 ? kDiagonalFactor : 1.0f;
    const float w = setup.weight;

    for (;;) {
        if (open.IsEmpty()) {
            status = 1;
            return 1;
        }
        Node* current = open.PopBack();
        if (current->x == setup.goalX && current->y == setup.goalY) {
            InsertClosed(current);
            goal = current;
            status = 1;
            return 1;
        }

        for (const Step& step : kSteps) {
            if (step.diagonal && setup.diagonalMoves == 0) continue;
            int32_t nx = current->x + step.dx;
            int32_t ny = current->y + step.dy;
            if (nx < 0 || nx >= setup.width || ny < 0 || ny >= setup.height) continue;
            float c = grid[CellOf(nx, ny)];
            if (c == kBlocked) continue;

            float g = step.diagonal ? current->g + factor * c : current->g + c;
            float h = static_cast<float>(std::llabs(static_cast<int64_t>(setup.goalX) - nx) +
                                         std::llabs(static_cast<int64_t>(setup.goalY) - ny));
            float f = g + w * (h - g);

            // The cell's node in the closed set or the open list, if it has one.
            size_t cell = CellOf(nx, ny);
            if (Node* known = cellNodes[cell]) {
                if (!(g < known->g)) continue;
                if (cellPlaces[cell] == kInClosed) {
                    NodeHashCursor cursor(closed);
                    closed.Find(cursor, nx, ny);
                    cursor.Unlink();  // re-opened
                    --closedNodes;
                } else {
                    open.RemoveAt(OpenIndexOf(known));
                }
                known->parent = current;
                known->g = g;
                known->f = f;
                InsertOpen(known);
                continue;
            }

            Node* fresh = pool.NextNode();
            if (fresh == nullptr) {
                // The pool is exhausted (only with a pool smaller than the cells reached): the
                // search ends without a path.
                InsertClosed(current);
                status = 1;
                return 1;
            }
            fresh->parent = current;
            fresh->x = nx;
            fresh->y = ny;
            fresh->g = g;
            fresh->f = f;
            fresh->next = nullptr;
            InsertOpen(fresh);
        }
        InsertClosed(current);
    }
}
