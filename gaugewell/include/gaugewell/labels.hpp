// The label sets of the exporter's metrics: text fields in the order they are written.
#pragma once

#include <array>
#include <compare>
#include <string>
#include <string_view>

namespace gaugewell {

// clang-tidy 14 reads the defaulted three-way comparisons as comparing with a literal 0.
// NOLINTBEGIN(modernize-use-nullptr)

// corvane_npu_alive, corvane_npu_uptime.
struct DeviceLabels {
    std::string device; // "npu" + device index
    static constexpr std::array<std::string_view, 1> names{"device"};
    std::array<std::string_view, 1> values() const { return {device}; }
    auto operator<=>(const DeviceLabels&) const = default;
};

// corvane_npu_error.
struct ErrorLabels {
    std::string device;
    std::string label; // error-counter key as the driver's file names it (lower-cased)
    static constexpr std::array<std::string_view, 2> names{"device", "label"};
    std::array<std::string_view, 2> values() const { return {device, label}; }
    auto operator<=>(const ErrorLabels&) const = default;
};

// corvane_npu_clock_frequency.
struct ClockLabels {
    std::string device;
    std::string component; // clock name
    std::string unit;      // unit text of the clock line, e.g. MHz
    static constexpr std::array<std::string_view, 3> names{"device", "component", "unit"};
    std::array<std::string_view, 3> values() const { return {device, component, unit}; }
    auto operator<=>(const ClockLabels&) const = default;
};

// corvane_npu_hw_temperature, _current, _voltage, _power.
struct SensorLabels {
    std::string device;
    std::string label; // sensor label text, or its index when it has none
    static constexpr std::array<std::string_view, 2> names{"device", "label"};
    std::array<std::string_view, 2> values() const { return {device, label}; }
    auto operator<=>(const SensorLabels&) const = default;
};

// corvane_performance_counter.
struct PerfCounterLabels {
    std::string device;
    std::string devfile; // device node name, e.g. npu0pe0-1
    std::string name;    // total_cycle, task_cycle or compute_cycle
    static constexpr std::array<std::string_view, 3> names{"device", "devfile", "name"};
    std::array<std::string_view, 3> values() const { return {device, devfile, name}; }
    auto operator<=>(const PerfCounterLabels&) const = default;
};

// NOLINTEND(modernize-use-nullptr)

} // namespace gaugewell
