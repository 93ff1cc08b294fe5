/*
 * Runs a forked background process that keeps a created host's files moving: perf_regs counters,
 * heartbeats, and hwmon temperature and power readings. scan_host runs once at start and records
 * which files the updater owns and the text found in each. run_updater then wakes every
 * counter_period, advancing each perf counter by the real elapsed time, and once a second bumps
 * heartbeats and moves sensors along sine curves. All writes go through OwnedFile::replace, which
 * only writes a file whose content is still what the updater last left there, and writes it whole
 * by renaming a staging file over it. parse_perf_regs and advance hold the counter arithmetic.
 */
#include "live.hpp"

#include "npusim/host_builder.hpp"
#include "process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

namespace npusim {

namespace {

// The static is set on the first call, which happens in the updater process, so the name carries
// the updater's own pid and matches live_staging_file(pid) computed from the pid the parent gets
// back.
std::string staging_file() {
    static const std::string name = live_staging_file(::getpid());
    return name;
}

// The monotonic clock cannot jump back with wall-clock changes, so elapsed times between samples
// are never negative.
std::uint64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The path is resolved relative to dir_fd. A failed open or a failed read returns nullopt.
std::optional<std::string> read_at(int dir_fd, const std::string& path) {
    const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buf{};
    ssize_t got = 0;
    while ((got = ::read(fd, buf.data(), buf.size())) > 0) {
        text.append(buf.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (got < 0) {
        return std::nullopt;
    }
    return text;
}

// Writes in a loop because write may write less than asked; an interrupted write is retried, while
// any other error fails.
bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// One file the updater owns, with the text it last put there.
struct OwnedFile {
    std::string path; // relative to the host directory
    std::string last;
    bool dropped = false;

    // Replaces the content when it is still what the updater left there.
    void replace(int host_fd, const std::string& text) {
        if (dropped) {
            return;
        }
        // A missing file or any difference from the last text, for example an edit by npusim
        // fault, drops the file for good, so outside changes are never overwritten.
        const auto current = read_at(host_fd, path);
        if (!current || *current != last) {
            dropped = true;
            return;
        }
        // The staging file sits inside the host directory, so renameat stays within one filesystem
        // and replaces the target in one step.
        const int fd = ::openat(host_fd, staging_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return;
        }
        const bool written = write_whole(fd, text);
        ::close(fd);
        // last changes only after a successful rename; after a failure, the next call compares
        // against the old text again.
        if (written && ::renameat(host_fd, staging_file().c_str(), host_fd, path.c_str()) == 0) {
            last = text;
        }
    }
};

struct PerfFile {
    OwnedFile file;
    PerfCounters counters;
    Carry carry;
    double load = 0;
};

struct SensorFile {
    OwnedFile file;
    long base = 0;
    double amplitude = 0; // share of the base value
    double phase = 0;
};

// Only trailing line feeds and spaces are trimmed. "120000\n" parses to 120000, while " 12", "12x"
// and empty text give nullopt.
template <typename T = long> std::optional<T> parse_number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    T value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Names starting with a dot, including . and .., are skipped. Sorting fixes the scan order, so
// sensors get the same phases on every run.
std::vector<std::string> list_dir(int host_fd, const std::string& path) {
    std::vector<std::string> names;
    const int fd = ::openat(host_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with('.')) {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}

struct Host {
    std::vector<PerfFile> perf;
    std::vector<OwnedFile> heartbeats;
    std::vector<SensorFile> sensors;
};

Host scan_host(int host_fd, const LiveOptions& options) {
    Host host;
    const std::string mgmt = "sys/class/npu_mgmt/";
    for (const auto& entry : list_dir(host_fd, mgmt)) {
        const std::string perf_path = mgmt + entry + "/perf_regs";
        if (auto text = read_at(host_fd, perf_path)) {
            if (auto counters = parse_perf_regs(*text)) {
                // With the default load 0.6, a node named in options.busy runs at 0.6 task cycles
                // per cycle and every other node at 0.06.
                const bool busy = std::ranges::find(options.busy, entry) != options.busy.end();
                host.perf.push_back(PerfFile{.file = {.path = perf_path, .last = *text},
                                             .counters = *counters,
                                             .carry = {},
                                             .load = busy ? options.load : options.load / 10});
            }
        }
        const std::string heartbeat = mgmt + entry + "/heartbeat";
        // A heartbeat is owned only if it parses as a 32-bit unsigned number, since each tick adds
        // one to it.
        if (auto text = read_at(host_fd, heartbeat); text && parse_number<std::uint32_t>(*text)) {
            host.heartbeats.push_back(OwnedFile{.path = heartbeat, .last = *text});
        }
    }
    const std::string hwmon = "sys/class/hwmon/";
    double phase = 0;
    // Only temp*_input and power*_input/_average files are taken. Each one found gets a phase 0.9
    // radians after the one before, across all hwmon directories.
    for (const auto& entry : list_dir(host_fd, hwmon)) {
        for (const auto& name : list_dir(host_fd, hwmon + entry)) {
            const bool temp = name.starts_with("temp") && name.ends_with("_input");
            const bool power = name.starts_with("power") && (name.ends_with("_input") || name.ends_with("_average"));
            if (!temp && !power) {
                continue;
            }
            std::string path = hwmon;
            path += entry;
            path += "/";
            path += name;
            auto text = read_at(host_fd, path);
            auto value = text ? parse_number(*text) : std::nullopt;
            if (!value) {
                continue;
            }
            // Averages move less than instant readings, as an average does.
            const double amplitude = temp ? 0.04 : (name.ends_with("_average") ? 0.02 : 0.06);
            // With base 45000 and amplitude 0.04, a temperature swings between 43200 and 46800.
            host.sensors.push_back(SensorFile{
                .file = {.path = path, .last = *text}, .base = *value, .amplitude = amplitude, .phase = phase});
            phase += 0.9;
        }
    }
    return host;
}

// mkdirat's error is ignored, so an existing staging directory is fine. Wakeups are absolute
// times, each one period after the last, so time spent working does not build up drift; counters
// still advance by the measured now - last.
[[noreturn]] void run_updater(int host_fd, const LiveOptions& options) {
    ::mkdirat(host_fd, live_staging_dir, 0755);
    Host host = scan_host(host_fd, options);
    const std::uint64_t start = now_ns();
    std::uint64_t last = start;
    std::uint64_t next_slow = start + 1'000'000'000ULL;
    timespec wake{};
    ::clock_gettime(CLOCK_MONOTONIC, &wake);
    for (;;) {
        // 25 ms adds 25,000,000 ns; since the period is under a second, one carry into tv_sec is
        // enough.
        wake.tv_nsec += std::chrono::nanoseconds(counter_period).count();
        if (wake.tv_nsec >= 1'000'000'000L) {
            wake.tv_nsec -= 1'000'000'000L;
            ++wake.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
        const std::uint64_t now = now_ns();
        for (auto& perf : host.perf) {
            advance(perf.counters, perf.carry, now - last, perf.load);
            perf.file.replace(host_fd, perf_regs_text(perf.counters.cycles, perf.counters.task, perf.counters.tensor));
        }
        last = now;
        // Heartbeats and sensors update once per second. next_slow moves on by exactly one second,
        // so a late tick does not shift later ones.
        if (now < next_slow) {
            continue;
        }
        next_slow += 1'000'000'000ULL;
        for (auto& heartbeat : host.heartbeats) {
            // The count comes from the last text written, and the cast wraps it, so 4294967295 is
            // followed by 0.
            if (auto value = parse_number<std::uint32_t>(heartbeat.last)) {
                heartbeat.replace(host_fd, std::to_string(static_cast<std::uint32_t>(*value + 1)) + "\n");
            }
        }
        // Slow swings around the values the host started with, each sensor out of step with
        // the others.
        const double t = static_cast<double>(now - start) / 1e9;
        for (auto& sensor : host.sensors) {
            // Each sensor completes one swing every 40 seconds.
            const double swing = std::sin(2 * std::numbers::pi * t / 40.0 + sensor.phase);
            const auto value = std::lround(static_cast<double>(sensor.base) * (1.0 + sensor.amplitude * swing));
            sensor.file.replace(host_fd, std::to_string(value) + "\n");
        }
    }
}

// Needs 0x or 0X and at least one digit; signs and trailing characters are rejected. "0x000f4240"
// gives 1000000.
std::optional<std::uint32_t> parse_hex32(std::string_view text) {
    // Two characters of prefix (0x) and the digits.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    text.remove_prefix(2);
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Lines without ": " and unknown names are skipped, and a trailing \r is dropped. A repeated name
// keeps its last value; a malformed value for a known name stores nullopt, which fails the whole
// parse unless a later line sets it again.
std::optional<PerfCounters> parse_perf_regs(std::string_view text) {
    std::optional<std::uint32_t> low;
    std::optional<std::uint32_t> high;
    std::optional<std::uint32_t> task;
    std::optional<std::uint32_t> tensor;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto sep = line.find(": ");
        if (sep == std::string_view::npos) {
            continue;
        }
        const auto name = line.substr(0, sep);
        const auto value = parse_hex32(line.substr(sep + 2));
        if (name == "CycleCount") {
            low = value;
        } else if (name == "CycleCountHigh") {
            high = value;
        } else if (name == "TaskExecutionTime") {
            task = value;
        } else if (name == "TensorExecutionTime") {
            tensor = value;
        }
    }
    if (!low || !high || !task || !tensor) {
        return std::nullopt;
    }
    return PerfCounters{.cycles = (std::uint64_t{*high} << 32U) | *low, .task = *task, .tensor = *tensor};
}

// For 25 ms at load 0.6: cycles gains 25,000,000, task 15,000,000 and tensor 11,250,000. Only the
// task and tensor fractions are carried over; the fractional part of cycles is dropped.
void advance(PerfCounters& counters, Carry& carry, std::uint64_t elapsed_ns, double load) {
    const double cycles = static_cast<double>(elapsed_ns) * (cycles_per_second / 1e9);
    counters.cycles += static_cast<std::uint64_t>(cycles);
    carry.task += cycles * load;
    const double task_whole = std::floor(carry.task);
    carry.task -= task_whole;
    carry.tensor += task_whole * tensor_share;
    const double tensor_whole = std::floor(carry.tensor);
    carry.tensor -= tensor_whole;
    // Both increments are far below 2^32 per period; the sums wrap as the 32-bit registers do.
    counters.task += static_cast<std::uint32_t>(static_cast<std::uint64_t>(task_whole));
    counters.tensor += static_cast<std::uint32_t>(static_cast<std::uint64_t>(tensor_whole));
}

std::expected<pid_t, SimError> start_live_updater(int host_fd, const LiveOptions& options) {
    const pid_t pid = fork_helper();
    if (pid < 0) {
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    // In the child, run_updater never returns, so only the parent reaches the return below.
    if (pid == 0) {
        run_updater(host_fd, options);
    }
    return pid;
}

std::string live_staging_file(pid_t updater) {
    // For updater pid 4242 this is .live/next-4242.
    return std::string(live_staging_dir) + "/next-" + std::to_string(updater);
}

} // namespace npusim
