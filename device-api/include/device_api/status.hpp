// Whether a device node is in use, told by the driver's EBUSY answer to an open.
#pragma once

#include "device_api/error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace device_api {

// Status of one core: available, or occupied by a named device file.
class CoreStatus {
  public:
    static CoreStatus available() { return CoreStatus(std::nullopt); }
    static CoreStatus occupied(std::string device_file) { return CoreStatus(std::move(device_file)); }

    bool is_available() const { return !occupied_by_; }
    // Name of the busy device file, e.g. npu0pe0-1; empty optional when available.
    const std::optional<std::string>& occupied_by() const { return occupied_by_; }
    // "available" or "occupied by <name>".
    std::string to_string() const;

    bool operator==(const CoreStatus&) const = default;

  private:
    explicit CoreStatus(std::optional<std::string> occupied_by) : occupied_by_(std::move(occupied_by)) {}
    std::optional<std::string> occupied_by_;
};

// Opens the node read-write (O_CLOEXEC | O_NOCTTY) and closes it at once. true when the open
// failed with EBUSY, false when it succeeded; any other failure is returned as an error.
Result<bool> probe_is_busy(const std::filesystem::path& node);

} // namespace device_api
