/*
 * Hands out and takes back 1 KB blocks of the mapped upper memory through one table, blockTable,
 * whose entries are 0 or the length of an allocation that starts there. UpperMemorySetup must run
 * first: until it has mapped the memory, upperBase is null, UpperMalloc reports out of memory, and
 * UpperFree and GetUpperSize treat every pointer as outside. Pointers turn back into block
 * numbers, and into physical addresses, by their distance from upperBase.
 */
#include "gp2x/upper_memory.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/devices.h"
#include "platform/hardware.h"

namespace {

uint8_t* upperBase = nullptr;
int memDescriptor = -1;
int32_t blockTable[kUpperBlockCount];

struct Reserved {
    uint32_t entry;
    int32_t blocks;
};
// Entries are block indexes: 0x4404 x 1024 = 0x1101000 past the base, which with 0x02000000 gives
// the 0x03101000 of framebuffer A.
constexpr Reserved kReserved[] = {
    {0x4000, 512},  // 0x03000000, kept out of allocation
    {0x4404, 150},  // framebuffer A, 0x03101000
    {0x4E04, 150},  // framebuffer B, 0x03381000
    {0x5800, 32},   // 0x03600000, kept out of allocation
};

// The memory module must be loaded before "/dev/mem" is mapped.
void LoadMemoryModule() {
    // When the marker file opens, the module is loaded with modprobe and nothing is checked.
    // Otherwise an openable /dev/mmuhack means the module is already in, and only a failed open
    // leads to insmod and one more try.
    int fd = platform::DeviceOpen("/etc/open2x", O_RDONLY);
    if (fd >= 0) {
        platform::DeviceClose(fd);
        std::printf("On Open2X modprobing mmuhack.o\n");
        platform::RunModuleCommand("/sbin/modprobe mmuhack");
        return;
    }
    fd = platform::DeviceOpen("/dev/mmuhack", O_RDWR);
    if (fd < 0) {
        platform::RunModuleCommand("/sbin/insmod mmuhack.o");
        fd = platform::DeviceOpen("/dev/mmuhack", O_RDWR);
        if (fd < 0) std::printf("MMU hack failed\n");
    }
    if (fd >= 0) platform::DeviceClose(fd);
}

// The pointer's distance from the base, as an unsigned number of the pointer's width, so that a
// pointer below the base is far outside too.
uintptr_t Offset(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(upperBase);
}

bool Inside(const void* pointer) { return upperBase != nullptr && Offset(pointer) < kUpperMemoryBytes; }

void* OutOfMemory() {
    std::fputs("UpperMalloc out of mem!", stdout);
    return nullptr;
}

}  // namespace

void UpperMemorySetup() {
    if (upperBase != nullptr) return;
    LoadMemoryModule();

    memDescriptor = platform::DeviceOpen("/dev/mem", O_RDWR);
    if (memDescriptor < 0) {
        std::printf("can't open /dev/mem: %s\n", std::strerror(errno));
        return;
    }
    void* base = platform::MapPhysicalMemory(memDescriptor, kUpperMemoryPhysical, kUpperMemoryBytes);
    if (base == nullptr) {
        std::printf("can't map /dev/mem\n");
        platform::DeviceClose(memDescriptor);
        memDescriptor = -1;
        return;
    }
    upperBase = static_cast<uint8_t*>(base);
    std::printf("Got /dev/mem at %p\n", static_cast<void*>(upperBase));

    // Clearing before marking the reserved runs makes a setup after UpperMemoryRelease start again
    // with every other block free.
    std::memset(blockTable, 0, sizeof blockTable);
    for (const Reserved& r : kReserved) blockTable[r.entry] = r.blocks;
}

void UpperMemoryRelease() {
    if (upperBase == nullptr) return;
    platform::DeviceClose(memDescriptor);
    memDescriptor = -1;
    upperBase = nullptr;
}

void* UpperMalloc(uint32_t size) {
    // Rounds up to whole blocks: 2500 bytes give 2499 / 1024 + 1 = 3 blocks, and 1024 bytes give
    // exactly 1.
    const uint32_t n = ((size - 1) / kUpperBlockBytes) + 1;  // 0 bytes wraps to 4,194,304 blocks
    if (upperBase == nullptr) return OutOfMemory();
    uint32_t i = 0;
    for (;;) {
        // Walk from allocation start to allocation start; the walk ends at the end of the table.
        while (i < kUpperBlockCount && blockTable[i] != 0) i += static_cast<uint32_t>(blockTable[i]);
        if (i >= kUpperBlockCount) return OutOfMemory();
        // One block needs no look past i, because the walk only stops on a free entry.
        if (n == 1) {
            blockTable[i] = 1;
            return upperBase + i * kUpperBlockBytes;
        }
        if (n > kUpperBlockCount - i) return OutOfMemory();  // the run would pass the last entry
        uint32_t taken = 0;
        // The run's other n - 1 entries must all be 0. The first that is not starts an allocation,
        // so the search goes on from there and the walk steps over that allocation.
        for (uint32_t j = i + 1; j < i + n; ++j) {
            if (blockTable[j] != 0) {
                taken = j;
                break;
            }
        }
        if (taken == 0) {
            blockTable[i] = static_cast<int32_t>(n);
            return upperBase + i * kUpperBlockBytes;
        }
        i = taken;
    }
}

void* UpperMallocZeroed(uint32_t size) {
    void* p = UpperMalloc(size);
    // Clears size bytes only, not the rest of the last block.
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

void UpperFree(void* pointer) {
    if (!Inside(pointer)) {
        std::fprintf(stderr, "UpperFree of not UpperMalloced mem: %p\n", pointer);
        return;
    }
    uintptr_t d = Offset(pointer);
    // A pointer past a block's start is reported, and the entry of the block it falls in is
    // cleared all the same; for an inner block of an allocation that entry is already 0.
    if (d % kUpperBlockBytes != 0) std::fprintf(stderr, "delete error: %p\n", pointer);
    blockTable[d / kUpperBlockBytes] = 0;
}

int32_t GetUpperSize(const void* pointer) {
    if (!Inside(pointer)) {
        std::fprintf(stderr, "GetUpperSize of not UpperMalloced mem: %p\n", pointer);
        return -1;
    }
    return blockTable[Offset(pointer) / kUpperBlockBytes] * static_cast<int32_t>(kUpperBlockBytes);
}

uint32_t UpperToPhysical(const void* pointer) {
    return static_cast<uint32_t>(Offset(pointer)) + kUpperMemoryPhysical;
}

int UpperMemoryDescriptor() { return memDescriptor; }

uint8_t* UpperMemoryBase() { return upperBase; }
