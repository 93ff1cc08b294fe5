// `npusim create`: writes a simulated host (sysfs tree, device nodes, manifest) into a directory.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace npusim {

// What the driver reports for one chip: device_type and soc_rev, whose concatenation names the
// architecture, and the platform tag.
struct ArchInfo {
    std::string_view name; // as given to --arch
    std::string_view device_type;
    std::string_view soc_rev;
    std::string_view platform_type;
};

std::span<const ArchInfo> known_arches();
std::optional<ArchInfo> find_arch(std::string_view name);

struct CreateOptions {
    unsigned cards = 4;
    unsigned cores = 4;
    std::string arch = "velkor";
};

inline constexpr unsigned max_cards = 256; // device indices are 8-bit
inline constexpr unsigned max_cores = 256;

// Fails when the directory exists and is not empty, so a typo cannot mix two hosts.
Status create_host(const std::filesystem::path& dir, const CreateOptions& options);

} // namespace npusim
