// `npuadm top`: utilization of every (process, device file) pair, sampled at an interval.
#pragma once

#include "error_report.hpp"

#include <compare>
#include <cstdint>
#include <device_api/perf_regs.hpp>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace npuadm {

inline constexpr std::string_view top_header =
    "NOTE: corvane top is under development. Usage and output formats may change.\n"
    "Please enter Ctrl+C to stop.\n"
    "Datetime                        PID       Device        NPU(%)   Comp(%)   I/O(%)   Command\n";

struct SampleKey {
    std::uint32_t pid;
    std::string dev_name;
    // pid first, then the name byte by byte.
    auto operator<=>(const SampleKey&) const = default;
};

struct SampleEntry {
    std::string cmdline;
    device_api::PerformanceCounter counter;
};

using Sample = std::map<SampleKey, SampleEntry>;

// 100..4000 milliseconds.
std::uint64_t clamp_interval(std::uint64_t interval_ms);

// "2024-05-01T12:00:00.12Z": nanoseconds only when not zero, trailing zeros trimmed. Fails for
// a year outside 0..9999.
std::expected<std::string, std::string> format_rfc3339(std::int64_t seconds, std::uint32_t nanos);

// One output line (with its line break) for a pair seen in both samples.
std::string top_line(std::string_view timestamp, const SampleKey& key, const device_api::Utilization& utilization,
                     std::string_view cmdline);

// The lines of one cycle: every pair of `current` also in `previous`, in key order, with the
// previous sample's command line.
std::vector<std::string> top_lines(const Sample& previous, const Sample& current, std::string_view timestamp);

// Never returns on success: runs until the process is interrupted.
CommandResult run_top(std::uint64_t interval_ms);

} // namespace npuadm
