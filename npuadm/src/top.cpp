/*
 * Drives `npuadm top`: each cycle scans the processes that hold device files and reads a
 * performance counter for each (pid, device) pair. It prints one line per pair found in both this
 * cycle and the previous one, then sleeps for the clamped interval. Utilization comes from the
 * difference between the two samples, so the first cycle prints no lines, and a pair whose counter
 * read fails is skipped for that cycle. The loop returns only on a failed scan, a timestamp that
 * cannot be formatted, or a failed write.
 */
#include "top.hpp"

#include "display_text.hpp"
#include "output.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <device_api/proc.hpp>
#include <thread>

namespace npuadm {
namespace {

// Pads by byte count to at least width and never truncates longer text, which then pushes the
// later columns right.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) {
        out.append(width - text.size(), ' ');
    }
}

// Prints a percentage in eight characters with two decimals. For example, 0.1234 becomes "
// 12.34".
void append_percent(std::string& out, double ratio) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%8.2f", ratio * 100.0);
    out += buffer.data();
}

} // namespace

// Out-of-range intervals are pulled into [100, 4000]. For example, 50 becomes 100 and 10000
// becomes 4000.
std::uint64_t clamp_interval(std::uint64_t interval_ms) {
    return std::clamp<std::uint64_t>(interval_ms, 100, 4000);
}

std::expected<std::string, std::string> format_rfc3339(std::int64_t seconds, std::uint32_t nanos) {
    // Civil date from days since the epoch, without the local time zone or the range of time_t.
    const std::chrono::sys_days days{std::chrono::floor<std::chrono::days>(std::chrono::seconds{seconds})};
    const std::chrono::year_month_day date{days};
    const int year = static_cast<int>(date.year());
    // RFC 3339 years have four digits, so years outside 0 to 9999 are refused rather than printed
    // in another width.
    if (year < 0 || year > 9999) {
        return std::unexpected("year " + std::to_string(year) + " cannot be formatted as RFC 3339");
    }
    const std::int64_t second_of_day = seconds - std::chrono::seconds{days.time_since_epoch()}.count();
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02d", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                  static_cast<int>(second_of_day % 60));
    std::string out = buffer.data();
    if (nanos != 0) {
        // The fraction is printed with nine digits, and then the trailing zeros are cut. For
        // example, 500000000 becomes ".5". When nanos is 0 the fraction is left out entirely, so
        // time 0 gives "1970-01-01T00:00:00Z".
        std::snprintf(buffer.data(), buffer.size(), ".%09u", nanos);
        std::string fraction = buffer.data();
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += fraction;
    }
    out += 'Z';
    return out;
}

std::string top_line(std::string_view timestamp, const SampleKey& key, const device_api::Utilization& utilization,
                     std::string_view cmdline) {
    std::string line;
    line.reserve(128 + cmdline.size());
    // The columns have fixed minimum widths: timestamp 30, pid 8, device name 11, then three
    // eight-character percentages.
    append_padded(line, timestamp, 30);
    line += "  ";
    append_padded(line, std::to_string(key.pid), 8);
    line += "  ";
    // A device-file name comes from a link target in /proc; treat it as outside text too.
    append_padded(line, terminal_safe(key.dev_name, false), 11);
    line += ' ';
    append_percent(line, utilization.npu_ratio());
    line += "  ";
    append_percent(line, utilization.comp_ratio());
    line += ' ';
    append_percent(line, utilization.io_ratio());
    line += "   ";
    // One line per pair: a line break inside the command line is escaped like any control.
    line += terminal_safe(cmdline, false);
    line += '\n';
    return line;
}

// Only pairs present in both samples produce a line, in current's iteration order. The command
// line shown is the one stored in the previous sample.
std::vector<std::string> top_lines(const Sample& previous, const Sample& current, std::string_view timestamp) {
    std::vector<std::string> lines;
    for (const auto& [key, entry] : current) {
        const auto before = previous.find(key);
        if (before == previous.end()) {
            continue;
        }
        // The current counter is passed first and the earlier one second.
        const auto util = device_api::utilization(entry.counter, before->second.counter);
        lines.push_back(top_line(timestamp, key, util, before->second.cmdline));
    }
    return lines;
}

CommandResult run_top(std::uint64_t interval_ms) {
    // The header is printed once. If it fails to write, top stops before its first scan.
    if (auto written = print(top_header); !written) {
        return written;
    }
    const std::chrono::milliseconds interval{clamp_interval(interval_ms)};
    Sample previous;
    while (true) {
        auto processes = device_api::scan_npu_processes();
        if (!processes) {
            return std::unexpected(ErrorReport::from(processes.error()));
        }
        Sample current;
        for (auto& process : *processes) {
            auto counter = device_api::read_performance_counter("/sys", process.dev_name());
            if (!counter) {
                continue; // the pair just has no line this cycle
            }
            // If the scan reports the same pid and device twice, the later entry replaces the
            // earlier one.
            current.insert_or_assign(SampleKey{process.pid(), process.dev_name()},
                                     SampleEntry{process.cmdline(), *counter});
        }
        // The timestamp is taken after the scan and the counter reads, so every line of one cycle
        // carries the same time.
        const auto now = device_api::Timestamp::now();
        auto timestamp = format_rfc3339(now.seconds, now.nanos);
        if (!timestamp) {
            return std::unexpected(ErrorReport::message(timestamp.error()));
        }
        for (const auto& line : top_lines(previous, current, *timestamp)) {
            if (auto written = print(line); !written) {
                return written;
            }
        }
        // The current sample becomes the baseline for the next cycle only after its lines are
        // printed.
        previous = std::move(current);
        // sleep_for resumes after a signal handler for the time that is left.
        std::this_thread::sleep_for(interval);
    }
}

} // namespace npuadm
