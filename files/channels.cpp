/*
 * Backs the eight numbered channels with stdio streams held in the FileChannels table, and each
 * command checks its channel number through Channel before it touches a record. Reads add the
 * bytes they take to position, which EndOfFile compares with the size measured when the file was
 * opened for reading. Numbers go through one little-endian reader and one writer of 1 to 8 bytes,
 * and lines go through ReadTextLine. Opening registers the exit duties, so whatever is still open
 * is closed at exit.
 */
#include "files/channels.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/exit_duties.h"
#include "files/lookup.h"
#include "files/output_file.h"
#include "runtime/convert.h"
#include "runtime/errors.h"
#include "runtime/number_text.h"

FileChannel FileChannels[kFileChannelCount] = {};

namespace {


// Clamps instead of wrapping: INT32_MAX - 2 plus 8 gives INT32_MAX, so the position never turns
// negative and EndOfFile stays 1.
int32_t SaturatedAdd(int32_t a, int64_t b) {
    int64_t sum = static_cast<int64_t>(a) + b;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

// A file of 2 GiB or more measures INT32_MAX; a failed fstat measures 0.
int32_t MeasuredSize(FILE* f) {
    struct stat status {};
    if (fstat(fileno(f), &status) != 0 || status.st_size < 0) return 0;
    return status.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(status.st_size);
}

void Empty(FileChannel& ch) { ch = FileChannel{nullptr, 0, 0}; }

// The channel check: error 7 outside 0 to 7 (NaN included).
FileChannel& Channel(double number) {
    if (!(number >= 0.0 && number < kFileChannelCount)) RaiseRuntimeError(7);
    return FileChannels[static_cast<int>(number)];
}

// Advances the position by the width, then reads exactly that many bytes (error 3 otherwise).
void ReadExactly(FileChannel& ch, void* into, size_t width) {
    ch.position = SaturatedAdd(ch.position, static_cast<int64_t>(width));
    if (ch.file == nullptr || std::fread(into, 1, width, ch.file) != width) RaiseRuntimeError(3);
}

uint64_t ReadLittleEndian(double channel, size_t width) {
    FileChannel& ch = Channel(channel);
    uint8_t bytes[8] = {};
    ReadExactly(ch, bytes, width);
    uint64_t value = 0;
    // The last byte read is the most significant: 0x34 then 0x12 with width 2 give 0x1234.
    for (size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

void WriteBytes(FileChannel& ch, const void* bytes, size_t n) {
    if (ch.file == nullptr || std::fwrite(bytes, 1, n, ch.file) != n) RaiseRuntimeError(3);
}

void WriteLittleEndian(double channel, uint64_t value, size_t width) {
    FileChannel& ch = Channel(channel);
    uint8_t bytes[8];
    // Lowest byte first; bits above the width are dropped, so 300 written as a byte gives 44.
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    WriteBytes(ch, bytes, width);
}

}  // namespace

int ReadTextLine(FILE* file, char* buffer) {
    // Byte by byte from the stream's buffer: the file stays right after the line's '\n' without
    // reading past it and seeking back, which costs a system call for every line.
    int total = 0;
    int c = EOF;
    flockfile(file);
    while (total < kMaxLineBytes && (c = getc_unlocked(file)) != EOF && c != '\n') buffer[total++] = static_cast<char>(c);
    funlockfile(file);
    buffer[total] = 0;
    if (c == '\n') {
        // Only a '\r' right before the '\n' is dropped, and it still counts as consumed: "ab\r\n"
        // gives "ab" and 4.
        if (total > 0 && buffer[total - 1] == '\r') buffer[total - 1] = 0;
        return total + 1;
    }
    return total;
}

int OpenFileMeasured(FileChannel& record, const char* name) {
    if (record.file != nullptr) std::fclose(record.file);
    Empty(record);
    record.file = OpenInputFile(name);
    if (record.file != nullptr) record.size = MeasuredSize(record.file);
    return record.file != nullptr ? 1 : 0;
}

double OpenFile(double channel, const String& name, double mode) {
    FileChannel& ch = Channel(channel);
    // Registered before anything opens, so a program that only uses channels still has them closed
    // at exit.
    RegisterFileExitDuties();
    if (ch.file != nullptr) std::fclose(ch.file);
    Empty(ch);
    // A write channel keeps size 0, so EndOfFile on it is 1 at once.
    if (mode != 0.0) return OpenFileMeasured(ch, StringCStr(name));
    ch.file = OpenOutputFile(StringCStr(name));
    return ch.file != nullptr ? 1.0 : 0.0;
}

void CloseFile(double channel) {
    FileChannel& ch = Channel(channel);
    int closed = ch.file != nullptr ? std::fclose(ch.file) : 0;
    Empty(ch);
    sync();
    // A file whose last data could not be written is not put in place: the program must know.
    if (closed != 0) RaiseRuntimeError(3);
}

double EndOfFile(double channel) {
    FileChannel& ch = Channel(channel);
    // Uses the counted position, not the stream's own end flag: a pipe opened with size 0 reports
    // 1 before any read.
    return ch.position >= ch.size ? 1.0 : 0.0;
}

double ReadByte(double channel) { return static_cast<double>(ReadLittleEndian(channel, 1)); }
double ReadWord(double channel) { return static_cast<double>(ReadLittleEndian(channel, 2)); }
double ReadLong(double channel) { return static_cast<double>(ReadLittleEndian(channel, 4)); }

double ReadDouble(double channel) {
    uint64_t bits = ReadLittleEndian(channel, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

String ReadText(double channel, double count) {
    // Returns before the channel check, so a count of 0 or less never raises error 7.
    if (count <= 0.0) return String();
    FileChannel& ch = Channel(channel);
    int32_t n = ToInt32(count);
    ch.position = SaturatedAdd(ch.position, n);
    if (ch.file == nullptr) RaiseRuntimeError(3);
    // Read in pieces, so that a count larger than the file ends in error 3 before it allocates.
    std::string bytes;
    char piece[65536];
    while (bytes.size() < static_cast<size_t>(n)) {
        size_t want = static_cast<size_t>(n) - bytes.size();
        if (want > sizeof piece) want = sizeof piece;
        size_t got = std::fread(piece, 1, want, ch.file);
        bytes.append(piece, got);
        if (got < want) RaiseRuntimeError(3);
    }
    return String(bytes.c_str());
}

String ReadLine(double channel) {
    FileChannel& ch = Channel(channel);
    if (ch.file == nullptr) RaiseRuntimeError(3);
    char buffer[kLineBufferSize] = {};
    int consumed = ReadTextLine(ch.file, buffer);
    // An empty line still consumes its '\n' and gives 1, so 0 means the file had nothing left.
    if (consumed == 0) RaiseRuntimeError(3);
    ch.position = SaturatedAdd(ch.position, consumed);
    return String(buffer);
}

double ReadNumberLine(double channel) {
    String line = ReadLine(channel);
    // The leading number counts and the rest is ignored: "12abc" gives 12, and a line without a
    // number gives 0.
    return std::strtod(StringCStr(line), nullptr);
}

void WriteByte(double channel, double value) { WriteLittleEndian(channel, ToUint32(value), 1); }
void WriteWord(double channel, double value) { WriteLittleEndian(channel, ToUint32(value), 2); }
void WriteLong(double channel, double value) { WriteLittleEndian(channel, ToUint32(value), 4); }

void WriteDouble(double channel, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteLittleEndian(channel, bits, 8);
}

void WriteText(double channel, const String& text) {
    FileChannel& ch = Channel(channel);
    // Checked before the empty test: a bad number is error 7 even for empty text, yet empty text
    // on a channel without a file is no error.
    if (text.length == 0) return;
    WriteBytes(ch, text.data, text.length);
}

void WriteLine(double channel, const String& text) {
    FileChannel& ch = Channel(channel);
    std::string line(StringCStr(text), text.length);
    line += "\r\n";
    WriteBytes(ch, line.data(), line.size());
}

void WriteNumberLine(double channel, double value) { WriteLine(channel, NumberToString(value)); }

void CloseAllFiles() {
    for (int i = kFileChannelCount - 1; i >= 0; --i) {
        // A failed close here is not reported and no sync follows, unlike CloseFile.
        if (FileChannels[i].file != nullptr) std::fclose(FileChannels[i].file);
        Empty(FileChannels[i]);
    }
}

void FlushAllFiles() {
    for (FileChannel& ch : FileChannels) {
        if (ch.file != nullptr) PublishOutputFile(ch.file);
    }
}
