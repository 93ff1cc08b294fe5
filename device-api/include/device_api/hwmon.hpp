// A card's hardware-monitor sensors (the Linux hwmon sysfs interface of its PCI device):
// the sensor index built at discovery and the reads of raw values.
#pragma once

#include "device_api/error.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace device_api {

// Kind of sensor, from the file-name prefix. Raw units are those of the hwmon ABI.
enum class SensorType : std::uint8_t {
    Current = 0,     // "curr", milliamperes
    Voltage = 1,     // "in", millivolts
    Power = 2,       // "power", microwatts
    Temperature = 3, // "temp", millidegrees Celsius
};

// One recognised file of an hwmon directory.
struct HwmonFile {
    std::string item;           // text after the first underscore: input, label, average, crit_alarm, ...
    std::filesystem::path path; // full path of the file
    SensorType sensor_type;
    std::uint8_t index; // digits of the prefix, 0..255
    bool operator==(const HwmonFile&) const = default;
};

// Recognises an hwmon file name (temp1_input, in0_label, power1_average, ...). Fails with
// InvalidFileName or UnsupportedType; such files are skipped by discovery.
std::expected<HwmonFile, HwmonError> parse_hwmon_file_name(std::string_view file_name,
                                                           const std::filesystem::path& path);

// One sensor: its name (label text or decimal index) and its item files.
struct HwmonSensor {
    std::string name;
    std::map<std::string, std::filesystem::path> items; // item name -> file, label excluded
    bool operator==(const HwmonSensor&) const = default;
};

// One raw reading, unscaled.
struct SensorValue {
    std::string name;
    std::int32_t value; // units of the sensor type
    bool operator==(const SensorValue&) const = default;
};

// A card's sensor index. Immutable after construction; any number of reads may run at once.
class HwmonFetcher {
  public:
    HwmonFetcher(std::uint8_t device_index, std::map<SensorType, std::vector<HwmonSensor>> sensors)
        : device_index_(device_index), sensors_(std::move(sensors)) {}

    std::uint8_t device_index() const { return device_index_; }
    // Per kind, sensors in ascending index; a kind without sensors has no entry.
    const std::map<SensorType, std::vector<HwmonSensor>>& sensors() const { return sensors_; }

    // Reads `item` of every sensor of `type`, in sensor order. The first failure ends the read:
    // DeviceError::HwmonError with ItemNameNotFound, IoError or UnexpectedValueFormat.
    Result<std::vector<SensorValue>> read_sensor_values(SensorType type, std::string_view item) const;
    Result<std::vector<SensorValue>> read_temperatures() const;   // Temperature, "input"
    Result<std::vector<SensorValue>> read_currents() const;       // Current, "input"
    Result<std::vector<SensorValue>> read_voltages() const;       // Voltage, "input"
    Result<std::vector<SensorValue>> read_powers_average() const; // Power, "average"

    bool operator==(const HwmonFetcher&) const = default;

  private:
    std::uint8_t device_index_;
    std::map<SensorType, std::vector<HwmonSensor>> sensors_;
};

// Builds the sensor index of card `device_index` from sysfs_root + "/bus/pci/devices/" +
// trimmed busname + "/hwmon" (its first entry). Fails with DeviceError::HwmonError carrying
// an IoError cause when the directory or its first entry cannot be listed.
Result<HwmonFetcher> new_hwmon_fetcher(std::string_view sysfs_root, std::uint8_t device_index,
                                       std::string_view busname);

} // namespace device_api
