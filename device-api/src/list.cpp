// Discovery: from the driver's device nodes and management directories to Device records.
#include "device_api/list.hpp"

#include "common/text.hpp"
#include "dir_list.hpp"
#include "file_read.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <optional>
#include <set>

namespace device_api {

namespace {

std::expected<std::filesystem::path, OsError> canonical_path(const char* path) {
    // realpath with a null buffer allocates its result, which must be released with free. Links
    // are resolved, so a node reached through a link is recorded at its real location.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    if (!resolved) {
        return std::unexpected(OsError::from_errno(errno));
    }
    return std::filesystem::path(resolved.get());
}

// The card's platform_type when it is one of ours, else nothing: the driver also serves cards
// of other platforms through the same class.
std::optional<std::string> supported_platform(const std::filesystem::path& sysfs_root, std::uint8_t index) {
    // Any read failure, a missing file included, counts as an unsupported card instead of an
    // error.
    auto platform = io::read_trimmed(paths::mgmt_file(sysfs_root.native(), index, "platform_type").c_str());
    if (!platform || (*platform != "Corvane" && *platform != "VITIS")) {
        return std::nullopt;
    }
    return std::move(*platform);
}

// `platform_type` is the value the platform check has just read; it is not read again.
Result<Device> build_device(const std::filesystem::path& devfs_root, const std::filesystem::path& sysfs_root,
                            std::uint8_t index, std::string platform_type,
                            const std::vector<std::filesystem::path>& nodes) {
    std::map<std::string, std::string> attributes;
    for (const StaticMgmtFile file : all_static_mgmt_files) {
        const std::string_view name = MgmtFile(file).file_name();
        if (file == StaticMgmtFile::PlatformType) {
            attributes.emplace(name, std::move(platform_type));
            continue;
        }
        // Every other static attribute must be readable; a single failure fails this device and,
        // through the caller, the whole listing.
        auto value = io::read_trimmed(paths::mgmt_file(sysfs_root.native(), index, name).c_str());
        if (!value) {
            return std::unexpected(DeviceError::from_os(std::move(value.error())));
        }
        attributes.emplace(name, std::move(*value));
    }

    // at() throws std::out_of_range unless all_static_mgmt_files includes device_type, soc_rev and
    // busname.
    const std::string& device_type = attributes.at("device_type");
    const std::string& soc_rev = attributes.at("soc_rev");
    // The two values are joined with no separator before parsing.
    const auto arch = parse_arch(device_type + soc_rev);
    if (!arch) {
        return std::unexpected(DeviceError::UnknownArch{device_type, soc_rev});
    }

    auto hwmon = new_hwmon_fetcher(sysfs_root.native(), index, attributes.at("busname"));
    if (!hwmon) {
        return std::unexpected(std::move(hwmon.error()));
    }

    std::vector<DeviceFile> dev_files;
    dev_files.reserve(nodes.size());
    std::set<std::uint8_t> cores;
    for (const auto& node : nodes) {
        auto file = DeviceFile::from_path(node);
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        // Cores from every range that is not "all" are collected into the set, which removes
        // duplicates and sorts them. For example, ranges 0–1 and 1–3 give {0, 1, 2, 3}.
        if (const CoreRange& range = file->core_range(); !range.is_all()) {
            for (unsigned core = range.start(); core <= range.end(); ++core) {
                cores.insert(static_cast<std::uint8_t>(core));
            }
        }
        dev_files.push_back(std::move(*file));
    }
    // The sort is stable, so files with equal core ranges keep their listing order.
    std::ranges::stable_sort(dev_files, {}, &DeviceFile::core_range);

    return Device(index, *arch, devfs_root, sysfs_root, std::move(attributes), std::move(*hwmon),
                  std::vector<std::uint8_t>(cores.begin(), cores.end()), std::move(dev_files));
}

} // namespace

Result<std::vector<Device>> list_devices_with(const std::filesystem::path& devfs_root,
                                              const std::filesystem::path& sysfs_root) {
    // Unknown types are resolved so the DT_CHR filter still works on file systems that do not
    // report d_type.
    auto entries = io::list_dir(devfs_root.c_str(), true);
    if (!entries) {
        return std::unexpected(DeviceError::from_os(std::move(entries.error())));
    }

    // Device index -> canonical node paths in listing order.
    std::map<std::uint8_t, std::vector<std::filesystem::path>> groups;
    for (const auto& entry : *entries) {
        // Only character devices count, so links, directories and regular files under the root are
        // skipped.
        if (entry.type != DT_CHR) {
            continue;
        }
        const auto parsed = parse_device_file_name(common::text::lossy_utf8(entry.name));
        if (!parsed) {
            continue;
        }
        auto& group = groups[parsed->device_index];
        auto canonical = canonical_path(paths::join(devfs_root.native(), entry.name).c_str());
        if (!canonical) {
            // One node whose real path cannot be resolved fails the whole listing.
            return std::unexpected(DeviceError::from_os(std::move(canonical.error())));
        }
        group.push_back(std::move(*canonical));
    }

    std::vector<Device> devices;
    devices.reserve(groups.size());
    for (const auto& [index, nodes] : groups) {
        // A card on another platform is skipped, but any failure while building a supported card
        // fails the whole listing.
        auto platform_type = supported_platform(sysfs_root, index);
        if (!platform_type) {
            continue;
        }
        auto device = build_device(devfs_root, sysfs_root, index, std::move(*platform_type), nodes);
        if (!device) {
            return std::unexpected(std::move(device.error()));
        }
        devices.push_back(std::move(*device));
    }
    std::ranges::sort(devices, {}, &Device::device_index);
    return devices;
}

} // namespace device_api
