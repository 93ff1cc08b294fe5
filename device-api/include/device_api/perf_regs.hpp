// Performance counters of a device file (the driver's perf_regs file) and the utilization
// derived from two readings.
#pragma once

#include "device_api/error.hpp"

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace device_api {

// Wall-clock time since the Unix epoch.
struct Timestamp {
    std::int64_t seconds;
    std::uint32_t nanos;                                // below 1,000,000,000
    auto operator<=>(const Timestamp&) const = default; // NOLINT(modernize-use-nullptr): tidy misreads <=>
    static Timestamp now();
};

// One reading of perf_regs, or the increase between two readings (same shape).
class PerformanceCounter {
  public:
    PerformanceCounter(Timestamp timestamp, std::uint64_t cycle_count, std::uint32_t task_execution_cycle,
                       std::uint32_t tensor_execution_cycle)
        : timestamp_(timestamp), cycle_count_(cycle_count), task_execution_cycle_(task_execution_cycle),
          tensor_execution_cycle_(tensor_execution_cycle) {}

    Timestamp timestamp() const { return timestamp_; } // when the text was parsed
    std::uint64_t cycle_count() const { return cycle_count_; }
    std::uint32_t task_execution_cycle() const { return task_execution_cycle_; }
    std::uint32_t tensor_execution_cycle() const { return tensor_execution_cycle_; }

    bool operator==(const PerformanceCounter&) const = default;

  private:
    Timestamp timestamp_;
    std::uint64_t cycle_count_;
    std::uint32_t task_execution_cycle_;
    std::uint32_t tensor_execution_cycle_;
};

// Three ratios, normally in 0..1.
class Utilization {
  public:
    Utilization(double npu_ratio, double comp_ratio, double io_ratio)
        : npu_ratio_(npu_ratio), comp_ratio_(comp_ratio), io_ratio_(io_ratio) {}
    double npu_ratio() const { return npu_ratio_; }   // task cycles per cycle
    double comp_ratio() const { return comp_ratio_; } // tensor cycles per task cycle
    double io_ratio() const { return io_ratio_; }     // 1 - comp_ratio
    bool operator==(const Utilization&) const = default;

  private:
    double npu_ratio_;
    double comp_ratio_;
    double io_ratio_;
};

// Parses perf_regs text, stamping it with `now`. Needs at least four recognised lines
// (CycleCount, CycleCountHigh, TaskExecutionTime, TensorExecutionTime); else UnexpectedFileFormat.
std::expected<PerformanceCounter, PerformanceCounterError> parse_performance_counter(std::string_view text,
                                                                                     Timestamp now);
// Same, stamped with the current wall-clock time (taken before the text is looked at).
std::expected<PerformanceCounter, PerformanceCounterError> parse_performance_counter(std::string_view text);

// Reads sysfs_root/class/npu_mgmt/<devfile_name>/perf_regs. Missing file:
// NotFoundPerformanceCounterFile; permission denied: DeviceNotInUse; other failures: IoError.
std::expected<PerformanceCounter, PerformanceCounterError>
read_performance_counter(const std::filesystem::path& sysfs_root, std::string_view devfile_name);

// Increase from the earlier to the later reading (either argument order); returns the later
// reading unchanged when the cycle counter went backwards or advanced below 0.45 cycles/ns.
PerformanceCounter counter_delta(const PerformanceCounter& a, const PerformanceCounter& b);
// Ratios of counter_delta(a, b); all 0 when the task increase is 0.
Utilization utilization(const PerformanceCounter& a, const PerformanceCounter& b);

} // namespace device_api
