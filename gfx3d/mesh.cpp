#include "gfx3d/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "gfx3d/frontend/display_lists.h"

namespace {

// What the walk over a frame's groups makes of a vertex whose colour word is the reserved group
// code -4: the compiler (and its count) takes it as a corner like any colour, the normal builder as
// the start of a group of separate triangles.
enum class ReservedCode { kCorner, kStartsTriangles };

// The walk over the groups of a frame's compact vertices that the compiler, its count and the
// normal builder share. A vertex whose colour word is a group code starts a group (separate
// triangles at the start of the frame); every other vertex k becomes a corner, corner(k), in order.
// Each triangle of a group goes to take(a, b, c, flipped) with its corners in the order the walk
// met them: separate triangles (P0, P1, P2), (P3, P4, P5), ... (a last incomplete one dropped); a
// strip (P0, P1, P2), (P1, P2, P3), (P2, P3, P4), ...; a fan (P0, P1, P2), (P0, P2, P3), ....
// flipped marks a strip's second, fourth, ... triangle, whose winding is the other way round.
template <class MakeCorner, class Take>
void WalkGroups(const MeshObject& mesh, const MeshFrame& frame, ReservedCode reserved, MakeCorner corner, Take take) {
    uint32_t mode = kGroupTriangles;
    decltype(corner(0)) corners[3];  // the corners of the triangle being assembled
    int32_t filled = 0;
    bool flipped = false;
    for (int32_t k = 0; k < frame.compact.count; ++k) {
        const uint32_t w = mesh.ColourWord(frame.compact.data[k].colour);
        if (w == kGroupTriangles || w == kGroupStrip || w == kGroupFan ||
            (w == kGroupReserved && reserved == ReservedCode::kStartsTriangles)) {
            mode = w == kGroupReserved ? kGroupTriangles : w;
            filled = 0;
            flipped = false;
            continue;
        }
        corners[filled++] = corner(k);
        if (filled < 3) continue;
        take(corners[0], corners[1], corners[2], flipped);
        if (mode == kGroupStrip) {
            corners[0] = corners[1];
            corners[1] = corners[2];
            filled = 2;
            flipped = !flipped;
        } else if (mode == kGroupFan) {
            corners[1] = corners[2];
            filled = 2;
        } else {
            filled = 0;
        }
    }
}

// The accumulation entry of the normal builder: the sums of the faces that meet at one vertex (or
// at one position, when smooth).
struct Accumulation {
    int32_t key;
    Vec3 normal, tangent, bitangent;
};

// The accumulation entries of one frame in the order they were made, found by their keys (each key
// has one entry) through a hash table of linear probing that doubles before it is half full.
class AccumulationEntries {
public:
    DynArray<Accumulation> list;

    // Forgets every entry, keeping the storage.
    void Empty() {
        list.Empty();
        std::fill(slots_.begin(), slots_.end(), -1);
    }

