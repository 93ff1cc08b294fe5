// The library reads a live host's counters as a monitor would: each increase passes the
// library's rate rule, and the ratios are the configured load.
#include "create.hpp"
#include "device_api/perf_regs.hpp"
#include "npusim/host_builder.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace npusim {
namespace {

namespace fs = std::filesystem;

// Reads a whole file into a string; a missing file gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LiveHost, TheLibraryMeasuresTheConfiguredLoad) {
    TempDir dir;
    const fs::path host = dir.path() / "host";
    ASSERT_TRUE(create_host(host, {.cards = 1, .cores = 2, .arch = "velkor"}));
    const fs::path perf_regs = host / "sys/class/npu_mgmt/npu0pe0/perf_regs";
    const std::string at_rest = slurp(perf_regs);

    // Runs the host live at load 0.5 with npu0pe0 busy, holding a sleep 60 that the test kills
    // long before it ends.
    std::vector<std::string> args = {NPUSIM_BINARY, "run",     host.string(), "--live", "--load", "0.5",
                                     "--busy",      "npu0pe0", "--",          "sleep",  "60"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    // Waits up to 10 s for perf_regs to move off its at-rest text, as a sign the live updates have
    // begun; past the deadline it goes on and the checks below catch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slurp(perf_regs) == at_rest && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<device_api::PerformanceCounter> readings;
    // Three readings 1 s apart give two consecutive deltas to check.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        auto reading = device_api::read_performance_counter(host / "sys", "npu0pe0");
        ASSERT_TRUE(reading) << reading.error().to_string();
        readings.push_back(*reading);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The run must end by exiting with 128 + SIGTERM, that is 143, rather than being killed by the
    // signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;

    for (std::size_t i = 1; i < readings.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& later = readings[i];
        const auto delta = device_api::counter_delta(later, readings[i - 1]);
        // Below the rate rule the library would hand back the later reading itself.
        EXPECT_LT(delta.cycle_count(), later.cycle_count());
        const auto ratios = device_api::utilization(later, readings[i - 1]);
        EXPECT_NEAR(ratios.npu_ratio(), 0.5, 0.002);
        // 0.75 follows advance, which counts tensor cycles as three quarters of task cycles.
        EXPECT_NEAR(ratios.comp_ratio(), 0.75, 0.002);
    }
}

} // namespace
} // namespace npusim
