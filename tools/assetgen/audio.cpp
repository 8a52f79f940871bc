/*
 * Synthesises the game's sound effects and music as float samples at SampleRate, then stores them
 * as WAV files and can hand a WAV to an external encoder. Voice is the single building block: it
 * mixes one oscillator, whose pitch and loudness are functions of time, into a sample vector, and
 * every effect and instrument is a sum of Voice calls. Songs are note texts per bar; Render turns
 * the lead and bass lines, broken chords and a drum pattern into two channels. Mono and Render
 * both fade the edges and normalise before WriteWav packs 16-bit PCM; EncodeMp3 then runs the
 * encoder on that file.
 */
#include "tools/assetgen/audio.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>

// Passed to posix_spawn so the encoder inherits this process's environment.
extern char** environ;

namespace {

constexpr double Pi = std::numbers::pi;

enum class Wave { Square, Pulse25, Pulse12, Triangle, Sine, Noise };

// A small deterministic noise source: the same sequence on every run.
struct Noise {
    // Each Voice makes a fresh Noise, so every noise voice replays the same sequence from this
    // seed.
    uint32_t state = 0x1234567u;
    float Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // An xorshift step; reading the state as a signed 32-bit value and dividing by 2^31 gives
        // a value in [-1, 1).
        return float(int32_t(state)) / 2147483648.0f;
    }
};

float Oscillator(Wave w, double phase, Noise& noise) {
    // Only the fractional part counts, so phase may grow without bound.
    double p = phase - std::floor(phase);
    switch (w) {
        case Wave::Square: return p < 0.5 ? 1.0f : -1.0f;
        case Wave::Pulse25: return p < 0.25 ? 1.0f : -1.0f;
        case Wave::Pulse12: return p < 0.125 ? 1.0f : -1.0f;
        // Rises from -1 at p = 0 to 1 at p = 0.5 and falls back to -1 at p = 1.
        case Wave::Triangle: return float(p < 0.5 ? 4 * p - 1 : 3 - 4 * p);
        case Wave::Sine: return float(std::sin(2 * Pi * p));
        case Wave::Noise: return noise.Next();
    }
    return 0;
}

// Adds one voice into out, starting at sample start: frequency and loudness are functions of the
// time t in seconds since the voice began.
void Voice(std::vector<float>& out, size_t start, double seconds, Wave wave,
           const std::function<double(double)>& freq, const std::function<double(double)>& level) {
    Noise noise;
    double phase = 0;
    // Truncated to whole samples; the buffer grows with zeros so voices can be summed into it in
    // any order.
    size_t count = size_t(seconds * SampleRate);
    if (out.size() < start + count) out.resize(start + count, 0.0f);
    float held = 0;
    for (size_t i = 0; i < count; ++i) {
        double t = double(i) / SampleRate;
        double f = freq(t);
        double before = phase;
        // The phase accumulates frequency / rate each sample, so a changing pitch glides without
        // jumps in the waveform.
        phase += f / SampleRate;
        float v;
        if (wave == Wave::Noise) {
            // Noise keeps each value for one period of the given frequency: higher sounds brighter.
            if (std::floor(phase) != std::floor(before) || i == 0) held = noise.Next();
            v = held;
        } else {
            v = Oscillator(wave, phase, noise);
        }
        // Added, not assigned, so several voices mix into the same buffer.
        out[start + i] += float(v * level(t));
    }
}

// A level that rises in attack seconds, then falls linearly to 0 at the end.
std::function<double(double)> Decay(double peak, double seconds, double attack = 0.003) {
    return [=](double t) {
        if (t < attack) return peak * t / attack;
        // Example with peak 0.6, seconds 0.07 and attack 0.003: at t = 0.0015 the level is 0.3; at
        // t = 0.0365 it is 0.6 * (1 - 0.0335 / 0.067) = 0.3 again; it is clamped at 0 past the
        // end.
        return std::max(0.0, peak * (1 - (t - attack) / (seconds - attack)));
    };
}

std::function<double(double)> Fixed(double f) {
    return [f](double) { return f; };
}

