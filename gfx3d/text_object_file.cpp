/*
 * Reads the token-based text object format into a QvdTextModel and turns that model into the
 * frames of a mesh. QvdReadText loads the bytes and hands them to QvdParseText, whose Parser pulls
 * numbers one token at a time through QvdParseFloat. It charges every entry it creates to a budget
 * sized from the file length, then checks the corner indices against the frames and pairs.
 * QvdTextToMesh and QvdTextQuantise both empty the mesh into one frame per model frame and feed it
 * the same TextSources sequence: a fan start, then one coloured, textured vertex per corner. The
 * first stores that sequence as source vertices; the second passes it straight to the quantiser.
 */
#include "gfx3d/text_object_file.h"

#include <cstdlib>
#include <cstring>

#include "gfx3d/object_file.h"
#include "runtime/convert.h"

namespace {

// A comment's line end is looked for this far after its '#'; a longer comment line goes on as
// tokens.
constexpr size_t kCommentReach = 512;

// Each byte pays for two entries, with a floor so that small files can still hold small models: a
// 1000-byte file allows 2 * 1000 + 4096 = 6096 entries.
constexpr int64_t kEntriesPerByte = 2;
constexpr int64_t kEntriesFloor = 4096;

// Only these four bytes part tokens; any other byte, a comma included, belongs to a token.
bool IsSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves the reader to just after the first LF within the next kCommentReach bytes, or on by the
// whole reach when there is none. The reach is held to the bytes left, so memchr never reads past
// size.
void SkipComment(QvdTextReader& reader) {
    const size_t reach = reader.size - reader.position < kCommentReach ? reader.size - reader.position : kCommentReach;
    const void* lineEnd = std::memchr(reader.data + reader.position, '\n', reach);
    reader.position = lineEnd != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - reader.data) + 1
                                         : reader.position + reach;
}

// The entries a file may still create.
struct EntryBudget {
    // Take only subtracts what is there, so left never goes below 0.
    int64_t left;

    // Takes count entries (none for a count of 0 or less); false when they are not there.
    bool Take(int64_t count) {
        if (count <= 0) return true;
        if (count > left) return false;
        left -= count;
        return true;
    }
};

class Parser {
public:
    // The limit is computed in 64 bits so that twice a large size cannot overflow; limit_ is kept
    // apart from the budget to bound the frames-times-geometry product below.
    Parser(QvdTextModel& model, const uint8_t* data, size_t size)
        : model_(model),
          reader_{data, size, 0},
          limit_(kEntriesPerByte * static_cast<int64_t>(size) + kEntriesFloor),
          budget_{limit_} {}

