// The text object file: tokens and comments, the grammar and its version test, polygons as fans,
// colours, the zero-filled tail, and files that ask for more than they hold.
#include "gfx3d/text_object_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "gfx3d/object_file.h"
#include "process_memory.h"

namespace {

class TextObjectFile : public InTempDir {
protected:
    int32_t Read(const std::string& text) {
        Put("model.txt", text);
        return QvdReadText(model, "model.txt");
    }
    // Loads text as an object: parsed, converted and quantised, then compiled.
    int32_t Load(const std::string& text) {
        Put("model.qvd", text);
        int32_t result = 0;
        printed = Printed([&] { result = QvdLoad(part, "model.qvd", 0); });
        if (result == 1) part.Compile();
        return result;
    }
    std::vector<float> Numbers(const std::string& text, int count) {
        std::vector<float> values;
        QvdTextReader reader{reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0};
        for (int i = 0; i < count; ++i) values.push_back(QvdParseFloat(model.token, reader));
        return values;
    }

    QvdTextModel model;
    MeshObjectX part;
    std::string printed;
};

// One frame of the four corners of a unit square, one polygon over them.
const char* const kSquare =
    "QVDA 1.1\n"
    "4  0 0  1 0  1 1  0 1\n"
    "1  10 20 30 4  0 0  1 1  2 2  3 3\n"
    "1  4  0 0 0 0 0 1  1 0 0 0 0 1  1 1 0 0 0 1  0 1 0 0 0 1\n";

TEST_F(TextObjectFile, TokensCommentsAndTheEnd) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<float> values;
    } cases[] = {
        {"separators", " \t1.5\r\n-2\n\n3e2 ", {1.5f, -2.0f, 300.0f, 0.0f}},
        {"a comment right after a number", "12# twelve\n7", {12.0f, 7.0f, 0.0f}},
        {"a comment on a line of its own", "# first\n# second\r\n5 6", {5.0f, 6.0f, 0.0f}},
        {"a comment at the end", "4 # no line end", {4.0f, 0.0f}},
        {"no number", "abc 0.1", {0.0f, 0.1f}},
        // The line end is looked for within 512 bytes after the '#'; the rest of a longer line
        // is read as tokens.
        {"a long comment line", "#" + std::string(511, 'x') + "\n9", {9.0f, 0.0f}},
        {"a longer comment line", "#" + std::string(512, 'x') + "8 9", {8.0f, 9.0f}},
        // Separators never fill the token buffer; a token keeps its first 1023 characters.
        {"a long run of separators", std::string(5000, ' ') + "3", {3.0f, 0.0f}},
        {"a token of 1024 characters", std::string(1022, '0') + "79 2", {7.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Numbers(c.text, static_cast<int>(c.values.size())), c.values) << c.what;
    }
}

TEST_F(TextObjectFile, TheWordAndTheVersion) {
    struct Case {
        const char* text;
        int32_t result;
        int32_t normals;  // whether the one vertex carries its normal
    } cases[] = {
        {"QVDA", 1, -1},
        {"qvda 1.1", 0, -1},
        {"QVDAX 1.0", 0, -1},
        {"QVDA 1.2", 0, -1},
        {"QVDA 1.1 0 0 1 1  1 2 3  4 5 6", 1, 1},
        {"QVDA 1.05 0 0 1 1  1 2 3  4 5 6", 1, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Read(c.text), c.result) << c.text;
        if (c.normals < 0) {
            EXPECT_EQ(model.vertexFrames.count, 0) << c.text;
            continue;
        }
        ASSERT_EQ(model.vertexFrames.count, 1) << c.text;
        ASSERT_EQ(model.vertexFrames.data[0].count, 1) << c.text;
        const QvdTextVertex& v = model.vertexFrames.data[0].data[0];
        EXPECT_EQ(v.position.z, 3.0f) << c.text;
        EXPECT_EQ(v.normal.x, c.normals == 1 ? 4.0f : 0.0f) << c.text;
    }
    // Only "QVDA": an accepted object with no frame.
    EXPECT_EQ(Load("QVDA"), 1);
    EXPECT_EQ(part.frames.count, 0);
}

