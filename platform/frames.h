// The frame sinks: where the frames that the handheld would show go on this machine.
//
// Each write of the scan-out address publishes the framebuffer it names as one finished frame. The
// frames are numbered from 0 in the order they are published (a frame's number is the number of
// frames published before it). A published frame goes to the window (VANTOR_WINDOW, VANTOR_SCALE),
// to the PNG dump (VANTOR_DUMP, VANTOR_DUMP_FRAMES) and stays the frame that is shown until the
// next publish.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;

// Publishes 320 x 240 RGB565 pixels, rows of 320. The pixels must stay readable until the next
// publish or ResetFrames (the scan-out publishes upper memory, which lives as long as the process).
void PublishFrame(const uint16_t* pixels);

// How many frames have been published so far (the number of the next one).
uint64_t PublishedFrameCount();

// A copy of the frame that is shown: the pixels the last publish named, as they are now, as the
// display would show them (all zero before the first publish). Nothing is copied per frame.
std::vector<uint16_t> LastPublishedFrame();

// Tests: called with every published frame and its number; an empty function removes it.
using FrameObserver = std::function<void(uint64_t number, const uint16_t* pixels)>;
void SetFrameObserver(FrameObserver observer);

// Tests: the count back to 0 and the last frame cleared.
void ResetFrames();

// An RGB565 pixel as 8-bit red, green and blue, each channel's bits repeated into the low bits
// (0x001F gives blue 255), as the window and the PNG dump show it.
struct Rgb8 {
    uint8_t r, g, b;
};
Rgb8 ExpandRgb565(uint16_t pixel);

// Writes width x height RGB565 pixels as an 8-bit RGB PNG file; false (and a message on standard
// error) when it cannot be written. The file is written under a new name of its own beside path
// and renamed to path when complete, so that what is at path (a file, a link, a pipe) is replaced,
// never written through, and nothing is written through a name that is there already.
bool WriteFramePng(const std::string& path, const uint16_t* pixels, int width, int height);

}  // namespace platform
