// The ini reader on any file, then saving what it read and reading that again.
#include "files/ini.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::WriteInput("input.ini", data, size);
    const std::string saved = fuzzfiles::Scratch() + "/saved.ini";
    {
        IniFile ini;
        String name(path.c_str());
        ini.Load(name);
        ini.GetValue("hitscore", "0");
        ini.GetValue("", "");
        StringAssign(ini.name, saved.c_str());
        ini.changed = 1;
        ini.Save();
    }
    IniFile again;
    String name(saved.c_str());
    again.Load(name);
    return 0;
}
