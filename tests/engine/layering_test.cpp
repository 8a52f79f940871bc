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

// Source path (relative to the top) -> the project headers it includes, as written.
using IncludeMap = std::map<std::string, std::vector<std::string>>;

std::vector<LayerRow> ParseLayers(std::istream& in) {
    std::vector<LayerRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream left(line.substr(0, colon)), right(line.substr(colon + 1));
        LayerRow row;
        left >> row.name;
        for (std::string p; left >> p;) row.patterns.push_back(p);
        for (std::string a; right >> a;) row.allowed.insert(a);
        if (!row.name.empty()) rows.push_back(row);
    }
    return rows;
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

// Every include that the table does not allow, as "file -> include (row -> row)".
std::vector<std::string> LayeringViolations(const std::vector<LayerRow>& rows, const IncludeMap& files) {
    std::vector<std::string> violations;
    for (const auto& [path, includes] : files) {
        const LayerRow* from = RowOf(rows, path);
        if (from == nullptr) {
            violations.push_back(path + " belongs to no layer");
            continue;
        }
        for (const std::string& include : includes) {
            const LayerRow* to = RowOf(rows, include);
            if (to == nullptr) continue;  // not one of the engine's own files
            if (to == from || from->allowed.count(to->name) != 0 || from->allowed.count(include) != 0) continue;
            violations.push_back(path + " -> " + include + " (" + from->name + " -> " + to->name + ")");
        }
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

std::vector<LayerRow> TreeLayers() {
    std::ifstream in(kTop / "layers.txt");
    return ParseLayers(in);
}

TEST(Layering, EveryIncludeOfTheTreeIsAnAllowedEdge) {
    std::vector<LayerRow> rows = TreeLayers();
    ASSERT_GE(rows.size(), 10u);
    IncludeMap files = ReadSourceTree(kTop, rows);
    ASSERT_GT(files.size(), 100u);
    EXPECT_TRUE(files.count("engine/engine.cpp") && files.count("runtime/string.h"));
    std::vector<std::string> violations = LayeringViolations(rows, files);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
}

TEST(Layering, TheRowsOfTheTree) {
    const std::vector<LayerRow> rows = TreeLayers();
    const struct {
        const char* path;
        const char* row;
    } cases[] = {
        {"runtime/string.cpp", "values"},       {"platform/hawknl/nl.cpp", "platform"},
        {"gfx3d/frontend/gl.h", "frontend"},    {"gfx3d/frontend/geometry.cpp", "frontend"},
        {"gfx3d/rainbows3d.h", "module3d"},     {"gfx2d/commands.cpp", "commands"},
        {"gp2x/input_commands.cpp", "commands"}, {"gp2x/input.cpp", "devices"},
        {"engine/frame.h", "engine"},           {"game/main.cpp", "game"},
    };
    for (const auto& c : cases) {
        const LayerRow* row = RowOf(rows, c.path);
        ASSERT_NE(row, nullptr) << c.path;
        EXPECT_EQ(row->name, c.row) << c.path;
    }
}

// A small table and tree of its own: the check passes on allowed edges and names each edge that
// points where it may not.
TEST(Layering, AnUpwardIncludeIsReported) {
    std::istringstream table(
        "# comment line\n"
        "values   core/*                 :\n"
        "devices  dev/*                  : values\n"
        "commands */*_commands.*         : values devices top/frame.h\n"
        "top      top/*                  : values devices commands\n");
    std::vector<LayerRow> rows = ParseLayers(table);
    ASSERT_EQ(rows.size(), 4u);

    IncludeMap files = {
        {"core/string.h", {"core/errors.h"}},
        {"dev/screen.cpp", {"dev/screen.h", "core/string.h"}},
        {"dev/input_commands.cpp", {"dev/screen.h", "top/frame.h"}},
        {"top/engine.cpp", {"dev/input_commands.h", "core/string.h", "top/frame.h"}},
    };
    EXPECT_TRUE(LayeringViolations(rows, files).empty()) << Joined(LayeringViolations(rows, files));

    files["core/string.cpp"] = {"core/string.h", "dev/screen.h"};           // values -> devices
    files["dev/screen.cpp"].push_back("top/engine.h");                       // devices -> top
    files["dev/input_commands.cpp"].push_back("top/engine.h");               // only frame.h is allowed
    files["elsewhere/tool.cpp"] = {};
    EXPECT_EQ(Joined(LayeringViolations(rows, files)),
              "core/string.cpp -> dev/screen.h (values -> devices)\n"
              "dev/input_commands.cpp -> top/engine.h (commands -> top)\n"
              "dev/screen.cpp -> top/engine.h (devices -> top)\n"
              "elsewhere/tool.cpp belongs to no layer\n");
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
