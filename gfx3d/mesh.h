// Mesh objects: one part of a 3D object, a series of animation frames that share one topology,
// one colour table and one set of texture coordinates.
//
// Every frame holds its vertices in three forms: the source vertices as they are built or parsed
// (group-start vertices included), the compact vertices quantised to bytes (what the binary object
// file stores) and the triangle list the display lists are recorded from (three entries per
// triangle, read by the collision tests and the face queries). A built object runs source
// vertices -> Rebuild -> BuildFromGroups -> Compile -> ComputeFrameBounds; a loaded one fills the
// compact vertices (or the source vertices) itself and goes on from there.
#pragma once

#include <cstdint>
#include <type_traits>

#include "gfx3d/vector3.h"
#include "runtime/arrays.h"

// A colour word is 0x00BBGGRR; the four words that read as -4 to -1 are group codes instead:
// the vertex that carries one has no geometry and starts a group of the vertices after it.
constexpr uint32_t kGroupTriangles = 0xFFFFFFFFu;  // -1: every three vertices one triangle
constexpr uint32_t kGroupStrip = 0xFFFFFFFEu;      // -2: a triangle strip
constexpr uint32_t kGroupFan = 0xFFFFFFFDu;        // -3: a triangle fan
constexpr uint32_t kGroupReserved = 0xFFFFFFFCu;   // -4: no operation produces it
constexpr bool IsGroupCode(uint32_t colour) { return colour > 0xFFFFFFFBu; }

struct MeshVertex {
    Vec3 position;
    Vec3 normal;
    float u, v;  // in a triangle list v is the negated stored coordinate
    Vec3 tangent;
    Vec3 bitangent;
    uint32_t colour;  // colour word or group code
    uint8_t colourIndex;
    float red, green, blue;  // 0 to 1
};

struct CompactVertex {
    uint8_t x, y, z;  // coordinate = (byte - offset) * scale per axis
    uint8_t normal, tangent, bitangent;  // indices into NormalTable
    uint8_t colour;  // index into the colour table
};

// The colour floats of a colour word: each byte / 255; all 1.0 for a group code.
void ColourFloats(uint32_t colour, float& red, float& green, float& blue);

struct MeshFrame {
    DynArray<CompactVertex> compact;
    DynArray<MeshVertex> source;
    DynArray<MeshVertex> triangles;  // entries 3k, 3k+1, 3k+2 are triangle k
    Vec3 offset{0, 0, 0};
    Vec3 scale{1, 1, 1};
    float radius = 0;  // the bounding sphere, set by the bounds
    Vec3 centre{0, 0, 0};

    // Empties the three lists, keeping their storage.
    void Empty();
};

constexpr int32_t kNormalTableSize = 162;
// The vertex-normal table: 162 unit vectors that the normal, tangent and bitangent indices address.
extern const Vec3 NormalTable[kNormalTableSize];

// The table entry nearest n (of largest dot product for a unit n; the later of equal entries, or
// the first exact match).
uint8_t NearestNormalIndex(Vec3 n);

// The most colour words a part's table can address (colour indices are bytes).
constexpr int32_t kMaxColours = 256;

// What takes source vertices one at a time: any callable, held by reference for the length of a
// call (nothing is allocated for it).
class SourceVertexSink {
public:
    template <class Take>
    SourceVertexSink(Take&& take)  // made implicitly from the callable it stands for
        : object_(&take), call_([](void* o, const MeshVertex& v) { (*static_cast<std::remove_reference_t<Take>*>(o))(v); }) {}
    void operator()(const MeshVertex& v) const { call_(object_, v); }

private:
    void* object_;
    void (*call_)(void*, const MeshVertex&);
};

// Source vertices that the quantiser reads frame by frame, wherever they are held.
class SourceVertices {
public:
    virtual ~SourceVertices() = default;
    // The number of source vertices of frame f.
    virtual int32_t Count(int32_t f) const = 0;
    // Hands the Count(f) vertices of frame f to each, in order; their position, normal, u, v and
    // colour word are read.
    virtual void Visit(int32_t f, SourceVertexSink each) const = 0;
};

// A triangle list seen from elsewhere: the entries stay with the list that holds them.
struct TriangleListView {
    const MeshVertex* data = nullptr;
    int32_t count = 0;
};

class MeshObject {
public:
    MeshObject();
    virtual ~MeshObject();
    MeshObject(MeshObject&&) = default;
    MeshObject& operator=(MeshObject&&) = default;

    DynArray<MeshFrame> frames;
    TriangleListView firstFrameTriangles;  // frame 0's triangle list as the compiler left it
    DynArray<float> texU;  // one pair per vertex index, shared by every frame
    DynArray<float> texV;
    DynArray<uint32_t> colours;  // the colour table
    int32_t hasNormals = 0;      // 1 once the normal indices are final
    DynArray<int32_t> displayLists;  // the front end's list number of each frame

    // Counts of every list to 0 (the display lists aside), no frames, hasNormals 0; with release
    // the storage goes too, else it stays for refilling.
    void Clear(uint8_t release);
    // Clear with release, and the display lists given back to the front end: nothing of the part
    // is kept (what a destroyed part leaves, for a part that stays).
    void Release();
    // Appends an empty frame, reusing a frame that Clear kept with its storage.
    MeshFrame& AddFrame();

    // The quantiser: source vertices to compact vertices, per frame; builds the colour table and,
    // from frame 0, the texture coordinates. The source lists are emptied.
    void Rebuild();
    // The quantiser over source vertices held elsewhere, one frame of them for each frame of the
    // object: what Rebuild makes of the same vertices in the frames' source lists.
    void Quantise(const SourceVertices& source);
    // The normal builder: face normals accumulated per vertex (smooth: per position) over the
    // groups of every frame, then recompiles.
    void BuildFromGroups(bool normals, bool smooth, bool tangents);
    virtual void Compile() {}

    // The colour index of word, appended to the table when new. reserved: room kept at the end of
    // the table for group codes still to come.
    uint8_t ColourIndex(uint32_t colour, int32_t reserved);
    // Vertex k of frame decoded: position, normal, tangents, texture coordinates and colour.
    MeshVertex Decode(const MeshFrame& frame, int32_t k) const;
    // The colour table's entry index; white for an index past the table (possible in files).
    uint32_t ColourWord(uint8_t index) const { return index < colours.count ? colours.data[index] : 0x00FFFFFFu; }
};

class MeshObjectX : public MeshObject {
public:
    int32_t hasVertexColours = 0;  // set by Compile; read by nothing
    int32_t ta = 0;                // set by the scene loader; read by nothing
    int32_t tb = 0;

    // The compiler: triangle lists from the compact vertices, one display list per frame.
    void Compile() override;
    // The bounding sphere of every frame, from its triangle list.
    void ComputeFrameBounds();
    void Clear(int32_t flag) { MeshObject::Clear(static_cast<uint8_t>(flag)); }
};
