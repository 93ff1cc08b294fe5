// One NPU card as discovery found it, and every read made through it.
#pragma once

#include "device_api/attributes.hpp"
#include "device_api/error.hpp"
#include "device_api/hwmon.hpp"
#include "device_api/model.hpp"
#include "device_api/perf_regs.hpp"
#include "device_api/status.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace device_api {

// A card. Produced by discovery and never changed afterwards, so its reads may run on several
// threads at once. Static attributes are cached; dynamic ones are read on every call.
class Device {
  public:
    Device(std::uint8_t device_index, Arch arch, std::filesystem::path devfs_root, std::filesystem::path sysfs_root,
           std::map<std::string, std::string> static_attributes, HwmonFetcher hwmon, std::vector<std::uint8_t> cores,
           std::vector<DeviceFile> dev_files);

    // "npu" + decimal device index.
    std::string name() const;
    std::uint8_t device_index() const { return device_index_; }
    Arch arch() const { return arch_; }
    const std::filesystem::path& devfs_root() const { return devfs_root_; }
    const std::filesystem::path& sysfs_root() const { return sysfs_root_; }
    // The eight static attributes keyed by file name, trimmed.
    const std::map<std::string, std::string>& static_attributes() const { return static_attributes_; }
    const HwmonFetcher& hwmon_fetcher() const { return hwmon_; }
    // Every core named by the card's per-core and core-group nodes, ascending, each once.
    const std::vector<std::uint8_t>& cores() const { return cores_; }
    // Every node of the card in CoreRange order (stable).
    const std::vector<DeviceFile>& dev_files() const { return dev_files_; }

    // Static: the cached value, never fails. Dynamic: read now (IoError / PermissionDenied).
    Result<std::string> read_mgmt_file(MgmtFile file) const;
    std::string busname() const;
    std::string dev() const;
    std::string device_sn() const;
    std::string device_uuid() const;
    Result<std::string> fw_version() const;
    Result<std::string> driver_version() const; // the "version" attribute

    Result<bool> alive() const;
    Result<std::uint32_t> heartbeat() const;
    Result<ErrorCounters> atr_error() const;
    Result<std::vector<ClockFrequency>> clock_frequency() const;

    // Counters of every device file that could be read, in dev_files order; never fails.
    std::vector<std::pair<DeviceFile, PerformanceCounter>> performance_counters() const;

    // First busy node among those containing `core` (in dev_files order) or Available.
    Result<CoreStatus> core_status(std::uint8_t core) const;
    // One status per core; the first probe error fails the whole call.
    Result<std::map<std::uint8_t, CoreStatus>> all_core_statuses() const;

    // Devices compare by device index alone.
    friend bool operator==(const Device& a, const Device& b) { return a.device_index_ == b.device_index_; }
    friend std::strong_ordering operator<=>(const Device& a, const Device& b) {
        return a.device_index_ <=> b.device_index_;
    }

  private:
    std::uint8_t device_index_;
    Arch arch_;
    std::filesystem::path devfs_root_;
    std::filesystem::path sysfs_root_;
    std::map<std::string, std::string> static_attributes_;
    HwmonFetcher hwmon_;
    std::vector<std::uint8_t> cores_;
    std::vector<DeviceFile> dev_files_;
};

} // namespace device_api
