// What the background collection tasks share: how they list the cards, how they wait between
// cycles, and the thread each of them runs on.
#pragma once

#include "device_api/device.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace gaugewell {

// Discovery as the loops call it: device_api::list_devices in the service, a fixture in tests.
using DeviceLister = std::function<device_api::Result<std::vector<device_api::Device>>()>;

// Sleeps for `duration` unless a stop is requested first. False when stopped.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::nanoseconds duration);
// The same for whole seconds; any count, however large, is waited in full.
bool sleep_seconds_unless_stopped(const std::stop_token& stop, std::uint64_t seconds);

// A task on a thread of its own, so that slow sysfs reads never hold up the threads that serve
// HTTP.
class BackgroundThread {
  public:
    // `name` shows in ps/top (at most 15 characters).
    BackgroundThread(std::string name, std::function<void(const std::stop_token&)> body);
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;
    // Stops and joins (see stop()).
    ~BackgroundThread();

    // Asks the task to stop and waits up to `grace` for it. True when it has ended; false when
    // it is still stuck (in a file read that does not return) and has been left to the
    // process's exit.
    bool stop(std::chrono::milliseconds grace);

  private:
    std::stop_source stop_;
    std::future<void> done_;
    std::thread thread_;
    bool abandoned_ = false;
};

} // namespace gaugewell
