#include "platform/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/auxv.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace platform {
namespace {

// A whole unsigned decimal number, no sign, no blanks, at most 18 digits.
bool ParseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// A decimal integer with an optional minus sign that fits in 32 bits.
bool ParseInt32(const std::string& text, int32_t& value) {
    bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!ParseCount(negative ? text.substr(1) : text, magnitude) || magnitude > 2147483647u) {
        return false;
    }
    value = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

// "A" or "A-B" with A <= B.
bool ParseRange(const std::string& text, uint64_t& first, uint64_t& last) {
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!ParseCount(text, first)) return false;
        last = first;
        return true;
    }
    return ParseCount(text.substr(0, dash), first) && ParseCount(text.substr(dash + 1), last) &&
           first <= last;
}

struct ButtonName {
    const char* name;
    HeldControls held;
};

HeldControls Stick(bool up, bool down, bool left, bool right) {
    HeldControls h;
    h.up = up;
    h.down = down;
    h.left = left;
    h.right = right;
    return h;
}

HeldControls Other(uint32_t bits) {
    HeldControls h;
    h.others = bits;
    return h;
}

const ButtonName kButtonNames[] = {
    {"UP", Stick(true, false, false, false)},    {"DOWN", Stick(false, true, false, false)},
    {"LEFT", Stick(false, false, true, false)},  {"RIGHT", Stick(false, false, false, true)},
    {"A", Other(gp2x::kGpioA)},                      {"B", Other(gp2x::kGpioB)},
    {"X", Other(gp2x::kGpioX)},                      {"Y", Other(gp2x::kGpioY)},
    {"L", Other(gp2x::kGpioL)},                      {"R", Other(gp2x::kGpioR)},
    {"START", Other(gp2x::kGpioStart)},              {"SELECT", Other(gp2x::kGpioSelect)},
    {"VOLUP", Other(gp2x::kGpioVolUp)},              {"VOLDOWN", Other(gp2x::kGpioVolDown)},
    {"CLICK", Other(gp2x::kGpioClick)},
};

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The largest input script that is read: far above what a script of held buttons needs (a line
// for every frame of days of play), and still little enough to hold.
constexpr size_t kMaxScriptBytes = size_t{64} << 20;
constexpr char kScriptTooLarge[] = "larger than 64 MiB";

// The whole script file, or false with why in error. Only a regular file of at most
// kMaxScriptBytes is read, without waiting on what is not one: a pipe without a writer would hold
// the start for ever, and a device such as /dev/zero never ends.
bool ReadWholeFile(const char* path, std::string& text, std::string& error) {
    switch (ReadRegularFile(path, kMaxScriptBytes, text)) {
        case RegularFileRead::Read:
            return true;
        case RegularFileRead::Directory:
            error = std::strerror(EISDIR);
            break;
        case RegularFileRead::NotRegular:
            error = "not a regular file";
            break;
        case RegularFileRead::TooLarge:
            error = kScriptTooLarge;
            break;
        case RegularFileRead::NotOpened:
        case RegularFileRead::ReadFailed:
            error = std::strerror(errno);
            break;
    }
    return false;
}

}  // namespace

void ReportSetting(const char* setting, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", setting, message.c_str());
}

bool RunsWithOtherRights() { return getauxval(AT_SECURE) != 0; }

namespace {

constexpr char kIgnored[] = "ignored: the program runs with rights that its user does not have";

// The variables of SDL's and the mixer's own, as the libraries read them, whose value names a file,
// a folder, a device or a library, or a list of them.
constexpr const char* kLibraryPathVariables[] = {
    "AUDIODEV",             // the sound device: a device file, or an ALSA device, which can be a file
    "SDL_PATH_DSP",         // the OSS sound device
    "SDL_DISKAUDIOFILE",    // the file that the disk sound driver writes
    "SDL_FBDEV",            // the frame buffer device
    "SDL_MOUSEDEV",         // the mouse device
    "SDL_JOYSTICK_DEVICE",  // a joystick device
    "SDL_CDROM",            // CD-ROM devices, a list
    "SDL_VIDEO_GL_DRIVER",  // the OpenGL library that SDL loads
    "SDL_SOUNDFONTS",       // the mixer's MIDI sound fonts, a list
    "TIMIDITY_CFG",         // the mixer's Timidity configuration, which names the instruments' files
};

// Whether SDL's sound driver setting may choose the disk driver, which writes the sound to a file
// (SDL_DISKAUDIOFILE, else sdlaudio.raw in the working folder). SDL looks for the driver whose
// name begins the value, in any case; the disk driver itself then wants its exact name.
bool ChoosesDiskSound(const char* driver) { return strncasecmp(driver, "disk", 4) == 0; }

}  // namespace

