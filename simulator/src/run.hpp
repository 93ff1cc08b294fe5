// `npusim run`: runs a command inside a simulated host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace npusim {

struct RunOptions {
    std::filesystem::path host_dir;
    std::vector<std::string> busy; // node names held open exclusively by a workload
    bool live = false;
    double load = 0.6; // share of cycles the busy nodes spend on tasks under --live
    bool private_pids = false;
    std::vector<std::string> command;
};

// Exit status of npusim run when npusim itself fails before COMMAND starts.
inline constexpr int run_failure_status = 125;

// Runs COMMAND and returns its exit status (128 + signal number when a signal ended it), or
// run_failure_status after printing one line to standard error.
int run_host(const RunOptions& options);

} // namespace npusim