    // Sections are read in file order, and each count is charged to the budget before its storage
    // is reserved, so a huge count fails without allocating. On refusal the model keeps what was
    // read up to that point.
    bool Parse() {
        QvdParseFloat(model_.token, reader_);
        // The magic is read as a whole token, so "QVDA" must be followed by a separator, a comment
        // or the end of the file.
        if (std::strcmp(model_.token, "QVDA") != 0) return false;
        const float version = Number();
        // "1.1" read in single precision equals 1.1f, so it is accepted with normals; "1.0" is
        // accepted without them; "1.2" is refused.
        if (version > 1.1f) return false;
        const bool normals = version >= 1.1f;

        const int32_t pairs = Count();
        if (!budget_.Take(pairs)) return false;
        model_.texCoords.ReserveExactly(pairs);
        for (int32_t i = 0; i < pairs; ++i) {
            const float u = Number();
            // u is read into a local first so that the pair's two numbers are taken in file order.
            model_.texCoords.data[model_.texCoords.count++] = {u, Number()};
        }

        const int32_t polygons = Count();
        if (!budget_.Take(polygons)) return false;
        model_.polygons.ReserveExactly(polygons);
        int64_t corners = 0;
        for (int32_t i = 0; i < polygons; ++i) {
            QvdTextPolygon& p = model_.polygons.data[model_.polygons.count++];
            p.red = Count();
            p.green = Count();
            p.blue = Count();
            const int32_t n = Count();
            // Corners are charged to the same budget as the pairs and polygons.
            if (!budget_.Take(n)) return false;
            p.vertexIndices.ReserveExactly(n);
            p.texIndices.ReserveExactly(n);
            for (int32_t k = 0; k < n; ++k) {
                p.vertexIndices.data[p.vertexIndices.count++] = Count();
                p.texIndices.data[p.texIndices.count++] = Count();
            }
            // corners totals the stored corners for the per-frame bound below.
            corners += p.vertexIndices.count;
        }

        const int32_t frames = Count();
        if (!budget_.Take(frames)) return false;
        // Every frame repeats every polygon and corner.
        const int64_t perFrame = model_.polygons.count + corners;
        // The division keeps frames * perFrame from overflowing. With a limit of 6096 and perFrame
        // 100, up to 60 frames pass and 61 are refused. This bounds the mesh, which repeats every
        // fan start and corner in each frame.
        if (frames > 0 && perFrame > 0 && frames > limit_ / perFrame) return false;
        model_.vertexFrames.ReserveExactly(frames);
        for (int32_t f = 0; f < frames; ++f) {
            DynArray<QvdTextVertex>& vertices = model_.vertexFrames.data[model_.vertexFrames.count++];
            const int32_t count = Count();
            if (!budget_.Take(count)) return false;
            vertices.ReserveExactly(count);
            for (int32_t k = 0; k < count; ++k) {
                QvdTextVertex& v = vertices.data[vertices.count++];
                v.position = Vector();
                // Before version 1.1 the normal is zero; from 1.1 on, three more numbers follow
                // each position.
                v.normal = normals ? Vector() : Vec3{0, 0, 0};
            }
        }
        return IndicesInRange();
    }

private:
    float Number() { return QvdParseFloat(model_.token, reader_); }
    // Counts are read as floats and then converted by ToInt32, so "3.9" gives 3.
    int32_t Count() { return ToInt32(static_cast<double>(Number())); }
    Vec3 Vector() {
        const float x = Number();
        const float y = Number();
        // The components are read into locals so that x, y and z are taken in file order.
        return {x, y, Number()};
    }

    // Every corner names a vertex of every frame and, when there are pairs, a pair.
    bool IndicesInRange() const {
        // Takes the smallest vertex count over all frames, so an index valid here is valid in
        // every frame. With no frames this stays INT32_MAX and the vertex check is skipped.
        int32_t vertices = INT32_MAX;
        for (int32_t f = 0; f < model_.vertexFrames.count; ++f) {
            if (model_.vertexFrames.data[f].count < vertices) vertices = model_.vertexFrames.data[f].count;
        }
        const int32_t pairs = model_.texCoords.count;
        for (int32_t i = 0; i < model_.polygons.count; ++i) {
            const QvdTextPolygon& p = model_.polygons.data[i];
            for (int32_t k = 0; k < p.vertexIndices.count; ++k) {
                const int32_t v = p.vertexIndices.data[k];
                const int32_t t = p.texIndices.data[k];
                if (model_.vertexFrames.count > 0 && (v < 0 || v >= vertices)) return false;
                // Texture indices are checked only when there are pairs; without pairs any value
                // passes and the mesh gets zero coordinates.
                if (pairs > 0 && (t < 0 || t >= pairs)) return false;
            }
        }
        return true;
    }

    QvdTextModel& model_;
    QvdTextReader reader_;
    const int64_t limit_;
    EntryBudget budget_;
};

}  // namespace

void QvdTextModel::Release() {
    polygons.Clear();
    texCoords.Clear();
    vertexFrames.Clear();
}

// Skips separators and comments before a token and stops at the first separator or comment after
// it. Characters past kQvdTokenBytes - 1 are consumed but dropped. For example, "  12.5#x\n" gives
// the token "12.5" and the value 12.5.
float QvdParseFloat(char* token, QvdTextReader& reader) {
    size_t length = 0;
    bool started = false;
    while (reader.position < reader.size) {
        const uint8_t c = reader.data[reader.position++];
        if (c == '#') {
            SkipComment(reader);
            // A comment right after a token ends it, so "3#c" reads as 3.
            if (started) break;
            continue;
        }
        if (IsSeparator(c)) {
            if (started) break;
            continue;
        }
        started = true;
        if (length < kQvdTokenBytes - 1) token[length++] = static_cast<char>(c);
    }
    token[length] = 0;
    // At the end of the file the token is left empty, so missing counts and coordinates become 0.
    if (!started) return 0.0f;
    return static_cast<float>(std::strtod(token, nullptr));
}

