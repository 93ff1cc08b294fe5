// `npuadm version`: the tool's and the kernel driver's versions.
#pragma once

#include "error_report.hpp"
#include "lib.hpp"

#include <device_api/device.hpp>
#include <string>
#include <vector>

namespace npuadm {

struct VersionEntry {
    std::string name;
    std::string version;
};

// (npuadm, tool version), then (device driver, the first readable `version` attribute or
// "Not Found").
std::vector<VersionEntry> version_entries(const std::vector<device_api::Device>& devices);
std::expected<std::string, ErrorReport> render_version(const std::vector<VersionEntry>& entries, OutputFormat format);

CommandResult run_version(OutputFormat format);

} // namespace npuadm
