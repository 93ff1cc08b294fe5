// Directory listings in the operating system's order, without "." and "..".
#pragma once

#include "device_api/error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace device_api::io {

struct DirEntry {
    std::string name;   // raw bytes of the entry name
    unsigned char type; // DT_* of the entry itself (a symbolic link is DT_LNK)
};

// Every entry of `path`. With `resolve_unknown`, an entry whose type the file system did not
// report is looked up without following links; a failure of that lookup fails the listing.
std::expected<std::vector<DirEntry>, OsError> list_dir(const char* path, bool resolve_unknown);
// The name of the first entry of `path`, or nothing for an empty directory.
std::expected<std::optional<std::string>, OsError> first_entry(const char* path);

} // namespace device_api::io
