// The input script (VANTOR_INPUT) and the dump's frame list (VANTOR_DUMP_FRAMES): any text is
// either read or reported line by line, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> errors;
    std::vector<platform::ScriptEntry> entries = platform::ParseInputScript(text, errors);
    for (const platform::ScriptEntry& e : entries) {
        if (e.from > e.to) std::abort();
        uint32_t word = platform::ButtonWordFor(e.held);
        if ((word & ~0x7FFFFu) != 0) std::abort();  // only the button word's 19 bits
    }
    std::vector<platform::FrameRange> ranges;
    std::string error;
    if (platform::ParseFrameList(text, ranges, error)) {
        for (const platform::FrameRange& r : ranges) {
            if (r.first > r.last) std::abort();
        }
    } else if (!ranges.empty() || error.empty()) {
        std::abort();
    }
    return 0;
}
