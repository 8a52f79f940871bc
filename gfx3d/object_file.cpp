#include "gfx3d/object_file.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "files/lookup.h"
#include "files/output_file.h"
#include "gfx3d/text_object_file.h"

namespace {

// ---- Writing ------------------------------------------------------------------------------------

// The bytes of a file on their way out, a buffer at a time.
class FileOutput {
public:
    explicit FileOutput(FILE* file) : file_(file) {}

    void Word(uint32_t word) {
        const uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                              static_cast<uint8_t>(word >> 24)};
        Put(b, sizeof b);
    }
    void Float(float value) { Word(std::bit_cast<uint32_t>(value)); }
    void Vector(Vec3 v) {
        Float(v.x);
        Float(v.y);
        Float(v.z);
    }
    void Put(const uint8_t* bytes, size_t n) {
        if (used_ + n > sizeof buffer_) Flush();
        std::memcpy(buffer_ + used_, bytes, n);
        used_ += n;
    }
    // Writes what is buffered; false once any write has failed.
    bool Flush() {
        if (used_ > 0 && std::fwrite(buffer_, 1, used_, file_) != used_) written_ = false;
        used_ = 0;
        return written_;
    }

private:
    FILE* file_;
    bool written_ = true;
    size_t used_ = 0;
    uint8_t buffer_[1 << 16];
};

void WriteObject(FileOutput& out, const MeshObject& mesh) {
    out.Word(kQvdMagic);
    const uint64_t version = std::bit_cast<uint64_t>(kQvdVersion);
    out.Word(static_cast<uint32_t>(version));
    out.Word(static_cast<uint32_t>(version >> 32));
    out.Word(static_cast<uint32_t>(mesh.frames.count));
    out.Word(static_cast<uint32_t>(mesh.colours.count));
    out.Word(static_cast<uint32_t>(mesh.texU.count));
    for (int32_t i = 0; i < mesh.colours.count; ++i) out.Word(mesh.colours.data[i]);
    for (int32_t i = 0; i < mesh.texU.count; ++i) {
        out.Float(mesh.texU.data[i]);
        out.Float(i < mesh.texV.count ? mesh.texV.data[i] : 0.0f);
    }
    for (int32_t f = 0; f < mesh.frames.count; ++f) {
        const MeshFrame& frame = mesh.frames.data[f];
        out.Word(static_cast<uint32_t>(frame.compact.count));
        out.Vector(frame.offset);
        out.Vector(frame.scale);
        for (int32_t k = 0; k < frame.compact.count; ++k) {
            const CompactVertex& c = frame.compact.data[k];
            const uint8_t item[kQvdItemBytes] = {c.x, c.y, c.z, c.normal, c.colour};
            out.Put(item, sizeof item);
        }
    }
}

// ---- Reading ------------------------------------------------------------------------------------

