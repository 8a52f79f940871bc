// The text object file: polygons with a colour and per-corner texture coordinates, and one vertex
// list per animation frame. A sequence of tokens parted by blanks, tabs, CRs and LFs; '#' starts a
// comment up to the end of its line:
//
//   QVDA version  T (u v)*T  P (red green blue n (vertexIndex texIndex)*n)*P  F (V (x y z [nx ny nz])*V)*F
//
// The first word is compared exactly; a version above 1.1 (in single precision) is refused, and
// from 1.1 on the vertices carry normals. Numbers are read as strtod reads them, in single
// precision; counts and indices are those truncated toward zero (saturating), colours keep their
// low 8 bits. Numbers past the end of the file read as 0, so a count larger than the data yields
// entries of zeros. Every polygon becomes a triangle fan over its corners.
//
// Outside input is held to what it can mean: a file of n bytes creates at most 2n + 4096 entries
// (pairs, polygons, corners, frames and vertices; and again frames x (polygons + corners) for the
// object), every vertex index must name a vertex of every frame, and, when the file has pairs,
// every texture index a pair. A token keeps its first 1023 characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx3d/mesh.h"
#include "runtime/arrays.h"

constexpr int32_t kQvdTokenBytes = 1024;

struct QvdTextPolygon {
    int32_t red = 0, green = 0, blue = 0;
    DynArray<int32_t> vertexIndices;  // per corner, into each frame's vertices
    DynArray<int32_t> texIndices;     // per corner, into the pairs
};

struct QvdTexturePair {
    float u, v;
};

struct QvdTextVertex {
    Vec3 position;
    Vec3 normal;
};

struct QvdTextModel {
    char token[kQvdTokenBytes] = {};
    DynArray<QvdTextPolygon> polygons;
    DynArray<QvdTexturePair> texCoords;
    DynArray<DynArray<QvdTextVertex>> vertexFrames;

    // Every list emptied and freed.
    void Release();
};

// The file being parsed: its bytes and the position of the next one.
struct QvdTextReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// The next token's value (its text left in token); 0 when the file ends before a token starts.
float QvdParseFloat(char* token, QvdTextReader& reader);

// Parses the file into model: 1 when it was found (any letter case of its last component), read
// and accepted, else 0. Prints nothing.
int32_t QvdReadText(QvdTextModel& model, const char* fileName);
// Parses the size bytes of a file at data into model: 1 when they are accepted, else 0.
int32_t QvdParseText(QvdTextModel& model, const uint8_t* data, size_t size);

// Replaces mesh by the model: every frame's source vertices, for each polygon a fan start and its
// corners. The quantiser turns them into compact vertices.
void QvdTextToMesh(const QvdTextModel& model, MeshObject& mesh);
// QvdTextToMesh and the quantiser in one, the source vertices never held: the compact vertices,
// colour table and pairs that MeshObject::Rebuild makes of QvdTextToMesh's vertices.
void QvdTextQuantise(const QvdTextModel& model, MeshObject& mesh);
