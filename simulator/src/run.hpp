// `npusim run`: runs a command inside a simulated host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace npusim {

// What a busy node is: a virtual console, or the slave of a pseudo-terminal bound over the
// node, for kernels built without virtual consoles. Both refuse a second open with EBUSY once
// held with TIOCEXCL.
enum class BusyTty { Auto, Vt, Pty };

struct RunOptions {
    std::filesystem::path host_dir;
    std::vector<std::string> busy; // node names held open exclusively by a workload
    bool live = false;
    double load = 0.6; // share of cycles the busy nodes spend on tasks under --live
    bool private_pids = false;
    BusyTty busy_tty = BusyTty::Auto;
    std::vector<std::string> command;
};

// Exit status of npusim run when npusim itself fails before COMMAND starts.
inline constexpr int run_failure_status = 125;

// Runs COMMAND and returns its exit status (128 + signal number when a signal ended it), or
// run_failure_status after printing one line to standard error.
int run_host(const RunOptions& options);

} // namespace npusim
