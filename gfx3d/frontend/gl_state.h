// The front end's state record: the one block that the shader routines read as they draw (the
// render buffers, the texture and its colour key, the model-view-projection matrix and the light)
// and that the front end's operations (gfx3d/frontend/gl.h, gfx3d/frontend/display_lists.h) set.
// It holds the rasterizer and the geometry stage, the projection and a 16-level modelview stack,
// the depth test and the display-list table.
//
// The shader routines include this header and nothing else of the front end; the operations
// include the routines.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx3d/frontend/fixed.h"
#include "gfx3d/frontend/geometry.h"
#include "platform/swr/rasterizer.h"
#include "runtime/arrays.h"

// The front end's vertex: position, normal, colour (0 to 1.0) and texture coordinates.
struct EngineVertex {
    Fixed16 x, y, z;
    Fixed16 nx, ny, nz;
    Fixed16 r, g, b;
    Fixed16 u, v;
};
static_assert(sizeof(EngineVertex) == 44, "the geometry stage reads the vertices with stride 44");

struct DisplayList {
    DynArray<EngineVertex> vertices;
    DynArray<int32_t> indices;  // three per triangle
    int32_t hasTexCoords = 0;
    int32_t hasColours = 0;
    int32_t hasNormals = 0;
    uint8_t released = 0;  // given back by GlDeleteLists; GlGenLists may hand it out again
};

// Which lists of the table are released, kept so that the first run of n released lists is found
// without a walk over the table: a tree over the list numbers whose every node holds the longest
// run of released lists in its range and the runs at its two ends. Its room is made when lists are
// handed out, so that releasing one (which a destructor does) never asks for storage.
class ReleasedLists {
public:
    // No list covered or released; the storage freed.
    void Clear();
    // Room for lists 0 to count - 1, none of the new ones released. Storage that cannot be had
    // throws std::bad_alloc and changes nothing.
    void Cover(int32_t count);
    // Marks list n released or not; nothing for a list not covered.
    void Set(int32_t n, bool released);
    // The first number of the first run (in number order) of at least n >= 1 released lists; -1
    // when there is none.
    int32_t FirstRun(int32_t n) const;

private:
    struct Runs {
        int32_t head;     // released lists from the range's start
        int32_t tail;     // released lists up to the range's end
        int32_t longest;  // the longest run anywhere in the range
    };
    // Node i from its two children, each a range of half lists.
    void Join(size_t i, int32_t half);

    std::vector<Runs> nodes_;  // node 1 covers every list; node i has children 2i and 2i + 1
    int32_t leaves_ = 0;       // lists covered, a power of two; leaf n is node leaves_ + n
};

constexpr int32_t kModelviewLevels = 16;

struct GlState {
    GlState();
    GlState(const GlState&) = delete;
    GlState& operator=(const GlState&) = delete;

    uint16_t* depthBuffer = nullptr;   // one unsigned 16-bit depth per pixel, laid out like colour
    uint16_t* colourBuffer = nullptr;  // RGB565
    int32_t pitch = 0;                 // pixels per row of both buffers
    int32_t height = 0;                // rows of both buffers
    swr::RasterizerSubdivAffine rasterizer;
    GeometryStage geometry;
    FixMatrix projection{};
    FixMatrix modelview[kModelviewLevels]{};
    FixMatrix modelViewProjection{};
    Fixed16 light[3] = {0, 0, 0};
    int32_t lighting = 0;
    int32_t depthTest = 0;
    int32_t modelviewLevel = 0;
    int32_t recordingList = -1;  // -1: none
    DynArray<DisplayList> lists;
    ReleasedLists releasedLists;  // the lists of the table whose released flag is set
    const uint16_t* texture = nullptr;  // RGB565 rows; null: no texture
    uint16_t colourKey = 0;
    uint8_t colourKeyEnabled = 0;  // non-zero: texels equal to the key are not drawn
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
};

// The one state block, built before main and never destroyed; GlShutdown releases its lists and
// clears the rasterizer's routines at process exit.
extern GlState& Gl;
extern swr::RasterizerSubdivAffine& GlRasterizer;
extern GeometryStage& GlGeometry;

// Static initialisation of the block: registers GlShutdown to run at process exit.
void GlStaticInit();
void GlShutdown();
// Releases every display list and the table itself (empty, without storage).
void GlReleaseDisplayLists();

// A texture the fragments can sample: pixels, and 1 to 65536 texels each way (the texel address
// needs that). Any other texture counts as none.
bool GlTextureUsable();
