/*
 * Registers four sensor families, for temperature, current, voltage and power, and on each update
 * copies every reading from a device's hwmon source into the family of its kind, labelled by
 * device and sensor name.
 */
#include "gaugewell/hw_sensor.hpp"

#include <string>

namespace gaugewell {

HwSensorCollector HwSensorCollector::register_with(Registry& registry) {
    // update indexes these families by HwMetricKind, so each kind's value must select the family
    // registered here for that kind.
    return HwSensorCollector(Families{
        registry.register_gauge<SensorLabels>("corvane_npu_hw_temperature",
                                              "The current temperature of NPU components"),
        registry.register_gauge<SensorLabels>("corvane_npu_hw_current", "The current amperage of NPU components"),
        registry.register_gauge<SensorLabels>("corvane_npu_hw_voltage", "The current voltage of NPU components"),
        registry.register_gauge<SensorLabels>("corvane_npu_hw_power", "The current power of NPU components"),
    });
}

void HwSensorCollector::update(const device_api::Device& device) const {
    const std::string name = device.name();
    const device_api::HwmonFetcher& hwmon = device.hwmon_fetcher();
    // Each kind is read on its own: a failed read skips only that kind, and the others still
    // update.
    if (const auto values = hwmon.read_temperatures()) {
        update(HwMetricKind::Temperature, name, *values);
    }
    if (const auto values = hwmon.read_voltages()) {
        update(HwMetricKind::Voltage, name, *values);
    }
    if (const auto values = hwmon.read_currents()) {
        update(HwMetricKind::Current, name, *values);
    }
    // Power is taken from the averaged readings.
    if (const auto values = hwmon.read_powers_average()) {
        update(HwMetricKind::Power, name, *values);
    }
}

void HwSensorCollector::update(HwMetricKind kind, std::string_view device_name,
                               const std::vector<device_api::SensorValue>& readings) const {
    // The kind's numeric value picks the family, e.g. Voltage must land on the voltage family.
    auto& family = *families_[static_cast<std::size_t>(kind)];
    for (const auto& reading : readings) {
        family.get_or_create(SensorLabels{std::string(device_name), reading.name})
            .set(static_cast<double>(reading.value));
    }
}

} // namespace gaugewell
