// The binary object file: the bytes written, reading them back, and files that end early, lie
// about their counts or point past their tables.
#include "gfx3d/object_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "files/files_fixture.h"

namespace {

// Builds file bytes by hand, little-endian.
struct Bytes {
    // Bytes are appended here in file order; each builder returns *this so calls chain, and a test
    // reads .s once the file is complete.
    std::string s;
    Bytes& Raw(std::initializer_list<int> bytes) {
        for (int b : bytes) s.push_back(static_cast<char>(b));
        return *this;
    }
    // Low byte first: Word(4) appends 4, 0, 0, 0. The top byte needs no mask because the shift
    // leaves only eight bits.
    Bytes& Word(uint32_t w) { return Raw({int(w & 0xFF), int(w >> 8 & 0xFF), int(w >> 16 & 0xFF), int(w >> 24)}); }
    // Passes the float's exact bit pattern to Word, so a float written here is byte for byte what
    // a reader decodes, negative zero included.
    Bytes& Float(float f) { return Word(std::bit_cast<uint32_t>(f)); }
    // Magic, version 1.02 and the three counts.
    Bytes& Header(uint32_t frames, uint32_t colours, uint32_t pairs) {
        // Twelve fixed bytes open every file. The frame, colour and pair counts follow in that
        // order, each a little-endian word.
        Raw({0x17, 0xB3, 0xC6, 0x00, 0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF0, 0x3F});
        return Word(frames).Word(colours).Word(pairs);
    }
    // A frame header: V, offset (0, 0, 0), scale (1, 1, 1).
    Bytes& Frame(uint32_t vertices) { return Word(vertices).Float(0).Float(0).Float(0).Float(1).Float(1).Float(1); }
};

// Unlike the mesh tests' helper, this one takes no normal: value-initialisation leaves it zero.
MeshVertex Source(float x, float y, float z, uint32_t colour, float u, float v) {
    MeshVertex s{};
    s.position = {x, y, z};
    s.u = u;
    s.v = v;
    s.colour = colour;
    return s;
}

// One part is reused by every Load in a test, so the checks after each load also show that the
// reader replaces whatever an earlier load left behind.
class ObjectFile : public InTempDir {
protected:
    // Whatever the reader prints while loading is captured into printed for comparison. A nonzero
    // decode also fills each frame's source vertices, as the read-back test shows.
    int32_t Load(const std::string& name, uint8_t decode = 0) {
        int32_t result = -1;
        printed = Printed([&] { result = QvdLoad(part, name.c_str(), decode); });
        return result;
    }

    MeshObjectX part;
    std::string printed;
};

// A strip of three coloured vertices with texture coordinates: x spans 0..1, y 0..2, z is 3. In
// single precision 1 / (1 / 255) stays below 255, so the largest x and y quantise to 254.
void BuildStrip(MeshObjectX& part) {
    // Rebuild quantises this frame. Its colour table becomes the group code, 0x0000FF and
    // 0x00FF00, and it keeps four texture pairs, one per vertex including the group start.
    MeshFrame& frame = part.AddFrame();
    frame.source.Add(Source(0, 0, 0, kGroupStrip, 0, 0));
    frame.source.Add(Source(0, 0, 3, 0x0000FF, 0.25f, 0.5f));
    frame.source.Add(Source(1, 0, 3, 0x0000FF, 1, 0));
    frame.source.Add(Source(0, 2, 3, 0x00FF00, 0, 1));
    part.Rebuild();
}

TEST_F(ObjectFile, WritesTheFileByteForByte) {
    BuildStrip(part);
    std::string written;
    printed = Printed([&] { EXPECT_EQ(QvdWrite(part, "strip.qvd"), 1); });
    // Before writing, the writer looks for an existing file of any letter case. These lines record
    // that lookup failing and the file then being opened for writing.
    EXPECT_EQ(printed, "fopen(\"strip.qvd\", \"rb\") failed.\nGetNoCaseName4Input - bailing out\n"
                       "ok, write mode - simply fopen now (1)\n");
    // The header gives 1 frame, 3 colours and 4 pairs. Next come the colour words, with the group
    // code first, then the (u, v) pairs. The frame follows: its vertex count, offset, scale and
    // five bytes per vertex (x, y, z, normal index, colour index). The offset is the negated
    // minimum, so z from 3 gives -3 and the zero minima give -0.
    const std::string expected = Bytes{}
                                     .Header(1, 3, 4)
                                     .Raw({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0})
                                     .Raw({0, 0, 0, 0, 0, 0, 0, 0})                          // (0, 0)
                                     .Raw({0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x3F})  // (0.25, 0.5)
                                     .Raw({0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0})              // (1, 0)
                                     .Raw({0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F})              // (0, 1)
                                     .Word(4)
                                     .Raw({0, 0, 0, 0x80, 0, 0, 0, 0x80, 0x00, 0x00, 0x40, 0xC0})  // -0, -0, -3
                                     .Raw({0x81, 0x80, 0x80, 0x3B, 0x81, 0x80, 0x00, 0x3C, 0x00, 0x00, 0x80, 0x3F})
                                     .Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFE, 0, 0, 0, 1, 0, 0xFE, 0, 0, 2})
                                     .s;
    EXPECT_EQ(Get("strip.qvd"), expected);
}

