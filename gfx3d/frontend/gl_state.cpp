#include "gfx3d/frontend/gl_state.h"

#include <cstdlib>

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
}

bool GlTextureUsable() {
    return Gl.texture != nullptr && Gl.textureWidth >= 1 && Gl.textureWidth <= 65536 &&
           Gl.textureHeight >= 1 && Gl.textureHeight <= 65536;
}
