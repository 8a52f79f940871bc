#include "gfx3d/object_file.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "files/channels.h"
#include "files/lookup.h"
#include "files/output_file.h"
#include "gfx3d/text_object_file.h"

namespace {

// ---- Writing ------------------------------------------------------------------------------------

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

void PutFloat(std::vector<uint8_t>& out, float value) { PutWord(out, std::bit_cast<uint32_t>(value)); }

void PutVector(std::vector<uint8_t>& out, Vec3 v) {
    PutFloat(out, v.x);
    PutFloat(out, v.y);
    PutFloat(out, v.z);
}

// ---- Reading ------------------------------------------------------------------------------------

// The file's bytes, read from the front. A read past the end takes what is left and fails.
struct ByteReader {
    const uint8_t* next;
    size_t left;

    bool Take(void* out, size_t n) {
        if (left < n) {
            End();
            return false;
        }
        std::memcpy(out, next, n);
        next += n;
        left -= n;
        return true;
    }
    // Everything left consumed.
    void End() {
        next += left;
        left = 0;
    }
    // A little-endian word; false (word 0) when the file ends first.
    bool Word(uint32_t& word) {
        uint8_t b[4];
        word = 0;
        if (!Take(b, 4)) return false;
        word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    bool Count(int32_t& count) {
        uint32_t word;
        const bool read = Word(word);
        count = static_cast<int32_t>(word);
        return read;
    }
    float Float() {
        uint32_t word;
        Word(word);
        return std::bit_cast<float>(word);
    }
    Vec3 Vector() {
        const float x = Float();
        const float y = Float();
        return {x, y, Float()};
    }
};

// The most entries a count may create when each entry needs itemBytes of what is left.
int32_t Creatable(int32_t count, size_t left, size_t itemBytes) {
    if (count <= 0) return 0;
    const size_t fit = left / itemBytes;
    return fit < static_cast<size_t>(count) ? static_cast<int32_t>(fit) : count;
}

enum class Outcome { Loaded, ReadError, WrongVersion };

// Whether the colour word starts a group (the compiler decodes every other vertex).
bool StartsGroup(uint32_t colour) { return colour == kGroupTriangles || colour == kGroupStrip || colour == kGroupFan; }

// One frame's items into frame, checked against the tables; false when the file ends inside them
// or an index is out of range.
bool ReadItems(ByteReader& in, const MeshObject& mesh, MeshFrame& frame, int32_t count) {
    if (count <= 0) return true;
    if (in.left / kQvdItemBytes < static_cast<size_t>(count)) return false;
    frame.compact.ReserveExactly(count);
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* item = in.next + static_cast<size_t>(k) * kQvdItemBytes;
        const CompactVertex c{item[0], item[1], item[2], item[3], 0, 0, item[4]};
        if (c.colour >= mesh.colours.count) return false;
        if (!StartsGroup(mesh.colours.data[c.colour]) && (c.normal >= kNormalTableSize || k >= mesh.texU.count))
            return false;
        frame.compact.data[frame.compact.count++] = c;
    }
    in.next += static_cast<size_t>(count) * kQvdItemBytes;
    in.left -= static_cast<size_t>(count) * kQvdItemBytes;
    return true;
}

Outcome ReadBinary(ByteReader& in, MeshObject& mesh, uint8_t decode) {
    uint8_t versionBytes[8] = {};
    in.Take(versionBytes, sizeof versionBytes);
    int32_t frameCount, colourCount, pairCount;
    in.Count(frameCount);
    in.Count(colourCount);
    in.Count(pairCount);
    if (std::bit_cast<double>(versionBytes) != kQvdVersion) return Outcome::WrongVersion;

    // Counts are the file's word: no list gets more room than the bytes left can fill.
    mesh.colours.ReserveExactly(Creatable(colourCount, in.left, 4));
    for (int32_t i = 0; i < colourCount; ++i) {
        uint32_t word;
        if (!in.Word(word)) break;
        mesh.colours.data[mesh.colours.count++] = word;
    }
    const int32_t pairs = Creatable(pairCount, in.left, 8);
    mesh.texU.ReserveExactly(pairs);
    mesh.texV.ReserveExactly(pairs);
    for (int32_t i = 0; i < pairs; ++i) {
        mesh.texU.data[mesh.texU.count++] = in.Float();
        mesh.texV.data[mesh.texV.count++] = in.Float();
    }
    // A file that ends inside a pair has ended: its last bytes are no frame's vertex count.
    if (pairs < pairCount) in.End();

    mesh.frames.ReserveExactly(Creatable(frameCount, in.left, 4));
    for (int32_t f = 0; f < frameCount; ++f) {
        int32_t vertexCount;
        if (!in.Count(vertexCount)) break;
        MeshFrame& frame = mesh.AddFrame();
        frame.offset = in.Vector();
        frame.scale = in.Vector();
        if (!ReadItems(in, mesh, frame, vertexCount)) return Outcome::ReadError;
        if (decode != 0) {
            frame.source.ReserveExactly(frame.compact.count);
            for (int32_t k = 0; k < frame.compact.count; ++k) frame.source.data[frame.source.count++] = mesh.Decode(frame, k);
        }
    }
    mesh.hasNormals = 1;
    return Outcome::Loaded;
}

int32_t Refuse(MeshObject& mesh, const char* fileName, const char* message) {
    std::puts(message);
    std::puts(fileName);
    mesh.Clear(1);
    return 0;
}

}  // namespace

