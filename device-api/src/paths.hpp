// Path text for the library's own reads. The files are opened once and never named again, so
// plain strings serve better than std::filesystem::path, which splits every path it builds into
// components.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace device_api::paths {

// `root` / `relative` for a relative second part, as std::filesystem::path would join them.
inline std::string join(std::string_view root, std::string_view relative) {
    std::string out;
    out.reserve(root.size() + 1 + relative.size());
    out.append(root);
    if (!out.empty() && out.back() != '/') {
        out.push_back('/');
    }
    out.append(relative);
    return out;
}

// sysfs_root/class/npu_mgmt/npu<N>_mgmt/<file>
inline std::string mgmt_file(std::string_view sysfs_root, std::uint8_t device_index, std::string_view file_name) {
    std::string relative = "class/npu_mgmt/npu" + std::to_string(device_index) + "_mgmt/";
    relative.append(file_name);
    return join(sysfs_root, relative);
}

} // namespace device_api::paths
