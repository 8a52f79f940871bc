/*
 * Numbers and distributes published frames. PublishFrame gives each frame the current count as its
 * number and remembers its pixel pointer. It then hands the frame to the PNG dump, the window and
 * the test observer, in that order, under the settings from GetSettings. The PNG path converts
 * RGB565 to 8-bit RGB rows in memory and writes them through libpng into a newly created file,
 * which it renames over the target. The state object is never destroyed, and ResetFrames clears
 * the count, the last pointer and the failure flag but keeps the observer.
 */
#include "platform/frames.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/regular_file.h"
#include "platform/settings.h"
#include "platform/window.h"

namespace platform {
namespace {

struct FrameState {
    uint64_t count = 0;
    const uint16_t* shown = nullptr;  // the pixels the last publish named
    FrameObserver observer;
    bool dumpFailed = false;  // reported once
};

// Never destroyed: exit-time clean-ups may still publish.
FrameState& State() {
    static FrameState* state = new FrameState();
    return *state;
}

// dumpAll takes precedence; otherwise ranges include both ends, so a range of 5 to 7 dumps 5, 6
// and 7.
bool Wanted(const Settings& s, uint64_t number) {
    if (s.dumpAll) return true;
    for (const FrameRange& r : s.dumpFrames) {
        if (number >= r.first && number <= r.last) return true;
    }
    return false;
}

void Dump(const Settings& s, uint64_t number, const uint16_t* pixels) {
    // Without a dump directory nothing is written.
    if (s.dumpDir.empty() || !Wanted(s, number)) return;
    char name[32];
    // Frame 42 becomes "/frame-000042.png"; larger numbers only get longer, and even a 20-digit
    // number fits the 32 bytes.
    std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(number));
    // Only the first failure is reported here; later ones stay silent until ResetFrames.
    if (!WriteFramePng(s.dumpDir + name, pixels, kFrameWidth, kFrameHeight) && !State().dumpFailed) {
        State().dumpFailed = true;
        std::fprintf(stderr, "VANTOR_DUMP: frames are not written to %s\n", s.dumpDir.c_str());
    }
}

// libpng's error handler: report and return to the setjmp point.
void PngError(png_structp png, png_const_charp message) {
    std::fprintf(stderr, "PNG dump: %s\n", message);
    // png_longjmp returns control to the setjmp in WritePngRows.
    png_longjmp(png, 1);
}

// Warnings are dropped.
void PngWarning(png_structp, png_const_charp) {}

// The part of WriteFramePng under libpng's long-jump recovery; no C++ objects live here.
bool WritePngRows(std::FILE* file, png_bytep* rows, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // setjmp returns nonzero when PngError jumps back, and both structures are freed there; the
    // caller still closes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Rgb8 ExpandRgb565(uint16_t p) {
    // Each channel is widened by repeating its top bits: green 0x20 gives (0x20 << 2) | (0x20 >>
    // 4) = 130, and blue 0x1F gives 255.
    uint8_t r = static_cast<uint8_t>(p >> 11);
    uint8_t g = static_cast<uint8_t>((p >> 5) & 0x3F);
    uint8_t b = static_cast<uint8_t>(p & 0x1F);
    return Rgb8{static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
                static_cast<uint8_t>((b << 3) | (b >> 2))};
}

bool WriteFramePng(const std::string& path, const uint16_t* pixels, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            Rgb8 c = ExpandRgb565(pixels[static_cast<size_t>(y) * width + x]);
            rows[y][x * 3] = c.r;
            rows[y][x * 3 + 1] = c.g;
            rows[y][x * 3 + 2] = c.b;
        }
    }
    // Written into a new file of its own beside the target, never through a name that is there
    // already (a link would be followed, a pipe would wait for a reader), and renamed over the
    // target when complete: whatever the target is, a file, a link or a pipe, it is replaced.
    std::string temporary;
    const int fd = CreateNewFile(AT_FDCWD, path + ".", ".part", temporary);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // errno is saved before close and remove can change it.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
            std::remove(temporary.c_str());
        }
        std::fprintf(stderr, "PNG dump: can't write %s: %s\n", temporary.c_str(), std::strerror(error));
        return false;
    }
    bool ok = WritePngRows(file, rows.data(), width, height);
    // fclose runs even after a failed write, and its own failure also makes the result false.
    ok = std::fclose(file) == 0 && ok;
    // On any failure the temporary file is removed and the target is left untouched.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void PublishFrame(const uint16_t* pixels) {
    FrameState& state = State();
    // The number is the count before the increment, so the first frame is 0.
    uint64_t number = state.count++;
    // Only the pointer is kept; LastPublishedFrame copies the pixels as they are when it is
    // called.
    state.shown = pixels;
    const Settings& s = GetSettings();
    Dump(s, number, pixels);
    if (s.window) WindowShowFrame(pixels, s.scale);
    if (state.observer) state.observer(number, pixels);
}

uint64_t PublishedFrameCount() { return State().count; }

std::vector<uint16_t> LastPublishedFrame() {
    const uint16_t* shown = State().shown;
    // Before the first publish, or after a reset, this gives 76,800 zero pixels.
    if (shown == nullptr) return std::vector<uint16_t>(kFrameWidth * kFrameHeight, 0);
    return std::vector<uint16_t>(shown, shown + kFrameWidth * kFrameHeight);
}

void SetFrameObserver(FrameObserver observer) { State().observer = std::move(observer); }

void ResetFrames() {
    FrameState& state = State();
    state.count = 0;
    state.shown = nullptr;
    // The observer stays set; SetFrameObserver with an empty function removes it.
    state.dumpFailed = false;
}

}  // namespace platform
