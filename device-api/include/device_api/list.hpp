// Discovery: the cards the driver publishes, as Device records.
#pragma once

#include "device_api/device.hpp"
#include "device_api/error.hpp"

#include <filesystem>
#include <vector>

namespace device_api {

// Scans devfs_root for the driver's character-device nodes, keeps the cards whose
// platform_type is "Corvane" or "VITIS", reads their static attributes, decides their
// architecture and indexes their sensors. Sorted by device index. Relative roots are used as
// given. A failure of any kept card fails the whole call; no partial list.
Result<std::vector<Device>> list_devices_with(const std::filesystem::path& devfs_root,
                                              const std::filesystem::path& sysfs_root);
// list_devices_with("/dev", "/sys").
Result<std::vector<Device>> list_devices();

} // namespace device_api
