#include "platform/hardware.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/devices.h"
#include "platform/frames.h"
#include "platform/gp2x_layout.h"

namespace platform {

namespace {

RegisterWindow registerWindow{kRegistersPhysical, kRegistersBytes, nullptr};
RegisterWindow blitterWindow{kBlitterPhysical, kBlitterBytes, nullptr};

// The 32 MB block, reserved once and zero until written. It stands for physical memory, which is
// simply there: it is asked for in huge pages where the kernel grants them and faulted in whole at
// once, so that no frame pays for first touches (a grab into a fresh 1024 x 768 surface faulted in
// hundreds of pages, and a masked access whose unused lanes reach an untouched page is slow).
// Both requests are hints: where the kernel refuses them, pages come when they are touched.
uint8_t* UpperBlock() {
    static uint8_t* block = [] {
        constexpr size_t kHuge = size_t{2} << 20;
        void* p = mmap(nullptr, kUpperBytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("upper memory");
            std::abort();
        }
        const uintptr_t start = reinterpret_cast<uintptr_t>(p);
        const uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
        madvise(reinterpret_cast<void*>(aligned), kUpperBytes, MADV_HUGEPAGE);
        madvise(reinterpret_cast<void*>(aligned), kUpperBytes, MADV_POPULATE_WRITE);
        return reinterpret_cast<uint8_t*>(aligned);
    }();
    return block;
}

bool IsMemDescriptor(int fd) {
    return DevicePath(fd) == "/dev/mem" && GetDeviceState("/dev/mem") == DeviceState::Present;
}

// ---- Register file ----------------------------------------------------------------------------

using namespace gp2x;

constexpr uint32_t kFrameBytes = kFrameWidth * kFrameHeight * 2;

struct I2cMemory {
    enum class Phase { Idle, Transmit, ReceiveAddress, Receive };
    bool present = true;
    uint8_t memory[256] = {};
    Phase phase = Phase::Idle;
    int addressBytes = 0;
    uint16_t address = 0;
};

constexpr const char* kDefaultIdentity = "VANTOR-EMULATED-HANDHELD";

void FillIdentity(I2cMemory& m, bool present, const std::string& identity) {
    m.present = present;
    std::memset(m.memory, 0xFF, sizeof m.memory);
    std::memset(m.memory + 0x20, 0, 24);
    std::memcpy(m.memory + 0x20, identity.data(), identity.size() < 24 ? identity.size() : 24);
}

struct RegisterFile {
    uint16_t mmsp2[kRegistersBytes / 2] = {};
    uint32_t blitter[kBlitterBytes / 4] = {};
    I2cMemory i2c;

