// The updater behind `npusim run --live`: keeps a host's counters and sensors moving.
#pragma once

#include "error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace npusim {

struct LiveOptions {
    double load = 0.6;             // task cycles per cycle of the busy nodes; others run at a tenth
    std::vector<std::string> busy; // node names
};

// The driver's cycle counter runs at 1 GHz.
inline constexpr double cycles_per_second = 1e9;
// Share of task cycles spent in tensor operations; the rest is I/O.
inline constexpr double tensor_share = 0.75;
// How often the counters are rewritten. Readers sample as often as every 100 ms and require a
// counter rate of at least 0.45 cycles per ns between samples, so a sample must never miss
// more than a fraction of its interval.
inline constexpr std::chrono::milliseconds counter_period{25};

// Where, inside the host directory, the updater prepares each file before renaming it into
// place: outside the sysfs tree, so no reader ever lists a half-written file.
inline constexpr const char* live_staging_dir = ".live";
// The updater's own file in the staging directory, so that updaters of two runs on one host
// never write into each other's file.
std::string live_staging_file(pid_t updater);

struct PerfCounters {
    std::uint64_t cycles = 0;
    std::uint32_t task = 0;
    std::uint32_t tensor = 0;
};

// Reads the four counter lines of perf_regs text; nullopt when one is missing or malformed.
std::optional<PerfCounters> parse_perf_regs(std::string_view text);

// Advances counters by `elapsed_ns` at `load`; `carry` keeps the fractions of task and tensor
// cycles between calls so that long runs do not drift. Task and tensor wrap at 32 bits like
// the hardware's.
struct Carry {
    double task = 0;
    double tensor = 0;
};
void advance(PerfCounters& counters, Carry& carry, std::uint64_t elapsed_ns, double load);

// Forks the updater. It works through `host_fd`, a descriptor of the host directory, and
// writes each file by renaming a finished temporary file over it, so a reader never sees half
// a value. A file that is missing or that someone else has changed is left alone from then on.
std::expected<pid_t, SimError> start_live_updater(int host_fd, const LiveOptions& options);

} // namespace npusim
