// `npuadm info`: identity, firmware, sensors, clock and PCI identity of every card.
#pragma once

#include "document.hpp"
#include "error_report.hpp"
#include "lib.hpp"

#include <device_api/device.hpp>
#include <device_api/hwmon.hpp>
#include <string>
#include <vector>

namespace npuadm {

struct InfoRow {
    std::string dev_name;
    std::string product_name;
    std::string device_uuid;
    std::string device_sn;
    std::string firmware;
    std::string temperature;
    std::string power;
    std::string clock;
    std::string pci_bdf;
    std::string pci_dev;
};

// Largest reading in degrees Celsius ("30.016000000000002°C"), or "N/A" without readings.
std::string format_temperature(const std::vector<device_api::SensorValue>& readings);
// The "PCI Total RMS PWR" reading, else the "NE PWR" one, in watts ("25.00 W"), or "N/A".
std::string format_power(const std::vector<device_api::SensorValue>& readings);

// Reads every card in order. An unreadable attribute shows "N/A"; a failed sensor read fails
// the whole call.
std::expected<std::vector<InfoRow>, ErrorReport> info_rows(const std::vector<device_api::Device>& devices);

Table info_table(const std::vector<InfoRow>& rows, bool full);
std::vector<Record> info_records(const std::vector<InfoRow>& rows);

CommandResult run_info(InfoFormat format, bool full);

} // namespace npuadm
