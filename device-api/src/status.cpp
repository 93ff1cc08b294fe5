// Core status from the driver's answer to an open: a device file that is in use refuses a
// second read-write open with EBUSY.
#include "device_api/status.hpp"

#include "device_api/device.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace device_api {

std::string CoreStatus::to_string() const {
    return occupied_by_ ? "occupied by " + *occupied_by_ : "available";
}

Result<bool> probe_is_busy(const std::filesystem::path& node) {
    int fd = -1;
    do {
        // O_NOCTTY: a node that turns out to be a terminal must not become ours; O_CLOEXEC:
        // nothing leaks into a child started meanwhile by another thread.
        fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    if (errno == EBUSY) {
        return true;
    }
    return std::unexpected(DeviceError::from_errno(errno));
}

Result<CoreStatus> Device::core_status(std::uint8_t core) const {
    for (const DeviceFile& file : dev_files_) {
        if (!file.core_range().contains(core)) {
            continue;
        }
        const auto busy = probe_is_busy(file.path());
        if (!busy) {
            return std::unexpected(busy.error());
        }
        if (*busy) {
            return CoreStatus::occupied(file.filename());
        }
    }
    return CoreStatus::available();
}

Result<std::map<std::uint8_t, CoreStatus>> Device::all_core_statuses() const {
    std::map<std::uint8_t, CoreStatus> statuses;
    for (const std::uint8_t core : cores_) {
        auto status = core_status(core);
        if (!status) {
            return std::unexpected(std::move(status.error()));
        }
        statuses.emplace(core, std::move(*status));
    }
    return statuses;
}

} // namespace device_api