double NoteFrequency(const std::string& name) {
    static const std::map<char, int> base = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                             {'G', 7}, {'A', 9}, {'B', 11}};
    // at throws on a letter outside A to G; stoi below throws if no octave number follows.
    int semitone = base.at(name[0]);
    size_t i = 1;
    if (name[i] == '#') ++semitone, ++i;
    else if (name[i] == 'b') --semitone, ++i;
    int octave = std::stoi(name.substr(i));
    // A MIDI-style number where A4 is 69: C6 is 12 * 7 + 0 = 84, giving 440 * 2^(15/12), about
    // 1046.5 Hz; Bb1 is 12 * 2 + 10 = 34.
    int midi = 12 * (octave + 1) + semitone;
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Short edges at both ends so that a sound starts and stops at zero.
void Fade(std::vector<float>& s, double inSeconds, double outSeconds) {
    size_t in = size_t(inSeconds * SampleRate), out = size_t(outSeconds * SampleRate);
    for (size_t i = 0; i < in && i < s.size(); ++i) s[i] *= float(i) / in;
    // i counts from the end, so the very last sample is scaled by 0; a zero length skips its loop,
    // so there is no division by zero.
    for (size_t i = 0; i < out && i < s.size(); ++i) s[s.size() - 1 - i] *= float(i) / out;
}

void Normalise(std::vector<float>& a, std::vector<float>& b, float peak) {
    float top = 0;
    for (float v : a) top = std::max(top, std::abs(v));
    for (float v : b) top = std::max(top, std::abs(v));
    // Silence stays silence instead of being divided by zero.
    if (top <= 0) return;
    // One factor for both channels keeps the balance between left and right.
    for (float& v : a) v *= peak / top;
    for (float& v : b) v *= peak / top;
}

Sound Mono(std::vector<float> s, float peak = 0.7f) {
    Fade(s, 0.002, 0.004);
    std::vector<float> none;
    // An empty partner lets the one-channel sound use the shared routine; right stays empty, which
    // WriteWav reads as mono.
    Normalise(s, none, peak);
    return {std::move(s), {}};
}

size_t At(double seconds) { return size_t(seconds * SampleRate); }

void Notes(std::vector<float>& s, const std::vector<std::string>& names, double step, double length,
           Wave wave, double level) {
    // Note i starts at i * step; notes longer than step overlap and sum.
    for (size_t i = 0; i < names.size(); ++i)
        Voice(s, At(i * step), length, wave, Fixed(NoteFrequency(names[i])), Decay(level, length));
}

// ---- Music: a small tracker of four voices ----------------------------------------------------

struct Song {
    double bpm;
    int stepsPerBar;                 // eighth notes
    std::vector<std::string> lead;   // one text per bar: tokens of notes, '-' holds, '.' rests
    std::vector<std::string> bass;
    std::vector<std::vector<std::string>> chords;  // per bar, the notes broken into sixteenths
    std::string drums;               // one bar: k kick, s snare, h hat, '.' nothing (sixteenths)
    double leadLevel, bassLevel, arpLevel, drumLevel;
    Wave leadWave;
};

