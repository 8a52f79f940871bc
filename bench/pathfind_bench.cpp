// FindGridPath against Boost.Graph's astar_search on a grid_graph.
//
// Both searches run over the same normalised single-precision cell costs (entering a cell costs
// its cost), four neighbours and the Manhattan distance as heuristic: FindGridPath with weight 0.5
// orders its open list by (g + h) / 2, Boost's A* by g + h. Each call of either side builds
// everything it needs for the whole map, as the engine command does. After the runs a table gives
// the time per call, the nodes expanded and the path costs of both, with the ratios.
#include <benchmark/benchmark.h>

#include <boost/graph/astar_search.hpp>
#include <boost/graph/filtered_graph.hpp>
#include <boost/graph/grid_graph.hpp>
#include <boost/property_map/function_property_map.hpp>
#include <boost/property_map/property_map.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pathfind/grid_path.h"
#include "pathfind/planner.h"

namespace {

struct Scenario {
    std::string name;
    int width = 0, height = 0;
    std::vector<double> costs;  // raw map costs, cell (x, y) at x + y * width; 0 blocks
    int startX = 0, startY = 0, goalX = 0, goalY = 0;
    std::vector<float> normalised;  // what both searches pay to enter a cell; -1 blocked
};

// Divides each open cost by the largest and adds 1, so open costs land in (1, 2] and blocked cells
// become -1. For example, with a largest cost of 9, a cost of 1 becomes 1.111 and a cost of 9
// becomes 2.0. Every step then costs more than 1, so the Manhattan distance never overestimates.
// This appends to normalised, so it must run once per scenario.
void Normalise(Scenario& s) {
    float largest = 0;
    for (double c : s.costs) largest = std::max(largest, static_cast<float>(c));
    for (double c : s.costs) s.normalised.push_back(c > 0 ? static_cast<float>(c) / largest + 1.0f : -1.0f);
}

// A map with the given share of blocked cells and costs 1 to 9, from the top left to the bottom
// right corner; the 3 x 3 cells at either corner are kept open so that the two are connected.
Scenario RandomMap(const std::string& name, int size, unsigned seed, int blockedPercent) {
    Scenario s;
    s.name = name;
    s.width = s.height = size;
    std::mt19937 rng(seed);
    for (int i = 0; i < size * size; ++i) {
        // An open cell takes a second draw for its cost (1 to 9), so the sequence depends on both
        // draws and a fixed seed always yields the same map.
        bool blocked = static_cast<int>(rng() % 100) < blockedPercent;
        s.costs.push_back(blocked ? 0.0 : 1.0 + rng() % 9);
    }
    s.goalX = s.goalY = size - 1;
    // At x = y = 0, nearGoal is index size-1 + (size-1)*size, the goal cell itself; the mirrored 3
    // x 3 blocks are reopened at cost 1.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            double& nearStart = s.costs[static_cast<size_t>(x + y * size)];
            double& nearGoal = s.costs[static_cast<size_t>(size - 1 - x + (size - 1 - y) * size)];
            if (nearStart == 0) nearStart = 1;
            if (nearGoal == 0) nearGoal = 1;
        }
    }
    return s;
}

std::vector<Scenario> MakeScenarios() {
    std::vector<Scenario> all;
    all.push_back(RandomMap("random 64x64", 64, 1, 20));
    all.push_back(RandomMap("random 256x256", 256, 2, 20));
    all.push_back(RandomMap("random 512x512", 512, 6, 20));
    all.push_back(RandomMap("open uniform 256x256", 256, 4, 0));
    // RandomMap still draws random costs, and they are overwritten here, so every cell normalises
    // to 1/1 + 1 = 2.
    for (double& c : all.back().costs) c = 1.0;
    Scenario walled = RandomMap("walled-in goal 256x256", 256, 5, 20);
    // (254, 255) and (255, 254) are the goal's only two neighbours under four-connectivity, so
    // neither search can reach it and both must exhaust the reachable area. This runs after
    // RandomMap reopened these cells, so the zeros stick.
    walled.costs[static_cast<size_t>(254 + 255 * 256)] = 0.0;  // left of the goal
    walled.costs[static_cast<size_t>(255 + 254 * 256)] = 0.0;  // above it
    all.push_back(walled);
    // Runs after every edit to costs, so the walled-in cells come out as -1.
    for (Scenario& s : all) Normalise(s);
    return all;
}

// Built on first use, which is the Register call before any benchmark runs; state.range(0) indexes
// into this vector.
const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> all = MakeScenarios();
    return all;
}

