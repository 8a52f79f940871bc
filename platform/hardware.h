// The handheld's physical memory and registers, emulated.
//
// One 32 MB block stands for the upper physical memory 0x02000000..0x03FFFFFF: the framebuffers
// and every block of the upper-memory allocator lie in it at their physical offsets, so physical
// addresses that the engine computes stay valid. Mapping memory or registers needs a descriptor of
// "/dev/mem" from DeviceOpen (devices.h).
//
// The registers are reached only through the accessors below; an emulated register file answers:
// - the blitter (32-bit registers) runs each command synchronously when 1 is written to its status
//   register, and its status then reads idle;
// - bit 4 of the MMSP2 register 0x1182 (vertical blank) toggles on every read;
// - writing the high half of the scan-out address (0x2914) publishes the framebuffer at that
//   address as a finished frame (frames.h);
// - the I2C controller (0x0D00..0x0D06) talks to a small identity memory, present or absent;
// - every other register keeps what was written.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gp2x_layout.h"

namespace platform {

constexpr uint32_t kUpperPhysical = 0x02000000u;
constexpr uint32_t kUpperBytes = 0x02000000u;
constexpr uint32_t kRegistersPhysical = 0xC0000000u;
constexpr uint32_t kRegistersBytes = 0x10000u;
constexpr uint32_t kBlitterPhysical = 0xE0020000u;
constexpr uint32_t kBlitterBytes = 0x100u;

// Maps length bytes of physical memory at physical through a "/dev/mem" descriptor. Null when the
// descriptor is not an open "/dev/mem", the device fails, or the range is not in upper memory.
void* MapPhysicalMemory(int fd, uint32_t physical, uint32_t length);

// A mapped register window (the MMSP2 registers or the blitter's). The blitter's registers but its
// status only keep what is written, so they are plain words that the accessors below reach without
// a call; everything else goes through the emulation.
struct RegisterWindow {
    uint32_t physical;
    uint32_t bytes;
    uint32_t* plainWords;  // the blitter's register words once mapped; null for the MMSP2 window
};

// Null when the descriptor is not an open "/dev/mem", the device fails, or no register window
// lies at physical.
RegisterWindow* MapRegisterWindow(int fd, uint32_t physical, uint32_t length);

uint16_t ReadRegister16(RegisterWindow* window, uint32_t offset);
void WriteRegister16(RegisterWindow* window, uint32_t offset, uint16_t value);
uint32_t EmulatedReadRegister32(RegisterWindow* window, uint32_t offset);
void EmulatedWriteRegister32(RegisterWindow* window, uint32_t offset, uint32_t value);

inline bool BlitterWord(const RegisterWindow* window, uint32_t offset) {
    return window != nullptr && window->plainWords != nullptr && offset % 4 == 0 && offset < window->bytes;
}

inline uint32_t ReadRegister32(RegisterWindow* window, uint32_t offset) {
    if (!BlitterWord(window, offset)) return EmulatedReadRegister32(window, offset);
    return offset == gp2x::kBlitStatus ? 0 : window->plainWords[offset / 4];  // every command has finished
}

inline void WriteRegister32(RegisterWindow* window, uint32_t offset, uint32_t value) {
    if (BlitterWord(window, offset) && offset != gp2x::kBlitStatus) {
        window->plainWords[offset / 4] = value;
    } else {
        EmulatedWriteRegister32(window, offset, value);
    }
}

// The pixels of upper memory at a physical address, or null when bytes from there do not lie
// wholly in upper memory.
uint16_t* PhysicalPixels(uint32_t physical, uint32_t bytes);

// The identity memory behind the I2C controller: 24 bytes at its address 0x20 (a shorter identity
// is padded with zero bytes), or absent (the controller then never reports a finished transfer).
void SetIdentityMemory(bool present, const std::string& identity = "VANTOR-EMULATED-HANDHELD");

// Tests: every register back to 0 and the identity memory to its default.
void ResetRegisters();

}  // namespace platform
