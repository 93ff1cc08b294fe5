#include "run.hpp"

#include "live.hpp"
#include "manifest.hpp"
#include "process.hpp"
#include "sandbox.hpp"
#include "workload.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <set>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace npusim {

namespace {

// The process that signals sent to npusim are passed on to.
std::atomic<pid_t> forward_to{0};

extern "C" void forward_signal(int sig, siginfo_t* info, void* /*context*/) {
    // A key pressed at the terminal signals the whole foreground process group, and COMMAND is
    // part of it: passing the signal on would deliver it twice.
    if (info != nullptr && info->si_code == SI_KERNEL) {
        return;
    }
    const pid_t pid = forward_to.load();
    if (pid > 0) {
        ::kill(pid, sig);
    }
}

sigset_t forwarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : forwarded_signals) {
        sigaddset(&set, sig);
    }
    return set;
}

void install_forwarding() {
    struct sigaction action {};
    action.sa_sigaction = forward_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int sig : forwarded_signals) {
        ::sigaction(sig, &action, nullptr);
    }
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return run_failure_status;
}

// Waits for `pid`, reaping whatever else ends meanwhile (workloads, orphans handed to us).
// Reaped helpers leave `helpers`, so that their pids, free for reuse, are never signalled.
int wait_for(pid_t pid, std::vector<pid_t>& helpers) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, 0);
        if (done == pid) {
            return status_of(status);
        }
        if (done > 0) {
            std::erase(helpers, done);
        } else if (errno == ECHILD) {
            return run_failure_status;
        }
    }
}

std::vector<pid_t> children_of_self() {
    std::vector<pid_t> pids;
    const pid_t self = ::getpid();
    std::ifstream in("/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children");
    pid_t pid = 0;
    while (in >> pid) {
        pids.push_back(pid);
    }
    return pids;
}

bool reap_all_nohang() {
    for (;;) {
        const pid_t done = ::waitpid(-1, nullptr, WNOHANG);
        if (done < 0) {
            return errno == ECHILD;
        }
        if (done == 0) {
            return false;
        }
    }
}