// ---- The engine --------------------------------------------------------------------------------

struct Outcome {
    double cost = -1;      // path cost, -1 without a path
    double expanded = 0;   // nodes expanded
    double length = 0;     // cells on the path
};

// Gathers the counters from a separate, untimed planner run with the same setup and weight 0.5. It
// leaves cost at -1 when Configure rejects the setup.
Outcome VantorOutcome(const Scenario& s) {
    AStarPlanner planner;
    PlannerSetup setup = GridPathSetup(s.costs.data(), s.width, s.height, s.startX, s.startY, s.goalX, s.goalY, 0.5);
    Outcome o;
    if (!planner.Configure(setup)) return o;
    planner.Reset();
    planner.Search();
    o.cost = planner.PathCost();
    o.expanded = planner.ClosedCount();
    o.length = planner.PathLength();
    return o;
}

// The costs are copied into a NumberArray once, outside the timed loop; each iteration then calls
// FindGridPath over the same input and reuses result.
void BM_FindGridPath(benchmark::State& state) {
    const Scenario& s = Scenarios()[static_cast<size_t>(state.range(0))];
    NumberArray costs, result;
    DimNumberArray(costs, s.width, s.height);
    std::copy(s.costs.begin(), s.costs.end(), costs.data);
    for (auto _ : state) {
        double n = FindGridPath(costs, result, 0.5, s.startX, s.startY, s.goalX, s.goalY);
        benchmark::DoNotOptimize(n);
    }
    Outcome o = VantorOutcome(s);
    state.counters["expanded"] = o.expanded;
    state.counters["cost"] = o.cost;
    state.counters["length"] = o.length;
    state.SetLabel(s.name);
}

// ---- Boost.Graph -------------------------------------------------------------------------------

using Grid = boost::grid_graph<2>;
using Vertex = boost::graph_traits<Grid>::vertex_descriptor;
using Edge = boost::graph_traits<Grid>::edge_descriptor;

// Blocked cells are filtered out of the grid.
struct OpenCell {
    const float* cell = nullptr;
    size_t width = 0;
    // v[0] is x and v[1] is y, matching the x + y * width layout; the -1 from Normalise drops a
    // blocked cell from the graph.
    bool operator()(const Vertex& v) const { return cell[v[0] + v[1] * width] >= 0; }
};
using OpenGrid = boost::filtered_graph<Grid, boost::keep_all, OpenCell>;

// Thrown to stop astar_search once the goal is examined; without it, the search runs until its
// open list is empty.
struct FoundGoal {};

class CountingVisitor : public boost::default_astar_visitor {
public:
    CountingVisitor(Vertex goal, long* examined) : goal_(goal), examined_(examined) {}
    template <typename Graph>
    void examine_vertex(Vertex u, const Graph&) {
        ++*examined_;
        if (u == goal_) throw FoundGoal{};
    }

private:
    Vertex goal_;
    long* examined_;
};

class Manhattan : public boost::astar_heuristic<OpenGrid, double> {
public:
    explicit Manhattan(Vertex goal) : goal_(goal) {}
    // The coordinates are unsigned, so they are cast to long before subtracting to keep a negative
    // difference from wrapping.
    double operator()(Vertex v) const {
        return std::labs(static_cast<long>(v[0]) - static_cast<long>(goal_[0])) +
               std::labs(static_cast<long>(v[1]) - static_cast<long>(goal_[1]));
    }

private:
    Vertex goal_;
};

// Each call allocates the per-vertex maps for the whole grid, blocked cells included. The cost of
// an edge is the normalised cost of the cell it enters (e.second). With no path, FoundGoal is
// never thrown and cost stays -1.
Outcome BoostSearch(const Scenario& s, const Grid& grid) {
    const size_t n = num_vertices(grid);
    std::vector<double> distance(n), rank(n);
    std::vector<Vertex> predecessor(n);
    std::vector<boost::default_color_type> colour(n);
    auto index = get(boost::vertex_index, grid);
    const float* cell = s.normalised.data();
    const size_t width = static_cast<size_t>(s.width);
    OpenGrid open(grid, boost::keep_all(), OpenCell{cell, width});
    auto weight = boost::make_function_property_map<Edge, double>(
        [cell, width](const Edge& e) { return static_cast<double>(cell[e.second[0] + e.second[1] * width]); });

    Vertex start = {{static_cast<size_t>(s.startX), static_cast<size_t>(s.startY)}};
    Vertex goal = {{static_cast<size_t>(s.goalX), static_cast<size_t>(s.goalY)}};
    long examined = 0;
    Outcome o;
    try {
        boost::astar_search(
            open, start, Manhattan(goal),
            boost::weight_map(weight)
                .vertex_index_map(index)
                .predecessor_map(boost::make_iterator_property_map(predecessor.begin(), index))
                .distance_map(boost::make_iterator_property_map(distance.begin(), index))
                .rank_map(boost::make_iterator_property_map(rank.begin(), index))
                .color_map(boost::make_iterator_property_map(colour.begin(), index))
                .distance_inf(INFINITY)
                .visitor(CountingVisitor(goal, &examined)));
    } catch (const FoundGoal&) {
        o.cost = distance[get(index, goal)];
        o.length = 1;
        // Counts cells from start to goal inclusive, so a goal next to the start gives a length of
        // 2.
        for (Vertex v = goal; v != start; v = predecessor[get(index, v)]) ++o.length;
    }
    o.expanded = static_cast<double>(examined);
    return o;
}