int32_t QvdReadText(QvdTextModel& model, const char* fileName) {
    // The model is released first, so a file that cannot be read leaves it empty.
    model.Release();
    FileBytes bytes;
    if (!ReadObjectFileBytes(fileName, bytes)) return 0;
    return QvdParseText(model, bytes.data.get(), bytes.size);
}

int32_t QvdParseText(QvdTextModel& model, const uint8_t* data, size_t size) {
    // The model is released again because QvdParseText can also be called on its own.
    model.Release();
    return Parser(model, data, size).Parse() ? 1 : 0;
}

namespace {

// The model's polygons as the source vertices of every frame: for each polygon a fan start, then
// a vertex for each corner.
class TextSources : public SourceVertices {
public:
    explicit TextSources(const QvdTextModel& model) : model_(model) {
        // Each polygon gives one fan start plus one vertex per corner; a triangle and a quad give
        // 4 + 5 = 9 entries per frame.
        for (int32_t i = 0; i < model.polygons.count; ++i) entries_ += 1 + model.polygons.data[i].vertexIndices.count;
    }

    // Every frame repeats all the polygons, so the count is the same for each frame.
    int32_t Count(int32_t) const override { return entries_; }

    void Visit(int32_t f, SourceVertexSink each) const override {
        const DynArray<QvdTextVertex>& vertices = model_.vertexFrames.data[f];
        const bool textured = model_.texCoords.count > 0;
        for (int32_t i = 0; i < model_.polygons.count; ++i) {
            const QvdTextPolygon& p = model_.polygons.data[i];
            MeshVertex start{};
            // A fan start is marked by the kGroupFan colour value, which is converted to floats
            // like any other colour.
            start.colour = kGroupFan;
            ColourFloats(start.colour, start.red, start.green, start.blue);
            each(start);

            // Packs the low 8 bits of each channel, red lowest: red 255, green 128 and blue 0 give
            // 0x0080FF.
            const uint32_t colour = (static_cast<uint32_t>(p.red) & 0xFF) | (static_cast<uint32_t>(p.green) & 0xFF) << 8 |
                                    (static_cast<uint32_t>(p.blue) & 0xFF) << 16;
            MeshVertex corner{};
            corner.colour = colour;
            ColourFloats(colour, corner.red, corner.green, corner.blue);
            for (int32_t k = 0; k < p.vertexIndices.count; ++k) {
                const int32_t v = p.vertexIndices.data[k];
                const int32_t t = p.texIndices.data[k];
                // Indices out of range give a zero position and normal, and zero texture
                // coordinates, instead of a read outside the arrays.
                const bool placed = v >= 0 && v < vertices.count;
                corner.position = placed ? vertices.data[v].position : Vec3{0, 0, 0};
                corner.normal = placed ? vertices.data[v].normal : Vec3{0, 0, 0};
                const bool mapped = textured && t >= 0 && t < model_.texCoords.count;
                corner.u = mapped ? model_.texCoords.data[t].u : 0.0f;
                corner.v = mapped ? model_.texCoords.data[t].v : 0.0f;
                each(corner);
            }
        }
    }

private:
    const QvdTextModel& model_;
    int32_t entries_ = 0;
};

// The mesh emptied, with one empty frame for each of the model's.
void MakeFrames(const QvdTextModel& model, MeshObject& mesh) {
    mesh.Clear(1);
    // A model with no frames leaves the mesh with none.
    mesh.frames.ReserveExactly(model.vertexFrames.count);
    for (int32_t f = 0; f < model.vertexFrames.count; ++f) mesh.AddFrame();
}

}  // namespace

void QvdTextToMesh(const QvdTextModel& model, MeshObject& mesh) {
    MakeFrames(model, mesh);
    const TextSources sources(model);
    for (int32_t f = 0; f < mesh.frames.count; ++f) {
        DynArray<MeshVertex>& source = mesh.frames.data[f].source;
        source.ReserveExactly(sources.Count(f));
        // The storage was reserved to Count(f), which matches the number of vertices Visit sends,
        // so the writes stay within it.
        sources.Visit(f, [&source](const MeshVertex& v) { source.data[source.count++] = v; });
    }
}

void QvdTextQuantise(const QvdTextModel& model, MeshObject& mesh) {
    MakeFrames(model, mesh);
    // The quantiser takes the sources directly, so no frame's source list is filled.
    mesh.Quantise(TextSources(model));
}
