/*
 * Copies each device's error counters into gauges labelled by device name and counter key, one
 * gauge per key; a failed read is logged and changes nothing.
 */
#include "gaugewell/atr_error.hpp"

#include "gaugewell/logging.hpp"

namespace gaugewell {

ErrorCollector ErrorCollector::register_with(Registry& registry) {
    return ErrorCollector(registry.register_gauge<ErrorLabels>(metric_name, help));
}

void ErrorCollector::update(const device_api::Device& device) const {
    const auto counters = device.atr_error();
    if (!counters) {
        logging::target("gaugewell::atr_error")
            .warn("Unable to check error occurrence: {}", counters.error().to_string());
        return;
    }
    // Read once, so that every key of this device carries the same name label.
    const std::string name = device.name();
    for (const auto& [key, count] : *counters) {
        family_->get_or_create(ErrorLabels{name, key}).set(static_cast<double>(count));
    }
}

} // namespace gaugewell