void BM_BoostAStar(benchmark::State& state) {
    const Scenario& s = Scenarios()[static_cast<size_t>(state.range(0))];
    // The grid is built once, outside the timed loop; num_vertices is width * height.
    Grid grid(boost::array<size_t, 2>{{static_cast<size_t>(s.width), static_cast<size_t>(s.height)}});
    Outcome o;
    for (auto _ : state) {
        // Only the last iteration's outcome feeds the counters.
        o = BoostSearch(s, grid);
        benchmark::DoNotOptimize(o);
    }
    state.counters["expanded"] = o.expanded;
    state.counters["cost"] = o.cost;
    state.counters["length"] = o.length;
    state.SetLabel(s.name);
}

void Register() {
    for (size_t i = 0; i < Scenarios().size(); ++i) {
        auto arg = static_cast<int64_t>(i);
        // Each scenario index registers both sides, in milliseconds, so the runs alternate per
        // map.
        benchmark::RegisterBenchmark("FindGridPath", BM_FindGridPath)->Arg(arg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BoostAStar", BM_BoostAStar)->Arg(arg)->Unit(benchmark::kMillisecond);
    }
}

// ---- The comparison table ----------------------------------------------------------------------

struct Row {
    double ms = 0, expanded = 0, cost = -1;
};

class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Skips failed runs and aggregate rows, such as means over repetitions, so each row
            // holds the figures of one iteration run.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Row row;
            row.ms = run.GetAdjustedRealTime();  // in the run's unit, milliseconds
            row.expanded = run.counters.at("expanded");
            row.cost = run.counters.at("cost");
            // A prefix test: the run name carries the benchmark name followed by the argument. A
            // later run with the same label overwrites an earlier row.
            bool ours = run.benchmark_name().rfind("FindGridPath", 0) == 0;
            (ours ? vantor_ : boost_)[run.report_label] = row;
        }
    }

    void PrintTable() const {
        std::printf("\n| map | FindGridPath ms | Boost ms | time ratio | expanded (ours / Boost) | "
                    "path cost (ours / Boost) | cost difference |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
        for (const Scenario& s : Scenarios()) {
            auto a = vantor_.find(s.name);
            auto b = boost_.find(s.name);
            if (a == vantor_.end() || b == boost_.end()) continue;
            const Row& v = a->second;
            const Row& o = b->second;
            // If only one side has no path, Format prints "no path" for that side alone.
            std::string costs = v.cost < 0 && o.cost < 0 ? "no path / no path"
                                                         : Format(v.cost) + " / " + Format(o.cost);
            // The difference is taken relative to Boost's cost and reads 0 when either side has no
            // path, as on the walled-in goal, where both are -1.
            double difference = v.cost < 0 || o.cost < 0 ? 0 : std::fabs(v.cost - o.cost) / o.cost;
            // A time ratio below 1 means FindGridPath took less time per call than Boost.
            std::printf("| %s | %.3f | %.3f | %.2f | %.0f / %.0f | %s | %.1e |\n", s.name.c_str(), v.ms,
                        o.ms, v.ms / o.ms, v.expanded, o.expanded, costs.c_str(), difference);
        }
    }

private:
    static std::string Format(double cost) {
        if (cost < 0) return "no path";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", cost);
        return text;
    }
    std::map<std::string, Row> vantor_, boost_;
};

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;  // tabular, without colours
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed after all runs; a map appears only if both of its benchmarks ran, so a filter that
    // selects one side leaves the table without rows.
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
