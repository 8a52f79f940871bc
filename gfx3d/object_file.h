// The binary object file (".qvd"): the compact vertices of every frame of one mesh part, with its
// colour table and texture coordinates. Little-endian, no padding:
//
//   magic 17 B3 C6 00 | version, the double 1.02 | frame count F | colour count C | pair count T
//   C colour words (uint32) | T pairs u, v (float)
//   F frames: vertex count V | offset x, y, z | scale x, y, z (floats) | V items of 5 bytes:
//             quantised x, y, z, normal index, colour index
//
// A file that does not start with the magic is read as the text form (gfx3d/text_object_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gfx3d/mesh.h"

constexpr uint32_t kQvdMagic = 0x00C6B317u;
constexpr double kQvdVersion = 1.02;
constexpr int32_t kQvdHeaderBytes = 24;
constexpr int32_t kQvdFrameHeaderBytes = 28;
constexpr int32_t kQvdItemBytes = 5;

// Writes mesh as a binary object file through the replacing writer: an existing file of that
// name (in any letter case) is replaced only by a complete new one. 1 when every byte was written
// and the file closed, else 0 (the old file is then unchanged). The bytes go out a buffer at a
// time; when opening the file runs out of storage, "# malloc error" and the name are printed.
int32_t QvdWrite(const MeshObject& mesh, const char* fileName);

// The 3D module's line for storage that cannot be had.
inline constexpr char kOutOfStorageLine[] = "# malloc error";
// Prints what a loader or writer prints when storage cannot be had: kOutOfStorageLine, then the
// file's name, each on a line of its own.
void ReportOutOfStorage(const char* fileName);

// Replaces mesh by the object in the file, binary or text: 1, or 0 with mesh empty. A binary load
// has its normals (hasNormals 1); a text load is quantised but not compiled. With decode the
// binary reader also fills every frame's source vertices. The caller compiles and bounds. A
// missing file gives 0 without a word. Only a regular file is read: a pipe, a device or a
// directory is refused at once ("# read error" and the name on standard output).
//
// A binary file is refused ("# read error" and the name on standard output) for another version
// ("Wrong .qvd version." first), for a file that ends inside a vertex item, and for a vertex whose
// colour index lies past the colour table, or, unless it starts a group, whose normal index lies
// past the normal table or whose texture coordinates are missing. A file that ends inside its
// colour table, its pairs or before a frame's vertex count keeps what it holds. When storage runs
// out, "# malloc error" and the name are printed instead (ReportOutOfStorage), and the result is 0.
int32_t QvdLoad(MeshObject& mesh, const char* fileName, uint8_t decode);
// What a load makes of a binary file whose header gives no frames: an object without frames, its
// tables read as the file gives them; or, for a loader that keeps no object without frames, no
// object at all (0, nothing printed, mesh empty), the file read no further than its header.
enum class FramelessObject { kRead, kRefused };
// QvdLoad for loaders that must tell running out of storage from a refused file: std::bad_alloc
// reaches the caller, with mesh part-filled and nothing printed for it.
int32_t QvdLoadOrThrow(MeshObject& mesh, const char* fileName, uint8_t decode,
                       FramelessObject frameless = FramelessObject::kRead);

// A file's bytes, read whole.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// Reads the whole file found under name (any letter case of its last component), at most the size
// it has when opened. False when it cannot be found or opened or is not a regular file; throws
// std::bad_alloc when its bytes cannot be held.
bool ReadObjectFileBytes(const char* name, FileBytes& bytes);
