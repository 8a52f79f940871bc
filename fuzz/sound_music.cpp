// A music file as PLAYMUSIC plays it: handed to a decoder process of its own, which checks it and
// plays it, and mixed from the samples that the decoder streams back, through all its passes (the
// music is played three times) or up to a cap of five minutes of music. A file that crashes or
// hangs this process is a finding; one that crashes or hangs only its decoder is not, and gets its
// one line. The first byte chooses the file's name, whose extension the reader goes by first; the
// rest is the file. Three mutations in four get their Ogg and FLAC checksums mended.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/music_mending.h"
#include "fuzz/sound_mixer.h"
#include "gp2x/music/stream.h"

namespace {

const char* const kNames[] = {"song", "song.wav", "song.mid", "song.ogg", "song.flac", "song.mp3", "song.mod", "song.KAR"};

constexpr int kBufferBytes = 1024;                               // 256 frames of 16-bit stereo
constexpr long kCapBuffers = 5L * 60 * 44100 * 4 / kBufferBytes;  // five minutes

void Pause() {
    timespec t{0, 200'000};
    nanosleep(&t, nullptr);
}

}  // namespace

// libFuzzer's own mutation; absent when the seeds are only replayed.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) __attribute__((weak));

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    const std::vector<size_t> frames = size > 1 ? FlacFrames(data + 1, size - 1) : std::vector<size_t>();
    const size_t before = size;
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (size > 1 && seed % 4 != 0) {  // a quarter keeps bad checksums
        MendOggPages(data + 1, size - 1);
        MendFlacFrames(data + 1, size - 1, size == before ? frames : FlacFrames(data + 1, size - 1));
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenFuzzMixer()) std::abort();
    if (size == 0) return 0;
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    ++data;
    --size;
    const int file = memfd_create(name, MFD_CLOEXEC);
    if (file < 0) std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = write(file, data + at, size - at);
        if (n <= 0) std::abort();
        at += static_cast<size_t>(n);
    }

    std::string why;
    MusicStream* music = MusicStream::Start(file, name, 2, why);
    close(file);
    if (music == nullptr) std::abort();  // a decoder process can always be started here
    static Uint8 buffer[kBufferBytes];
    for (long played = 0; played < kCapBuffers;) {
        const MusicStream::Outcome outcome = music->Follow(why);
        if (outcome != MusicStream::Outcome::Playing) {
            // Every end but the music's own says why, in one line.
            if (outcome != MusicStream::Outcome::Ended && (why.empty() || why.find('\n') != std::string::npos)) std::abort();
            break;
        }
        if (music->Buffered() < kBufferBytes) {
            Pause();
            continue;
        }
        MusicStream::Mix(music, buffer, kBufferBytes);
        ++played;
    }
    delete music;
    return 0;
}
