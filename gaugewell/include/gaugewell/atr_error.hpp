// corvane_npu_error: one gauge per error counter of a card's atr_error attribute.
#pragma once

#include "device_api/device.hpp"
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <memory>

namespace gaugewell {

class ErrorCollector {
  public:
    static constexpr const char* metric_name = "corvane_npu_error";
    static constexpr const char* help = "The current active error counts of NPU device";

    // Creates and registers the family; the caller holds the registry lock.
    static ErrorCollector register_with(Registry& registry);
    // Reads atr_error; sets one gauge per counter. Counters that disappear keep their last value; on failure logs a
    // warning and changes nothing.
    void update(const device_api::Device& device) const;

    const GaugeFamily<ErrorLabels>& family() const { return *family_; }

  private:
    explicit ErrorCollector(std::shared_ptr<GaugeFamily<ErrorLabels>> family) : family_(std::move(family)) {}
    std::shared_ptr<GaugeFamily<ErrorLabels>> family_;
};

} // namespace gaugewell