std::vector<std::string> Tokens(const std::string& bar) {
    std::istringstream in(bar);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// Plays one line of tokens; a note sounds until the next note or rest, then releases quickly.
void Line(std::vector<float>& out, const std::vector<std::string>& bars, double step, Wave wave,
          double level, double pan, std::vector<float>& other, double otherShare) {
    // Bars are flattened into one token list, one token per eighth-note step, so a '-' at the
    // start of a bar extends a note from the bar before.
    std::vector<std::string> all;
    for (const std::string& b : bars)
        for (const std::string& t : Tokens(b)) all.push_back(t);
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "-" || all[i] == ".") continue;
        size_t held = 1;
        while (i + held < all.size() && all[i + held] == "-") ++held;
        // The 0.92 leaves a small gap before the next note. In the title lead, the E5 followed by
        // one '-' in bar 2 lasts 2 * 0.214 * 0.92, about 0.39 s.
        double length = held * step * 0.92;
        double f = NoteFrequency(all[i]);
        std::vector<float> v;
        // Vibrato of 0.4% at 5.5 Hz, fading in over the first quarter second.
        Voice(v, 0, length, wave, [f](double t) { return f * (1 + 0.004 * std::sin(2 * Pi * 5.5 * t) * std::min(1.0, t * 4)); },
              [=](double t) {
                  // A 6 ms attack, a fall from full to 0.65 of the level, and a 30 ms release that
                  // reaches 0 at the note's end.
                  double a = std::min(1.0, t / 0.006);
                  double d = 0.65 + 0.35 * std::exp(-t * 9);
                  double r = std::min(1.0, (length - t) / 0.03);
                  return level * a * d * std::max(0.0, r);
              });
        size_t start = At(i * step);
        // Both channels are grown as needed; pan is this line's share in out and otherShare its
        // share in the other channel.
        if (out.size() < start + v.size()) out.resize(start + v.size(), 0.0f);
        if (other.size() < start + v.size()) other.resize(start + v.size(), 0.0f);
        for (size_t k = 0; k < v.size(); ++k) {
            out[start + k] += float(v[k] * pan);
            other[start + k] += float(v[k] * otherShare);
        }
    }
}

Sound Render(const Song& song) {
    // At 140 bpm a step is 60 / 140 / 2, about 0.214 s; at 150 bpm exactly 0.2 s.
    const double step = 60.0 / song.bpm / 2;  // an eighth note
    const size_t bars = song.lead.size();
    // The loop length: the play song's 16 bars of 8 steps at 0.2 s give 25.6 s, the title's 8 bars
    // about 13.7 s.
    const size_t total = At(bars * song.stepsPerBar * step);
    std::vector<float> left(total, 0.0f), right(total, 0.0f);
    Line(right, song.lead, step, song.leadWave, song.leadLevel, 0.8, left, 0.55);
    Line(left, song.bass, step, Wave::Triangle, song.bassLevel, 0.9, right, 0.9);
    // Line may have grown the channels with notes ringing past the end; this cuts them back to the
    // loop's length.
    left.resize(total, 0.0f);
    right.resize(total, 0.0f);
    // Broken chords in sixteenths, quiet, to the left.
    const double sixteenth = step / 2;
    for (size_t b = 0; b < bars; ++b) {
        const auto& chord = song.chords[b];
        if (chord.empty()) continue;
        for (int k = 0; k < song.stepsPerBar * 2; ++k) {
            if (b + 1 == bars && k >= song.stepsPerBar * 2 - 2) break;  // the loop's last beat rests
            // Cycles through the bar's chord notes, so a four-note chord plays up and down while a
            // three-note one repeats as a rising figure.
            double f = NoteFrequency(chord[size_t(k) % chord.size()]);
            std::vector<float> v;
            double len = sixteenth * 0.8;
            Voice(v, 0, len, Wave::Pulse12, Fixed(f), Decay(song.arpLevel, len, 0.002));
            // Sixteenth k of bar b; the copy below stops at total, so nothing rings past the loop.
            size_t start = At((b * song.stepsPerBar * 2 + k) * sixteenth);
            for (size_t i = 0; i < v.size() && start + i < total; ++i) {
                left[start + i] += v[i] * 0.8f;
                right[start + i] += v[i] * 0.35f;
            }
        }
    }
    // Drums.
    for (size_t b = 0; b < bars; ++b)
        for (size_t k = 0; k < song.drums.size(); ++k) {
            // The last two sixteenths of the loop stay silent, as for the chords. A bar takes
            // drums.size() sixteenths, which equals the chords' stepsPerBar * 2 only while the
            // pattern has 16 characters.
            if (b + 1 == bars && k + 2 >= song.drums.size()) break;
            size_t start = At((b * song.drums.size() + k) * sixteenth);
            std::vector<float> v;
            char d = song.drums[k];
            if (d == 'k') {
                // The kick's pitch drops from 195 Hz toward 45 Hz within its 0.12 s.
                Voice(v, 0, 0.12, Wave::Sine, [](double t) { return 150 * std::exp(-t * 25) + 45; },
                      Decay(song.drumLevel * 1.4, 0.12, 0.001));
            } else if (d == 's') {
                // The snare layers bright noise over a short 190 Hz tone in the same buffer.
                Voice(v, 0, 0.1, Wave::Noise, Fixed(9000), Decay(song.drumLevel * 0.8, 0.1, 0.001));
                Voice(v, 0, 0.06, Wave::Triangle, Fixed(190), Decay(song.drumLevel * 0.6, 0.06, 0.001));
            } else if (d == 'h') {
                Voice(v, 0, 0.03, Wave::Noise, Fixed(20000), Decay(song.drumLevel * 0.35, 0.03, 0.001));
            } else {
                continue;
            }
            for (size_t i = 0; i < v.size() && start + i < total; ++i) {
                left[start + i] += v[i];
                right[start + i] += v[i];
            }
        }
    // Ramps of 3 ms in and 20 ms out before both channels are scaled together so their louder peak
    // is 0.8.
    Fade(left, 0.003, 0.02);
    Fade(right, 0.003, 0.02);
    Normalise(left, right, 0.8f);
    return {std::move(left), std::move(right)};
}