bool ReadObjectFileBytes(const char* name, std::vector<uint8_t>& bytes) {
    FileChannel record{nullptr, 0, 0};
    if (!OpenFileMeasured(record, name)) return false;
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{record.file};
    bytes.resize(static_cast<size_t>(record.size));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), record.file));
    return true;
}

std::vector<uint8_t> QvdBytes(const MeshObject& mesh) {
    std::vector<uint8_t> out;
    size_t items = 0;
    for (int32_t f = 0; f < mesh.frames.count; ++f) items += static_cast<size_t>(mesh.frames.data[f].compact.count);
    out.reserve(kQvdHeaderBytes + 4 * static_cast<size_t>(mesh.colours.count) + 8 * static_cast<size_t>(mesh.texU.count) +
                kQvdFrameHeaderBytes * static_cast<size_t>(mesh.frames.count) + kQvdItemBytes * items);

    PutWord(out, kQvdMagic);
    const uint64_t version = std::bit_cast<uint64_t>(kQvdVersion);
    PutWord(out, static_cast<uint32_t>(version));
    PutWord(out, static_cast<uint32_t>(version >> 32));
    PutWord(out, static_cast<uint32_t>(mesh.frames.count));
    PutWord(out, static_cast<uint32_t>(mesh.colours.count));
    PutWord(out, static_cast<uint32_t>(mesh.texU.count));
    for (int32_t i = 0; i < mesh.colours.count; ++i) PutWord(out, mesh.colours.data[i]);
    for (int32_t i = 0; i < mesh.texU.count; ++i) {
        PutFloat(out, mesh.texU.data[i]);
        PutFloat(out, i < mesh.texV.count ? mesh.texV.data[i] : 0.0f);
    }
    for (int32_t f = 0; f < mesh.frames.count; ++f) {
        const MeshFrame& frame = mesh.frames.data[f];
        PutWord(out, static_cast<uint32_t>(frame.compact.count));
        PutVector(out, frame.offset);
        PutVector(out, frame.scale);
        for (int32_t k = 0; k < frame.compact.count; ++k) {
            const CompactVertex& c = frame.compact.data[k];
            out.insert(out.end(), {c.x, c.y, c.z, c.normal, c.colour});
        }
    }
    return out;
}

int32_t QvdWrite(const MeshObject& mesh, const char* fileName) {
    const std::vector<uint8_t> bytes = QvdBytes(mesh);
    FILE* f = OpenOutputFile(fileName);
    if (f == nullptr) return 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        DiscardOutputFile(f);
        std::printf("can't write to file: %s\n", fileName);
        return 0;
    }
    if (std::fclose(f) != 0) {
        std::printf("can't write to file: %s\n", fileName);
        return 0;
    }
    return 1;
}

int32_t QvdLoad(MeshObject& mesh, const char* fileName, uint8_t decode) {
    mesh.Clear(1);
    try {
        std::vector<uint8_t> bytes;
        if (!ReadObjectFileBytes(fileName, bytes)) return 0;
        ByteReader in{bytes.data(), bytes.size()};
        uint32_t magic;
        if (!in.Word(magic) || magic != kQvdMagic) {
            bytes = {};
            QvdTextModel model;
            if (!QvdReadText(model, fileName)) return Refuse(mesh, fileName, "# read error");
            QvdTextToMesh(model, mesh);
            mesh.Rebuild();
            return 1;
        }
        switch (ReadBinary(in, mesh, decode)) {
            case Outcome::Loaded:
                return 1;
            case Outcome::WrongVersion:
                std::puts("Wrong .qvd version.");
                [[fallthrough]];
            case Outcome::ReadError:
                break;
        }
        return Refuse(mesh, fileName, "# read error");
    } catch (const std::bad_alloc&) {
        return Refuse(mesh, fileName, "# malloc error");
    }
}
