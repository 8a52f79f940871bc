/*
 * Builds archives in the layout that files/archive.cpp reads. PackArchive compresses each member
 * with the codec, PackStoredArchive places the members after an optional prefix and adds their
 * directory and the "hmP" trailer, and WriteArchiveFile writes the result out. A refusal comes
 * back as an empty vector or 0, so no file is opened for it.
 */
#include "files/archive_writer.h"

#include <cstdio>
#include <memory>

#include "files/codec.h"
#include "files/output_file.h"

namespace {

// Little-endian, as the reader's Le32 expects; negative offsets go out as two's-complement bytes.
void PutLe32(std::vector<uint8_t>& out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Accepts the names that the reader's SafeMemberName accepts, and no name longer than the one-byte
// length field can state.
bool UsableName(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

}  // namespace

std::vector<uint8_t> PackStoredArchive(const std::vector<StoredMember>& members, DirectoryOffsetForm form,
                                       const std::vector<uint8_t>& prefix) {
    // Layout first: the end-relative form needs the final size.
    int64_t at = static_cast<int64_t>(prefix.size());
    std::vector<int64_t> starts;
    // Each entry adds its length byte, its name and 8 bytes of offset and size.
    int64_t directoryBytes = 1;  // the closing zero
    for (const StoredMember& m : members) {
        if (m.name.empty() || m.name.size() > 255) return {};
        starts.push_back(at);
        at += static_cast<int64_t>(m.stored.size());
        directoryBytes += 1 + static_cast<int64_t>(m.name.size()) + 8;
    }
    const int64_t directory = at;
    // Example: one member "a" with 10 stored bytes and no prefix gives directory 10,
    // directoryBytes 1+1+1+8 = 11 and total 10+11+7 = 28.
    const int64_t total = directory + directoryBytes + 7;
    // Every offset must fit int32, and the reader refuses larger files.
    if (total > INT32_MAX) return {};
    auto relative = [&](int64_t position) {
        // In that example FromEnd stores the member at 0-28 = -28 and the directory at 10-28 =
        // -18, and the reader adds back the file size of 28.
        return static_cast<int32_t>(form == DirectoryOffsetForm::FromEnd ? position - total : position);
    };

    std::vector<uint8_t> out(prefix);
    out.reserve(static_cast<size_t>(total));
    for (const StoredMember& m : members) out.insert(out.end(), m.stored.begin(), m.stored.end());
    for (size_t i = 0; i < members.size(); ++i) {
        out.push_back(static_cast<uint8_t>(members[i].name.size()));
        out.insert(out.end(), members[i].name.begin(), members[i].name.end());
        PutLe32(out, relative(starts[i]));
        PutLe32(out, static_cast<int32_t>(members[i].stored.size()));
    }
    // A zero length byte ends the directory list.
    out.push_back(0);
    out.insert(out.end(), {'h', 'm', 'P'});
    PutLe32(out, relative(directory));
    return out;
}

std::vector<uint8_t> PackArchive(const std::vector<ArchiveMember>& members, DirectoryOffsetForm form,
                                 const std::vector<uint8_t>& prefix) {
    std::vector<StoredMember> stored;
    auto codec = std::make_unique<HamperCodec>(1);
    for (const ArchiveMember& m : members) {
        if (!UsableName(m.name) || m.data.size() > static_cast<size_t>(kCodecMaxExpandedSize)) return {};
        CodecCompress(*codec, m.data.data(), static_cast<int32_t>(m.data.size()));
        // The same codec serves every member, so each output is copied into stored at once.
        stored.push_back({m.name, codec->output});
    }
    return PackStoredArchive(stored, form, prefix);
}

int WriteArchiveFile(const char* path, const std::vector<ArchiveMember>& members, DirectoryOffsetForm form,
                     const std::vector<uint8_t>& prefix) {
    std::vector<uint8_t> bytes = PackArchive(members, form, prefix);
    // Even an archive with no members packs to 8 bytes, so an empty result always means a refusal.
    if (bytes.empty()) return 0;
    FILE* f = OpenReplacingFile(path);
    if (f == nullptr) return 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        DiscardOutputFile(f);
        return 0;
    }
    return std::fclose(f) == 0 ? 1 : 0;
}