Song TitleSong() {
    Song s;
    s.bpm = 140;
    s.stepsPerBar = 8;
    s.lead = {"E5 G5 C6 G5 E5 G5 A5 G5", "E5 - C5 E5 A5 - G5 E5", "F5 A5 C6 A5 F5 A5 C6 D6",
              "D6 - B5 G5 D5 G5 B5 -",   "E6 - D6 C6 G5 - E5 G5", "A5 - C6 A5 E5 - A5 C6",
              "F5 - A5 C6 D6 C6 A5 F5",  "G5 - B5 D6 G5 - . ."};
    s.bass = {"C3 - G2 - C3 - G2 -", "A2 - E2 - A2 - E2 -", "F2 - C3 - F2 - C3 -", "G2 - D3 - G2 - D3 -",
              "C3 - G2 - C3 - G2 -", "A2 - E2 - A2 - E2 -", "F2 - C3 - F2 - C3 -", "G2 - D3 - G2 . . ."};
    s.chords = {{"C4", "E4", "G4", "E4"}, {"A3", "C4", "E4", "C4"}, {"F3", "A3", "C4", "A3"}, {"G3", "B3", "D4", "B3"},
                {"C4", "E4", "G4", "E4"}, {"A3", "C4", "E4", "C4"}, {"F3", "A3", "C4", "A3"}, {"G3", "B3", "D4", "B3"}};
    // Sixteen sixteenths: k kick, s snare, h hat.
    s.drums = "k.h.s.h.k.h.s.hh";
    s.leadLevel = 0.5;
    s.bassLevel = 0.55;
    s.arpLevel = 0.12;
    s.drumLevel = 0.35;
    s.leadWave = Wave::Pulse25;
    return s;
}

