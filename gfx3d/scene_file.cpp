#include "gfx3d/scene_file.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "files/archive.h"
#include "files/ini.h"
#include "files/lookup.h"
#include "gfx2d/surface.h"
#include "gfx3d/object_file.h"
#include "runtime/convert.h"

namespace {

int32_t NumberOf(const IniFile& ini, const char* section, const std::string& key) {
    return ToInt32(StringToNumber(ini.GetValue(section, key.c_str())));
}

// The section's count, held to the entries the section has.
int32_t SceneCount(const IniFile& ini, const char* section) {
    const int32_t count = NumberOf(ini, section, "count");
    const int32_t entries = ini.EntryCount(section);
    return count < 0 ? 0 : count < entries ? count : entries;
}

// The path that the file named in the scene's entry opens at, or false when it cannot be found.
bool ResolveEntry(const IniFile& ini, const std::string& directory, const char* section, int32_t i,
                  char (&path)[kLookupBufferSize]) {
    const std::string name = directory + StringCStr(ini.GetValue(section, std::to_string(i).c_str()));
    return ResolveInputFile(GeneralArchive, name.c_str(), path) != 0;
}

// A part's ta or tb: numbers above 0 are stored less one.
int32_t PartNumber(int32_t value) { return value > 0 ? value - 1 : value; }

}  // namespace

void ReadSceneTexture(const char* path, uint32_t colourKey) {
    Surface surface;
    surface.LoadFile(path, colourKey);
    surface.Release();
}

bool IsSceneFile(const char* name) {
    FILE* f = OpenRegularInputFile(name);
    if (f == nullptr) return false;
    char head[4];
    const bool scene = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, ";QVW", 4) == 0;
    std::fclose(f);
    return scene;
}

int32_t LoadQvwScene(const char* fileName, ObjectSlot& slot, uint32_t colourKey) {
    // The file being read, for the message when storage runs out.
    const char* reading = fileName;
    char path[kLookupBufferSize];
    try {
        slot.multiPart = 1;
        slot.loaded = 1;
        // The scene is read once, before any other lookup could take away the file it came from.
        IniFile ini;
        ini.LoadResolved(fileName);

        const std::string given = fileName;
        const size_t cut = given.find_last_of("/\\");
        const std::string directory = cut == std::string::npos ? std::string() : given.substr(0, cut + 1);

        const int32_t textures = SceneCount(ini, "textures");
        slot.textureEntries.ReserveExactly(textures);
        for (int32_t i = 0; i < textures; ++i) slot.textureEntries.data[i] = 0;
        slot.textureEntries.count = textures;
        for (int32_t i = 1; i <= textures; ++i) {
            if (!ResolveEntry(ini, directory, "textures", i, path)) continue;
            reading = path;
            ReadSceneTexture(path, colourKey);
            reading = fileName;
        }

        const int32_t objects = SceneCount(ini, "objects");
        slot.parts.ReserveExactly(objects);
        slot.parts.count = objects;
        for (int32_t i = 1; i <= objects; ++i) {
            MeshObjectX& part = slot.parts.data[i - 1];
            if (ResolveEntry(ini, directory, "objects", i, path)) {
                reading = path;
                QvdLoadOrThrow(part, path, 0);
            }
            part.ta = PartNumber(NumberOf(ini, "objects", std::to_string(i) + "ta"));
            part.tb = PartNumber(NumberOf(ini, "objects", std::to_string(i) + "tb"));
            part.Compile();
            part.ComputeFrameBounds();
            reading = fileName;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        ReportOutOfStorage(reading);
        slot.Empty();
        return 0;
    }
}
