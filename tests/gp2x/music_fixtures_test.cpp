// The generated modules and Ogg Vorbis files as the mixer takes them: each loads as its own form,
// is heard, and comes to its end by itself.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "module_files.h"
#include "sound_fixture.h"
#include "vorbis_files.h"

namespace {

using namespace sound_files;

class MusicFixtures : public SoundFixture {};

struct Song {
    const char* what;
    std::string bytes;
    Mix_MusicType reader;
    Mix_MusicType type;  // as the mixer names what it loaded
};

TEST_F(MusicFixtures, GeneratedSongsAreHeardAndEndByThemselves) {
    XmOptions twoPatterns;
    twoPatterns.rows = 8;
    twoPatterns.patterns = 2;
    const std::vector<Song> songs = {
        {"XM of two patterns", Xm(twoPatterns), MUS_MOD, MUS_MOD},
        {"S3M", S3m(8), MUS_MOD, MUS_MOD},
        {"IT", It(8), MUS_MOD, MUS_MOD},
        {"15-sample module", Mod15(8), MUS_MOD, MUS_MOD},
        {"module of 2 s", LongModule(2), MUS_MOD, MUS_MOD},
        {"chained Ogg Vorbis", VorbisChain({{22050, 1, 0.3}, {44100, 2, 0.3}}), MUS_OGG, MUS_OGG},
    };
    for (const Song& song : songs) {
        SCOPED_TRACE(song.what);
        SDL_RWops* stream = SDL_RWFromConstMem(song.bytes.data(), static_cast<int>(song.bytes.size()));
        Mix_Music* music = Mix_LoadMUSType_RW(stream, song.reader, 0);
        ASSERT_NE(music, nullptr) << Mix_GetError();
        EXPECT_EQ(Mix_GetMusicType(music), song.type);

        MixerTap::peak = 0;
        ASSERT_EQ(Mix_PlayMusic(music, 1), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Mix_PlayingMusic() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(Mix_PlayingMusic(), 0) << "still playing after 30 s";
        EXPECT_GT(MixerTap::peak.load(), 4000);

        Mix_HaltMusic();
        Mix_FreeMusic(music);
        SDL_RWclose(stream);
    }
}

// The same input makes the same bytes: the files can be named by how they are made.
TEST_F(MusicFixtures, VorbisFilesAreTheSameOnEveryRun) {
    const std::string once = VorbisFile(8000, 1, 0.2, 2);
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(VorbisFile(8000, 1, 0.2, 2), once);
    // Two streams alike, one after the other: the second one's first page (27 bytes and one
    // segment) holds its identification header.
    EXPECT_EQ(VorbisHeaderAt(once, 1, 1), once.size() / 2 + 28);
    EXPECT_EQ(OggResealed(once), once);
}

}  // namespace
