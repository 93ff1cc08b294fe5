// The small value types of a card: its architecture, the cores a device node addresses, the
// kind of a node, one device node, and the names of the driver's management attribute files.
#pragma once

#include "device_api/error.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device_api {

// Chip architecture of a card, decided once at discovery from device_type + soc_rev.
enum class Arch { VelkorA0, VelkorB0, Durnak, U250 };

// Parses the whole text, ASCII case ignored: "velkora0", "velkorb0", "velkor", "durnak", "u250".
// Anything else, the empty text included, gives nothing. Not the inverse of to_string.
std::optional<Arch> parse_arch(std::string_view text);
// "velkor-a0", "velkor", "durnak" or "u250".
std::string_view to_string(Arch arch);

// The cores a device node addresses: all of them, or start..end inclusive (start <= end).
class CoreRange {
  public:
    static CoreRange all() { return {true, 0, 0}; }
    static CoreRange range(std::uint8_t start, std::uint8_t end) { return {false, start, end}; }

    bool is_all() const { return all_; }
    std::uint8_t start() const { return start_; } // meaningful only for a range
    std::uint8_t end() const { return end_; }     // meaningful only for a range
    bool contains(std::uint8_t core) const { return all_ || (start_ <= core && core <= end_); }

    bool operator==(const CoreRange& other) const = default;
    // All first; ranges by span (end - start), then start, then end.
    std::strong_ordering operator<=>(const CoreRange& other) const;

  private:
    CoreRange(bool all, std::uint8_t start, std::uint8_t end) : all_(all), start_(start), end_(end) {}
    bool all_;
    std::uint8_t start_;
    std::uint8_t end_;
};

// Kind of device node; the numeric codes are part of the model.
enum class FileScope : std::uint8_t { SingleCore = 0, CoreGroup = 1, WholeDevice = 2 };

// Device index and core list of a node name (npuN, npuNpeK, npuNpeA-B).
struct ParsedDeviceFileName {
    std::uint8_t device_index;
    std::vector<std::uint8_t> cores; // empty for npuN; A..B ascending
    bool operator==(const ParsedDeviceFileName&) const = default;
};

// Parses a node name against ^npu(\d+)(pe(\d+)(-(\d+))?)?$ with ASCII digits, every number 0..255.
// Fails with IncompatibleDriver "<name> file cannot be recognized", also for a descending range
// (npu0pe3-1), which the driver never creates.
Result<ParsedDeviceFileName> parse_device_file_name(std::string_view name);

// One device node of a card. Immutable once built.
class DeviceFile {
  public:
    // Builds the record from a directory entry's path by the node-name rules; the path is
    // kept unchanged (discovery passes the canonical path). Fails with IncompatibleDriver.
    static Result<DeviceFile> from_path(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // Last component of the path, e.g. "npu0pe1" (invalid UTF-8 replaced by U+FFFD).
    const std::string& filename() const { return filename_; }
    std::uint8_t device_index() const { return device_index_; }
    const CoreRange& core_range() const { return core_range_; }
    FileScope scope() const { return scope_; }
    // Same as filename().
    const std::string& to_string() const { return filename_; }

    bool operator==(const DeviceFile&) const = default;

  private:
    DeviceFile(std::filesystem::path path, std::string filename, std::uint8_t device_index, CoreRange range,
               FileScope scope)
        : path_(std::move(path)), filename_(std::move(filename)), device_index_(device_index), core_range_(range),
          scope_(scope) {}
    std::filesystem::path path_;
    std::string filename_;
    std::uint8_t device_index_;
    CoreRange core_range_;
    FileScope scope_;
};

// The eight management attributes read once at discovery, in discovery's read order.
enum class StaticMgmtFile { Busname, Dev, DeviceSn, DeviceType, DeviceUuid, PlatformType, SocRev, SocUid };
// The six management attributes read again on every request.
enum class DynamicMgmtFile { Alive, AtrError, FwVersion, Heartbeat, NeClkFreqInfo, Version };

// Either kind of attribute, through one interface: its file name and whether it is static.
class MgmtFile {
  public:
    MgmtFile(StaticMgmtFile file) : is_static_(true), static_(file) {}    // NOLINT(google-explicit-constructor)
    MgmtFile(DynamicMgmtFile file) : is_static_(false), dynamic_(file) {} // NOLINT(google-explicit-constructor)

    // The driver's file name, e.g. "busname", "ne_clk_freq_info".
    std::string_view file_name() const;
    bool is_static() const { return is_static_; }

  private:
    bool is_static_;
    StaticMgmtFile static_{};
    DynamicMgmtFile dynamic_{};
};

// All static attributes in discovery's read order.
inline constexpr std::array<StaticMgmtFile, 8> all_static_mgmt_files{{
    StaticMgmtFile::Busname,
    StaticMgmtFile::Dev,
    StaticMgmtFile::DeviceSn,
    StaticMgmtFile::DeviceType,
    StaticMgmtFile::DeviceUuid,
    StaticMgmtFile::PlatformType,
    StaticMgmtFile::SocRev,
    StaticMgmtFile::SocUid,
}};

// sysfs_root / "class/npu_mgmt/npu<N>_mgmt/<file>".
std::filesystem::path mgmt_file_path(const std::filesystem::path& sysfs_root, std::uint8_t device_index,
                                     std::string_view file_name);

} // namespace device_api
