// corvane_npu_alive: 1.0 while a card's alive attribute reads 1, 0.0 while it reads 0.
#pragma once

#include "device_api/device.hpp"
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <memory>

namespace gaugewell {

class AliveCollector {
  public:
    static constexpr const char* metric_name = "corvane_npu_alive";
    static constexpr const char* help = "The liveness of NPU device";

    // Creates and registers the family; the caller holds the registry lock.
    static AliveCollector register_with(Registry& registry);
    // Reads the alive attribute; on failure logs a warning and leaves the gauge as it was.
    void update(const device_api::Device& device) const;

    const GaugeFamily<DeviceLabels>& family() const { return *family_; }

  private:
    explicit AliveCollector(std::shared_ptr<GaugeFamily<DeviceLabels>> family) : family_(std::move(family)) {}
    std::shared_ptr<GaugeFamily<DeviceLabels>> family_;
};

} // namespace gaugewell
