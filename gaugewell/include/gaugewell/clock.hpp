// corvane_npu_clock_frequency: one gauge per line of a card's ne_clk_freq_info attribute.
#pragma once

#include "device_api/device.hpp"
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <memory>

namespace gaugewell {

class ClockCollector {
  public:
    static constexpr const char* metric_name = "corvane_npu_clock_frequency";
    static constexpr const char* help = "The clock frequency of NPU components";

    // Creates and registers the family; the caller holds the registry lock.
    static ClockCollector register_with(Registry& registry);
    // Reads ne_clk_freq_info; sets one gauge per clock. On failure logs a warning and changes nothing.
    void update(const device_api::Device& device) const;

    const GaugeFamily<ClockLabels>& family() const { return *family_; }

  private:
    explicit ClockCollector(std::shared_ptr<GaugeFamily<ClockLabels>> family) : family_(std::move(family)) {}
    std::shared_ptr<GaugeFamily<ClockLabels>> family_;
};

} // namespace gaugewell