TEST_F(TextObjectFile, ASquareBecomesAFanOfTwoTriangles) {
    ASSERT_EQ(Read(kSquare), 1);
    ASSERT_EQ(model.polygons.count, 1);
    MeshObjectX mesh;
    QvdTextToMesh(model, mesh);
    ASSERT_EQ(mesh.frames.count, 1);
    const DynArray<MeshVertex>& source = mesh.frames.data[0].source;
    ASSERT_EQ(source.count, 5);
    EXPECT_EQ(source.data[0].colour, kGroupFan);
    EXPECT_EQ(source.data[0].red, 1.0f);
    EXPECT_EQ(source.data[3].colour, 0x1E140Au);
    EXPECT_EQ(source.data[3].position.x, 1.0f);
    EXPECT_EQ(source.data[3].position.y, 1.0f);
    EXPECT_EQ(source.data[3].normal.z, 1.0f);
    EXPECT_EQ(source.data[3].u, 1.0f);
    EXPECT_EQ(source.data[3].v, 1.0f);
    EXPECT_EQ(source.data[2].green, 20.0f / 255.0f);

    ASSERT_EQ(Load(kSquare), 1);
    ASSERT_EQ(part.frames.count, 1);
    const DynArray<MeshVertex>& t = part.frames.data[0].triangles;
    ASSERT_EQ(t.count, 6);
    // Corners 0, 1, 2 and 0, 2, 3, told apart by u and the negated v.
    const float expected[6][2] = {{0, -0.0f}, {1, -0.0f}, {1, -1}, {0, -0.0f}, {1, -1}, {0, -1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t.data[i].u, expected[i][0]) << i;
        EXPECT_EQ(t.data[i].v, expected[i][1]) << i;
    }
}

TEST_F(TextObjectFile, CountsColoursAndTheZeroFilledTail) {
    // Counts are truncated: 3.9 polygons of two corners each, then -2 frames.
    ASSERT_EQ(Read("QVDA 1.1 0 3.9 1 1 1 2 0 0 0 0  1 1 1 2 0 0 0 0  1 1 1 2 0 0 0 0  1 1 1 2 0 0 0 0"), 1);
    EXPECT_EQ(model.polygons.count, 3);
    EXPECT_EQ(model.vertexFrames.count, 1);  // the fourth polygon's "1" is the frame count
    ASSERT_EQ(Read("QVDA 1.1 0 1 1 1 1 0 -2"), 1);
    EXPECT_EQ(model.vertexFrames.count, 0);

    // A count larger than the data: the missing entries are zeros.
    ASSERT_EQ(Read("QVDA 1.1 3 0.5 0.25 7"), 1);
    ASSERT_EQ(model.texCoords.count, 3);
    EXPECT_EQ(model.texCoords.data[0].u, 0.5f);
    EXPECT_EQ(model.texCoords.data[1].u, 7.0f);
    EXPECT_EQ(model.texCoords.data[1].v, 0.0f);
    EXPECT_EQ(model.texCoords.data[2].v, 0.0f);
    ASSERT_EQ(Read("QVDA 1.1 0 1 0 0 0 3 0 0 1 0 2 0 1 5 9"), 1);
    ASSERT_EQ(model.vertexFrames.data[0].count, 5);
    EXPECT_EQ(model.vertexFrames.data[0].data[0].position.x, 9.0f);
    EXPECT_EQ(model.vertexFrames.data[0].data[4].position.x, 0.0f);

    // Colours keep their low 8 bits; counts and colours saturate, NaN gives 0.
    struct Case {
        const char* colour;
        uint32_t word;
        float red;
    } colours[] = {
        {"256 0 0", 0x000000u, 0.0f},
        {"255 1 2", 0x0201FFu, 1.0f},
        {"-1 0 0", 0x0000FFu, 1.0f},
        {"1e30 0 0", 0x0000FFu, 1.0f},
        {"nan 0 300.7", 0x2C0000u, 0.0f},
    };
    for (const Case& c : colours) {
        ASSERT_EQ(Load(std::string("QVDA 1.1 0 1 ") + c.colour + " 3 0 0 1 0 2 0 1 3 0 0 0 0 0 0 1 0 0 0 0 0 0 1 0 0 0 0"), 1)
            << c.colour;
        ASSERT_EQ(part.frames.data[0].triangles.count, 3) << c.colour;
        EXPECT_EQ(part.frames.data[0].triangles.data[0].colour, c.word) << c.colour;
        EXPECT_EQ(part.frames.data[0].triangles.data[0].red, c.red) << c.colour;
    }
}

