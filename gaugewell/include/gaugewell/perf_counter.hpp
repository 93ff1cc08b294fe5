// corvane_performance_counter: running totals, in millions of cycles, of the performance
// counters of every device file, fed once per second by perf_counter_loop.
//
// The hardware counters wrap and restart; each cycle adds the increase since the previous
// reading of the same device file (device_api::counter_delta), so the totals only grow. The
// first reading of a file after start adds its whole value.
#pragma once

#include "device_api/device.hpp"
#include "gaugewell/background.hpp"
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gaugewell {

class PerfCounterCollector {
  public:
    static constexpr const char* metric_name = "corvane_performance_counter";
    static constexpr const char* help = "The value of performance counters of NPU";

    // Creates and registers the family; the caller holds the registry lock.
    static PerfCounterCollector register_with(Registry& registry);

    // Reads the counters of every readable device file of the card and adds their increases.
    // Files that cannot be read are left out and keep their totals.
    void update(const device_api::Device& device);
    // The same for readings already taken, in the card's device-file order.
    void update(std::string_view device_name,
                const std::vector<std::pair<device_api::DeviceFile, device_api::PerformanceCounter>>& readings);

    const GaugeFamily<PerfCounterLabels>& family() const { return *family_; }

  private:
    explicit PerfCounterCollector(std::shared_ptr<GaugeFamily<PerfCounterLabels>> family)
        : family_(std::move(family)) {}
    std::shared_ptr<GaugeFamily<PerfCounterLabels>> family_;
    // Last raw reading per device-file name (unique across cards: it contains the card index).
    std::unordered_map<std::string, device_api::PerformanceCounter> previous_;
};

// Every second until `stop` is requested: lists the cards and updates the collector with each.
// A cycle that takes longer than a second is followed by the next one at once.
void perf_counter_loop(PerfCounterCollector collector, const DeviceLister& list_devices, const std::stop_token& stop);

} // namespace gaugewell
