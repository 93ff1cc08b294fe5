// The Device record and the management attribute reads made through it.
#include "device_api/device.hpp"

#include "file_read.hpp"
#include "paths.hpp"

namespace device_api {

// static_attributes is keyed by driver file name (busname, dev, and so on), which is the key the
// cached lookups below use.
Device::Device(std::uint8_t device_index, Arch arch, std::filesystem::path devfs_root, std::filesystem::path sysfs_root,
               std::map<std::string, std::string> static_attributes, HwmonFetcher hwmon,
               std::vector<std::uint8_t> cores, std::vector<DeviceFile> dev_files)
    : device_index_(device_index), arch_(arch), devfs_root_(std::move(devfs_root)), sysfs_root_(std::move(sysfs_root)),
      static_attributes_(std::move(static_attributes)), hwmon_(std::move(hwmon)), cores_(std::move(cores)),
      dev_files_(std::move(dev_files)) {}

// Built from the index alone, so index 3 gives "npu3" whatever the card's device nodes are named.
std::string Device::name() const {
    return "npu" + std::to_string(device_index_);
}

namespace {

// Discovery stores all eight static attributes; a hand-built Device without one reads as empty.
std::string cached(const std::map<std::string, std::string>& attributes, std::string_view name) {
    // A missing key gives an empty string, not an error, so callers cannot tell an absent
    // attribute from an empty one.
    const auto it = attributes.find(std::string(name));
    return it == attributes.end() ? std::string() : it->second;
}

std::string cached(const std::map<std::string, std::string>& attributes, StaticMgmtFile file) {
    return cached(attributes, MgmtFile(file).file_name());
}

} // namespace

// A static attribute is answered from the map captured at construction; it never touches sysfs and
// never fails. A dynamic one is read from sysfs on every call.
Result<std::string> Device::read_mgmt_file(MgmtFile file) const {
    if (file.is_static()) {
        return cached(static_attributes_, file.file_name());
    }
    auto value = io::read_trimmed(paths::mgmt_file(sysfs_root_.native(), device_index_, file.file_name()).c_str());
    if (!value) {
        return std::unexpected(DeviceError::from_os(std::move(value.error())));
    }
    return std::move(*value);
}

// These accessors return the cached value from discovery, even if the file has since changed.
std::string Device::busname() const {
    return cached(static_attributes_, StaticMgmtFile::Busname);
}
std::string Device::dev() const {
    return cached(static_attributes_, StaticMgmtFile::Dev);
}
std::string Device::device_sn() const {
    return cached(static_attributes_, StaticMgmtFile::DeviceSn);
}
std::string Device::device_uuid() const {
    return cached(static_attributes_, StaticMgmtFile::DeviceUuid);
}

// Returned as trimmed text without any parsing, unlike the accessors below.
Result<std::string> Device::fw_version() const {
    return read_mgmt_file(DynamicMgmtFile::FwVersion);
}
Result<std::string> Device::driver_version() const {
    return read_mgmt_file(DynamicMgmtFile::Version);
}

// The interpreting accessors: read the attribute now, then parse it.
Result<bool> Device::alive() const {
    // A read failure is passed on unchanged; only text that was read reaches the parser, whose own
    // error it then returns.
    const auto value = read_mgmt_file(DynamicMgmtFile::Alive);
    if (!value) {
        return std::unexpected(value.error());
    }
    return parse_alive(*value);
}

Result<std::uint32_t> Device::heartbeat() const {
    const auto value = read_mgmt_file(DynamicMgmtFile::Heartbeat);
    if (!value) {
        return std::unexpected(value.error());
    }
    return parse_heartbeat(*value);
}

Result<ErrorCounters> Device::atr_error() const {
    const auto value = read_mgmt_file(DynamicMgmtFile::AtrError);
    if (!value) {
        return std::unexpected(value.error());
    }
    return parse_atr_error(*value);
}

// Lines that do not match the clock pattern are skipped, so a successful read can still give an
// empty list.
Result<std::vector<ClockFrequency>> Device::clock_frequency() const {
    const auto value = read_mgmt_file(DynamicMgmtFile::NeClkFreqInfo);
    if (!value) {
        return std::unexpected(value.error());
    }
    return parse_clock_frequencies(*value);
}

} // namespace device_api
