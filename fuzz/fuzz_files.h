// Shared by the file-layer harnesses: a private scratch directory, quiet standard output, and
// writing an input into a file there.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzfiles {

inline const std::string& Scratch() {
    // On the heap and never freed: the exit-time removal below still needs it.
    static const std::string* dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantor-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        // The engine's lines would drown the fuzzer's own output.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        return new std::string(pattern);
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return true;
    }();
    (void)removedAtExit;
    return *dir;
}

inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
    std::string path = Scratch() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace fuzzfiles
