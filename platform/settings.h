// The platform layer's settings, read from VANTOR_ environment variables.
//
//   VANTOR_WINDOW=1|0        show the published frames in a window (default: 1 when DISPLAY is set)
//   VANTOR_SCALE=N           the window's scale, 1 to 8 (default 2)
//   VANTOR_INPUT=FILE        a script of held buttons and touches (see ParseInputScript): a regular
//                            file of at most 64 MiB
//   VANTOR_DUMP=DIR          write published frames as DIR/frame-NNNNNN.png ...
//   VANTOR_DUMP_FRAMES=LIST  ... only those in LIST ("3,10-12"); every frame without a list
//   VANTOR_MAX_FRAMES=N      after N published frames the quit combination is held
//
// A setting that cannot be read is reported once on standard error and left at its default. In a
// program that runs with rights its user does not have (installed setuid or setgid), the settings
// that name a file or a folder are ignored (see PathSetting), and so are those of the libraries
// (see RemoveLibraryPathSettings), whose start runs with the user's own rights (see
// RunWithUserRights).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gp2x_layout.h"

namespace platform {

struct FrameRange {
    uint64_t first;
    uint64_t last;  // inclusive
};

// Held controls. The stick directions combine into one of the eight stick bits of the button word
// only when the word is formed, so that directions held by different sources make a diagonal.
struct HeldControls {
    bool up = false, down = false, left = false, right = false;
    uint32_t others = 0;  // bits 8 to 18 of the button word

    bool operator==(const HeldControls&) const = default;

    HeldControls& operator|=(const HeldControls& o) {
        up |= o.up;
        down |= o.down;
        left |= o.left;
        right |= o.right;
        others |= o.others;
        return *this;
    }
};

// The button word for a set of held controls: up and left together give up-left, opposite
// directions cancel.
uint32_t ButtonWordFor(const HeldControls& held);

// One line of the input script: controls or a touch, held over a range of published frames or of
// virtual milliseconds (ClockTicks).
struct ScriptEntry {
    bool byMilliseconds = false;
    uint64_t from = 0;
    uint64_t to = 0;  // inclusive
    HeldControls held;
    bool touch = false;
    int32_t touchX = 0;
    int32_t touchY = 0;
};

// The input script's lines found by the frame or the virtual millisecond they hold, without a walk
// of the others: the script is known in full once it is read, so the numbers at which some line
// starts or stops cut the time into pieces, and each piece keeps what is held throughout it.
class ScriptIndex {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    ScriptIndex() = default;
    explicit ScriptIndex(const std::vector<ScriptEntry>& script);

    // The controls that the lines counted in frames hold on this frame, all of them together.
    HeldControls HeldOnFrame(uint64_t frame) const { return frameButtons.At(frame); }
    // The same for the lines counted in milliseconds, at these ticks.
    HeldControls HeldAtTicks(uint64_t ticks) const { return tickButtons.At(ticks); }
    // Whether any line holds controls by milliseconds (only then are the ticks worth reading).
    bool HasTickButtons() const { return hasTickButtons; }

    // The place in the script of the first touch line counted in frames that touches on this
    // frame, or kNone.
    size_t TouchOnFrame(uint64_t frame) const { return frameTouches.At(frame); }
    // The same for the touch lines counted in milliseconds, at these ticks.
    size_t TouchAtTicks(uint64_t ticks) const { return tickTouches.At(ticks); }
    // The place of the first touch line counted in milliseconds, or kNone.
    size_t FirstTickTouch() const { return firstTickTouch; }

    // Pieces of time from starts[i] up to starts[i + 1] (the last one without end), each with
    // what holds throughout it; starts[0] is 0.
    template <typename Value>
    struct Pieces {
        std::vector<uint64_t> starts{0};
        std::vector<Value> values{Value{}};
        Value At(uint64_t t) const {
            return values[static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), t) - starts.begin()) - 1];
        }
    };

private:
    Pieces<HeldControls> frameButtons, tickButtons;
    Pieces<size_t> frameTouches{{0}, {kNone}}, tickTouches{{0}, {kNone}};
    bool hasTickButtons = false;
    size_t firstTickTouch = kNone;
};

