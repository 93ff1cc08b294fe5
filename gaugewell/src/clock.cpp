/*
 * Writes each clock a device reports into a gauge labelled by device name, clock name and unit; a
 * failed read is logged and changes nothing.
 */
#include "gaugewell/clock.hpp"

#include "gaugewell/logging.hpp"

namespace gaugewell {

ClockCollector ClockCollector::register_with(Registry& registry) {
    return ClockCollector(registry.register_gauge<ClockLabels>(metric_name, help));
}

void ClockCollector::update(const device_api::Device& device) const {
    const auto clocks = device.clock_frequency();
    if (!clocks) {
        logging::target("gaugewell::clock").warn("Unable to get clock frequency value: {}", clocks.error().to_string());
        return;
    }
    // Read once, so that every clock of this device carries the same name label.
    const std::string name = device.name();
    for (const auto& clock : *clocks) {
        family_->get_or_create(ClockLabels{name, clock.name, clock.unit}).set(static_cast<double>(clock.value));
    }
}

} // namespace gaugewell
