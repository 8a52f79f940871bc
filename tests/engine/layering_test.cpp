// The layers of the engine: every include of the source tree against the table in layers.txt, and
// the README's folder table against the tree.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct LayerRow {
    std::string name;
    std::vector<std::string> patterns;
    std::set<std::string> allowed;  // row names, and single files (with a '/')
};

// An include that points up the table on purpose: from a row to a row or single file listed after
// it, with the reason written beside it.
struct UpwardEdge {
    std::string from;
    std::string to;
    std::string reason;
};

struct Layers {
    std::vector<LayerRow> rows;  // bottom up
    std::vector<UpwardEdge> upward;
};

// Source path (relative to the top) -> the project headers it includes, as written.
using IncludeMap = std::map<std::string, std::vector<std::string>>;

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Rows "name patterns : allowed", and upward edges "upward from -> to : reason".
Layers ParseLayers(std::istream& in) {
    Layers layers;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream left(line.substr(0, colon)), right(line.substr(colon + 1));
        std::string name;
        left >> name;
        if (name == "upward") {
            UpwardEdge edge;
            std::string arrow;
            left >> edge.from >> arrow >> edge.to;
            edge.reason = Trimmed(line.substr(colon + 1));
            layers.upward.push_back(edge);
            continue;
        }
        LayerRow row;
        row.name = name;
        for (std::string p; left >> p;) row.patterns.push_back(p);
        for (std::string a; right >> a;) row.allowed.insert(a);
        if (!row.name.empty()) layers.rows.push_back(row);
    }
    return layers;
}

// The row of a path: the one with the longest matching pattern; null when none matches.
const LayerRow* RowOf(const std::vector<LayerRow>& rows, const std::string& path) {
    const LayerRow* best = nullptr;
    size_t bestLength = 0;
    for (const LayerRow& row : rows)
        for (const std::string& pattern : row.patterns)
            if (fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0 && pattern.size() > bestLength) {
                best = &row;
                bestLength = pattern.size();
            }
    return best;
}

// Where a row stands in the table, counted from the bottom.
size_t Position(const std::vector<LayerRow>& rows, const LayerRow* row) { return static_cast<size_t>(row - rows.data()); }

const LayerRow* RowNamed(const std::vector<LayerRow>& rows, const std::string& name) {
    for (const LayerRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

// The row that an allowed name or an upward edge's target stands for: a row by its name, a single
// file by its path.
const LayerRow* TargetRow(const std::vector<LayerRow>& rows, const std::string& target) {
    return target.find('/') == std::string::npos ? RowNamed(rows, target) : RowOf(rows, target);
}

bool UpwardEdgeAllows(const UpwardEdge& edge, const LayerRow& from, const std::string& include, const LayerRow& to) {
    return edge.from == from.name && (edge.to == include || edge.to == to.name);
}

// Every include that the table does not allow, as "file -> include (row -> row)".
std::vector<std::string> LayeringViolations(const Layers& layers, const IncludeMap& files) {
    std::vector<std::string> violations;
    for (const auto& [path, includes] : files) {
        const LayerRow* from = RowOf(layers.rows, path);
        if (from == nullptr) {
            violations.push_back(path + " belongs to no layer");
            continue;
        }
        for (const std::string& include : includes) {
            const LayerRow* to = RowOf(layers.rows, include);
            if (to == nullptr) continue;  // not one of the engine's own files
            if (to == from || from->allowed.count(to->name) != 0 || from->allowed.count(include) != 0) continue;
            const bool upward = std::any_of(layers.upward.begin(), layers.upward.end(), [&](const UpwardEdge& edge) {
                return UpwardEdgeAllows(edge, *from, include, *to);
            });
            if (upward) continue;
            violations.push_back(path + " -> " + include + " (" + from->name + " -> " + to->name + ")");
        }
    }
    return violations;
}

// What keeps the table from running bottom up: a row that names a row (or a file of a row) listed
// after it, and an upward edge that is not one (its target below its row, either unknown), has no
// reason, or that no include of files needs.
std::vector<std::string> OrderViolations(const Layers& layers, const IncludeMap& files) {
    const std::vector<LayerRow>& rows = layers.rows;
    std::vector<std::string> violations;
    for (const LayerRow& row : rows) {
        for (const std::string& name : row.allowed) {
            const LayerRow* target = TargetRow(rows, name);
            if (target == nullptr) {
                violations.push_back(row.name + " names " + name + ", which is no row or file of one");
            } else if (Position(rows, target) >= Position(rows, &row)) {
                violations.push_back(row.name + " names " + name + " of " + target->name + ", listed after it");
            }
        }
    }
    for (const UpwardEdge& edge : layers.upward) {
        const std::string label = "upward " + edge.from + " -> " + edge.to;
        const LayerRow* from = RowNamed(rows, edge.from);
        const LayerRow* to = TargetRow(rows, edge.to);
        if (from == nullptr || to == nullptr) {
            violations.push_back(label + ": no such row or file");
            continue;
        }
        if (Position(rows, to) <= Position(rows, from)) violations.push_back(label + ": does not point upwards");
        if (edge.reason.empty()) violations.push_back(label + ": no reason given");
        bool used = false;
        for (const auto& [path, includes] : files) {
            if (RowOf(rows, path) != from) continue;
            for (const std::string& include : includes) {
                const LayerRow* row = RowOf(rows, include);
                used = used || (row != nullptr && UpwardEdgeAllows(edge, *from, include, *row));
            }
        }
        if (!used) violations.push_back(label + ": no include needs it");
    }
    return violations;
}

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".c" || ext == ".cc";
}

// The project includes of one file, each as a path from the top: "folder/name.h" as written, a
// bare name relative to the file's own folder.
std::vector<std::string> ProjectIncludes(const fs::path& top, const std::string& path) {
    std::vector<std::string> includes;
    std::ifstream in(top / path);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 8, "#include") != 0) continue;
        size_t open = line.find('"', start);
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) continue;  // a system header
        std::string name = line.substr(open + 1, close - open - 1);
        if (name.find('/') == std::string::npos) name = fs::path(path).parent_path().string() + "/" + name;
        includes.push_back(name);
    }
    return includes;
}

