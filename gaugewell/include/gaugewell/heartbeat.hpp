// corvane_npu_uptime: a card's heartbeat counter, passed through unchanged.
#pragma once

#include "device_api/device.hpp"
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <memory>

namespace gaugewell {

class UptimeCollector {
  public:
    static constexpr const char* metric_name = "corvane_npu_uptime";
    static constexpr const char* help = "The uptime of NPU device";

    // Creates and registers the family; the caller holds the registry lock.
    static UptimeCollector register_with(Registry& registry);
    // Reads the heartbeat attribute; on failure logs a warning and leaves the gauge as it was.
    void update(const device_api::Device& device) const;

    const GaugeFamily<DeviceLabels>& family() const { return *family_; }

  private:
    explicit UptimeCollector(std::shared_ptr<GaugeFamily<DeviceLabels>> family) : family_(std::move(family)) {}
    std::shared_ptr<GaugeFamily<DeviceLabels>> family_;
};

} // namespace gaugewell
