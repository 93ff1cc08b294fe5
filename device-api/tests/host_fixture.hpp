// Small helpers over npusim::HostBuilder shared by the tree-based tests.
#pragma once

#include "device_api/device.hpp"
#include "npusim/host_builder.hpp"

#include <string>
#include <vector>

namespace device_api::testing {

// A healthy card with `cores` per-core nodes (plus the pairs) and the default files.
inline npusim::CardConfig card(std::uint8_t index, unsigned cores) {
    npusim::CardConfig config;
    config.index = index;
    config.cores = cores;
    return config;
}

inline std::vector<std::string> file_names(const Device& device) {
    std::vector<std::string> names;
    for (const auto& f : device.dev_files()) {
        names.push_back(f.filename());
    }
    return names;
}

} // namespace device_api::testing
