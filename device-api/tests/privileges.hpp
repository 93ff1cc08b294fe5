// Runs a piece of a test with fewer privileges than the root the tests run as. Linux keeps
// credentials per thread and the raw system calls change only the calling thread (the libc
// wrappers would change every thread), so a short-lived thread is enough and the rest of the
// test process keeps its privileges.
#pragma once

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <linux/capability.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace device_api::testing {

template <typename Fn> auto on_thread(Fn&& fn, void (*lower)()) {
    std::optional<decltype(fn())> result;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            lower();
            result.emplace(fn());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

// Runs `fn` as user and group nobody (65534), without supplementary groups or capabilities.
template <typename Fn> auto as_nobody(Fn&& fn) {
    return on_thread(std::forward<Fn>(fn), [] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 ||
            ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) {
            throw std::runtime_error(std::string("dropping to nobody: ") + std::strerror(errno));
        }
    });
}

// Runs `fn` as root without CAP_SYS_ADMIN, which is what a tty's exclusive mode checks.
template <typename Fn> auto without_sys_admin(Fn&& fn) {
    return on_thread(std::forward<Fn>(fn), [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        std::array<__user_cap_data_struct, 2> data{};
        if (::syscall(SYS_capget, &header, data.data()) != 0) {
            throw std::runtime_error(std::string("capget: ") + std::strerror(errno));
        }
        const auto bit = 1U << CAP_SYS_ADMIN; // CAP_SYS_ADMIN (21) lives in the first word
        data[0].effective &= ~bit;
        data[0].permitted &= ~bit;
        data[0].inheritable &= ~bit;
        if (::syscall(SYS_capset, &header, data.data()) != 0) {
            throw std::runtime_error(std::string("capset: ") + std::strerror(errno));
        }
    });
}

} // namespace device_api::testing
