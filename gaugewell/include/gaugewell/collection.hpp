// The periodic collection of the device-state and hardware-sensor metrics.
#pragma once

#include "gaugewell/alive.hpp"
#include "gaugewell/atr_error.hpp"
#include "gaugewell/background.hpp"
#include "gaugewell/clock.hpp"
#include "gaugewell/heartbeat.hpp"
#include "gaugewell/hw_sensor.hpp"

#include <cstdint>
#include <stop_token>

namespace gaugewell {

struct DeviceCollectors {
    AliveCollector alive;
    ErrorCollector error;
    UptimeCollector uptime;
    ClockCollector clock;
    HwSensorCollector hw_sensor;
};

// Registers the collectors in response order (alive, error, uptime, hardware sensors, clock),
// each under its own hold of the registry lock.
DeviceCollectors register_device_collectors(SharedRegistry& registry);

// One cycle: lists the cards and updates every collector for each card, in index order. A
// failed listing is logged and changes nothing.
void collect_once(const DeviceCollectors& collectors, const DeviceLister& list_devices);

// Runs a cycle, waits `interval` seconds after it ends, and again, until `stop` is requested.
void collection_loop(const DeviceCollectors& collectors, std::uint64_t interval, const DeviceLister& list_devices,
                     const std::stop_token& stop);

} // namespace gaugewell
