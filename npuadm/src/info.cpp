/*
 * Gathers one InfoRow per device from its identity attributes, firmware, clock and hwmon sensors.
 * The rows become a short or full table, or records for JSON and YAML. An unreadable attribute
 * becomes "N/A", while a failed sensor read stops the whole command with an ErrorReport. run_info
 * lists the devices, builds the rows, applies the deprecated full flag and prints in the chosen
 * format.
 */
#include "info.hpp"

#include "output.hpp"
#include "writers.hpp"

#include <algorithm>
#include <array>
#include <common/number_format.hpp>
#include <cstdio>
#include <device_api/list.hpp>

namespace npuadm {
namespace {

constexpr std::string_view not_available = "N/A";

// Any read error becomes "N/A" and the error itself is dropped.
std::string or_not_available(device_api::Result<std::string> value) {
    return value ? std::move(*value) : std::string(not_available);
}

std::string clock_text(const device_api::Device& device) {
    const auto clocks = device.clock_frequency();
    if (!clocks) {
        return std::string(not_available);
    }
    // Only the clock named exactly "ne tensor" is shown, as value, space, unit; no match gives
    // "N/A".
    const auto it = std::ranges::find(*clocks, "ne tensor", &device_api::ClockFrequency::name);
    if (it == clocks->end()) {
        return std::string(not_available);
    }
    return std::to_string(it->value) + " " + it->unit;
}

} // namespace

std::string format_temperature(const std::vector<device_api::SensorValue>& readings) {
    if (readings.empty()) {
        return std::string(not_available);
    }
    // Readings are in thousandths of a degree, so the hottest one is scaled by 0.001.
    const auto hottest = std::ranges::max(readings, {}, &device_api::SensorValue::value).value;
    // The double product, not a division: 30016 shows as 30.016000000000002.
    return common::format_plain(static_cast<double>(hottest) * 0.001) + "°C";
}

std::string format_power(const std::vector<device_api::SensorValue>& readings) {
    const device_api::SensorValue* board = nullptr;
    const device_api::SensorValue* engine = nullptr;
    for (const auto& reading : readings) {
        // Only the first reading with each name is kept; later duplicates are ignored.
        if (reading.name == "PCI Total RMS PWR" && board == nullptr) {
            board = &reading;
        } else if (reading.name == "NE PWR" && engine == nullptr) {
            engine = &reading;
        }
    }
    // The board total is preferred; the engine reading is used only when the board total is
    // missing.
    const auto* chosen = board != nullptr ? board : engine;
    if (chosen == nullptr) {
        return std::string(not_available);
    }
    std::array<char, 64> buffer{};
    // Readings are scaled by one millionth to get watts, so 25,000,000 prints as "25.00 W".
    std::snprintf(buffer.data(), buffer.size(), "%.2f W", static_cast<double>(chosen->value) * 0.000001);
    return buffer.data();
}

std::expected<std::vector<InfoRow>, ErrorReport> info_rows(const std::vector<device_api::Device>& devices) {
    using device_api::DynamicMgmtFile;
    using device_api::StaticMgmtFile;
    std::vector<InfoRow> rows;
    rows.reserve(devices.size());
    for (const auto& device : devices) {
        InfoRow row;
        row.dev_name = device.name();
        row.product_name = std::string(device_api::to_string(device.arch()));
        row.device_sn = or_not_available(device.read_mgmt_file(StaticMgmtFile::DeviceSn));
        row.device_uuid = or_not_available(device.read_mgmt_file(StaticMgmtFile::DeviceUuid));
        row.pci_bdf = or_not_available(device.read_mgmt_file(StaticMgmtFile::Busname));
        row.pci_dev = or_not_available(device.read_mgmt_file(StaticMgmtFile::Dev));
        row.firmware = or_not_available(device.read_mgmt_file(DynamicMgmtFile::FwVersion));
        row.clock = clock_text(device);
        const auto temperatures = device.hwmon_fetcher().read_temperatures();
        if (!temperatures) {
            // Unlike attribute reads, a failed sensor read fails the whole call, and rows already
            // built are discarded.
            return std::unexpected(ErrorReport::from(temperatures.error()));
        }
        row.temperature = format_temperature(*temperatures);
        const auto powers = device.hwmon_fetcher().read_powers_average();
        if (!powers) {
            return std::unexpected(ErrorReport::from(powers.error()));
        }
        row.power = format_power(*powers);
        rows.push_back(std::move(row));
    }
    return rows;
}

// full chooses between ten and six columns. Each row must list its cells in its column order, and
// the full layout puts UUID before S/N.
Table info_table(const std::vector<InfoRow>& rows, bool full) {
    Table table;
    if (full) {
        table.columns = {{"NPU"},
                         {"Name"},
                         {"UUID"},
                         {"S/N"},
                         {"Firmware"},
                         {"Temp.", Align::Right},
                         {"Power", Align::Right},
                         {"Clock", Align::Right},
                         {"PCI-BDF"},
                         {"PCI-DEV"}};
        for (const auto& r : rows) {
            table.rows.push_back({r.dev_name, r.product_name, r.device_uuid, r.device_sn, r.firmware, r.temperature,
                                  r.power, r.clock, r.pci_bdf, r.pci_dev});
        }
    } else {
        table.columns = {{"NPU"},    {"Name"}, {"Firmware"}, {"Temp.", Align::Right}, {"Power", Align::Right},
                         {"PCI-BDF"}};
        for (const auto& r : rows) {
            table.rows.push_back({r.dev_name, r.product_name, r.firmware, r.temperature, r.power, r.pci_bdf});
        }
    }
    return table;
}

std::vector<Record> info_records(const std::vector<InfoRow>& rows) {
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const auto& r : rows) {
        // Keys and their order are fixed and identical for JSON and YAML.
        records.push_back({{"dev_name", r.dev_name},
                           {"product_name", r.product_name},
                           {"device_uuid", r.device_uuid},
                           {"device_sn", r.device_sn},
                           {"firmware", r.firmware},
                           {"temperature", r.temperature},
                           {"power", r.power},
                           {"clock", r.clock},
                           {"pci_bdf", r.pci_bdf},
                           {"pci_dev", r.pci_dev}});
    }
    return records;
}

CommandResult run_info(InfoFormat format, bool full) {
    auto devices = device_api::list_devices();
    if (!devices) {
        return std::unexpected(ErrorReport::from(devices.error()));
    }
    auto rows = info_rows(*devices);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (full) {
        // The notice goes to file descriptor 2 before any output, and a failed write is returned
        // as the command's result.
        if (auto written = write_all(2, "Deprecation: The '--full' flag was replaced with '--format full'.\n");
            !written) {
            return written;
        }
        // The flag overrides whatever format was given.
        format = InfoFormat::Full;
    }
    switch (format) {
    case InfoFormat::Normal:
        return print(render_table(info_table(*rows, false)));
    case InfoFormat::Full:
        return print(render_table(info_table(*rows, true)));
    case InfoFormat::Json:
        return print(render_json(info_records(*rows)));
    case InfoFormat::Yaml:
        // YAML leaves the switch and is printed after it.
        break;
    }
    return print_yaml(info_records(*rows));
}

} // namespace npuadm