void RemoveLibraryPathSettings() {
    if (!RunsWithOtherRights()) return;
    static std::once_flag once;
    std::call_once(once, [] {
        auto remove = [](const char* name) {
            unsetenv(name);
            ReportSetting(name, kIgnored);
        };
        if (const char* driver = std::getenv("SDL_AUDIODRIVER"); driver != nullptr && ChoosesDiskSound(driver)) {
            remove("SDL_AUDIODRIVER");
        }
        for (const char* name : kLibraryPathVariables) {
            if (const char* value = std::getenv(name); value != nullptr && value[0] != 0) remove(name);
        }
    });
}

namespace {

// Ends the program where its effective ids could not be set as asked.
void EndUnlessSet(bool set, const char* what) {
    if (set) return;
    std::fprintf(stderr, "the program's rights: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

}  // namespace

void RunWithUserRights(const std::function<void()>& start) {
    if (!RunsWithOtherRights()) {
        start();
        return;
    }
    uid_t realUser = 0, user = 0, savedUser = 0;
    gid_t realGroup = 0, group = 0, savedGroup = 0;
    EndUnlessSet(getresuid(&realUser, &user, &savedUser) == 0 && getresgid(&realGroup, &group, &savedGroup) == 0,
                 "can't read its ids");
    EndUnlessSet(setegid(realGroup) == 0 && seteuid(realUser) == 0, "can't take the user's ids");
    start();
    EndUnlessSet(seteuid(user) == 0 && setegid(group) == 0, "can't set its own ids back");
}

const char* PathSetting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == 0 || !RunsWithOtherRights()) return value;
    // The names already reported. Never destroyed: settings may be read by exit-time clean-ups.
    static std::mutex mutex;
    static std::set<std::string>* reported = new std::set<std::string>;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        first = reported->insert(name).second;
    }
    if (first) ReportSetting(name, kIgnored);
    return nullptr;
}

uint64_t SettingCount(const char* name, uint64_t defaultValue, uint64_t max) {
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == 0) return defaultValue;
    uint64_t value = 0;
    if (!ParseCount(text, value) || value == 0) {
        ReportSetting(name, std::string("expected a number above 0, not \"") + text + "\"");
        return defaultValue;
    }
    return value < max ? value : max;
}

