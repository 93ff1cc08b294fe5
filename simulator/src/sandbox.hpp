// The private view COMMAND runs in: a mount namespace whose /dev holds the host's nodes and
// whose /sys is the host's sysfs tree.
#pragma once

#include "error.hpp"
#include "manifest.hpp"

#include <string>
#include <vector>

namespace npusim {

// Major of the virtual consoles; a busy node is one of them, held with TIOCEXCL.
inline constexpr unsigned vt_major = 4;
// Virtual consoles from here up are rarely in use; the kernel has 63.
inline constexpr unsigned first_busy_vt = 20;
inline constexpr unsigned last_vt = 63;

// Gives each node named in `busy` a virtual console's numbers. Fails for a name the manifest
// does not list.
Status assign_busy_nodes(std::vector<NodeEntry>& nodes, const std::vector<std::string>& busy);

// In a fresh mount namespace of the calling process: makes every mount private, binds
// `sysfs` over /sys, puts a tmpfs holding the standard nodes and `nodes` over /dev and, with
// `fresh_proc`, mounts a proc of the caller's PID namespace over /proc.
Status enter_sandbox(const std::string& sysfs, const std::vector<NodeEntry>& nodes, bool fresh_proc);

// Whether the kernel has virtual consoles: opens /dev/`node`, a virtual console's node.
bool virtual_consoles_available(const std::string& node);

// Binds the slave of a new pseudo-terminal over /dev/`node`, for kernels without virtual
// consoles. Returns the master, which must stay open for the slave to open.
std::expected<int, SimError> bind_pty_over(const std::string& node);

// Removes CAP_SYS_ADMIN from the bounding, effective, permitted and inheritable sets: with it a
// process may open a tty that another holds exclusively, so root would never see EBUSY.
Status drop_sys_admin();

} // namespace npusim