// The engine's and the game's source files: every file under the folders the table names.
IncludeMap ReadSourceTree(const fs::path& top, const std::vector<LayerRow>& rows) {
    std::set<std::string> folders;
    for (const LayerRow& row : rows)
        for (const std::string& pattern : row.patterns) {
            std::string first = pattern.substr(0, pattern.find('/'));
            if (first.find_first_of("*?[") == std::string::npos) folders.insert(first);
        }
    IncludeMap files;
    for (const std::string& folder : folders) {
        if (!fs::is_directory(top / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
            if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
            std::string path = fs::relative(entry.path(), top).string();
            files[path] = ProjectIncludes(top, path);
        }
    }
    return files;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

const fs::path kTop = VANTOR_SOURCE_DIR;

Layers TreeLayers() {
    std::ifstream in(kTop / "layers.txt");
    return ParseLayers(in);
}

TEST(Layering, EveryIncludeOfTheTreeIsAnAllowedEdge) {
    const Layers layers = TreeLayers();
    ASSERT_GE(layers.rows.size(), 10u);
    IncludeMap files = ReadSourceTree(kTop, layers.rows);
    ASSERT_GT(files.size(), 100u);
    EXPECT_TRUE(files.count("engine/engine.cpp") && files.count("runtime/string.h"));
    std::vector<std::string> violations = LayeringViolations(layers, files);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
}

// Each row names only rows listed before it; the upward edges are the command files' includes of
// the frame step, each written with its reason.
TEST(Layering, TheTableRunsBottomUpWithItsUpwardEdgesExplained) {
    const Layers layers = TreeLayers();
    const IncludeMap files = ReadSourceTree(kTop, layers.rows);
    std::vector<std::string> violations = OrderViolations(layers, files);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
    ASSERT_EQ(layers.upward.size(), 1u);
    EXPECT_EQ(layers.upward[0].from, "commands");
    EXPECT_EQ(layers.upward[0].to, "engine/frame.h");
}

TEST(Layering, TheRowsOfTheTree) {
    const std::vector<LayerRow> rows = TreeLayers().rows;
    const struct {
        const char* path;
        const char* row;
    } cases[] = {
        {"runtime/string.cpp", "values"},
        {"platform/hawknl/nl.cpp", "platform"},
        {"gfx3d/frontend/fixed.h", "frontstate"},
        {"gfx3d/frontend/fixed_tables.cpp", "frontstate"},
        {"gfx3d/frontend/gl_state.h", "frontstate"},
        {"gfx3d/frontend/geometry.cpp", "frontstate"},
        {"raster/fragment.h", "raster"},
        {"gfx3d/frontend/gl.h", "frontend"},
        {"gfx3d/frontend/display_lists.cpp", "frontend"},
        {"gfx3d/rainbows3d.h", "module3d"},
        {"gfx2d/commands.cpp", "commands"},
        {"gp2x/input_commands.cpp", "commands"},
        {"gp2x/input.cpp", "devices"},
        {"gp2x/forms/sound_forms.cpp", "soundforms"},
        {"engine/frame.h", "engine"},
        {"game/main.cpp", "game"},
    };
    for (const auto& c : cases) {
        const LayerRow* row = RowOf(rows, c.path);
        ASSERT_NE(row, nullptr) << c.path;
        EXPECT_EQ(row->name, c.row) << c.path;
    }
}

// A small table and tree of their own: the check passes on allowed edges and names each edge that
// points where it may not.
TEST(Layering, AnUpwardIncludeIsReported) {
    std::istringstream table(
        "# comment line\n"
        "values   core/*                 :\n"
        "devices  dev/*                  : values\n"
        "commands */*_commands.*         : values devices\n"
        "top      top/*                  : values devices commands\n"
        "upward   commands -> top/frame.h : commands present frames while they wait\n");
    const Layers layers = ParseLayers(table);
    ASSERT_EQ(layers.rows.size(), 4u);
    ASSERT_EQ(layers.upward.size(), 1u);
    EXPECT_EQ(layers.upward[0].reason, "commands present frames while they wait");

    IncludeMap files = {
        {"core/string.h", {"core/errors.h"}},
        {"dev/screen.cpp", {"dev/screen.h", "core/string.h"}},
        {"dev/input_commands.cpp", {"dev/screen.h", "top/frame.h"}},
        {"top/engine.cpp", {"dev/input_commands.h", "core/string.h", "top/frame.h"}},
    };
    EXPECT_TRUE(LayeringViolations(layers, files).empty()) << Joined(LayeringViolations(layers, files));
    EXPECT_TRUE(OrderViolations(layers, files).empty()) << Joined(OrderViolations(layers, files));

    files["core/string.cpp"] = {"core/string.h", "dev/screen.h"};           // values -> devices
    files["dev/screen.cpp"].push_back("top/engine.h");                       // devices -> top
    files["dev/input_commands.cpp"].push_back("top/engine.h");               // only frame.h is allowed
    files["elsewhere/tool.cpp"] = {};
    EXPECT_EQ(Joined(LayeringViolations(layers, files)),
              "core/string.cpp -> dev/screen.h (values -> devices)\n"
              "dev/input_commands.cpp -> top/engine.h (commands -> top)\n"
              "dev/screen.cpp -> top/engine.h (devices -> top)\n"
              "elsewhere/tool.cpp belongs to no layer\n");
}

// A row that names a row after it, and upward lines that point down, give no reason, name nothing
// known or are needed by no include.
TEST(Layering, ATableThatDoesNotRunBottomUpIsReported) {
    std::istringstream table(
        "values   core/*       : devices\n"
        "devices  dev/*        : values top/frame.h\n"
        "top      top/*        : values devices\n"
        "upward   top -> values : going down\n"
        "upward   devices -> top/engine.h :\n"
        "upward   devices -> nowhere : no such row\n"
        "upward   values -> devices : needed by nothing\n");
    const Layers layers = ParseLayers(table);
    ASSERT_EQ(layers.rows.size(), 3u);
    ASSERT_EQ(layers.upward.size(), 4u);
    const IncludeMap files = {
        {"dev/screen.cpp", {"top/engine.h", "top/frame.h"}},
        {"top/engine.cpp", {"core/string.h"}},
    };
    EXPECT_EQ(Joined(OrderViolations(layers, files)),
              "values names devices of devices, listed after it\n"
              "devices names top/frame.h of top, listed after it\n"
              "upward top -> values: does not point upwards\n"
              "upward devices -> top/engine.h: no reason given\n"
              "upward devices -> nowhere: no such row or file\n"
              "upward values -> devices: no include needs it\n");
}

// The folders listed in the README's folder table are the folders of the tree.
TEST(Layering, TheReadmeFolderTableMatchesTheTree) {
    std::ifstream readme(kTop / "README.md");
    std::string line;
    bool inTable = false;
    std::set<std::string> listed;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) inTable = line == "## Folders";
        if (!inTable || line.rfind("| `", 0) != 0) continue;
        std::string cell = line.substr(1, line.find('|', 1) - 1);
        for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', cell.find('`', at + 1) + 1)) {
            std::string name = cell.substr(at + 1, cell.find('`', at + 1) - at - 1);
            if (!name.empty() && name.back() == '/') listed.insert(name.substr(0, name.size() - 1));
        }
    }
    std::set<std::string> tree;
    for (const auto& entry : fs::directory_iterator(kTop)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory() && name[0] != '.' && name != "build") tree.insert(name);
    }
    EXPECT_EQ(listed, tree);
}

}  // namespace