namespace {

Settings ReadSettings() {
    Settings s;
    const char* window = std::getenv("VANTOR_WINDOW");
    const char* display = std::getenv("DISPLAY");
    if (window == nullptr || window[0] == 0) {
        s.window = display != nullptr && display[0] != 0;
    } else if (std::strcmp(window, "1") == 0 || std::strcmp(window, "0") == 0) {
        s.window = window[0] == '1';
    } else {
        ReportSetting("VANTOR_WINDOW", std::string("expected 1 or 0, not \"") + window + "\"");
        s.window = display != nullptr && display[0] != 0;
    }

    if (const char* scale = std::getenv("VANTOR_SCALE"); scale != nullptr && scale[0] != 0) {
        uint64_t n = 0;
        if (ParseCount(scale, n) && n >= 1 && n <= 8) {
            s.scale = static_cast<int32_t>(n);
        } else {
            ReportSetting("VANTOR_SCALE", std::string("expected a number from 1 to 8, not \"") + scale + "\"");
        }
    }

    if (const char* dir = PathSetting("VANTOR_DUMP"); dir != nullptr) s.dumpDir = dir;
    if (const char* list = std::getenv("VANTOR_DUMP_FRAMES"); list != nullptr && list[0] != 0) {
        std::string error;
        if (ParseFrameList(list, s.dumpFrames, error)) {
            s.dumpAll = false;
        } else {
            // A list that cannot be read dumps nothing rather than every frame.
            ReportSetting("VANTOR_DUMP_FRAMES", error);
            s.dumpAll = false;
            s.dumpFrames.clear();
        }
    }

    if (const char* max = std::getenv("VANTOR_MAX_FRAMES"); max != nullptr && max[0] != 0) {
        if (ParseCount(max, s.maxFrames)) {
            s.hasMaxFrames = true;
        } else {
            ReportSetting("VANTOR_MAX_FRAMES", std::string("expected a number of frames, not \"") + max + "\"");
        }
    }

    if (const char* script = PathSetting("VANTOR_INPUT"); script != nullptr && script[0] != 0) {
        std::string text, error;
        if (!ReadWholeFile(script, text, error)) {
            ReportSetting("VANTOR_INPUT", std::string("can't read ") + script + ": " + error);
        } else {
            std::vector<std::string> errors;
            s.script = ParseInputScript(text, errors);
            s.scriptIndex = ScriptIndex(s.script);
            for (const std::string& e : errors) ReportSetting("VANTOR_INPUT", std::string(script) + ": " + e);
        }
    }
    return s;
}

// Never destroyed: frames published by exit-time clean-ups still read it.
Settings& Stored() {
    static Settings* settings = new Settings(ReadSettings());
    return *settings;
}

}  // namespace

const Settings& GetSettings() { return Stored(); }

void ReloadSettings() { Stored() = ReadSettings(); }

bool ParseFrameList(const std::string& text, std::vector<FrameRange>& ranges, std::string& error) {
    ranges.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        FrameRange r{};
        if (!ParseRange(piece, r.first, r.last)) {
            error = "\"" + piece + "\" is not a frame number or a range A-B";
            ranges.clear();
            return false;
        }
        ranges.push_back(r);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

std::vector<ScriptEntry> ParseInputScript(const std::string& text, std::vector<std::string>& errors) {
    std::vector<ScriptEntry> entries;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        auto fail = [&](const std::string& why) {
            errors.push_back("line " + std::to_string(number) + ": " + why);
        };

        ScriptEntry e;
        size_t w = 0;
        if (strcasecmp(words[0].c_str(), "ms") == 0) {
            e.byMilliseconds = true;
            ++w;
        }
        if (w >= words.size() || !ParseRange(words[w], e.from, e.to)) {
            fail("expected FROM or FROM-TO");
            continue;
        }
        ++w;
        if (w >= words.size()) {
            fail("nothing to hold");
            continue;
        }
        if (strcasecmp(words[w].c_str(), "touch") == 0) {
            if (words.size() != w + 3 || !ParseInt32(words[w + 1], e.touchX) ||
                !ParseInt32(words[w + 2], e.touchY)) {
                fail("expected touch X Y");
                continue;
            }
            e.touch = true;
            entries.push_back(e);
            continue;
        }
        bool ok = true;
        for (; w < words.size(); ++w) {
            const ButtonName* found = nullptr;
            for (const ButtonName& b : kButtonNames) {
                if (strcasecmp(words[w].c_str(), b.name) == 0) found = &b;
            }
            if (found == nullptr) {
                fail("unknown button \"" + words[w] + "\"");
                ok = false;
                break;
            }
            e.held |= found->held;
        }
        if (ok) entries.push_back(e);
    }
    return entries;
}