Song PlaySong() {
    Song s;
    s.bpm = 150;
    s.stepsPerBar = 8;
    s.lead = {"A4 C5 E5 A5 G5 E5 C5 E5", "F5 - A5 F5 C5 F5 A5 C6", "G5 - E5 G5 C6 - G5 E5",
              "D5 G5 B5 D6 B5 G5 D5 -",  "A5 - E5 A5 C6 B5 A5 E5", "F5 A5 C6 A5 F5 - C5 F5",
              "G5 B5 D6 B5 G5 D5 G5 B5", "G#5 - E5 B4 E5 G#5 B5 -",
              // The second half climbs higher before it falls back to the start.
              "D5 F5 A5 D6 C6 A5 F5 A5", "E5 A5 C6 E6 D6 C6 A5 -",  "F5 A5 C6 F6 E6 C6 A5 C6",
              "B5 - G#5 E5 B4 E5 G#5 B5", "A5 - F5 D5 F5 A5 D6 -",  "C6 - A5 E5 A5 C6 E6 -",
              "D6 C6 B5 A5 G#5 A5 B5 -",  "E5 - G#5 B5 E6 - . ."};
    s.bass = {"A2 A3 A2 A3 A2 A3 A2 A3", "F2 F3 F2 F3 F2 F3 F2 F3", "C3 C4 C3 C4 C3 C4 C3 C4",
              "G2 G3 G2 G3 G2 G3 G2 G3", "A2 A3 A2 A3 A2 A3 A2 A3", "F2 F3 F2 F3 F2 F3 F2 F3",
              "G2 G3 G2 G3 G2 G3 G2 G3", "E2 E3 E2 E3 E2 E3 E2 E3",
              "D2 D3 D2 D3 D2 D3 D2 D3", "A2 A3 A2 A3 A2 A3 A2 A3", "F2 F3 F2 F3 F2 F3 F2 F3",
              "E2 E3 E2 E3 E2 E3 E2 E3", "D2 D3 D2 D3 D2 D3 D2 D3", "A2 A3 A2 A3 A2 A3 A2 A3",
              "E2 E3 E2 E3 E2 E3 E2 E3", "E2 E3 E2 E3 E2 E3 E2 ."};
    s.chords = {{"A3", "C4", "E4"}, {"F3", "A3", "C4"}, {"C4", "E4", "G4"}, {"G3", "B3", "D4"},
                {"A3", "C4", "E4"}, {"F3", "A3", "C4"}, {"G3", "B3", "D4"}, {"E3", "G#3", "B3"},
                {"D4", "F4", "A4"}, {"A3", "C4", "E4"}, {"F3", "A3", "C4"}, {"E3", "G#3", "B3"},
                {"D4", "F4", "A4"}, {"A3", "C4", "E4"}, {"E3", "G#3", "B3"}, {"E3", "G#3", "B3"}};
    s.drums = "k.h.s.hkk.h.s.h.";
    s.leadLevel = 0.42;
    s.bassLevel = 0.5;
    s.arpLevel = 0.1;
    s.drumLevel = 0.32;
    s.leadWave = Wave::Square;
    return s;
}

