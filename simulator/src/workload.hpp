// The workload that makes a node busy: a process that holds the node open with TIOCEXCL and
// whose command line reads like an inference server, so process listings show a real job.
#pragma once

#include "error.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace npusim {

// Environment variable through which a started workload finds its readiness pipe.
inline constexpr const char* workload_env = "NPUSIM_WORKLOAD_READY_FD";

// The command line the workload holding `node` shows.
std::vector<std::string> workload_argv(const std::string& node);

// Starts the workload for /dev/`node` and returns its pid once it holds the node and runs under
// its workload command line. A pseudo-terminal's `master`, if given (>= 0), is held too.
std::expected<pid_t, SimError> start_workload(const std::string& node, int master = -1);

// Entry of the re-executed workload: reports readiness on `ready_fd` and waits to be killed.
[[noreturn]] void workload_main(const char* ready_fd);

} // namespace npusim
