/*
 * Starts a helper that holds a device node open exclusively for the whole run. start_workload
 * forks through fork_helper; the child opens the node, sets TIOCEXCL, lays out descriptors 3 to 5,
 * puts the readiness descriptor's number in workload_env and re-executes /proc/self/exe under a
 * server-like argv, while the parent blocks reading the pipe. workload_main writes 'R' there and
 * pauses forever; a set-up failure sends an 'E' Report instead.
 */
#include "workload.hpp"

#include "process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace npusim {

namespace {

// Sent through the readiness pipe: 'R' when ready, or 'E' and an errno when set-up failed.
struct Report {
    // The parent tells the cases apart by length: readiness is one 'R' byte, a failure the whole
    // struct.
    char tag;
    int error;
    char step;
};

// errno goes into the struct before write can change it.
[[noreturn]] void report_and_exit(int fd, char step) {
    const Report report{'E', errno, step};
    (void)!::write(fd, &report, sizeof report);
    ::_exit(127);
}

std::string step_text(char step) {
    switch (step) {
    case 'o':
        return "open";
    case 'x':
        return "ioctl(TIOCEXCL) on";
    default:
        return "exec the workload for";
    }
}

} // namespace

std::vector<std::string> workload_argv(const std::string& node) {
    return {"python3", "-m", "inference_server", "--model", "resnet50.onnx", "--device", node};
}

std::expected<pid_t, SimError> start_workload(const std::string& node, int master) {
    const std::string path = "/dev/" + node;
    std::vector<std::string> args = workload_argv(node);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = fork_helper();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        const int report_fd = pipe_fds[1];
        // O_NOCTTY keeps the node from becoming the helper's controlling terminal.
        const int node_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (node_fd < 0) {
            report_and_exit(report_fd, 'o');
        }
        if (::ioctl(node_fd, TIOCEXCL) != 0) {
            report_and_exit(report_fd, 'x');
        }
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            ::close(null_fd);
        }
        // The workload keeps only the node (descriptor 3, as a freshly started server would
        // have it) and the readiness pipe across exec.
        constexpr int held_fd = 3;
        constexpr int ready_fd = 4;
        constexpr int master_fd = 5;
        const int first_free = master_fd + 1;
        // Copies go to 6 or above first, because the pipe end or the master may already sit at 3,
        // 4 or 5, where the dup2 calls would close them.
        const int report_copy = ::fcntl(report_fd, F_DUPFD_CLOEXEC, first_free);
        const int master_copy = master >= 0 ? ::fcntl(master, F_DUPFD_CLOEXEC, first_free) : -1;
        if (report_copy < 0 || (master >= 0 && master_copy < 0) || ::dup2(node_fd, held_fd) < 0 ||
            ::dup2(report_copy, ready_fd) < 0 || (master >= 0 && ::dup2(master_copy, master_fd) < 0)) {
            report_and_exit(report_fd, 'e');
        }
        ::close_range(master >= 0 ? first_free : master_fd, ~0U, 0);
        const std::string ready = std::to_string(ready_fd);
        ::setenv(workload_env, ready.c_str(), 1);
        ::execve("/proc/self/exe", argv.data(), environ);
        // Written to ready_fd because close_range may have closed report_fd.
        report_and_exit(ready_fd, 'e');
    }
    ::close(pipe_fds[1]);
    Report report{};
    ssize_t got = 0;
    do {
        got = ::read(pipe_fds[0], &report, sizeof report);
    } while (got < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    // workload_main writes one byte, so got is 1 on success; a read ending at 0 means the child
    // ended without writing.
    if (got == 1 && report.tag == 'R') {
        return pid;
    }
    ::kill(pid, SIGKILL);
    // Only a full Report tagged 'E' carries an errno; a short read gets the generic message.
    if (got == static_cast<ssize_t>(sizeof report) && report.tag == 'E') {
        return fail("workload: cannot " + step_text(report.step) + " " + path + ": " + std::strerror(report.error));
    }
    return fail("workload for " + path + " ended before it was ready");
}

void workload_main(const char* ready_fd) {
    const int fd = std::atoi(ready_fd);
    ::unsetenv(workload_env);
    ::prctl(PR_SET_NAME, "python3");
    const char ready = 'R';
    (void)!::write(fd, &ready, 1);
    ::close(fd);
    // Only a signal ends the helper; until then descriptor 3 keeps the node held.
    for (;;) {
        ::pause();
    }
}

} // namespace npusim
