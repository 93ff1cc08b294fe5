/*
 * Registers the device collectors and runs the loop that lists the devices, lets each collector
 * update from each device, returns freed heap pages and then sleeps the interval until stopped.
 */
#include "gaugewell/collection.hpp"

#include "gaugewell/logging.hpp"

#include <malloc.h>

namespace gaugewell {

DeviceCollectors register_device_collectors(SharedRegistry& registry) {
    // Each registration takes the registry lock on its own, so a scrape can run between two of
    // them; the families are encoded in this order.
    auto alive = registry.with_lock(AliveCollector::register_with);
    auto error = registry.with_lock(ErrorCollector::register_with);
    auto uptime = registry.with_lock(UptimeCollector::register_with);
    auto hw_sensor = registry.with_lock(HwSensorCollector::register_with);
    auto clock = registry.with_lock(ClockCollector::register_with);
    return DeviceCollectors{std::move(alive), std::move(error), std::move(uptime), std::move(clock),
                            std::move(hw_sensor)};
}

void collect_once(const DeviceCollectors& collectors, const DeviceLister& list_devices) {
    const auto devices = list_devices();
    // A failed listing skips the whole cycle; the gauges keep the values of earlier cycles.
    if (!devices) {
        logging::target("gaugewell").error("Failed device listing: {}", devices.error().to_string());
        return;
    }
    for (const auto& device : *devices) {
        collectors.alive.update(device);
        collectors.error.update(device);
        collectors.uptime.update(device);
        collectors.clock.update(device);
        collectors.hw_sensor.update(device);
    }
}

void collection_loop(const DeviceCollectors& collectors, std::uint64_t interval, const DeviceLister& list_devices,
                     const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        collect_once(collectors, list_devices);
        // Hand the pages freed since the last cycle (this cycle's device records, response buffers
        // of a burst of scrapes) back to the kernel, so a long-running exporter stays small.
        malloc_trim(0);
        // A stop request during the sleep ends the loop at once, not after one more collection.
        if (!sleep_seconds_unless_stopped(stop, interval)) {
            return;
        }
    }
}

} // namespace gaugewell
