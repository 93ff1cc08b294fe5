// The driver's per-device-file perf_regs counters and the utilization derived from them.
#include "device_api/perf_regs.hpp"

#include "device_api/device.hpp"
#include "file_read.hpp"
#include "paths.hpp"

#include <algorithm>
#include <array>
#include <ctime>

namespace device_api {

namespace {

// The enumerator values index the four-element array in parse_performance_counter, so their order
// and count must match that array.
enum class Field { CycleLow, CycleHigh, Task, Tensor };

std::optional<Field> field_of(std::string_view name) {
    // Names are matched exactly and case-sensitively; any other line is ignored.
    if (name == "CycleCount") {
        return Field::CycleLow;
    }
    if (name == "CycleCountHigh") {
        return Field::CycleHigh;
    }
    if (name == "TaskExecutionTime") {
        return Field::Task;
    }
    if (name == "TensorExecutionTime") {
        return Field::Tensor;
    }
    return std::nullopt;
}

// The driver prints each counter as 0x%08x. The first two bytes are taken to be the "0x" and
// skipped unseen; a value too short to have them, or not hexadecimal after them, reads as 0.
std::uint32_t hex_value(std::string_view value) {
    if (value.size() < 2) {
        return 0;
    }
    std::string_view digits = value.substr(2);
    // A '+' is accepted after the first two bytes. For example, "0x0000001f" gives 31, and "0x"
    // leaves no digits and gives 0.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return 0;
    }
    std::uint64_t result = 0;
    for (const char c : digits) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return 0;
        }
        result = result * 16 + d;
        // The check runs after every digit, so the value stays in 64 bits. Leading zeros are
        // allowed, but a value above 0xFFFFFFFF gives 0.
        if (result > 0xFFFF'FFFFU) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(result);
}

} // namespace

Timestamp Timestamp::now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // This is wall-clock time, which can step. counter_delta therefore orders two samples by their
    // timestamps and not by argument order.
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::expected<PerformanceCounter, PerformanceCounterError> parse_performance_counter(std::string_view text,
                                                                                     Timestamp now) {
    std::array<std::uint32_t, 4> values{};
    unsigned recognised = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, stop - start);
        // start moves past the LF. For the last line, stop equals the text size, so start becomes
        // size + 1 and the loop ends; a trailing newline adds no extra line.
        start = stop + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const std::size_t sep = line.find(": ");
        // A line without ": " uses the whole line as the name. If that name is recognised, its
        // value is empty and reads as 0.
        const auto field = field_of(line.substr(0, sep));
        if (!field) {
            continue;
        }
        std::string_view value;
        if (sep != std::string_view::npos) {
            value = line.substr(sep + 2);
            value = value.substr(0, value.find(": "));
        }
        values.at(static_cast<std::size_t>(*field)) = hex_value(value);
        ++recognised;
    }
    // Unknown lines are ignored; fewer than four recognised lines is a format error.
    if (recognised < 4) {
        return std::unexpected(PerformanceCounterError::UnexpectedFileFormat{});
    }
    // For example, CycleCountHigh 0x1 and CycleCount 0x2 give 0x1_0000_0002.
    const std::uint64_t cycles = (std::uint64_t{values[static_cast<std::size_t>(Field::CycleHigh)]} << 32U) |
                                 values[static_cast<std::size_t>(Field::CycleLow)];
    return PerformanceCounter(now, cycles, values[static_cast<std::size_t>(Field::Task)],
                              values[static_cast<std::size_t>(Field::Tensor)]);
}

std::expected<PerformanceCounter, PerformanceCounterError> parse_performance_counter(std::string_view text) {
    return parse_performance_counter(text, Timestamp::now());
}

std::expected<PerformanceCounter, PerformanceCounterError>
read_performance_counter(const std::filesystem::path& sysfs_root, std::string_view devfile_name) {
    // The path is sysfs_root/class/npu_mgmt/<devfile_name>/perf_regs.
    std::string relative = "class/npu_mgmt/";
    relative.append(devfile_name).append("/perf_regs");
    auto text = io::read_text(paths::join(sysfs_root.native(), relative).c_str());
    if (!text) {
        switch (text.error().kind()) {
        case IoErrorKind::NotFound:
            return std::unexpected(PerformanceCounterError::NotFoundPerformanceCounterFile{});
        case IoErrorKind::PermissionDenied:
            // The driver refuses the read while no process has the device file open.
            return std::unexpected(PerformanceCounterError::DeviceNotInUse{});
        default:
            return std::unexpected(PerformanceCounterError::IoError{std::move(text.error())});
        }
    }
    return parse_performance_counter(*text);
}

PerformanceCounter counter_delta(const PerformanceCounter& a, const PerformanceCounter& b) {
    // With equal timestamps, a is taken as the later sample.
    const bool a_later = a.timestamp() >= b.timestamp();
    const PerformanceCounter& later = a_later ? a : b;
    const PerformanceCounter& earlier = a_later ? b : a;
    if (later.cycle_count() < earlier.cycle_count()) {
        // The later sample is returned whole, as the counts since the reset.
        return later; // the counters were reset
    }
    // 128-bit arithmetic keeps seconds * 10^9 from overflowing. The nanosecond difference may be
    // negative, which the signed type carries.
    const __int128 elapsed_ns =
        static_cast<__int128>(later.timestamp().seconds - earlier.timestamp().seconds) * 1'000'000'000 +
        (static_cast<__int128>(later.timestamp().nanos) - static_cast<__int128>(earlier.timestamp().nanos));
    const std::uint64_t cycles = later.cycle_count() - earlier.cycle_count();
    // Slower than 0.45 cycles per nanosecond is not one continuous run of the core clock, so it
    // is handled like a reset. With no time elapsed the rate is infinite or NaN, never below.
    const double rate = static_cast<double>(cycles) / static_cast<double>(elapsed_ns);
    if (rate < 0.45) {
        return later;
    }
    // The 32-bit counters may wrap once between readings; unsigned subtraction absorbs that.
    const auto task = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        cycles, static_cast<std::uint32_t>(later.task_execution_cycle() - earlier.task_execution_cycle())));
    const auto tensor =
        std::min(task, static_cast<std::uint32_t>(later.tensor_execution_cycle() - earlier.tensor_execution_cycle()));
    return PerformanceCounter(later.timestamp(), cycles, task, tensor);
}

// For example, 1000 cycles, task 500 and tensor 200 give {0.5, 0.4, 0.6}. A zero task returns all
// zeros before comp would divide by it, and a zero cycle count is guarded separately.
Utilization utilization(const PerformanceCounter& a, const PerformanceCounter& b) {
    const PerformanceCounter increase = counter_delta(a, b);
    const std::uint32_t task = increase.task_execution_cycle();
    if (task == 0) {
        return {0.0, 0.0, 0.0};
    }
    const double npu =
        increase.cycle_count() == 0 ? 0.0 : static_cast<double>(task) / static_cast<double>(increase.cycle_count());
    const double comp = static_cast<double>(increase.tensor_execution_cycle()) / static_cast<double>(task);
    return {npu, comp, 1.0 - comp};
}

std::vector<std::pair<DeviceFile, PerformanceCounter>> Device::performance_counters() const {
    std::vector<std::pair<DeviceFile, PerformanceCounter>> counters;
    for (const DeviceFile& file : dev_files_) {
        // A device file without readable counters (not in use, no file) is simply left out.
        if (auto counter = read_performance_counter(sysfs_root_, file.filename())) {
            counters.emplace_back(file, *counter);
        }
    }
    return counters;
}

} // namespace device_api
