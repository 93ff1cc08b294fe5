#include "process.hpp"

#include <sys/prctl.h>
#include <unistd.h>

namespace npusim {

void reset_signals() {
    for (int sig : forwarded_signals) {
        ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

pid_t fork_helper() {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the death signal was armed.
    if (::getppid() != parent) {
        ::_exit(1);
    }
    reset_signals();
    return 0;
}

} // namespace npusim
