// The functions that set libpng's long-jump point keep no object with a destructor, so that the
// jump skips no clean-up.
#include "gfx2d/png_io.h"

#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "files/lookup.h"
#include "gfx2d/colour.h"
#include "files/output_file.h"

namespace {

// The file behind a libpng structure.
struct PngIo {
    // For reading, PngOpenRead allocates this struct and PngCloseRead closes its file and deletes
    // it; for writing it lives on PngWriteStream's stack and the stream stays the caller's.
    FILE* file;
    int64_t size;   // bytes in the file
    int64_t count;  // bytes handed to libpng so far
};

// The one PNG being read.
struct PngReadState {
    png_structp png;
    png_infop info;
    PngIo* io;
};
// All three are null between reads. A failed PngOpenRead can leave some of them set; PngCloseRead
// releases whichever are set, so it may follow any failure or be called twice in a row.
PngReadState readState = {nullptr, nullptr, nullptr};

// Why the last read failed: the empty text when the file is no PNG at all. libpng's own errors
// and warnings come here instead of standard error; an error's text is kept for the reason.
const char* readFailure = nullptr;
// snprintf cuts a long libpng message to 159 characters; readFailure points into this buffer, so
// the text lasts until the next libpng error overwrites it.
char libpngMessage[160];

// Installed for both read and write structures: it records the message, replacing any staged
// reason even during a write, and jumps to the setjmp currently armed in png's buffer
// (PngReadHeader, PngReadRows or PngWriteStream).
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    std::snprintf(libpngMessage, sizeof libpngMessage, "%s", message != nullptr ? message : "error");
    readFailure = libpngMessage;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// LoadPngFile passes this on as the failure when the signature does not match.
constexpr const char* kNotThisFormat = "";

// Deflate packs at most 1032 bytes of data into one byte, so a file of n bytes can hold at most
// about 1032 x n bytes of pixel data.
constexpr int64_t kMaxDeflateRatio = 1032;
constexpr int64_t kDeflateSlack = 65536;

// Reads the header and sets up the transformations (the long-jump point is set here).
int PngReadHeader(const char* name, int32_t* width, int32_t* height, int32_t* rowBytes, int32_t* channels) {
    png_structp png = readState.png;
    png_infop info = readState.info;
    // Any libpng error below lands here with readFailure already pointing at libpng's text; the
    // reasons staged below matter only for this function's own returns of 0.
    if (setjmp(png_jmpbuf(png))) return 0;

    readFailure = "file ends inside its header";
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    readFailure = "picture size out of range";
    if (w < 1 || h < 1 || w > static_cast<png_uint_32>(kMaxImageSide) || h > static_cast<png_uint_32>(kMaxImageSide))
        return 0;
    readFailure = "more pixel data announced than the file can hold";
    // The file must be able to hold the pixel data that its header announces.
    const int64_t pixelBytes = static_cast<int64_t>(w) * h * png_get_channels(png, info) * depth / 8;
    // Example: a 1000 x 1000 RGBA picture with 8-bit samples announces 4,000,000 bytes, so the
    // file needs at least 3813 bytes, since 3813 x 1032 + 65536 = 4,000,552. Depths below 8 count
    // bits before dividing by 8.
    if (pixelBytes > readState.io->size * kMaxDeflateRatio + kDeflateSlack) return 0;

    // Every output sample ends as one byte: a palette becomes RGB, gray below 8 bits becomes 8-bit
    // gray, tRNS adds an alpha channel, 16-bit samples lose their low byte, and interlaced
    // pictures come out as whole rows.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_expand(png);
    if (depth == 16) png_set_strip_16(png);
    if (depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    // Must follow the transformations, so that the channels, depth, type and row size read below
    // describe the decoded rows rather than the file's.
    png_read_update_info(png, info);

    const int outChannels = png_get_channels(png, info);
    const int outDepth = png_get_bit_depth(png, info);
    const int outType = png_get_color_type(png, info);
    readFailure = "unsupported colour type";
    // Gray with alpha still has 2 channels after the transformations and is refused here.
    if (outChannels != 1 && outChannels != 3 && outChannels != 4) return 0;
    if (outDepth != 8) {
        readFailure = "unsupported bit depth";
        std::printf("File %s has bit depth %d.\n", name, outDepth);
        std::printf("Only bit depth of 8 is supported.\n");
        return 0;
    }
    if (outType != PNG_COLOR_TYPE_GRAY && outType != PNG_COLOR_TYPE_RGB && outType != PNG_COLOR_TYPE_RGB_ALPHA) {
        std::printf("File %s has unsupported color type.\n", name);
        std::printf("Types GRAY, RGB and RGB_ALPHA are supported.\n");
        return 0;
    }
    // On success png and info stay alive for PngReadRows; the caller must end with PngCloseRead.
    readFailure = nullptr;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *rowBytes = static_cast<int32_t>(png_get_rowbytes(png, info));
    *channels = outChannels;
    return 1;
}

// Writes one picture to an open stream (the long-jump point is set here).
int PngWriteStream(FILE* file, const uint8_t* pixels, int32_t width, int32_t height, png_bytep* rows) {
    PngIo io = {file, 0, 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (png == nullptr) return 0;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    // After any libpng error both structures are destroyed and 0 returned; the stream stays open
    // for the caller to discard.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &io, PngWriteCallback, PngFlushCallback);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256] = {};  // a suggested palette, every entry black
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    // pixels come in blue, green, red, alpha order; libpng swaps blue and red as each row is
    // written.
    png_set_bgr(png);
    // Row y starts y x width x 4 bytes in, counted in 64 bits: with width 640, row 2 starts at
    // byte 5120.
    for (int32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels + static_cast<int64_t>(y) * width * 4);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

void PngCloseRead() {
    if (readState.png != nullptr) {
        png_destroy_read_struct(&readState.png, readState.info != nullptr ? &readState.info : nullptr, nullptr);
    }
    readState.png = nullptr;
    readState.info = nullptr;
    if (readState.io != nullptr) {
        if (readState.io->file != nullptr) std::fclose(readState.io->file);
        delete readState.io;
        readState.io = nullptr;
    }
}

// Each step stages the reason it would fail with before trying; on 0 the partial state stays in
// readState for the caller's PngCloseRead.
int PngOpenRead(const char* name, int32_t* width, int32_t* height, int32_t* rowBytes, int32_t* channels) {
    PngCloseRead();
    readFailure = kPictureOutOfMemory;
    readState.io = new (std::nothrow) PngIo{nullptr, 0, 0};
    if (readState.io == nullptr) return 0;
    readFailure = kUnreadablePictureFile;
    readState.io->file = OpenRegularInputFile(name);
    if (readState.io->file == nullptr) return 0;
    struct stat st;
    if (fstat(fileno(readState.io->file), &st) != 0) return 0;
    readState.io->size = st.st_size;
    // A file of another format is no PNG: that is no error of libpng's to report.
    png_byte signature[8];
    const size_t got = std::fread(signature, 1, sizeof signature, readState.io->file);
    // With no byte read the reason is kEmptyPictureFile, else the empty text; it stands if the
    // comparison or the rewind fails.
    readFailure = got == 0 ? kEmptyPictureFile : kNotThisFormat;
    // png_sig_cmp checks only the got bytes, so a 3-byte file starting like a PNG passes here and
    // is refused just below; the rewind lets libpng read the signature itself.
    if (png_sig_cmp(signature, 0, got) != 0 || std::fseek(readState.io->file, 0, SEEK_SET) != 0) return 0;
    readFailure = got < sizeof signature ? "file ends inside its signature" : kPictureOutOfMemory;
    if (got < sizeof signature) return 0;

    readState.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (readState.png == nullptr) return 0;
    readState.info = png_create_info_struct(readState.png);
    if (readState.info == nullptr) return 0;
    png_set_read_fn(readState.png, readState.io, PngReadCallback);
    png_set_user_limits(readState.png, kMaxImageSide, kMaxImageSide);
    return PngReadHeader(name, width, height, rowBytes, channels);
}

// Needs a successful PngOpenRead; buffer must hold height x rowBytes decoded bytes and rows height
// pointers. On failure it releases the read state itself; on success the caller still closes it.
int PngReadRows(uint8_t* buffer, uint8_t** rows) {
    png_structp png = readState.png;
    if (png == nullptr) return 0;
    const png_uint_32 height = png_get_image_height(png, readState.info);
    const size_t rowBytes = png_get_rowbytes(png, readState.info);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = buffer + y * rowBytes;
    if (setjmp(png_jmpbuf(png))) {
        PngCloseRead();
        return 0;
    }
    png_read_image(png, rows);
    return 1;
}

// A missing file or short read calls png_error, which reaches PngError and never returns here;
// count grows before the read is tried.
void PngReadCallback(png_structp png, png_bytep destination, png_size_t length) {
    if (length == 0) return;
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (io == nullptr || io->file == nullptr) png_error(png, "no file to read");
    io->count += static_cast<int64_t>(length);
    if (std::fread(destination, 1, length, io->file) != length) png_error(png, "file ends early");
}

// Zero-length or fileless writes are skipped; a short fwrite raises a libpng error, caught in
// PngWriteStream.
void PngWriteCallback(png_structp png, png_bytep data, png_size_t length) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (length == 0 || io == nullptr || io->file == nullptr) return;
    if (std::fwrite(data, 1, length, io->file) != length) png_error(png, "write failed");
}

void PngFlushCallback(png_structp) {}

int LoadPngFile(RgbaImage& image, const char* name, uint32_t key, const char** failure) {
    if (failure != nullptr) *failure = nullptr;
    auto failed = [&](const char* why) {
        if (failure != nullptr) *failure = why;
        return 0;
    };
    int32_t width = 0, height = 0, rowBytes = 0, channels = 0;
    if (!PngOpenRead(name, &width, &height, &rowBytes, &channels)) {
        PngCloseRead();
        return failed(readFailure);
    }
    std::unique_ptr<uint8_t*[]> rows(new (std::nothrow) uint8_t*[static_cast<size_t>(height)]);
    std::unique_ptr<uint8_t[]> buffer(
        new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes) * static_cast<size_t>(height) + 72]);
    if (!rows || !buffer) {
        PngCloseRead();
        return failed(kPictureOutOfMemory);
    }
    // PngReadRows has already released the read state on failure, so no PngCloseRead is needed
    // here.
    if (!PngReadRows(buffer.get(), rows.get())) return failed(readFailure);
    PngCloseRead();
    if (!image.Prepare(width, height)) return failed(kPictureOutOfMemory);

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rows[y];
        uint8_t* out = image.Pixel(0, y);
        // in advances by channels even when continue skips a keyed pixel, since the step is in the
        // loop header. RGBA pixels are copied as they are and never keyed.
        for (int32_t x = 0; x < width; ++x, in += channels, out += 4) {
            if (channels == 4) {
                std::memcpy(out, in, 4);
            } else if (channels == 3) {
                if (key != kNoColourKey && MatchesKey(in[0], in[1], in[2], key)) continue;  // stays (0, 0, 0, 0)
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            } else {
                // Gray 0x80 gives (0x80, 0x80, 0x80, 255).
                out[0] = out[1] = out[2] = in[0];
                out[3] = 255;
            }
        }
    }
    return 1;
}

int PngWriteRgba(const char* name, const uint8_t* pixels, int32_t width, int32_t height) {
    if (pixels == nullptr || width < 1 || height < 1) return 0;
    std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[static_cast<size_t>(height)]);
    if (!rows) return 0;
    FILE* file = OpenOutputFile(name);
    if (file == nullptr) return 0;
    if (!PngWriteStream(file, pixels, width, height, rows.get())) {
        DiscardOutputFile(file);  // the old file stays
        return 0;
    }
    // A failing fclose, where buffered bytes may still fail to be written, also gives 0.
    return std::fclose(file) == 0 ? 1 : 0;
}
