/*
 * Stores each device's heartbeat as a gauge labelled by device name; a failed read is logged as a
 * warning and leaves the gauge unchanged.
 */
#include "gaugewell/heartbeat.hpp"

#include "gaugewell/logging.hpp"

namespace gaugewell {

UptimeCollector UptimeCollector::register_with(Registry& registry) {
    return UptimeCollector(registry.register_gauge<DeviceLabels>(metric_name, help));
}

void UptimeCollector::update(const device_api::Device& device) const {
    const auto heartbeat = device.heartbeat();
    if (!heartbeat) {
        logging::target("gaugewell::heartbeat").warn("Unable to check uptime: {}", heartbeat.error().to_string());
        return;
    }
    family_->get_or_create(DeviceLabels{device.name()}).set(static_cast<double>(*heartbeat));
}

} // namespace gaugewell
