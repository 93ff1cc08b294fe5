#include "sandbox.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace npusim {

namespace {

std::string os_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

Status make_node(const std::string& path, unsigned major, unsigned minor) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
        return fail(os_error("mknod " + path));
    }
    // mknod honours the umask; device nodes of the driver are open to everyone.
    if (::chmod(path.c_str(), 0666) != 0) {
        return fail(os_error("chmod " + path));
    }
    return {};
}

Status mount_or_fail(const char* source, const char* target, const char* type, unsigned long flags, const char* data) {
    if (::mount(source, target, type, flags, data) != 0) {
        return fail(os_error(std::string("mount ") + (source != nullptr ? source : "") + " on " + target));
    }
    return {};
}

// The nodes and links that ordinary programs expect in /dev, so COMMAND runs as usual.
Status populate_standard_dev(int old_dev) {
    struct Node {
        const char* name;
        unsigned major;
        unsigned minor;
    };
    constexpr std::array nodes = {Node{"null", 1, 3},    Node{"zero", 1, 5}, Node{"full", 1, 7}, Node{"random", 1, 8},
                                  Node{"urandom", 1, 9}, Node{"tty", 5, 0},  Node{"ptmx", 5, 2}};
    for (const auto& node : nodes) {
        if (auto ok = make_node(std::string("/dev/") + node.name, node.major, node.minor); !ok) {
            return ok;
        }
    }
    constexpr std::array links = {std::pair{"fd", "/proc/self/fd"}, std::pair{"stdin", "/proc/self/fd/0"},
                                  std::pair{"stdout", "/proc/self/fd/1"}, std::pair{"stderr", "/proc/self/fd/2"}};
    for (const auto& [name, target] : links) {
        if (::symlink(target, (std::string("/dev/") + name).c_str()) != 0) {
            return fail(os_error(std::string("symlink /dev/") + name));
        }
    }
    if (::mkdir("/dev/pts", 0755) != 0 || ::mkdir("/dev/shm", 01777) != 0 || ::chmod("/dev/shm", 01777) != 0) {
        return fail(os_error("mkdir in /dev"));
    }
    // The host's terminals stay reachable so that COMMAND keeps its terminal; they are reached
    // through a descriptor of the old /dev, which the tmpfs now hides.
    const std::string old_pts = "/proc/self/fd/" + std::to_string(old_dev) + "/pts";
    struct stat st {};
    if (::stat(old_pts.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (auto ok = mount_or_fail(old_pts.c_str(), "/dev/pts", nullptr, MS_BIND | MS_REC, nullptr); !ok) {
            return ok;
        }
    }
    return mount_or_fail("shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

} // namespace

Status assign_busy_nodes(std::vector<NodeEntry>& nodes, const std::vector<std::string>& busy) {
    unsigned next = first_busy_vt;
    for (const auto& name : busy) {
        auto it = std::ranges::find(nodes, name, &NodeEntry::name);
        if (it == nodes.end()) {
            return fail("--busy " + name + ": the host has no such node");
        }
        if (it->major == vt_major) {
            continue; // named twice
        }
        it->major = vt_major;
        // Past the last console the nodes share one: each is still held by its own workload
        // for the whole run, so every one of them stays busy.
        it->minor = next;
        next = next == last_vt ? first_busy_vt : next + 1;
    }
    return {};
}

Status enter_sandbox(const std::string& sysfs, const std::vector<NodeEntry>& nodes, bool fresh_proc) {
    if (::unshare(CLONE_NEWNS) != 0) {
        return fail(os_error("unshare(CLONE_NEWNS)"));
    }
    // Nothing mounted from here on may reach the host's namespace.
    if (auto ok = mount_or_fail(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr); !ok) {
        return ok;
    }
    // /sys first: the host directory may itself live under /dev (/dev/shm).
    if (auto ok = mount_or_fail(sysfs.c_str(), "/sys", nullptr, MS_BIND, nullptr); !ok) {
        return ok;
    }
    const int old_dev = ::open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_dev < 0) {
        return fail(os_error("open /dev"));
    }
    Status result = mount_or_fail("npusim-dev", "/dev", "tmpfs", MS_NOSUID, "mode=755,size=1m");
    if (result) {
        result = populate_standard_dev(old_dev);
    }
    ::close(old_dev);
    if (!result) {
        return result;
    }
    for (const auto& node : nodes) {
        if (auto ok = make_node("/dev/" + node.name, node.major, node.minor); !ok) {
            return ok;
        }
    }
    if (fresh_proc) {
        return mount_or_fail("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    }
    return {};
}

bool virtual_consoles_available(const std::string& node) {
    const int fd = ::open(("/dev/" + node).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENXIO && errno != ENODEV;
}

std::expected<int, SimError> bind_pty_over(const std::string& node) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return fail(os_error("open /dev/ptmx"));
    }
    std::array<char, 64> slave{};
    if (::unlockpt(master) != 0 || ::ptsname_r(master, slave.data(), slave.size()) != 0) {
        ::close(master);
        return fail(os_error("unlockpt"));
    }
    // Open to everyone like the driver's nodes, so that other users meet EBUSY, not EACCES.
    if (::chmod(slave.data(), 0666) != 0) {
        ::close(master);
        return fail(os_error(std::string("chmod ") + slave.data()));
    }
    // The node stays a character device in the directory listing; opening it reaches the pty.
    const std::string path = "/dev/" + node;
    if (auto ok = mount_or_fail(slave.data(), path.c_str(), nullptr, MS_BIND, nullptr); !ok) {
        ::close(master);
        return std::unexpected(ok.error());
    }
    return master;
}

Status drop_sys_admin() {
    if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0) {
        return fail(os_error("prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN)"));
    }
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) {
        return fail(os_error("capget"));
    }
    auto& word = data.at(CAP_TO_INDEX(CAP_SYS_ADMIN));
    const auto mask = static_cast<std::uint32_t>(CAP_TO_MASK(CAP_SYS_ADMIN));
    word.effective &= ~mask;
    word.permitted &= ~mask;
    word.inheritable &= ~mask;
    if (::syscall(SYS_capset, &header, data.data()) != 0) {
        return fail(os_error("capset"));
    }
    return {};
}

} // namespace npusim
