/*
 * Builds the `version` command's output from two entries: the tool's own version, and the driver
 * version taken from the first device whose version attribute can be read. render_version turns
 * the entries into name/version records and prints them as JSON or YAML, or as an indented list
 * for the normal format. run_version lists the devices first and stops with that error before any
 * output if listing fails.
 */
#include "version.hpp"

#include "display_text.hpp"
#include "output.hpp"
#include "writers.hpp"

#include <device_api/list.hpp>

namespace npuadm {

std::vector<VersionEntry> version_entries(const std::vector<device_api::Device>& devices) {
    // Stays "Not Found" when the list is empty or no card's attribute can be read.
    std::string driver = "Not Found";
    for (const auto& device : devices) {
        // A card that cannot tell is skipped: any card's answer is the driver's version.
        if (auto version = device.read_mgmt_file(device_api::DynamicMgmtFile::Version)) {
            driver = std::move(*version);
            break;
        }
    }
    // Tool first, driver second: callers and tests read the driver's version at index 1.
    return {{"npuadm", std::string(program_version)}, {"device driver", std::move(driver)}};
}

std::expected<std::string, ErrorReport> render_version(const std::vector<VersionEntry>& entries, OutputFormat format) {
    std::vector<Record> records;
    records.reserve(entries.size());
    for (const auto& entry : entries) {
        records.push_back({{"name", entry.name}, {"version", entry.version}});
    }
    // JSON and YAML return at once; only Normal falls through to the list below.
    switch (format) {
    case OutputFormat::Json:
        return render_json(records);
    case OutputFormat::Yaml: {
        auto yaml = render_yaml(records);
        if (!yaml) {
            // The YAML writer reports a plain string, so it is wrapped into an ErrorReport here.
            return std::unexpected(ErrorReport::message(yaml.error()));
        }
        return std::move(*yaml);
    }
    case OutputFormat::Normal:
        break;
    }
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A blank line between entries; together with the final '\n', two entries give "- npuadm\n
        // <v>\n\n- device driver\n  Not Found\n\n".
        if (i > 0) {
            out += '\n';
        }
        // false escapes line feeds as well, so a version read from a device can neither break the
        // layout nor send control bytes to the terminal.
        out += "- " + terminal_safe(entries[i].name, false) + "\n  " + terminal_safe(entries[i].version, false) + "\n";
    }
    out += '\n';
    return out;
}

CommandResult run_version(OutputFormat format) {
    auto devices = device_api::list_devices();
    if (!devices) {
        return std::unexpected(ErrorReport::from(devices.error()));
    }
    auto text = render_version(version_entries(*devices), format);
    if (!text) {
        return std::unexpected(text.error());
    }
    return print(*text);
}

} // namespace npuadm
