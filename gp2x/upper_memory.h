// The upper-memory allocator: pieces of the handheld's upper 32 MB of RAM (physical 0x02000000 to
// 0x03FFFFFF), whose physical addresses the blitter reads from, handed out in 1 KB blocks.
//
// A table of 32,768 entries describes the blocks: 0 is free (or inside an allocation), n > 0 starts
// an allocation of n blocks. Four areas are reserved when the memory is set up: 512 blocks at
// 0x03000000, framebuffer A (150 blocks at 0x03101000), framebuffer B (150 blocks at 0x03381000)
// and 32 blocks at 0x03600000.
#pragma once

#include <cstdint>

constexpr uint32_t kUpperBlockBytes = 1024;
constexpr uint32_t kUpperBlockCount = 32768;
constexpr uint32_t kUpperMemoryBytes = kUpperBlockBytes * kUpperBlockCount;  // 32 MB
constexpr uint32_t kUpperMemoryPhysical = 0x02000000u;

// Loads the memory module, opens "/dev/mem", maps the upper memory and resets the table; nothing
// when the memory is already set up.
void UpperMemorySetup();

// Closes "/dev/mem" and forgets the base; the mapping stays in place.
void UpperMemoryRelease();

// First fit of whole blocks; null (after "UpperMalloc out of mem!" on standard output) when no
// free run is long enough.
void* UpperMalloc(uint32_t size);
void* UpperMallocZeroed(uint32_t size);

// Frees the allocation that starts at the pointer's block.
void UpperFree(void* pointer);

// The allocation's size in bytes (0 for a block that starts none), or -1 for a pointer outside.
int32_t GetUpperSize(const void* pointer);

// The physical address of a pointer into upper memory.
uint32_t UpperToPhysical(const void* pointer);

// The descriptor of "/dev/mem" while the memory is set up, else -1 (the screen maps through it).
int UpperMemoryDescriptor();

// The start of the mapping, or null while the memory is not set up.
uint8_t* UpperMemoryBase();