TEST_F(TextObjectFile, IndicesMustNameWhatIsThere) {
    struct Case {
        const char* what;
        std::string text;
        int32_t result;
    } cases[] = {
        {"in range", "QVDA 1.05 2 0 0 1 1 1 0 0 0 3 0 0 1 1 2 0 1 3", 1},
        {"vertex 3 of 3", "QVDA 1.05 2 0 0 1 1 1 0 0 0 3 0 0 1 1 3 0 1 3", 0},
        {"vertex -1", "QVDA 1.05 2 0 0 1 1 1 0 0 0 3 -1 0 1 1 2 0 1 3", 0},
        {"vertex 1e30", "QVDA 1.05 2 0 0 1 1 1 0 0 0 3 1e30 0 1 1 2 0 1 3", 0},
        {"vertex 2 of a second frame of 2", "QVDA 1.05 2 0 0 1 1 1 0 0 0 3 0 0 1 1 2 0 2 3 0 0 0 0 0 0 0 0 0 2", 0},
        {"pair 2 of 2", "QVDA 1.05 2 0 0 1 1 1 0 0 0 3 0 0 1 2 2 0 1 3", 0},
        {"no pairs at all", "QVDA 1.05 0 1 0 0 0 3 0 5 1 -7 2 1e9 1 3", 1},
        {"no frames", "QVDA 1.05 0 1 0 0 0 3 9 0 9 0 9 0 0", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.result) << c.what;
    // Without pairs every corner has u = v = 0.
    ASSERT_EQ(Load(cases[6].text), 1);
    EXPECT_EQ(part.frames.data[0].triangles.data[2].u, 0.0f);
    // A refused file loads as nothing, with the reader's message.
    EXPECT_EQ(Load(cases[1].text), 0);
    EXPECT_EQ(printed, "# read error\nmodel.qvd\n");
    EXPECT_EQ(part.frames.count, 0);
}

TEST_F(TextObjectFile, AFileCannotAskForMoreThanItsSizeCanMean) {
    // 12,000 bytes allow 28,096 entries: 30,000 pairs are refused, 20,000 are not, though most of
    // them come from the zero-filled tail.
    EXPECT_EQ(Read("QVDA 1.1 30000" + std::string(12000 - 14, ' ')), 0);
    std::string pairs = "QVDA 1.1 20000";
    for (int i = 0; i < 2000; ++i) pairs += " 1 2";
    pairs += std::string(12000 - pairs.size(), ' ');
    ASSERT_EQ(Read(pairs), 1);
    EXPECT_EQ(model.texCoords.count, 20000);
    EXPECT_EQ(model.texCoords.data[1999].v, 2.0f);
    EXPECT_EQ(model.texCoords.data[2000].u, 0.0f);
    EXPECT_EQ(Read("QVDA 1.1 2147483647"), 0);
    EXPECT_EQ(Read("QVDA 1.1 1e30"), 0);

    // About 200 KB: one polygon of 50,000 corners on vertex 0 and 1000 frames of one vertex would
    // make 50 million source vertices (some 4 GB); they are refused before anything is made.
    std::string big = "QVDA 1.05 0 1 1 1 1 50000";
    for (int i = 0; i < 50000; ++i) big += " 0 0";
    big += " 1000";
    for (int i = 0; i < 1000; ++i) big += " 1 0 0 0";
    ASSERT_GT(big.size(), 200000u);
    EXPECT_EQ(Read(big), 0);
    // The same polygon in 4 frames is 200,004 source vertices: accepted.
    std::string fits = big.substr(0, big.find(" 1000")) + " 4";
    for (int i = 0; i < 4; ++i) fits += " 1 0 0 0";
    ASSERT_EQ(Read(fits), 1);
    EXPECT_EQ(model.vertexFrames.count, 4);
}

TEST_F(TextObjectFile, ALoadHoldsTheFileOnce) {
    // The square, then 64 MB of blanks that the parser never reaches.
    constexpr long kTailKb = 64 * 1024;
    Put("big.qvd", std::string(kSquare) + std::string(kTailKb * 1024, ' '));
    ChildResult r = RunInChild([&] {
        const long before = ProcessStatusKb("VmRSS");
        ResetPeakResident();
        const int32_t result = QvdLoad(part, "big.qvd", 0);
        std::printf("result %d frames %d growth %ld\n", result, part.frames.count, ProcessStatusKb("VmHWM") - before);
    });
    long growth = -1;
    int result = -1, frames = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "result %d frames %d growth %ld", &result, &frames, &growth), 3) << r.out;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(frames, 1);
    // Held once, the file's bytes and little else; held twice, 128 MB.
    EXPECT_GE(growth, kTailKb);
    EXPECT_LT(growth, kTailKb * 3 / 2);
}

TEST_F(TextObjectFile, CoordinatesThatAreNotFiniteQuantiseToZero) {
    ASSERT_EQ(Load("QVDA 1.05 0 1 0 0 0 3 0 0 1 0 2 0 1 3  1e39 1 0  nan 2 0  -1e39 3 0"), 1);
    const MeshFrame& frame = part.frames.data[0];
    ASSERT_EQ(frame.compact.count, 4);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(frame.compact.data[k].x, 0) << k;
}

}  // namespace
