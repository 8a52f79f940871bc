#include "gfx3d/frontend/gl_state.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

namespace {

// The state block lives in static storage for the whole process and is never destroyed: a draw
// from an exit-time clean-up still reaches a complete rasterizer, whose routines GlShutdown has
// cleared.
union GlStorage {
    GlState state;
    GlStorage() : state() { GlStaticInit(); }
    ~GlStorage() {}
};
__attribute__((init_priority(101))) GlStorage glStorage;

}  // namespace

GlState& Gl = glStorage.state;
swr::RasterizerSubdivAffine& GlRasterizer = glStorage.state.rasterizer;
GeometryStage& GlGeometry = glStorage.state.geometry;

GlState::GlState() : geometry(rasterizer) {}

void GlStaticInit() { std::atexit(GlShutdown); }

void GlShutdown() {
    GlReleaseDisplayLists();
    Gl.rasterizer.ClearRoutines();
}

void GlReleaseDisplayLists() {
    for (int32_t i = Gl.lists.count - 1; i >= 0; --i) {
        Gl.lists.data[i].indices.Clear();
        Gl.lists.data[i].vertices.Clear();
    }
    Gl.lists.Clear();
    Gl.releasedLists.Clear();
}

void ReleasedLists::Clear() {
    std::vector<Runs>().swap(nodes_);
    leaves_ = 0;
}

void ReleasedLists::Join(size_t i, int32_t half) {
    const Runs& left = nodes_[2 * i];
    const Runs& right = nodes_[2 * i + 1];
    nodes_[i] = {left.head == half ? half + right.head : left.head, right.tail == half ? half + left.tail : right.tail,
                 std::max({left.longest, right.longest, left.tail + right.head})};
}

void ReleasedLists::Cover(int32_t count) {
    if (count <= leaves_) return;
    int64_t leaves = leaves_ > 0 ? leaves_ : 64;
    while (leaves < count) leaves *= 2;  // doubling: the tree is rebuilt a few times only
    // More lists than that would take a table of 60 GB.
    if (leaves > (int64_t{1} << 30)) throw std::bad_alloc();
    std::vector<Runs> nodes(2 * static_cast<size_t>(leaves), Runs{0, 0, 0});
    for (int32_t n = 0; n < leaves_; ++n) {
        nodes[static_cast<size_t>(leaves + n)] = nodes_[static_cast<size_t>(leaves_ + n)];
    }
    nodes_.swap(nodes);
    leaves_ = static_cast<int32_t>(leaves);
    for (size_t i = static_cast<size_t>(leaves) - 1; i >= 1; --i) {
        Join(i, static_cast<int32_t>(static_cast<uint32_t>(leaves) >> std::bit_width(i)));
    }
}

void ReleasedLists::Set(int32_t n, bool released) {
    if (n < 0 || n >= leaves_) return;
    size_t i = static_cast<size_t>(leaves_) + static_cast<size_t>(n);
    const int32_t one = released ? 1 : 0;
    nodes_[i] = {one, one, one};
    for (int32_t half = 1; i > 1; half *= 2) {
        i /= 2;
        Join(i, half);
    }
}

int32_t ReleasedLists::FirstRun(int32_t n) const {
    if (leaves_ == 0 || nodes_[1].longest < n) return -1;
    // Down to the range whose first run of n starts leftmost: the left half when it holds one,
    // else a run across the middle, else the right half.
    size_t i = 1;
    int32_t first = 0;
    for (int32_t length = leaves_; length > 1; length /= 2) {
        const int32_t half = length / 2;
        const Runs& left = nodes_[2 * i];
        if (left.longest >= n) {
            i = 2 * i;
        } else if (left.tail + nodes_[2 * i + 1].head >= n) {
            return first + half - left.tail;
        } else {
            i = 2 * i + 1;
            first += half;
        }
    }
    return first;
}

bool GlTextureUsable() {
    return Gl.texture != nullptr && Gl.textureWidth >= 1 && Gl.textureWidth <= 65536 &&
           Gl.textureHeight >= 1 && Gl.textureHeight <= 65536;
}