    RegisterFile() { FillIdentity(i2c, true, kDefaultIdentity); }
};

// Never destroyed: the exit-time clean-ups of the screen still write registers.
RegisterFile& Registers() {
    static RegisterFile* file = new RegisterFile();
    return *file;
}

// ---- Blitter ----------------------------------------------------------------------------------

// The columns [first, last) of a row of width pixels starting at physical whose pixels lie wholly in
// upper memory; pixels outside are not there to be read or written.
struct Columns {
    int64_t first;
    int64_t last;
};

Columns ColumnsInUpper(int64_t physical, int64_t width) {
    constexpr int64_t lowest = kUpperPhysical;
    constexpr int64_t highest = static_cast<int64_t>(kUpperPhysical) + kUpperBytes - 2;  // last pixel
    int64_t first = physical >= lowest ? 0 : (lowest - physical + 1) / 2;
    int64_t last = physical > highest ? 0 : std::min(width, (highest - physical) / 2 + 1);
    return {first, last};
}

int64_t FirstPixel(uint32_t control, uint32_t address) {
    return static_cast<int64_t>(address & ~3u) + ((control & kBlitOddPixel) != 0 ? 2 : 0);
}

// Pixels are moved through memcpy: an odd stride puts rows at odd addresses.
uint16_t LoadPixel(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void StorePixel(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The row loops are compiled for the widest vectors the processor has; rows follow each other at the
// strides. Their clones are chosen by resolvers that run while the program is relocated, before
// ThreadSanitizer's run-time is set up, which a resolver's instrumented code would crash on: that
// build has the one plain version (the loops move whole 16-bit pixels, so every version stores
// the same bytes).
#if defined(__SANITIZE_THREAD__)
#define ROW_LOOP_CLONES
#else
#define ROW_LOOP_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif

ROW_LOOP_CLONES
void FillRows(uint8_t* out, int64_t outStride, int64_t count, uint32_t rows, uint16_t colour) {
    for (uint32_t row = 0; row < rows; ++row) {
        uint8_t* o = out + row * outStride;
        for (int64_t i = 0; i < count; ++i) StorePixel(o + 2 * i, colour);
    }
}

// Every pixel is stored, the key's with the destination's own value, so that the loop has no branch.
ROW_LOOP_CLONES
void KeyedCopyRows(uint8_t* out, int64_t outStride, const uint8_t* in, int64_t inStride, int64_t count,
                   uint32_t rows, uint16_t key) {
    for (uint32_t row = 0; row < rows; ++row) {
        uint8_t* o = out + row * outStride;
        const uint8_t* i = in + row * inStride;
        for (int64_t k = 0; k < count; ++k) {
            uint16_t pixel = LoadPixel(i + 2 * k);
            StorePixel(o + 2 * k, pixel != key ? pixel : LoadPixel(o + 2 * k));
        }
    }
}

#undef ROW_LOOP_CLONES

// Rows of at most 16 pixels (the dots, actors and glyphs that a frame is mostly made of), one masked
// load and one masked store each, on processors with AVX-512 for 16-bit lanes: the loop above spends
// more on entering and leaving its vector loop than on such a row. Lanes past the row are neither
// read nor written. A row whose 32 bytes reach into the next page goes a pixel at a time: where
// that page has never been touched, the processor would take a slow assist for the masked-off lanes
// on every such access (hundreds of nanoseconds each).
constexpr int64_t kShortRow = 16;

bool CrossesPage(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 4095u) > 4096u - 32u; }

__attribute__((target("avx512bw,avx512vl")))
void KeyedCopyShortRows(uint8_t* out, int64_t outStride, const uint8_t* in, int64_t inStride, int64_t count,
                        uint32_t rows, uint16_t key) {
    const __mmask16 lanes = static_cast<__mmask16>((1u << count) - 1u);
    const __m256i keys = _mm256_set1_epi16(static_cast<short>(key));
    for (uint32_t row = 0; row < rows; ++row) {
        uint8_t* o = out + row * outStride;
        const uint8_t* i = in + row * inStride;
        if (CrossesPage(o) || CrossesPage(i)) {
            KeyedCopyRows(o, outStride, i, inStride, count, 1, key);
            continue;
        }
        const __m256i pixels = _mm256_maskz_loadu_epi16(lanes, i);
        _mm256_mask_storeu_epi16(o, _mm256_mask_cmpneq_epi16_mask(lanes, pixels, keys), pixels);
    }
}

using KeyedRowsRoutine = void (*)(uint8_t* out, int64_t outStride, const uint8_t* in, int64_t inStride,
                                  int64_t count, uint32_t rows, uint16_t key);

// The keyed copy of rows of at most kShortRow pixels: the general loop, or the masked rows where
// the processor runs them; chosen on the first call.
KeyedRowsRoutine ShortRowsCopy() {
    static const KeyedRowsRoutine copy =
        WidestVersion<KeyedRowsRoutine>({&KeyedCopyRows, nullptr, nullptr, &KeyedCopyShortRows});
    return copy;
}

// The rows of one command: each row's first pixel, the width in pixels and the strides in bytes.
struct BlitRows {
    int64_t dst, dstStride, src, srcStride, width;
    uint32_t height;
};

bool RowsInUpper(int64_t first, int64_t stride, int64_t width, uint32_t height) {
    // Upper memory is one range, so the rows lie in it when the first and the last row do.
    for (int64_t start : {first, first + (height - 1) * stride}) {
        Columns c = ColumnsInUpper(start, width);
        if (c.first != 0 || c.last != width) return false;
    }
    return true;
}

// Calls rowsOp(out, in, pixels, rows) for the parts of the rows whose pixels lie in upper memory, on
// both sides when the command reads a source (otherwise in is null). Rows after the first follow at
// the command's strides: all of them in one call when the command lies wholly in upper memory,
// otherwise each row's part on its own.
template <typename RowsOp>
void ForEachRow(const BlitRows& b, bool readsSource, RowsOp rowsOp) {
    uint8_t* block = UpperBlock();
    if (RowsInUpper(b.dst, b.dstStride, b.width, b.height) &&
        (!readsSource || RowsInUpper(b.src, b.srcStride, b.width, b.height))) {
        const uint8_t* in = readsSource ? block + (b.src - kUpperPhysical) : nullptr;
        rowsOp(block + (b.dst - kUpperPhysical), in, b.width, b.height);
        return;
    }
    for (uint32_t row = 0; row < b.height; ++row) {
        int64_t d = b.dst + row * b.dstStride;
        int64_t s = b.src + row * b.srcStride;
        Columns c = ColumnsInUpper(d, b.width);
        if (readsSource) {
            Columns cs = ColumnsInUpper(s, b.width);
            c = {std::max(c.first, cs.first), std::min(c.last, cs.last)};
        }
        if (c.first >= c.last) continue;
        const uint8_t* in = readsSource ? block + (s + 2 * c.first - kUpperPhysical) : nullptr;
        rowsOp(block + (d + 2 * c.first - kUpperPhysical), in, c.last - c.first, 1u);
    }
}

// The bytes from the lowest to the end of the highest of rows of the given length at a stride.
struct Span {
    const uint8_t* low;
    const uint8_t* high;
};

Span RowsSpan(const uint8_t* first, int64_t stride, int64_t bytes, uint32_t rows) {
    int64_t last = (rows - 1) * stride;
    return {first + std::min<int64_t>(0, last), first + std::max<int64_t>(0, last) + bytes};
}

// Whether rows of the given length written at out and read at in (at their strides) share no byte.
bool RowsApart(const uint8_t* out, int64_t outStride, const uint8_t* in, int64_t inStride, int64_t bytes,
               uint32_t rows) {
    const Span to = RowsSpan(out, outStride, bytes, rows);
    const Span from = RowsSpan(in, inStride, bytes, rows);
    return to.high <= from.low || from.high <= to.low;
}

void RunBlitterCommand() {
    const uint32_t* r = Registers().blitter;
    uint32_t command = r[kBlitCommand / 4];
    uint32_t operation = command & 0xFF;
    if (operation != 0xF0 && operation != 0xCC) return;  // 0xAA and the rest leave the destination

    BlitRows b{FirstPixel(r[kBlitDstControl / 4], r[kBlitDstAddress / 4]),
               static_cast<int32_t>(r[kBlitDstStride / 4]),
               FirstPixel(r[kBlitSrcControl / 4], r[kBlitSrcAddress / 4]),
               static_cast<int32_t>(r[kBlitSrcStride / 4]),
               r[kBlitSize / 4] & 0xFFFF,
               r[kBlitSize / 4] >> 16};
    if (b.width == 0 || b.height == 0) return;

    if (operation == 0xF0) {
        uint16_t colour = static_cast<uint16_t>(r[kBlitForeground / 4]);
        ForEachRow(b, false, [&](uint8_t* out, const uint8_t*, int64_t n, uint32_t rows) {
            FillRows(out, b.dstStride, n, rows, colour);
        });
        return;
    }
    // A row is read whole before it is written, also where source and destination overlap.
    if ((command & kBlitTransparent) == 0) {
        ForEachRow(b, true, [&](uint8_t* out, const uint8_t* in, int64_t n, uint32_t rows) {
            const int64_t bytes = 2 * n;
            // Rows that follow each other without a gap on both sides and do not overlap are one
            // block (a whole frame: the background copy of every frame).
            if (b.dstStride == bytes && b.srcStride == bytes && RowsApart(out, bytes, in, bytes, bytes, rows)) {
                std::memcpy(out, in, static_cast<size_t>(bytes) * rows);
                return;
            }
            for (uint32_t row = 0; row < rows; ++row) {
                std::memmove(out + row * b.dstStride, in + row * b.srcStride, static_cast<size_t>(bytes));
            }
        });
        return;
    }
    uint16_t key = static_cast<uint16_t>(command >> 16);
    // Never destroyed, like the register file: exit-time clean-ups may still blit.
    static std::vector<uint8_t>& overlapRow = *new std::vector<uint8_t>();
    ForEachRow(b, true, [&](uint8_t* out, const uint8_t* in, int64_t n, uint32_t rows) {
        int64_t bytes = 2 * n;
        if (RowsApart(out, b.dstStride, in, b.srcStride, bytes, rows)) {
            if (n <= kShortRow) {
                ShortRowsCopy()(out, b.dstStride, in, b.srcStride, n, rows, key);
            } else {
                KeyedCopyRows(out, b.dstStride, in, b.srcStride, n, rows, key);
            }
            return;
        }
        for (uint32_t row = 0; row < rows; ++row) {
            uint8_t* o = out + row * b.dstStride;
            const uint8_t* i = in + row * b.srcStride;
            if (i < o + bytes && o < i + bytes) {
                overlapRow.assign(i, i + bytes);
                i = overlapRow.data();
            }
            KeyedCopyRows(o, 0, i, 0, n, 1, key);
        }
    });
}

// ---- I2C identity memory ----------------------------------------------------------------------

// A transfer step finished: the controller raises the flag that the engine polls.
void I2cDone(RegisterFile& f) { f.mmsp2[kRegI2cControl / 2] |= kI2cDoneBit; }

void I2cModeWritten(RegisterFile& f, uint16_t mode) {
    I2cMemory& m = f.i2c;
    uint16_t deviceAddress = f.mmsp2[kRegI2cData / 2] & 0xFE;
    if ((mode == 0xF0 || mode == 0xB0) && m.present && deviceAddress == 0xA0) {
        // A start with the memory's device address: it answers.
        m.phase = mode == 0xF0 ? I2cMemory::Phase::Transmit : I2cMemory::Phase::ReceiveAddress;
        m.addressBytes = 0;
        I2cDone(f);
        return;
    }
    m.phase = I2cMemory::Phase::Idle;  // stop, reset, or nobody answered
}

void I2cControlWritten(RegisterFile& f) {
    I2cMemory& m = f.i2c;
    switch (m.phase) {
    case I2cMemory::Phase::Idle:
        return;
    case I2cMemory::Phase::Transmit:
        // The two bytes after the device address set the memory address, high byte first.
        if (m.addressBytes < 2) {
            m.address = static_cast<uint16_t>((m.address << 8) | (f.mmsp2[kRegI2cData / 2] & 0xFF));
            ++m.addressBytes;
        }
        break;
    case I2cMemory::Phase::ReceiveAddress:
        m.phase = I2cMemory::Phase::Receive;  // the device address was acknowledged
        break;
    case I2cMemory::Phase::Receive:
        f.mmsp2[kRegI2cData / 2] = m.memory[m.address & 0xFF];
        m.address = static_cast<uint16_t>(m.address + 1);
        break;
    }
    I2cDone(f);
}

// ---- Register access ----------------------------------------------------------------------------

uint16_t ReadMmsp2(uint32_t offset) {
    RegisterFile& f = Registers();
    uint16_t& reg = f.mmsp2[offset / 2];
    if (offset == kRegVsync) reg ^= kVsyncBit;
    return reg;
}

void WriteMmsp2(uint32_t offset, uint16_t value) {
    RegisterFile& f = Registers();
    f.mmsp2[offset / 2] = value;
    if (offset == kRegScanoutHigh) {
        uint32_t address = (static_cast<uint32_t>(value) << 16) | f.mmsp2[kRegScanoutLow / 2];
        if (const uint16_t* pixels = PhysicalPixels(address, kFrameBytes)) PublishFrame(pixels);
    } else if (offset == kRegI2cMode) {
        I2cModeWritten(f, value);
    } else if (offset == kRegI2cControl) {
        I2cControlWritten(f);
    }
}

uint32_t ReadBlitter(uint32_t offset) {
    if (offset == kBlitStatus) return 0;  // every command has finished when it was started
    return Registers().blitter[offset / 4];
}

void WriteBlitter(uint32_t offset, uint32_t value) {
    if (offset == kBlitStatus) {
        if ((value & 1) != 0) RunBlitterCommand();
        return;
    }
    Registers().blitter[offset / 4] = value;
}

bool InWindow(RegisterWindow* window, uint32_t offset, uint32_t size) {
    return window != nullptr && offset % size == 0 && offset <= window->bytes - size;
}

}  // namespace

void* MapPhysicalMemory(int fd, uint32_t physical, uint32_t length) {
    if (!IsMemDescriptor(fd) || length == 0) return nullptr;
    return PhysicalPixels(physical, length);
}

RegisterWindow* MapRegisterWindow(int fd, uint32_t physical, uint32_t length) {
    if (!IsMemDescriptor(fd)) return nullptr;
    blitterWindow.plainWords = Registers().blitter;  // the register file is never moved or freed
    for (RegisterWindow* w : {&registerWindow, &blitterWindow}) {
        if (physical == w->physical && length <= w->bytes) return w;
    }
    return nullptr;
}

uint16_t ReadRegister16(RegisterWindow* window, uint32_t offset) {
    if (!InWindow(window, offset, 2)) return 0;
    if (window == &blitterWindow) {
        return static_cast<uint16_t>(ReadBlitter(offset & ~3u) >> ((offset & 2) * 8));
    }
    return ReadMmsp2(offset);
}

void WriteRegister16(RegisterWindow* window, uint32_t offset, uint16_t value) {
    if (!InWindow(window, offset, 2)) return;
    if (window == &blitterWindow) {
        uint32_t shift = (offset & 2) * 8;
        uint32_t old = Registers().blitter[(offset & ~3u) / 4];
        WriteBlitter(offset & ~3u, (old & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift));
        return;
    }
    WriteMmsp2(offset, value);
}

uint32_t EmulatedReadRegister32(RegisterWindow* window, uint32_t offset) {
    if (!InWindow(window, offset, 4)) return 0;
    if (window == &blitterWindow) return ReadBlitter(offset);
    return ReadMmsp2(offset) | (static_cast<uint32_t>(ReadMmsp2(offset + 2)) << 16);
}

void EmulatedWriteRegister32(RegisterWindow* window, uint32_t offset, uint32_t value) {
    if (!InWindow(window, offset, 4)) return;
    if (window == &blitterWindow) {
        WriteBlitter(offset, value);
        return;
    }
    WriteMmsp2(offset, static_cast<uint16_t>(value));
    WriteMmsp2(offset + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t* PhysicalPixels(uint32_t physical, uint32_t bytes) {
    uint64_t start = physical;
    uint64_t end = start + bytes;
    if (start < kUpperPhysical || end > static_cast<uint64_t>(kUpperPhysical) + kUpperBytes) return nullptr;
    return reinterpret_cast<uint16_t*>(UpperBlock() + (start - kUpperPhysical));
}

void SetIdentityMemory(bool present, const std::string& identity) {
    FillIdentity(Registers().i2c, present, identity);
}

void ResetRegisters() { Registers() = RegisterFile(); }

}  // namespace platform