struct Settings {
    bool window = false;
    int32_t scale = 2;
    std::string dumpDir;  // empty: no dump
    bool dumpAll = true;
    std::vector<FrameRange> dumpFrames;
    bool hasMaxFrames = false;
    uint64_t maxFrames = 0;
    std::vector<ScriptEntry> script;
    ScriptIndex scriptIndex;  // of script
};

// The settings as read from the environment on first use.
const Settings& GetSettings();

// Reads the environment again (tests change it between runs).
void ReloadSettings();

// Names a setting that cannot be used, with why, in one line on standard error.
void ReportSetting(const char* setting, const std::string& message);

// Whether the program runs with rights that its user does not have: it was started setuid or
// setgid, or with file capabilities (the C library's secure mode, which secure_getenv follows).
bool RunsWithOtherRights();

// The environment variable name, for a setting that names a program to run or a path to read or
// write: its value, or nullptr when it is not set. Where the program runs with other rights, the
// user who starts it must not choose what it runs or touches with them: a set, non-empty variable
// gives nullptr, and the first time in the process for each name, the line
// "NAME: ignored: the program runs with rights that its user does not have" on standard error.
const char* PathSetting(const char* name);

// SDL and the mixer read settings of their own from the environment. Where the program runs with
// other rights, this takes out of the environment, before SDL starts, those that name a file, a
// folder, a device or a library for the libraries to use with those rights (AUDIODEV,
// SDL_DISKAUDIOFILE, SDL_VIDEO_GL_DRIVER and others: the table in settings.cpp), and
// SDL_AUDIODRIVER when it chooses the disk driver, which writes the sound to a file; so neither
// the libraries nor the music's decoder, which gets the program's environment, see them. Each one
// that is set and not empty is named as PathSetting names what it ignores. Only the first call in
// the process does anything; elsewhere nothing changes.
void RemoveLibraryPathSettings();

// Runs start, a library's start (the sound device's, the window's), with the user's own rights.
// The libraries below SDL read the user's own configuration as they start (ALSA's, found through
// HOME or the password file, can send the sound to any file; PulseAudio makes its folders in HOME)
// and open what it names then. Where the program runs with other rights, its effective group and
// user are set to the real ones (the group first) just before start, and back to what they were
// just after (the user first), so that what the libraries open and make as they start, they open
// and make as the user. What they do after their start, in later calls or in threads of their
// own, they do with the program's rights; and code that the user's configuration has them load
// (ALSA's can name a library) runs inside the program, where it can take those rights back. The C
// library sets the ids of every thread: the mixer's thread, made in start, gets the program's
// rights back with the rest, and any other thread holds only the user's while start runs. The
// real ids, and those the program had, can always be taken, so a change that fails is a fault of
// the system: the program then ends at once (abort, without its exit-time duties) with one line on
// standard error, rather than start a library with other rights or go on with ids it did not mean
// to have. Elsewhere start simply runs, and no id is read or set.
void RunWithUserRights(const std::function<void()>& start);

// The setting name as a whole number above 0, at most max; defaultValue when it is not set (or
// cannot be read, which is reported).
uint64_t SettingCount(const char* name, uint64_t defaultValue, uint64_t max);

// "3,10-12" -> {3,3},{10,12}. Returns false (and a message in error) for anything else.
bool ParseFrameList(const std::string& text, std::vector<FrameRange>& ranges, std::string& error);

// Parses the input script. Each line is "[ms] FROM[-TO] BUTTON..." or "[ms] FROM[-TO] touch X Y";
// "#" starts a comment. Buttons: UP DOWN LEFT RIGHT A B X Y L R START SELECT VOLUP VOLDOWN CLICK.
// Lines that cannot be read are skipped, each with a message in errors.
std::vector<ScriptEntry> ParseInputScript(const std::string& text, std::vector<std::string>& errors);

// Both volume buttons: the quit combination.
constexpr uint32_t kQuitCombination = gp2x::kGpioVolUp | gp2x::kGpioVolDown;

}  // namespace platform