// Ends the helpers and whatever COMMAND left running, so that the namespace and its mounts
// go away with the last of them.
void end_everything(const std::vector<pid_t>& helpers) {
    for (pid_t pid : helpers) {
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : helpers) {
        ::waitpid(pid, nullptr, 0);
    }
    for (int round = 0; round < 50; ++round) {
        const auto left = children_of_self();
        if (reap_all_nohang() || left.empty()) {
            return;
        }
        for (pid_t pid : left) {
            ::kill(pid, round < 20 ? SIGTERM : SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

[[noreturn]] void exec_command(const RunOptions& options) {
    reset_signals();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!options.busy.empty()) {
        if (auto ok = drop_sys_admin(); !ok) {
            std::fprintf(stderr, "npusim: %s\n", ok.error().message.c_str());
            ::_exit(run_failure_status);
        }
    }
    std::vector<char*> argv;
    argv.reserve(options.command.size() + 1);
    for (const auto& arg : options.command) {
        argv.push_back(
            const_cast<char*>(arg.c_str())); // NOLINT(cppcoreguidelines-pro-type-const-cast): execvp's signature
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    const int error = errno;
    std::fprintf(stderr, "npusim: cannot run %s: %s\n", argv[0], std::strerror(error));
    ::_exit(error == ENOENT ? 127 : 126);
}

// The process inside the namespaces: builds the view, starts the helpers and COMMAND, and
// clears up when COMMAND ends.
[[noreturn]] void supervise(const RunOptions& options, const std::vector<NodeEntry>& nodes) {
    std::vector<pid_t> helpers;
    auto give_up = [&helpers](const std::string& message) {
        std::fprintf(stderr, "npusim: %s\n", message.c_str());
        end_everything(helpers);
        ::_exit(run_failure_status);
    };
    if (!options.private_pids) {
        // Orphans of COMMAND come to us, so none outlives the run.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    const int host_fd = ::open(options.host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (host_fd < 0) {
        give_up("cannot open " + options.host_dir.string() + ": " + std::strerror(errno));
    }
    if (auto ok = enter_sandbox((options.host_dir / "sys").string(), nodes, options.private_pids); !ok) {
        give_up(ok.error().message);
    }
    const bool use_pty =
        options.busy_tty == BusyTty::Pty || (options.busy_tty == BusyTty::Auto && !options.busy.empty() &&
                                             !virtual_consoles_available(options.busy.front()));
    std::set<std::string> started;
    for (const auto& node : options.busy) {
        if (!started.insert(node).second) {
            continue;
        }
        int master = -1;
        if (use_pty) {
            auto pty = bind_pty_over(node);
            if (!pty) {
                give_up(pty.error().message);
            }
            master = *pty;
        }
        auto pid = start_workload(node, master);
        if (master >= 0) {
            ::close(master);
        }
        if (!pid) {
            give_up(pid.error().message);
        }
        helpers.push_back(*pid);
    }
    pid_t updater = 0;
    if (options.live) {
        auto pid = start_live_updater(host_fd, LiveOptions{.load = options.load, .busy = options.busy});
        if (!pid) {
            give_up(pid.error().message);
        }
        updater = *pid;
        helpers.push_back(*pid);
    }
    const pid_t command = ::fork();
    if (command < 0) {
        give_up(std::string("fork: ") + std::strerror(errno));
    }
    if (command == 0) {
        ::close(host_fd);
        exec_command(options);
    }
    forward_to = command;
    const sigset_t set = forwarded_set();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    const int status = wait_for(command, helpers);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    forward_to = 0;
    end_everything(helpers);
    if (updater > 0) {
        ::unlinkat(host_fd, live_staging_file(updater).c_str(), 0);
        ::unlinkat(host_fd, live_staging_dir, AT_REMOVEDIR); // fails while another run's updater works
    }
    // A forked copy of npusim: the exit handlers belong to the parent process.
    ::_exit(status);
}

// Like fork, but with a new PID namespace the child is its first process. Unlike unshare,
// clone leaves the namespace of this process's later children alone: once the supervisor,
// the namespace's init, has ended, no process could be made in it any more.
pid_t fork_supervisor(bool new_pid_namespace) {
    if (!new_pid_namespace) {
        return ::fork();
    }
    return static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

} // namespace

int run_host(const RunOptions& options) {
    auto fail_now = [](const std::string& message) {
        std::fprintf(stderr, "npusim: %s\n", message.c_str());
        return run_failure_status;
    };
    if (options.command.empty()) {
        return fail_now("no COMMAND given");
    }
    auto nodes = read_manifest(options.host_dir);
    if (!nodes) {
        return fail_now(nodes.error().message);
    }
    if (auto ok = assign_busy_nodes(*nodes, options.busy); !ok) {
        return fail_now(ok.error().message);
    }
    std::error_code ec;
    if (!fs::is_directory(options.host_dir / "sys", ec)) {
        return fail_now(options.host_dir.string() + " has no sys directory");
    }
    if (options.load < 0 || options.load > 1) {
        return fail_now("--load must be between 0 and 1");
    }

    // Signals stay blocked until the process they are passed on to exists.
    const sigset_t set = forwarded_set();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    install_forwarding();
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t supervisor = fork_supervisor(options.private_pids);
    if (supervisor < 0) {
        return fail_now(std::string("fork: ") + std::strerror(errno));
    }
    if (supervisor == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent && !options.private_pids) {
            ::_exit(run_failure_status);
        }
        supervise(options, *nodes);
    }
    forward_to = supervisor;
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    int status = 0;
    while (::waitpid(supervisor, &status, 0) < 0 && errno == EINTR) {
    }
    return status_of(status);
}

} // namespace npusim