    // The index of the entry with key, made (all sums zero) when there is none.
    int32_t Of(int32_t key) {
        if (2 * (list.count + 1) > static_cast<int64_t>(slots_.size())) Grow();
        size_t at = Home(key);
        for (; slots_[at] >= 0; at = (at + 1) & mask_) {
            if (list.data[slots_[at]].key == key) return slots_[at];
        }
        // Room doubles, so that a frame of many entries is not copied at every step.
        if (list.count + 1 >= list.capacity) list.ReserveExactly(list.count < 64 ? 64 : 2 * list.count);
        list.data[list.count] = Accumulation{key, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
        slots_[at] = list.count;
        return list.count++;
    }

private:
    size_t Home(int32_t key) const {
        return static_cast<size_t>((static_cast<uint32_t>(key) * 0x9E3779B97F4A7C15u) >> 32) & mask_;
    }

    void Grow() {
        const size_t size = slots_.empty() ? 128 : 2 * slots_.size();
        slots_.assign(size, -1);
        mask_ = size - 1;
        for (int32_t e = 0; e < list.count; ++e) {
            size_t at = Home(list.data[e].key);
            while (slots_[at] >= 0) at = (at + 1) & mask_;
            slots_[at] = e;
        }
    }

    std::vector<int32_t> slots_;  // entry indices, -1 where empty
    size_t mask_ = 0;
};

// The texture-space axes of triangle (a, b, c); false when its mapping is degenerate.
bool TextureAxes(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c, Vec3& tangent, Vec3& bitangent) {
    const Vec3 e1 = b.position - a.position;
    const Vec3 e2 = c.position - a.position;
    const float du1 = b.u - a.u, dv1 = b.v - a.v;
    const float du2 = c.u - a.u, dv2 = c.v - a.v;
    const float det = du1 * dv2 - dv1 * du2;
    if (!(std::fabs(det) > 0.00001f)) return false;
    const Vec3 t = e1 * dv2 - e2 * dv1;
    const Vec3 s = e2 * du1 - e1 * du2;
    tangent = {t.x / det, t.y / det, t.z / det};
    bitangent = {s.x / det, s.y / det, s.z / det};
    return true;
}

// The number of triangles the compiler makes of the frame's groups.
int64_t TriangleCount(const MeshObject& mesh, const MeshFrame& frame) {
    int64_t triangles = 0;
    WalkGroups(
        mesh, frame, ReservedCode::kCorner, [](int32_t k) { return k; },
        [&triangles](int32_t, int32_t, int32_t, bool) { ++triangles; });
    return triangles;
}

// The 12 floats of each triangle-list entry that its display list is recorded from: position,
// normal, u, v, red, green, blue, 1.0.
const float* TriangleFloats(const void* context, int32_t first, int32_t n, float* out) {
    const MeshVertex* v = static_cast<const MeshVertex*>(context) + first;
    for (int32_t i = 0; i < n; ++i, ++v) {
        const float entry[12] = {v->position.x, v->position.y, v->position.z, v->normal.x, v->normal.y, v->normal.z,
                                 v->u,          v->v,          v->red,        v->green,    v->blue,     1.0f};
        std::memcpy(out + 12 * i, entry, sizeof entry);
    }
    return out;
}

uint8_t NearestOfSum(Vec3 sum) {
    NormalizeVector(sum);
    return NearestNormalIndex(sum);
}

// A position byte of the quantiser: q at or above 255 gives 255, else q truncated (0 below 0).
uint8_t QuantiseCoordinate(float coordinate, float scale, float offset) {
    const float q = coordinate / scale + offset;
    if (q >= 255.0f) return 255;
    if (!(q > 0.0f)) return 0;
    return static_cast<uint8_t>(static_cast<uint32_t>(q));
}

// The source lists of the frames themselves.
class HeldSources : public SourceVertices {
public:
    explicit HeldSources(const DynArray<MeshFrame>& frames) : frames_(frames) {}
    int32_t Count(int32_t f) const override { return frames_.data[f].source.count; }
    void Visit(int32_t f, SourceVertexSink each) const override {
        const DynArray<MeshVertex>& source = frames_.data[f].source;
        for (int32_t i = 0; i < source.count; ++i) each(source.data[i]);
    }

private:
    const DynArray<MeshFrame>& frames_;
};

// NearestNormalIndex of normalised normals, remembered by their bits: neighbouring vertices often
// share a normal, and the table search is the quantiser's longest step.
class NormalIndexMemo {
public:
    uint8_t IndexOf(Vec3 normal) {
        const uint32_t x = std::bit_cast<uint32_t>(normal.x), y = std::bit_cast<uint32_t>(normal.y),
                       z = std::bit_cast<uint32_t>(normal.z);
        Entry& e = entries_[(x ^ y * 31u ^ z * 131u ^ (x >> 16) ^ (y >> 13) ^ (z >> 7)) % kEntries];
        if (!e.used || e.x != x || e.y != y || e.z != z) {
            NormalizeVector(normal);
            e = {x, y, z, NearestNormalIndex(normal), true};
        }
        return e.index;
    }

private:
    struct Entry {
        uint32_t x, y, z;
        uint8_t index;
        bool used;
    };
    static constexpr uint32_t kEntries = 64;
    Entry entries_[kEntries] = {};
};

int32_t ColourDistance(uint32_t a, uint32_t b) {
    int32_t sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t d = static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

}  // namespace

void ColourFloats(uint32_t colour, float& red, float& green, float& blue) {
    if (IsGroupCode(colour)) {
        red = green = blue = 1.0f;
        return;
    }
    red = static_cast<float>(colour & 0xFF) / 255.0f;
    green = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    blue = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
}

void MeshFrame::Empty() {
    compact.Empty();
    source.Empty();
    triangles.Empty();
}

uint8_t NearestNormalIndex(Vec3 n) {
    float best = 10000.0f;
    uint8_t index = 0;
    for (int32_t i = 0; i < kNormalTableSize; ++i) {
        const Vec3 t = NormalTable[i];
        const float e = std::fabs(((n.x - t.x) * n.x + (n.y - t.y) * n.y) + (n.z - t.z) * n.z);
        if (e <= best) {
            best = e;
            index = static_cast<uint8_t>(i);
            if (e == 0.0f) break;
        }
    }
    return index;
}

// ---- MeshObject ---------------------------------------------------------------------------------

MeshObject::MeshObject() = default;

MeshObject::~MeshObject() { Release(); }

void MeshObject::Release() {
    Clear(1);
    for (int32_t i = 0; i < displayLists.count; ++i) GlDeleteLists(displayLists.data[i], 1);
    displayLists.Clear();
}

void MeshObject::Clear(uint8_t release) {
    for (int32_t f = 0; f < frames.count; ++f) frames.data[f].Empty();
    texU.Empty();
    texV.Empty();
    colours.Empty();
    firstFrameTriangles = {};
    frames.Empty();
    hasNormals = 0;
    if (release != 0) {
        texU.Clear();
        texV.Clear();
        colours.Clear();
        frames.Clear();
    }
}

MeshFrame& MeshObject::AddFrame() {
    if (frames.count >= frames.capacity) frames.Reserve(frames.count + 1);
    MeshFrame& frame = frames.data[frames.count++];
    frame.Empty();
    frame.offset = {0, 0, 0};
    frame.scale = {1, 1, 1};
    frame.radius = 0;
    frame.centre = {0, 0, 0};
    return frame;
}

uint8_t MeshObject::ColourIndex(uint32_t colour, int32_t reserved) {
    for (int32_t i = 0; i < colours.count; ++i) {
        if (colours.data[i] == colour) return static_cast<uint8_t>(i);
    }
    // A full table takes no new colour: an index past 255 would wrap onto another entry, perhaps
    // a group code's. The colour shares the nearest entry that is a colour instead.
    if (!IsGroupCode(colour) && colours.count + reserved >= kMaxColours) {
        int32_t nearest = -1;
        int32_t nearestDistance = 0;
        for (int32_t i = 0; i < colours.count && i < kMaxColours; ++i) {
            if (IsGroupCode(colours.data[i])) continue;
            const int32_t d = ColourDistance(colour, colours.data[i]);
            if (nearest < 0 || d < nearestDistance) nearest = i, nearestDistance = d;
        }
        if (nearest >= 0) return static_cast<uint8_t>(nearest);
    }
    colours.Add(colour);
    return static_cast<uint8_t>(colours.count - 1);
}

void MeshObject::Rebuild() {
    Quantise(HeldSources(frames));
    for (int32_t f = 0; f < frames.count; ++f) frames.data[f].source.Empty();
}

void MeshObject::Quantise(const SourceVertices& source) {
    texU.Empty();
    texV.Empty();
    // Every list gets its room once, from the counts: the pairs of frame 0's vertices, and a new
    // colour-table entry at most for each vertex (the table holds at most 256 colours and the four
    // group codes). A list that has the room already (an object built again) is refilled in place.
    int64_t sources = 0;
    for (int32_t f = 0; f < frames.count; ++f) sources += source.Count(f);
    if (frames.count > 0) {
        texU.ReserveExactly(source.Count(0));
        texV.ReserveExactly(source.Count(0));
    }
    colours.ReserveExactly(colours.count + static_cast<int32_t>(std::min<int64_t>(sources, kMaxColours + 4)));
    // Room at the end of the table for every group code the frames use and the table lacks.
    uint32_t pending = 0;
    for (int32_t f = 0; f < frames.count; ++f) {
        source.Visit(f, [&pending](const MeshVertex& s) {
            if (IsGroupCode(s.colour)) pending |= 1u << ~s.colour;
        });
    }
    for (int32_t i = 0; i < colours.count; ++i) {
        if (IsGroupCode(colours.data[i])) pending &= ~(1u << ~colours.data[i]);
    }
    int32_t reserved = std::popcount(pending);

    NormalIndexMemo normals;
    // The last colour word found in the table, and its entry: the first entry equal to a word
    // never changes, since the table only grows at its end.
    uint32_t lastColour = 0;
    int32_t lastIndex = -1;
    for (int32_t f = 0; f < frames.count; ++f) {
        MeshFrame& frame = frames.data[f];
        frame.compact.Empty();

        Vec3 low{0, 0, 0}, high{0, 0, 0};
        bool any = false;
        source.Visit(f, [&](const MeshVertex& s) {
            if (IsGroupCode(s.colour)) return;
            if (!any) {
                low = high = s.position;
                any = true;
                return;
            }
            low = {std::fmin(low.x, s.position.x), std::fmin(low.y, s.position.y), std::fmin(low.z, s.position.z)};
            high = {std::fmax(high.x, s.position.x), std::fmax(high.y, s.position.y),
                    std::fmax(high.z, s.position.z)};
        });
        auto axisScale = [](float lo, float hi) {
            const float scale = (hi - lo) / 255.0f;
            return scale == 0.0f ? 1.0f : scale;
        };
        frame.scale = {axisScale(low.x, high.x), axisScale(low.y, high.y), axisScale(low.z, high.z)};
        frame.offset = {-low.x / frame.scale.x, -low.y / frame.scale.y, -low.z / frame.scale.z};

        frame.compact.ReserveExactly(source.Count(f));
        source.Visit(f, [&](const MeshVertex& s) {
            CompactVertex c{};
            const bool groupStart = IsGroupCode(s.colour);
            if (lastIndex >= 0 && s.colour == lastColour) {
                c.colour = static_cast<uint8_t>(lastIndex);
            } else {
                c.colour = ColourIndex(s.colour, reserved);
                const bool found = c.colour < colours.count && colours.data[c.colour] == s.colour;
                lastColour = s.colour;
                lastIndex = found ? c.colour : -1;
            }
            if (groupStart && (pending & (1u << ~s.colour)) != 0) {  // has taken its reserved entry
                pending &= ~(1u << ~s.colour);
                --reserved;
            }
            if (!groupStart) {
                c.normal = normals.IndexOf(s.normal);
                c.x = QuantiseCoordinate(s.position.x, frame.scale.x, frame.offset.x);
                c.y = QuantiseCoordinate(s.position.y, frame.scale.y, frame.offset.y);
                c.z = QuantiseCoordinate(s.position.z, frame.scale.z, frame.offset.z);
            }
            frame.compact.Add(c);
            if (f == 0) {
                texU.Add(s.u);
                texV.Add(s.v);
            }
        });
    }
    hasNormals = 0;
}

MeshVertex MeshObject::Decode(const MeshFrame& frame, int32_t k) const {
    const CompactVertex& c = frame.compact.data[k];
    MeshVertex v{};
    v.position = {(static_cast<float>(c.x) - frame.offset.x) * frame.scale.x,
                  (static_cast<float>(c.y) - frame.offset.y) * frame.scale.y,
                  (static_cast<float>(c.z) - frame.offset.z) * frame.scale.z};
    // Indices come from files too: one outside its table reads entry 0.
    auto normal = [](uint8_t i) { return NormalTable[i < kNormalTableSize ? i : 0]; };
    v.normal = normal(c.normal);
    v.tangent = normal(c.tangent);
    v.bitangent = normal(c.bitangent);
    v.u = k < texU.count ? texU.data[k] : 0.0f;
    v.v = k < texV.count ? -texV.data[k] : -0.0f;
    v.colour = ColourWord(c.colour);
    v.colourIndex = c.colour;
    ColourFloats(v.colour, v.red, v.green, v.blue);
    return v;
}

void MeshObject::BuildFromGroups(bool normals, bool smooth, bool tangents) {
    if (frames.count == 0 || frames.data[0].compact.count == 0) return;
    const CompactVertex& first = frames.data[0].compact.data[0];
    const bool doNormals = normals && hasNormals == 0;
    const bool doTangents = tangents && first.tangent == 0 && first.bitangent == 0;
    if (!doNormals && !doTangents) return;
    hasNormals = 1;

    {  // the walk's tables are freed before the compiler takes storage of its own
        AccumulationEntries accumulation;
        DynArray<Accumulation>& entries = accumulation.list;
        DynArray<int32_t> entryOfVertex;  // the accumulation entry of every compact vertex (0: a group start)
        // A triangle corner: the decoded vertex and its accumulation entry.
        struct Corner {
            MeshVertex vertex;
            int32_t entry;
        };
        for (int32_t f = 0; f < frames.count; ++f) {
            MeshFrame& frame = frames.data[f];
            // Each frame has a shape of its own: its entries start afresh.
            accumulation.Empty();
            entryOfVertex.Empty();
            entryOfVertex.Reserve(frame.compact.count);
            for (int32_t k = 0; k < frame.compact.count; ++k) entryOfVertex.Add(0);
            const auto corner = [&](int32_t k) {
                const CompactVertex& c = frame.compact.data[k];
                const int32_t e = accumulation.Of(smooth ? c.x + 256 * c.y + 65536 * c.z : k);
                entryOfVertex.data[k] = e;
                return Corner{Decode(frame, k), e};
            };
            const auto accumulate = [&](const Corner& a, const Corner& b, const Corner& c, bool flipped) {
                const int32_t corners[3] = {a.entry, b.entry, c.entry};
                if (doNormals) {
                    Vec3 face = Cross(c.vertex.position - b.vertex.position, b.vertex.position - a.vertex.position);
                    if (flipped) face = Vec3{0, 0, 0} - face;
                    for (int32_t e : corners) entries.data[e].normal = entries.data[e].normal + face;
                }
                Vec3 tangent, bitangent;
                if (doTangents && TextureAxes(a.vertex, b.vertex, c.vertex, tangent, bitangent)) {
                    for (int32_t e : corners) {
                        entries.data[e].tangent = entries.data[e].tangent + tangent;
                        entries.data[e].bitangent = entries.data[e].bitangent + bitangent;
                    }
                }
            };
            WalkGroups(*this, frame, ReservedCode::kStartsTriangles, corner, accumulate);

            for (int32_t k = 0; k < frame.compact.count; ++k) {
                CompactVertex& c = frame.compact.data[k];
                // A frame of group starts alone has no entry: its vertices keep normal index 0.
                if (entries.count == 0) {
                    if (doNormals) c.normal = 0;
                    continue;
                }
                const Accumulation& a = entries.data[entryOfVertex.data[k]];
                if (doNormals) c.normal = NearestOfSum(a.normal);
                if (doTangents) {
                    c.tangent = NearestOfSum(a.tangent);
                    c.bitangent = NearestOfSum(a.bitangent);
                }
            }
        }
    }
    Compile();
}

// ---- MeshObjectX --------------------------------------------------------------------------------

void MeshObjectX::Compile() {
    if (frames.count == 0) return;

    // Each triangle list is sized once, from a first walk that only counts.
    for (int32_t f = 0; f < frames.count; ++f) {
        MeshFrame& frame = frames.data[f];
        frame.triangles.Empty();
        const int64_t entries = 3 * TriangleCount(*this, frame);
        // More entries than a list can count is storage that cannot be had.
        if (entries > INT32_MAX - 256) throw std::bad_alloc();
        frame.triangles.ReserveExactly(static_cast<int32_t>(entries));
    }

    hasVertexColours = 0;
    for (int32_t i = 0; i < colours.count; ++i) {
        if (!IsGroupCode(colours.data[i]) && colours.data[i] != 0x00FFFFFFu) hasVertexColours = 1;
    }

    // The list numbers of an earlier compilation are used again while there is one per frame;
    // otherwise they go back to the front end and a new run is taken.
    bool reuse = displayLists.count == frames.count;
    for (int32_t i = 0; reuse && i < displayLists.count; ++i) reuse = GlListHandedOut(displayLists.data[i]);
    if (!reuse) {
        for (int32_t i = 0; i < displayLists.count; ++i) GlDeleteLists(displayLists.data[i], 1);
        displayLists.Empty();
        displayLists.ReserveExactly(frames.count);
        const int32_t first = GlGenLists(frames.count);
        for (int32_t i = 0; i < frames.count; ++i) displayLists.data[displayLists.count++] = first + i;
    }

    // Storage that runs out ends the recording with the rest.
    struct Recording {
        ~Recording() { GlEndList(); }
    } recording;
    for (int32_t f = 0; f < frames.count; ++f) {
        MeshFrame& frame = frames.data[f];
        MeshVertex* out = frame.triangles.data;
        bool white = true;  // no entry has a colour: the display list is recorded without
        WalkGroups(
            *this, frame, ReservedCode::kCorner, [&](int32_t k) { return Decode(frame, k); },
            [&](const MeshVertex& a, const MeshVertex& b, const MeshVertex& c, bool flipped) {
                // A strip's flipped triangle keeps the strip's winding with its first two corners
                // swapped: (P0, P1, P2), (P2, P1, P3), (P2, P3, P4), (P4, P3, P5), ...
                for (const MeshVertex* v : {flipped ? &b : &a, flipped ? &a : &b, &c}) {
                    *out++ = *v;
                    white = white && v->red == 1.0f && v->green == 1.0f && v->blue == 1.0f;
                }
            });
        frame.triangles.count = static_cast<int32_t>(out - frame.triangles.data);

        GlStartList(displayLists.data[f]);
        GlDrawPrimitiveRuns(kGlTriangles, frame.triangles.count, TriangleFloats, frame.triangles.data, kGlWithZ,
                            kGlWithNormals, kGlWithTexCoords, white ? kGlNoColours : kGlWithColours,
                            kGlWithColourSlots);
        GlEndList();
    }

    // Frame 0's list as it stands, not a second copy of it.
    firstFrameTriangles = {frames.data[0].triangles.data, frames.data[0].triangles.count};
}

void MeshObjectX::ComputeFrameBounds() {
    for (int32_t f = 0; f < frames.count; ++f) {
        MeshFrame& frame = frames.data[f];
        const int32_t n = frame.triangles.count;
        Vec3 sum{0, 0, 0};
        for (int32_t i = 0; i < n; ++i) sum = sum + frame.triangles.data[i].position;
        // An empty list has its centre at the origin.
        frame.centre = n > 0 ? sum * (1.0f / static_cast<float>(n)) : Vec3{0, 0, 0};
        frame.radius = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const float d = VectorLength(frame.triangles.data[i].position - frame.centre);
            if (d > frame.radius) frame.radius = d;
        }
    }
}
