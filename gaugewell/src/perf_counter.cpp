/*
 * Turns each device file's cycle counters into gauges that grow by the cycles spent since the
 * previous reading, counted in millions. The collector keeps the last raw reading per file name as
 * the baseline for that file's next increment. A background loop passes it every listed device
 * about once a second.
 */
#include "gaugewell/perf_counter.hpp"

#include "gaugewell/logging.hpp"

#include <array>

namespace gaugewell {
namespace {

// Divisor from raw cycles to the exported unit: an increment of 2,500,000 cycles adds 2.5.
constexpr double cycles_per_unit = 1'000'000.0;

const logging::Target& log() {
    return logging::target("gaugewell::perf_counter");
}

} // namespace

PerfCounterCollector PerfCounterCollector::register_with(Registry& registry) {
    return PerfCounterCollector(registry.register_gauge<PerfCounterLabels>(metric_name, help));
}

void PerfCounterCollector::update(const device_api::Device& device) {
    update(device.name(), device.performance_counters());
}

void PerfCounterCollector::update(
    std::string_view device_name,
    const std::vector<std::pair<device_api::DeviceFile, device_api::PerformanceCounter>>& readings) {
    const logging::Target& trace = log();
    for (const auto& [file, reading] : readings) {
        const std::string& devfile = file.filename();
        trace.trace("RAW: {:<5} {:<10} {:>12} {:>12} {:>12}", device_name, devfile, reading.cycle_count(),
                    reading.task_execution_cycle(), reading.tensor_execution_cycle());

        // A file seen for the first time has no baseline, so its raw counters count in full. Later
        // readings use counter_delta against the stored one.
        const auto previous = previous_.find(devfile);
        const device_api::PerformanceCounter increment =
            previous == previous_.end() ? reading : device_api::counter_delta(reading, previous->second);
        trace.trace("INC:                  {:>12} {:>12} {:>12}", increment.cycle_count(),
                    increment.task_execution_cycle(), increment.tensor_execution_cycle());

        const std::array<std::pair<const char*, double>, 3> series{{
            {"total_cycle", static_cast<double>(increment.cycle_count())},
            {"task_cycle", static_cast<double>(increment.task_execution_cycle())},
            {"compute_cycle", static_cast<double>(increment.tensor_execution_cycle())},
        }};
        for (const auto& [name, cycles] : series) {
            // This calls add, not set, so each series holds the running sum of every increment
            // since the collector was created.
            family_->get_or_create(PerfCounterLabels{std::string(device_name), devfile, name})
                .add(cycles / cycles_per_unit);
        }
        previous_.insert_or_assign(devfile, reading);
    }
}

void perf_counter_loop(PerfCounterCollector collector, const DeviceLister& list_devices, const std::stop_token& stop) {
    using clock = std::chrono::steady_clock;
    while (!stop.stop_requested()) {
        const auto cycle_start = clock::now();
        auto devices = list_devices();
        if (!devices) {
            logging::target("gaugewell").error("Failed device listing: {}", devices.error().to_string());
        } else {
            for (const auto& device : *devices) {
                collector.update(device);
            }
        }
        // Cycles start one second apart. A cycle that ran for a second or more starts the next one
        // at once, and a false return from sleep_unless_stopped ends the loop.
        const auto remaining = std::chrono::seconds(1) - (clock::now() - cycle_start);
        if (remaining > clock::duration::zero() && !sleep_unless_stopped(stop, remaining)) {
            return;
        }
    }
}

} // namespace gaugewell
