/*
 * Sets one gauge per device name to 1.0 while the device reports itself alive and 0.0 otherwise.
 */
#include "gaugewell/alive.hpp"

#include "gaugewell/logging.hpp"

namespace gaugewell {

AliveCollector AliveCollector::register_with(Registry& registry) {
    return AliveCollector(registry.register_gauge<DeviceLabels>(metric_name, help));
}

void AliveCollector::update(const device_api::Device& device) const {
    const auto alive = device.alive();
    // On a failed read the gauge, if it exists, keeps its last value.
    if (!alive) {
        logging::target("gaugewell::alive").warn("Unable to check liveness occurrence: {}", alive.error().to_string());
        return;
    }
    family_->get_or_create(DeviceLabels{device.name()}).set(*alive ? 1.0 : 0.0);
}

} // namespace gaugewell
