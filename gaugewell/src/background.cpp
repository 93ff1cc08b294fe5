/*
 * Interruptible sleeps, and a named thread that runs a loop body with a stop token. Stopping
 * requests the end, waits a bounded time for the body to finish, and detaches a thread that has
 * not finished.
 */
#include "gaugewell/background.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace gaugewell {

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::nanoseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so only the timeout or a stop request ends the wait; true
    // means no stop was requested.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

bool sleep_seconds_unless_stopped(const std::stop_token& stop, std::uint64_t seconds) {
    // Waited in slices so that no deadline overflows the clock.
    constexpr std::uint64_t slice = 1'000'000'000; // about 31 years
    do {
        // E.g. 2,500,000,000 seconds sleeps as 1e9, 1e9 and then 5e8; zero seconds still makes one
        // zero-length wait that checks the token.
        const std::uint64_t now = std::min(seconds, slice);
        if (!sleep_unless_stopped(stop, std::chrono::seconds(now))) {
            return false;
        }
        seconds -= now;
    } while (seconds > 0);
    return true;
}

BackgroundThread::BackgroundThread(std::string name, std::function<void(const std::stop_token&)> body) {
    std::promise<void> finished;
    done_ = finished.get_future();
    thread_ = std::thread([token = stop_.get_token(), body = std::move(body), finished = std::move(finished),
                           name = std::move(name)]() mutable {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body(token);
        finished.set_value();
    });
}

BackgroundThread::~BackgroundThread() {
    stop(std::chrono::hours(24));
}

bool BackgroundThread::stop(std::chrono::milliseconds grace) {
    stop_.request_stop();
    if (!thread_.joinable()) {
        return !abandoned_;
    }
    // A body that outlasts the grace period is detached and marked abandoned, so later calls, the
    // destructor's among them, keep returning false.
    if (done_.wait_for(grace) != std::future_status::ready) {
        thread_.detach();
        abandoned_ = true;
        return false;
    }
    thread_.join();
    return true;
}

} // namespace gaugewell