Song EndSong() {
    Song s;
    s.bpm = 100;
    s.stepsPerBar = 8;
    s.lead = {"A5 - - G5 F5 - C5 -", "D5 - F5 - A5 - - -",    "Bb5 - A5 - G5 - F5 -", "G5 - - - E5 - C5 -",
              "A5 - C6 - A5 - F5 -", "F5 - A5 - D6 - - -",    "D6 - C6 - Bb5 - A5 G5", "F5 - - - - - . ."};
    s.bass = {"F2 - - - C3 - - -", "D2 - - - A2 - - -", "Bb1 - - - F2 - - -", "C2 - - - G2 - - -",
              "F2 - - - C3 - - -", "D2 - - - A2 - - -", "Bb1 - - - C2 - - -", "F2 - - - - - . ."};
    s.chords = {{"F4", "A4", "C5", "A4"}, {"D4", "F4", "A4", "F4"}, {"Bb3", "D4", "F4", "D4"}, {"C4", "E4", "G4", "E4"},
                {"F4", "A4", "C5", "A4"}, {"D4", "F4", "A4", "F4"}, {"Bb3", "D4", "F4", "C4"}, {"F4", "A4", "C5", "A4"}};
    s.drums = "k...h...s...h...";
    s.leadLevel = 0.5;
    s.bassLevel = 0.55;
    s.arpLevel = 0.1;
    s.drumLevel = 0.22;
    s.leadWave = Wave::Triangle;
    return s;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    // Least significant byte first, as WAV headers and samples require; bytes picks 2 or 4.
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

Sound SoundEffect(const std::string& name) {
    std::vector<float> s;
    // An unknown name leaves s empty, and Mono returns an empty sound.
    if (name == "boules") {  // a dot: a short upward blip
        Voice(s, 0, 0.07, Wave::Square, [](double t) { return 480 + 6000 * t; }, Decay(0.6, 0.07));
    } else if (name == "boulesr") {  // a power pellet: a wobbling swell
        Voice(s, 0, 0.36, Wave::Square,
              [](double t) { return 260 + 520 * std::sin(Pi * t / 0.36) + 40 * std::sin(2 * Pi * 28 * t); },
              Decay(0.55, 0.36));
        Voice(s, 0, 0.36, Wave::Triangle, [](double t) { return 130 + 260 * std::sin(Pi * t / 0.36); },
              Decay(0.5, 0.36));
    } else if (name == "meur1") {  // caught: a long wobbling fall and two last bloops
        // The level falls to 0.22 by the end; the pitch drops from 970 Hz toward 70 Hz, wobbling
        // at 11 Hz.
        Voice(s, 0, 1.1, Wave::Pulse25,
              [](double t) { return (900 * std::exp(-t * 2.2) + 70) * (1 + 0.08 * std::sin(2 * Pi * 11 * t)); },
              [](double t) { return 0.55 * std::min(1.0, t / 0.005) * (1 - t / 1.1 * 0.6); });
        // Two bloops at 1.15 s and 1.31 s, each falling from 220 Hz to 112 Hz.
        for (int k = 0; k < 2; ++k)
            Voice(s, At(1.15 + 0.16 * k), 0.12, Wave::Triangle, [](double t) { return 220 - 900 * t; },
                  Decay(0.6, 0.12));
    } else if (name == "mfantb") {  // a ghost eaten: a fast zap upwards
        // Exponential rise from 200 Hz to 1600 Hz over 0.3 s.
        Voice(s, 0, 0.3, Wave::Square, [](double t) { return 200 * std::pow(8.0, t / 0.3); }, Decay(0.5, 0.3));
        Voice(s, 0, 0.12, Wave::Noise, Fixed(6000), Decay(0.25, 0.12));
    } else if (name == "vie1") {  // an extra life: a rising arpeggio and a bright held note
        // Three notes 0.07 s apart; the held note starts at 0.21 s, when the third has begun.
        Notes(s, {"C6", "E6", "G6"}, 0.07, 0.09, Wave::Pulse25, 0.5);
        Voice(s, At(0.21), 0.42, Wave::Pulse25,
              [](double t) { return NoteFrequency("C7") * (1 + 0.01 * std::sin(2 * Pi * 7 * t)); }, Decay(0.5, 0.42));
        Voice(s, At(0.21), 0.42, Wave::Triangle, Fixed(NoteFrequency("C6")), Decay(0.4, 0.42));
    } else if (name == "5f") {  // the fifth ghost: a small fanfare
        Notes(s, {"G5", "C6", "E6", "G6"}, 0.08, 0.1, Wave::Pulse25, 0.5);
        Voice(s, At(0.34), 0.18, Wave::Pulse25, Fixed(NoteFrequency("E6")), Decay(0.5, 0.18));
        Voice(s, At(0.52), 0.45, Wave::Pulse25,
              [](double t) { return NoteFrequency("G6") * (1 + 0.012 * std::sin(2 * Pi * 6 * t)); }, Decay(0.55, 0.45));
        Voice(s, At(0.52), 0.45, Wave::Triangle, Fixed(NoteFrequency("C5")), Decay(0.45, 0.45));
    } else if (name == "sprint") {  // speed: a trembling rising sweep over a rush of air
        // Rises from 300 Hz to 1950 Hz while a 22 Hz tremolo shakes the level.
        Voice(s, 0, 0.45, Wave::Square, [](double t) { return 300 * std::pow(6.5, t / 0.45); },
              [](double t) { return 0.45 * std::min(1.0, t / 0.01) * (0.6 + 0.4 * std::sin(2 * Pi * 22 * t)) * (1 - t / 0.45); });
        Voice(s, 0, 0.45, Wave::Noise, [](double t) { return 2000 + 12000 * t; }, Decay(0.2, 0.45, 0.1));
    } else if (name == "apple") {  // the apple: three crunchy bites
        for (int k = 0; k < 3; ++k) {
            // Bites 75 ms apart, each with darker noise: 5000, 3800, then 2600.
            Voice(s, At(0.075 * k), 0.06, Wave::Noise, Fixed(5000 - 1200 * k), Decay(0.55, 0.06, 0.001));
            Voice(s, At(0.075 * k), 0.05, Wave::Square, [](double t) { return 200 - 1200 * t; }, Decay(0.35, 0.05, 0.001));
        }
    } else if (name == "gob1") {  // a chase begins: a cheeky little run of notes
        Notes(s, {"C5", "E5", "G5", "E5", "G5", "C6"}, 0.11, 0.1, Wave::Pulse25, 0.5);
        Voice(s, At(0.66), 0.3, Wave::Pulse25, Fixed(NoteFrequency("G5")), Decay(0.5, 0.3));
        // The bass switches from C3 to G2 at 0.44 s under the six-note run and its closing G5 at
        // 0.66 s.
        Voice(s, 0, 0.96, Wave::Triangle, [](double t) { return t < 0.44 ? NoteFrequency("C3") : NoteFrequency("G2"); },
              Decay(0.4, 0.96));
    } else if (name == "bouffe") {  // the title's munch: one short chomp
        Voice(s, 0, 0.09, Wave::Noise, Fixed(3000), Decay(0.5, 0.09, 0.001));
        Voice(s, 0, 0.09, Wave::Square, [](double t) { return 160 - 600 * t; }, Decay(0.45, 0.09, 0.001));
    }
    return Mono(std::move(s));
}

Sound Tune(const std::string& name) {
    if (name == "title") return Render(TitleSong());
    if (name == "play") return Render(PlaySong());
    // Every name other than title and play renders the end song.
    return Render(EndSong());
}

bool WriteWav(const Sound& sound, const std::string& path) {
    // An empty right channel marks a mono sound; a stereo one is read frame by frame from both
    // vectors, so right must be at least as long as left.
    const uint16_t channels = sound.right.empty() ? 1 : 2;
    const uint32_t frames = uint32_t(sound.left.size());
    // Two bytes per sample per channel: 1000 stereo frames give 4000 data bytes.
    const uint32_t dataBytes = frames * channels * 2;
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    for (char c : std::string("RIFF")) out.push_back(uint8_t(c));
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data, 4036 for the example above.
    PutLe(out, 36 + dataBytes, 4);
    for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
    PutLe(out, 16, 4);                           // format chunk size
    PutLe(out, 1, 2);                            // PCM
    PutLe(out, channels, 2);
    PutLe(out, SampleRate, 4);
    PutLe(out, SampleRate * channels * 2, 4);    // bytes per second
    PutLe(out, channels * 2, 2);                 // bytes per frame
    PutLe(out, 16, 2);                           // bits per sample
    for (char c : std::string("data")) out.push_back(uint8_t(c));
    PutLe(out, dataBytes, 4);
    auto sample = [](float v) {
        long s = std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        // Clamped to [-1, 1] and scaled by 32767, then cut to 16 bits in two's complement: 0.5
        // becomes 16384, and -1 becomes -32767, stored as 0x8001.
        return uint32_t(uint16_t(int16_t(s)));
    };
    for (uint32_t i = 0; i < frames; ++i) {
        PutLe(out, sample(sound.left[i]), 2);
        if (channels == 2) PutLe(out, sample(sound.right[i]), 2);
    }
    // The deleter closes the file on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    // The explicit flush makes a write error show up here before the file is closed.
    if (!file || std::fwrite(out.data(), 1, out.size(), file.get()) != out.size() || std::fflush(file.get()) != 0) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool EncodeMp3(const std::string& lame, const std::string& wav, const std::string& mp3) {
    // Constant bit rate, no Xing/Info frame (so the loop starts on sound, not on an empty frame),
    // no ReplayGain analysis, no tags: the same input gives the same bytes.
    std::vector<std::string> args = {lame, "--quiet", "--nohist", "-t", "--noreplaygain", "--cbr", "-b", "128",
                                     "-q", "2", "-m", "j", wav, mp3};
    std::vector<char*> argv;
    // argv points into the buffers of args, which outlive the spawn; posix_spawn takes its argv as
    // char* const*, so the non-const data() is used.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // lame is used as a path as given, with no PATH search.
    if (posix_spawn(&pid, lame.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "assetgen: cannot run %s\n", lame.c_str());
        return false;
    }
    int status = 0;
    // Only a normal exit with status 0 counts as success; an end by a signal is a failure too.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "assetgen: %s failed on %s\n", lame.c_str(), wav.c_str());
        return false;
    }
    return true;
}
