// corvane_npu_hw_temperature, _current, _voltage and _power: one gauge per hardware-monitor
// sensor of each card, in the raw units of the hwmon interface (millidegrees Celsius,
// milliamperes, millivolts, microwatts).
#pragma once

#include "device_api/device.hpp"
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace gaugewell {

// Registration order, and so the order of the metrics in every response.
enum class HwMetricKind : std::uint8_t { Temperature, Current, Voltage, Power };

class HwSensorCollector {
  public:
    // Creates and registers the four families; the caller holds the registry lock.
    static HwSensorCollector register_with(Registry& registry);

    // Reads temperatures, voltages, currents and average powers, in that order, and updates the
    // kinds whose read succeeded. A failed read is dropped silently: the card's gauges of that
    // kind keep their values (one broken sensor hides its whole kind for the cycle).
    void update(const device_api::Device& device) const;
    // Sets one gauge per reading; with two sensors of the same name, the later reading stays.
    void update(HwMetricKind kind, std::string_view device_name,
                const std::vector<device_api::SensorValue>& readings) const;

    const GaugeFamily<SensorLabels>& family(HwMetricKind kind) const {
        return *families_[static_cast<std::size_t>(kind)];
    }

  private:
    using Families = std::array<std::shared_ptr<GaugeFamily<SensorLabels>>, 4>;
    explicit HwSensorCollector(Families families) : families_(std::move(families)) {}
    Families families_;
};

} // namespace gaugewell
