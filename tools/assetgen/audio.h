// Sounds and music of the asset set: synthesized here, written as 16-bit PCM WAV at 44100 Hz;
// the tunes are then encoded to MP3 by lame.
#pragma once

#include <string>
#include <vector>

constexpr int SampleRate = 44100;

struct Sound {
    std::vector<float> left, right;  // right empty for a mono sound
};

// The sound effect of the game's event with this file name ("boules", "meur1", ...).
Sound SoundEffect(const std::string& name);
// The tunes: "title", "play" and "end"; each ends where it begins, in silence, for a clean loop.
Sound Tune(const std::string& name);

bool WriteWav(const Sound& sound, const std::string& path);
// Runs lame on a WAV file with fixed settings (no shell involved); true when it succeeded.
bool EncodeMp3(const std::string& lame, const std::string& wav, const std::string& mp3);
