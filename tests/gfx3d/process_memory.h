// The memory of this process as the kernel counts it, for tests that watch a load in a child.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

// A field of /proc/self/status in kB ("VmSize", "VmRSS", "VmHWM"); -1 when it is missing.
inline long ProcessStatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// The peak resident size (VmHWM) starts again from the present one.
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// From here on every block of 1 MB or more gets a mapping of its own, and the free top of the heap
// goes back to the system: an address-space limit set afterwards counts every large block, whatever
// storage earlier work left free in the heap.
inline void MapLargeBlocksApart() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    malloc_trim(0);
}

// From here on the process may map at most headroom bytes more than it maps now.
inline void LimitAddressSpace(size_t headroom) {
    const rlim_t limit = static_cast<rlim_t>(ProcessStatusKb("VmSize")) * 1024 + headroom;
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
}

// The bytes the allocator has handed out and not had back, from its heap and from mappings of
// their own.
inline size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Touches kb kilobytes of stack below the caller, so that the stack has them when nothing else is
// left to map.
[[gnu::noinline]] inline void GrowStack(size_t kb) {
    volatile char room[1024];
    room[0] = 0;
    if (kb > 1) GrowStack(kb - 1);
    room[1023] = room[0];
}

// Takes every block the allocator can still hand out, so that the next allocation of any size
// fails; the blocks are chained through their first bytes. Under an address-space limit this
// ends; the stack keeps 256 KB more than it had. GiveBackStorage frees them again.
inline void* TakeAllStorage() {
    GrowStack(256);
    void* taken = nullptr;
    const auto takeWhileThere = [&taken](size_t size) {
        while (void* p = std::malloc(size)) {
            *static_cast<void**>(p) = taken;
            taken = p;
        }
    };
    for (size_t size = size_t{1} << 40; size >= sizeof(void*); size /= 2) takeWhileThere(size);
    // The small blocks kept apart by size: every size the allocator keeps a list of.
    for (size_t size = sizeof(void*); size <= 2048; size += 8) takeWhileThere(size);
    return taken;
}

inline void GiveBackStorage(void* taken) {
    while (taken != nullptr) {
        void* next = *static_cast<void**>(taken);
        std::free(taken);
        taken = next;
    }
}
