// The packing side of the archive: builds archive files that HamperArchive reads (files/archive.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveMember {
    std::string name;           // a bare file name: 1 to 255 bytes, no '/', '\\', ".." or NUL
    std::vector<uint8_t> data;  // the member's bytes, compressed by method 1 when packed
};

// A member whose stored bytes are given as they are (no compression and no name check).
struct StoredMember {
    std::string name;
    std::vector<uint8_t> stored;
};

enum class DirectoryOffsetForm {
    FromEnd,    // D and every member offset negative, counted back from the end of the file
    FromStart,  // D and every member offset counted from the start of the file
};

// The archive file's bytes: prefix (anything the archive is appended to), the members' stored
// bytes in order, the directory and the trailer. Empty when a name is unusable (or, for
// StoredMember, longer than 255 bytes or empty) or when the offsets do not fit in 32 bits.
std::vector<uint8_t> PackArchive(const std::vector<ArchiveMember>& members, DirectoryOffsetForm form,
                                 const std::vector<uint8_t>& prefix = {});
std::vector<uint8_t> PackStoredArchive(const std::vector<StoredMember>& members, DirectoryOffsetForm form,
                                       const std::vector<uint8_t>& prefix = {});

// Writes PackArchive's bytes to path as a replacing file (the old file stays on any failure).
// 1 written, 0 not.
int WriteArchiveFile(const char* path, const std::vector<ArchiveMember>& members, DirectoryOffsetForm form,
                     const std::vector<uint8_t>& prefix = {});
