// The processes `npusim run` starts besides COMMAND: the workloads that hold busy nodes and the
// live updater.
#pragma once

#include <array>
#include <csignal>
#include <sys/types.h>

namespace npusim {

// The signals npusim passes on to COMMAND; its processes give them back their default actions.
inline constexpr std::array forwarded_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Default actions for the forwarded signals and no signal blocked, as a freshly started program
// expects.
void reset_signals();

// Forks a helper: 0 in the child, its pid in the parent, -1 (errno set) when fork fails. The
// child has its own process group, so keystrokes meant for COMMAND (Ctrl+C) do not end it, is
// killed when the parent ends, and starts with reset_signals().
pid_t fork_helper();

} // namespace npusim