uint32_t LittleWord(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// An object file open for reading, read from the front only as far as the reader asks, a buffer at
// a time. Its size is measured when it opens, so that no count is trusted past the bytes left.
class FileInput {
public:
    explicit FileInput(FILE* file) : file_(file) {
        struct stat status {};
        left_ = fstat(fileno(file), &status) == 0 && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
        std::setvbuf(file, nullptr, _IONBF, 0);  // the reader buffers itself
    }
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;
    ~FileInput() { std::fclose(file_); }

    // The bytes not yet taken.
    uint64_t Left() const { return left_; }
    // Everything left consumed.
    void End() {
        left_ = 0;
        start_ = end_ = 0;
    }
    // Takes count records of size bytes (1 to a buffer's size) and hands each to each(bytes); false,
    // with everything left consumed, when the file ends first (no record of the rest is handed out).
    template <class Each>
    bool Records(uint64_t count, size_t size, Each&& each) {
        if (count > left_ / size) {
            End();
            return false;
        }
        while (count > 0) {
            if (end_ - start_ < size && !Refill()) {
                End();
                return false;
            }
            const uint64_t here = (end_ - start_) / size < count ? (end_ - start_) / size : count;
            for (uint64_t i = 0; i < here; ++i, start_ += size) each(buffer_ + start_);
            left_ -= here * size;
            count -= here;
        }
        return true;
    }
    bool Take(void* out, size_t n) {
        return Records(1, n, [out, n](const uint8_t* b) { std::memcpy(out, b, n); });
    }
    // A little-endian word; false (word 0) when the file ends first.
    bool Word(uint32_t& word) {
        word = 0;
        return Records(1, 4, [&word](const uint8_t* b) { word = LittleWord(b); });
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
    // The rest of the file after the head bytes already taken, whole; the storage may throw.
    void ReadRest(const uint8_t* head, size_t headBytes, FileBytes& bytes) {
        const uint64_t total = headBytes + left_;
        if (total > SIZE_MAX / 2) throw std::bad_alloc();
        bytes.data.reset(new uint8_t[static_cast<size_t>(total) + 1]);
        if (headBytes > 0) std::memcpy(bytes.data.get(), head, headBytes);
        size_t got = headBytes;
        const size_t buffered = end_ - start_;
        std::memcpy(bytes.data.get() + got, buffer_ + start_, buffered);
        got += buffered;
        got += std::fread(bytes.data.get() + got, 1, static_cast<size_t>(total) - got, file_);
        bytes.size = got;
        End();
    }

private:
    // Moves what is buffered to the front and reads more, never past the size measured (a file
    // that grows meanwhile keeps its new bytes); false when nothing more comes.
    bool Refill() {
        std::memmove(buffer_, buffer_ + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        const uint64_t unread = left_ - end_;
        const size_t room = sizeof buffer_ - end_;
        const size_t got = std::fread(buffer_ + end_, 1, unread < room ? static_cast<size_t>(unread) : room, file_);
        end_ += got;
        return got > 0;
    }

    FILE* file_;
    uint64_t left_ = 0;
    size_t start_ = 0, end_ = 0;
    uint8_t buffer_[1 << 16];
};

// The most entries a count may create when each entry needs itemBytes of what is left.
int32_t Creatable(int32_t count, uint64_t left, size_t itemBytes) {
    if (count <= 0) return 0;
    const uint64_t fit = left / itemBytes;
    return fit < static_cast<uint64_t>(count) ? static_cast<int32_t>(fit) : count;
}

enum class Outcome { Loaded, ReadError, WrongVersion, NoFrames };

// Whether the colour word starts a group (the compiler decodes every other vertex).
bool StartsGroup(uint32_t colour) { return colour == kGroupTriangles || colour == kGroupStrip || colour == kGroupFan; }

// One frame's items into frame, checked against the tables; false when the file ends inside them
// or an index is out of range.
bool ReadItems(FileInput& in, const MeshObject& mesh, MeshFrame& frame, int32_t count) {
    if (count <= 0) return true;
    if (in.Left() / kQvdItemBytes < static_cast<uint64_t>(count)) return false;
    frame.compact.ReserveExactly(count);
    bool valid = true;
    const bool read = in.Records(static_cast<uint64_t>(count), kQvdItemBytes, [&](const uint8_t* item) {
        const int32_t k = frame.compact.count;
        const CompactVertex c{item[0], item[1], item[2], item[3], 0, 0, item[4]};
        if (c.colour >= mesh.colours.count ||
            (!StartsGroup(mesh.colours.data[c.colour]) && (c.normal >= kNormalTableSize || k >= mesh.texU.count))) {
            valid = false;
        }
        frame.compact.data[frame.compact.count++] = c;
    });
    return read && valid;
}

Outcome ReadBinary(FileInput& in, MeshObject& mesh, uint8_t decode, FramelessObject frameless) {
    uint8_t versionBytes[8] = {};
    in.Take(versionBytes, sizeof versionBytes);
    int32_t frameCount, colourCount, pairCount;
    in.Count(frameCount);
    in.Count(colourCount);
    in.Count(pairCount);
    if (std::bit_cast<double>(versionBytes) != kQvdVersion) return Outcome::WrongVersion;
    if (frameCount <= 0 && frameless == FramelessObject::kRefused) return Outcome::NoFrames;

    // Counts are the file's word: no list gets more room than the bytes left can fill. A table
    // that the file ends inside keeps the entries it holds whole.
    const int32_t colours = Creatable(colourCount, in.Left(), 4);
    mesh.colours.ReserveExactly(colours);
    in.Records(static_cast<uint64_t>(colours), 4,
               [&mesh](const uint8_t* b) { mesh.colours.data[mesh.colours.count++] = LittleWord(b); });
    if (colours < colourCount) in.End();
    const int32_t pairs = Creatable(pairCount, in.Left(), 8);
    mesh.texU.ReserveExactly(pairs);
    mesh.texV.ReserveExactly(pairs);
    in.Records(static_cast<uint64_t>(pairs), 8, [&mesh](const uint8_t* b) {
        mesh.texU.data[mesh.texU.count++] = std::bit_cast<float>(LittleWord(b));
        mesh.texV.data[mesh.texV.count++] = std::bit_cast<float>(LittleWord(b + 4));
    });
    // A file that ends inside a pair has ended: its last bytes are no frame's vertex count.
    if (pairs < pairCount) in.End();

    mesh.frames.ReserveExactly(Creatable(frameCount, in.Left(), 4));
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

int32_t Refuse(MeshObject& mesh, const char* fileName) {
    std::puts("# read error");
    std::puts(fileName);
    mesh.Clear(1);
    return 0;
}

}  // namespace

bool ReadObjectFileBytes(const char* name, FileBytes& bytes) {
    FILE* f = OpenRegularInputFile(name);
    if (f == nullptr) return false;
    FileInput(f).ReadRest(nullptr, 0, bytes);
    return true;
}

void ReportOutOfStorage(const char* fileName) {
    std::puts(kOutOfStorageLine);
    std::puts(fileName);
}

int32_t QvdWrite(const MeshObject& mesh, const char* fileName) {
    FILE* f = nullptr;
    try {
        f = OpenOutputFile(fileName);
    } catch (const std::bad_alloc&) {
        ReportOutOfStorage(fileName);
        return 0;
    }
    if (f == nullptr) return 0;
    FileOutput out(f);
    WriteObject(out, mesh);
    if (!out.Flush()) {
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

int32_t QvdLoadOrThrow(MeshObject& mesh, const char* fileName, uint8_t decode, FramelessObject frameless) {
    mesh.Clear(1);
    // A pipe, a device or a directory is not read, and is refused as a file that cannot be read.
    bool notRegular = false;
    FILE* f = OpenRegularInputFile(fileName, &notRegular);
    if (f == nullptr) return notRegular ? Refuse(mesh, fileName) : 0;
    // The file is read once: a binary object as far as its header and tables ask, any other file
    // whole, for the text reader.
    FileInput in(f);
    uint8_t head[4] = {};
    const size_t headBytes = in.Left() < sizeof head ? static_cast<size_t>(in.Left()) : sizeof head;
    if (headBytes > 0) in.Take(head, headBytes);
    if (headBytes < sizeof head || LittleWord(head) != kQvdMagic) {
        int32_t accepted;
        QvdTextModel model;
        {
            FileBytes bytes;
            in.ReadRest(head, headBytes, bytes);
            accepted = QvdParseText(model, bytes.data.get(), bytes.size);
        }
        if (!accepted) return Refuse(mesh, fileName);
        QvdTextQuantise(model, mesh);
        return 1;
    }
    switch (ReadBinary(in, mesh, decode, frameless)) {
        case Outcome::Loaded:
            return 1;
        case Outcome::NoFrames:
            return 0;
        case Outcome::WrongVersion:
            std::puts("Wrong .qvd version.");
            [[fallthrough]];
        case Outcome::ReadError:
            break;
    }
    return Refuse(mesh, fileName);
}

int32_t QvdLoad(MeshObject& mesh, const char* fileName, uint8_t decode) {
    try {
        return QvdLoadOrThrow(mesh, fileName, decode);
    } catch (const std::bad_alloc&) {
        ReportOutOfStorage(fileName);
        mesh.Clear(1);
        return 0;
    }
}
