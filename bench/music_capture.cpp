// What the mixer puts out while PLAYMUSIC's tune plays, in a process of its own: the sound
// objects made as start-up makes them (the mixer opened on the silent driver, whose playback
// thread mixes in real time), PLAYMUSIC of the tune, and the mixer's output taken after it has
// mixed everything, until SECONDS of output after its first sound, written as raw 16-bit stereo.
// It uses only the engine's sound commands and the mixer's own tap, so that it builds against the
// engine as it was before music had a process of its own (bench/music-side-by-side builds it
// against both).
//
//     music_capture TUNE SECONDS OUT
#include <SDL_mixer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gp2x/sound.h"
#include "music_sound.h"

namespace {

std::vector<Uint8> heard;
std::atomic<size_t> wanted{0};
std::atomic<bool> full{false};

void Tap(void*, Uint8* stream, int len) {
    if (full.load()) return;
    size_t at = 0;
    if (heard.empty()) {
        while (at < static_cast<size_t>(len) && stream[at] == 0) ++at;
        at &= ~size_t{3};  // from the frame of the first sound
    }
    heard.insert(heard.end(), stream + at, stream + len);
    if (heard.size() >= wanted.load()) full.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    wanted = static_cast<size_t>(std::atof(argv[2]) * 44100) * 4;
    heard.reserve(wanted + 4096);
    OpenSoundAsStartUpDoes();
    Mix_SetPostMix(Tap, nullptr);
    String name(argv[1]);
    PLAYMUSIC(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!full.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Mix_SetPostMix(nullptr, nullptr);
    HaltMusic();
    DestroySoundObjects();
    if (!full.load()) return 1;
    heard.resize(wanted);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr || std::fwrite(heard.data(), 1, heard.size(), out) != heard.size()) return 1;
    return std::fclose(out) == 0 ? 0 : 1;
}