namespace {

// A line from A to B holds from A up to B + 1.
struct Change {
    uint64_t at;
    bool starts;
    size_t line;
};

// Cuts time where any of the lines starts or stops holding and gives each piece the value that
// state makes of the lines holding throughout it (state.Start and state.Stop take a line's place
// in the script, state.Value gives the value).
template <typename Value, typename State>
ScriptIndex::Pieces<Value> CutIntoPieces(const std::vector<ScriptEntry>& script, const std::vector<size_t>& lines,
                                         State state) {
    std::vector<Change> changes;
    changes.reserve(2 * lines.size());
    for (size_t line : lines) {
        changes.push_back({script[line].from, true, line});
        if (script[line].to != UINT64_MAX) changes.push_back({script[line].to + 1, false, line});
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
    ScriptIndex::Pieces<Value> pieces;
    pieces.values[0] = state.Value();
    for (size_t i = 0; i < changes.size();) {
        const uint64_t at = changes[i].at;
        for (; i < changes.size() && changes[i].at == at; ++i) {
            if (changes[i].starts) {
                state.Start(changes[i].line);
            } else {
                state.Stop(changes[i].line);
            }
        }
        const Value value = state.Value();
        if (at == 0) {
            pieces.values[0] = value;
        } else if (!(value == pieces.values.back())) {
            pieces.starts.push_back(at);
            pieces.values.push_back(value);
        }
    }
    return pieces;
}

// The controls of the lines that hold: how many hold each direction and each other bit.
class HeldCounts {
public:
    explicit HeldCounts(const std::vector<ScriptEntry>& script) : script_(script) {}
    void Start(size_t line) { Count(script_[line].held, 1); }
    void Stop(size_t line) { Count(script_[line].held, -1); }
    HeldControls Value() const {
        HeldControls held;
        held.up = counts_[0] != 0;
        held.down = counts_[1] != 0;
        held.left = counts_[2] != 0;
        held.right = counts_[3] != 0;
        for (int bit = 0; bit < 32; ++bit) {
            if (counts_[4 + bit] != 0) held.others |= 1u << bit;
        }
        return held;
    }

private:
    void Count(const HeldControls& held, int64_t by) {
        const bool directions[4] = {held.up, held.down, held.left, held.right};
        for (int i = 0; i < 4; ++i) counts_[i] += directions[i] ? by : 0;
        for (int bit = 0; bit < 32; ++bit) counts_[4 + bit] += (held.others >> bit & 1u) != 0 ? by : 0;
    }

    const std::vector<ScriptEntry>& script_;
    int64_t counts_[4 + 32] = {};
};

// The touch lines that hold: the first of them in the script touches.
class FirstTouch {
public:
    void Start(size_t line) { holding_.insert(line); }
    void Stop(size_t line) { holding_.erase(line); }
    size_t Value() const { return holding_.empty() ? ScriptIndex::kNone : *holding_.begin(); }

private:
    std::set<size_t> holding_;
};

}  // namespace

ScriptIndex::ScriptIndex(const std::vector<ScriptEntry>& script) {
    std::vector<size_t> lines[2][2];  // [touch][by milliseconds]
    for (size_t i = 0; i < script.size(); ++i) lines[script[i].touch][script[i].byMilliseconds].push_back(i);
    frameButtons = CutIntoPieces<HeldControls>(script, lines[0][0], HeldCounts(script));
    tickButtons = CutIntoPieces<HeldControls>(script, lines[0][1], HeldCounts(script));
    frameTouches = CutIntoPieces<size_t>(script, lines[1][0], FirstTouch());
    tickTouches = CutIntoPieces<size_t>(script, lines[1][1], FirstTouch());
    hasTickButtons = !lines[0][1].empty();
    firstTickTouch = lines[1][1].empty() ? kNone : lines[1][1].front();
}

uint32_t ButtonWordFor(const HeldControls& held) {
    int v = (held.down ? 1 : 0) - (held.up ? 1 : 0);    // -1 up, 1 down
    int h = (held.right ? 1 : 0) - (held.left ? 1 : 0);  // -1 left, 1 right
    // Stick bits 0..7 run clockwise from up: up, up-left, left, down-left, down, down-right,
    // right, up-right.
    static const int kBit[3][3] = {
        // h = -1, 0, 1
        {1, 0, 7},    // v = -1 (up)
        {2, -1, 6},   // v = 0
        {3, 4, 5},    // v = 1 (down)
    };
    uint32_t word = held.others & 0x7FF00u;
    int bit = kBit[v + 1][h + 1];
    if (bit >= 0) word |= 1u << bit;
    return word;
}

}  // namespace platform
