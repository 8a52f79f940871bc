// Readers for the asset tests: the file forms the loaders need are checked here, the pixels are
// decoded by the engine's own picture readers; just enough of WAV and MP3 to check the sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string GameDir();  // the folder beside the game program in the build tree
std::string ReadFile(const std::string& path);
// A file name as a test name: every character but letters and digits becomes '_'.
std::string TestName(const std::string& file);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, top row first
    std::string error;         // empty when the file was read
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// A 24-bit BMP with the 54 bytes of headers and the pixel rows right after them, bottom row first.
Picture ReadBmp(const std::string& path);
// An 8-bit RGB PNG (colour type 2).
Picture ReadPng(const std::string& path);
Picture ReadPicture(const std::string& path);  // by the file name's ending

struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;  // interleaved
    std::string error;
};
Wav ReadWav(const std::string& path);

struct Mp3Walk {
    int frames = 0;
    int sampleRate = 0;
    std::string error;  // empty when the whole file is a run of MPEG-1 Layer III frames
};
Mp3Walk WalkMp3(const std::string& bytes);
