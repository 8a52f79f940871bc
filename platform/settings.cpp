#include "platform/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <strings.h>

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

// The whole file, or false with the system's reason in error.
bool ReadWholeFile(const char* path, std::string& text, std::string& error) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
    // A directory opens, and only its reading fails.
    const bool failed = std::ferror(f) != 0;
    if (failed) error = std::strerror(errno);
    std::fclose(f);
    return !failed;
}

}  // namespace

void ReportSetting(const char* setting, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", setting, message.c_str());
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

    if (const char* dir = std::getenv("VANTOR_DUMP"); dir != nullptr) s.dumpDir = dir;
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

    if (const char* script = std::getenv("VANTOR_INPUT"); script != nullptr && script[0] != 0) {
        std::string text, error;
        if (!ReadWholeFile(script, text, error)) {
            ReportSetting("VANTOR_INPUT", std::string("can't read ") + script + ": " + error);
        } else {
            std::vector<std::string> errors;
            s.script = ParseInputScript(text, errors);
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
