// Whole-file reads of the small text files the driver and the kernel publish. One open, reads
// until end of file, one close; no handle outlives the call.
#pragma once

#include "device_api/error.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace device_api::io {

// The file's bytes, unchecked.
std::expected<std::string, OsError> read_file(const char* path);
// The file as UTF-8 text; text that is not UTF-8 is an InvalidData error.
std::expected<std::string, OsError> read_text(const char* path);
// read_text trimmed of Unicode white space at both ends: the value of an attribute file.
std::expected<std::string, OsError> read_trimmed(const char* path);

inline std::expected<std::string, OsError> read_text(const std::filesystem::path& path) {
    return read_text(path.c_str());
}
inline std::expected<std::string, OsError> read_trimmed(const std::filesystem::path& path) {
    return read_trimmed(path.c_str());
}

} // namespace device_api::io
