#include "gfx3d/object_file_commands.h"

#include <new>

#include "files/archive.h"
#include "files/lookup.h"
#include "gfx3d/object_file.h"
#include "gfx3d/rainbows3d.h"
#include "runtime/convert.h"

int32_t LoadObject(String& fileName, double slot) {
    if (Module3D == nullptr) return 0;
    char path[kLookupBufferSize];
    try {
        // Unpacking a member of the archive takes storage too.
        if (ResolveInputFile(GeneralArchive, StringCStr(fileName), path) == 0) return 0;
    } catch (const std::bad_alloc&) {
        // A load that failed: the slot's old object goes, as for any other failure of the load.
        ReportOutOfStorage(StringCStr(fileName));
        Module3D->UnloadSlot(ToInt32(slot));
        return 0;
    }
    return Module3D->LoadObject(path, ToInt32(slot));
}

int32_t SaveObject(String& fileName, double slot) {
    if (Module3D == nullptr) return 0;
    return Module3D->SaveObject(StringCStr(fileName), ToInt32(slot));
}