// part is built before loading into it: the counts checked below only hold if loading replaces the
// built data rather than appending to it.
TEST_F(ObjectFile, ReadsBackWhatWasWritten) {
    BuildStrip(part);
    MeshObjectX original;
    BuildStrip(original);
    Printed([&] { ASSERT_EQ(QvdWrite(original, "strip.qvd"), 1); });
    ASSERT_EQ(Load("strip.qvd"), 1);
    EXPECT_EQ(printed, "");
    // Rebuild leaves hasNormals at 0, yet a loaded object reports normals as present.
    EXPECT_EQ(part.hasNormals, 1);
    ASSERT_EQ(part.colours.count, 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(part.colours.data[i], original.colours.data[i]);
    ASSERT_EQ(part.texU.count, 4);
    ASSERT_EQ(part.texV.count, 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(part.texU.data[i], original.texU.data[i]);
        EXPECT_EQ(part.texV.data[i], original.texV.data[i]);
    }
    ASSERT_EQ(part.frames.count, 1);
    const MeshFrame& frame = part.frames.data[0];
    // The sign of the -0 offset survives the round trip bit for bit.
    EXPECT_EQ(std::bit_cast<uint32_t>(frame.offset.x), 0x80000000u);
    EXPECT_EQ(frame.offset.z, -3.0f);
    EXPECT_EQ(frame.scale.y, original.frames.data[0].scale.y);
    ASSERT_EQ(frame.compact.count, 4);
    for (int32_t k = 0; k < 4; ++k) {
        const CompactVertex& a = frame.compact.data[k];
        const CompactVertex& b = original.frames.data[0].compact.data[k];
        // Tangent and bitangent are expected to be zero after loading, whatever the original part
        // held.
        EXPECT_EQ(std::vector<int>({a.x, a.y, a.z, a.normal, a.tangent, a.bitangent, a.colour}),
                  std::vector<int>({b.x, b.y, b.z, b.normal, 0, 0, b.colour}))
            << k;
    }
    // Without decode, the source vertices stay empty.
    EXPECT_EQ(frame.source.count, 0);

    // Decoding fills the source vertices: v negated, the colour floats of the word.
    ASSERT_EQ(Load("strip.qvd", 1), 1);
    const MeshFrame& decoded = part.frames.data[0];
    ASSERT_EQ(decoded.source.count, 4);
    EXPECT_EQ(decoded.source.data[0].colour, kGroupStrip);
    // Decoding multiplies each byte by its scale and subtracts the offset. For z that is byte 0
    // with offset -3, giving 0 - (-3) = 3. For x it is byte 254 times the x scale, with an offset
    // of -0.
    EXPECT_EQ(decoded.source.data[2].position.x, 254.0f * std::bit_cast<float>(0x3B808081u));
    EXPECT_EQ(decoded.source.data[2].position.z, 3.0f);
    EXPECT_EQ(decoded.source.data[1].v, -0.5f);
    EXPECT_EQ(decoded.source.data[3].green, 1.0f);
    EXPECT_EQ(decoded.source.data[3].red, 0.0f);
}

TEST_F(ObjectFile, FilesThatEndEarlyOrAskTooMuch) {
    // Items are five bytes each, so this leaves the reader one byte short.
    const std::string item = "\x01\x02\x03\x00";  // an item cut after four of its five bytes
    struct Case {
        const char* what;
        std::string bytes;
        int32_t result;
        const char* printed;
        int32_t colours, pairs, frames;
    } cases[] = {
        {"no frames", Bytes{}.Header(0, 0, 0).s, 1, "", 0, 0, 0},
        {"version 1.0200000001",
         Bytes{}.Raw({0x17, 0xB3, 0xC6, 0x00, 0x8A, 0x97, 0x25, 0x85, 0xEB, 0x51, 0xF0, 0x3F}).Word(0).Word(0).Word(0).s,
         0, "Wrong .qvd version.\n# read error\nf.qvd\n", 0, 0, 0},
        {"ends inside an item", Bytes{}.Header(1, 1, 1).Word(0xFFFFFF).Float(0).Float(0).Frame(1).s + item, 0,
         "# read error\nf.qvd\n", 0, 0, 0},
        {"ends inside the colour table", Bytes{}.Header(1, 5, 0).Word(1).Word(2).Raw({3, 0}).s, 1, "", 2, 0, 0},
        {"ends inside the pairs", Bytes{}.Header(0, 0, 3).Float(1).Float(2).Float(3).s, 1, "", 0, 1, 0},
        // The pair cut after its u is dropped; the frame count has nothing left to read.
        {"ends 4 bytes into a pair before a frame",
         Bytes{}.Raw({0x17, 0xb3, 0xc6, 0x00, 0x52, 0xb8, 0x1e, 0x85, 0xeb, 0x51, 0xf0, 0x3f, 0x01, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3e,
                      0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x00, 0x3f})
             .s,
         1, "", 1, 1, 0},
        {"ends 7 bytes into a pair before a frame", Bytes{}.Header(1, 0, 2).Float(1).Float(2).Raw({1, 0, 0, 0, 1, 0, 0}).s,
         1, "", 0, 1, 0},
        {"counts far past the data", Bytes{}.Header(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF).Word(7).s, 1, "", 1, 0, 0},
        {"frames far past the data", Bytes{}.Header(1000000, 0, 0).Frame(0).Frame(0).s, 1, "", 0, 0, 2},
        {"negative counts", Bytes{}.Header(0xFFFFFFFF, 0x80000000, 0xFFFFFFFE).s, 1, "", 0, 0, 0},
        {"too many vertices", Bytes{}.Header(1, 1, 1).Word(0xFFFFFF).Float(0).Float(0).Frame(0x40000000).s + item + "\x00",
         0, "# read error\nf.qvd\n", 0, 0, 0},
    };
    // Each case reloads into the same part. A case expecting zero counts right after one that read
    // frames confirms that a load starts from empty.
    for (const Case& c : cases) {
        Put("f.qvd", c.bytes);
        EXPECT_EQ(Load("f.qvd"), c.result) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
        EXPECT_EQ(part.colours.count, c.colours) << c.what;
        EXPECT_EQ(part.texU.count, c.pairs) << c.what;
        EXPECT_EQ(part.frames.count, c.frames) << c.what;
        // Storage for what is there, not for what the counts claim.
        EXPECT_LE(part.colours.capacity, c.colours + 1) << c.what;
        EXPECT_LE(part.frames.capacity, 16) << c.what;
    }
}

TEST_F(ObjectFile, IndicesPastTheirTablesAreRefused) {
    // Colours: 0 a fan start, 1 white, 2 the reserved code -4 (decoded like a colour). Two pairs.
    auto file = [](std::initializer_list<int> items) {
        Bytes b;
        b.Header(1, 3, 2).Word(kGroupFan).Word(0xFFFFFF).Word(kGroupReserved);
        b.Float(0).Float(0).Float(0).Float(0);
        // Five bytes make one item, so the vertex count is the list length divided by five: {0, 0,
        // 0, 0, 3} gives one vertex.
        b.Frame(static_cast<uint32_t>(items.size() / 5)).Raw(items);
        return b.s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        int32_t result;
    } cases[] = {
        {"every index in range", file({0, 0, 0, 0, 0, 1, 2, 3, 161, 1}), 1},
        {"normal 162", file({0, 0, 0, 0, 0, 1, 2, 3, 162, 1}), 0},
        {"normal 255 of a group start", file({0, 0, 0, 255, 0, 1, 2, 3, 4, 1}), 1},
        {"normal 162 under the reserved code", file({0, 0, 0, 0, 0, 1, 2, 3, 162, 2}), 0},
        {"colour index 3 of 3", file({0, 0, 0, 0, 0, 1, 2, 3, 4, 3}), 0},
        {"colour index 3 of a group start", file({0, 0, 0, 0, 3}), 0},
        {"third vertex without a pair", file({0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 1, 2, 3, 4, 1}), 0},
        {"third vertex a group start without a pair", file({0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 0, 0, 0, 0, 0}), 1},
    };
    // A refused file leaves no frame, so the frame count equals the result, 0 or 1. The cases show
    // that a group start's normal index is not checked, but its colour index is, and that a group
    // start needs no texture pair.
    for (const Case& c : cases) {
        Put("f.qvd", c.bytes);
        EXPECT_EQ(Load("f.qvd"), c.result) << c.what;
        EXPECT_EQ(printed, c.result == 1 ? "" : "# read error\nf.qvd\n") << c.what;
        EXPECT_EQ(part.frames.count, c.result) << c.what;
    }
}

TEST_F(ObjectFile, AFileWithoutTheMagicIsReadAsText) {
    struct Case {
        const char* bytes;
        int32_t result;
        const char* printed;
    } cases[] = {
        {"QVDA", 1, ""},
        {"\x17\xB3", 0, "# read error\nf.qvd\n"},
        {"QVDB 1.0", 0, "# read error\nf.qvd\n"},
    };
    // Without the magic bytes the file goes to the text reader. "QVDA" loads with no frames; a
    // truncated magic or the other header fails with the reader's message.
    for (const Case& c : cases) {
        Put("f.qvd", c.bytes);
        EXPECT_EQ(Load("f.qvd"), c.result) << c.bytes;
        EXPECT_EQ(printed, c.printed) << c.bytes;
        EXPECT_EQ(part.frames.count, 0) << c.bytes;
    }
    // A missing file prints nothing of the reader's own.
    EXPECT_EQ(Load("missing.qvd"), 0);
    // Opening a missing file fails before the reader starts, so its "# read error" line never
    // appears.
    EXPECT_EQ(printed.find("# read error"), std::string::npos);
}

TEST_F(ObjectFile, FoundInAnyLetterCase) {
    Put("Strip.QVD", Bytes{}.Header(0, 1, 0).Word(5).s);
    // The lowercase name still finds "Strip.QVD", and its single colour word is read.
    EXPECT_EQ(Load("strip.qvd"), 1);
    EXPECT_EQ(part.colours.count, 1);
}

TEST_F(ObjectFile, SavingReplacesAFileOfAnyLetterCaseOnlyWhenComplete) {
    BuildStrip(part);
    Put("Saved.QVD", "old");
    printed = Printed([&] { EXPECT_EQ(QvdWrite(part, "saved.qvd"), 1); });
    // Saving under a lowercase name replaces the existing file and keeps that file's letter case:
    // one file remains.
    EXPECT_EQ(Listing(), std::vector<std::string>{"Saved.QVD"});
    // 116 bytes: a 24-byte header, 12 of colours, 32 of pairs, a 28-byte frame header and 20 bytes
    // for four vertices.
    EXPECT_EQ(Get("Saved.QVD").size(), 116u);

    // A write that fails half-way keeps the old file and says so; the result is 0.
    Put("big.qvd", "old");
    // The size limit is set inside the child, so only that write is cut short at 64 bytes, fewer
    // than the 116 a full file needs.
    ChildResult r = RunInChild([&] {
        LimitFileSize(64);
        std::printf("result %d\n", QvdWrite(part, "big.qvd"));
    });
    EXPECT_NE(r.out.find("can't write to file: big.qvd\nresult 0\n"), std::string::npos) << r.out;
    // The old content surviving the failed write shows the file is replaced only once the write is
    // complete.
    EXPECT_EQ(Get("big.qvd"), "old");

    // No file can be made in a missing directory.
    printed = Printed([&] { EXPECT_EQ(QvdWrite(part, "nowhere/x.qvd"), 0); });
    // With the directory missing, the writer still reports opening for write, then prints the
    // failure and returns 0.
    EXPECT_NE(printed.find("ok, write mode - simply fopen now (0)\ncan't write to file: nowhere/x.qvd\n"),
              std::string::npos)
        << printed;
}

}  // namespace
