/*
 * Tests the collector that reads the per-core performance register files of a simulated card and
 * keeps running totals per device, file and series. The fixture builds a temporary host with one
 * two-core card and captures perf_counter trace logs. It also registers the collector in a shared
 * registry. update() lists devices from the simulated filesystem and runs one collection cycle.
 * The expected totals are the raw counts divided by one million.
 */
#include "device_api/list.hpp"
#include "gaugewell/perf_counter.hpp"
#include "log_capture.hpp"
#include "npusim/host_builder.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace gaugewell {
namespace {

using npusim::perf_regs_text;

class PerfCounters : public ::testing::Test {
  protected:
    PerfCounters() {
        npusim::CardConfig card;
        // Register files stay absent until a test writes one with perf_regs, so each test controls
        // which files exist.
        card.cores = 2; // npu0, npu0pe0, npu0pe1, npu0pe0-1
        card.with_perf_regs = false;
        host_.card(card);
    }

    // One cycle of perf_counter_loop for the host's only card.
    void update() {
        // Listing uses the host's own device and sysfs roots instead of the real system.
        auto devices = device_api::list_devices_with(host_.devfs(), host_.sysfs());
        ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
        ASSERT_EQ(devices->size(), 1U);
        collector_.update(devices->front());
    }
    std::optional<double> total(const char* devfile, const char* series) const {
        // The key order is device, devfile, then series name.
        return collector_.family().get({"npu0", devfile, series});
    }

    npusim::HostBuilder& host() { return host_; }
    std::string document() { return *registry_.render(); }
    std::vector<std::string> log_lines() const { return log_.lines(); }

  private:
    // Declared first so that capture is active before the registry and collector are built.
    LogCapture log_{"gaugewell::perf_counter=trace"};
    npusim::TempDir tmp_;
    npusim::HostBuilder host_{tmp_.path()};
    SharedRegistry registry_;
    // Initialised after registry_ because it registers into it during member initialisation;
    // putting it earlier would use a registry that is not yet constructed.
    PerfCounterCollector collector_ = registry_.with_lock(PerfCounterCollector::register_with);
};

TEST_F(PerfCounters, FirstReadingCountsWholeThenIncreasesAdd) {
    // The three values are the total, task and compute cycles, in that order, as the checks below
    // show.
    host().perf_regs("npu0pe0", perf_regs_text(2'000'000, 1'000'000, 500'000));
    update();
    // The first reading counts as a whole increase: 2,000,000 raw gives 2.0.
    EXPECT_EQ(total("npu0pe0", "total_cycle"), 2.0);
    EXPECT_EQ(total("npu0pe0", "task_cycle"), 1.0);
    EXPECT_EQ(total("npu0pe0", "compute_cycle"), 0.5);

    host().perf_regs("npu0pe0", perf_regs_text(1'002'000'000, 251'000'000, 500'000));
    update();
    // The second reading adds its increase over the first. Total: 1,002,000,000 − 2,000,000 =
    // 1,000,000,000, so 2 + 1000 = 1002. Compute is unchanged, so its increase is 0 and it stays
    // 0.5.
    EXPECT_EQ(total("npu0pe0", "total_cycle"), 1002.0);
    EXPECT_EQ(total("npu0pe0", "task_cycle"), 251.0);
    EXPECT_EQ(total("npu0pe0", "compute_cycle"), 0.5);

    // Each cycle logs the raw reading and then its increase at trace level, in fixed-width
    // columns.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "TRACE gaugewell::perf_counter: RAW: npu0  npu0pe0         2000000      1000000       500000",
                  "TRACE gaugewell::perf_counter: INC:                       2000000      1000000       500000",
                  "TRACE gaugewell::perf_counter: RAW: npu0  npu0pe0      1002000000    251000000       500000",
                  "TRACE gaugewell::perf_counter: INC:                    1000000000    250000000            0",
              }));
}

TEST_F(PerfCounters, EachFileHasThreeSeriesAndAVanishedFileKeepsItsTotals) {
    host().perf_regs("npu0pe0", perf_regs_text(2'000'000, 1'000'000, 500'000));
    host().perf_regs("npu0pe1", perf_regs_text(4'000'000, 2'000'000, 1'000'000));
    update();
    // Samples appear sorted by devfile and then by series name, not in the order they were read.
    EXPECT_EQ(document(), R"(# HELP corvane_performance_counter The value of performance counters of NPU.
# TYPE corvane_performance_counter gauge
corvane_performance_counter{device="npu0",devfile="npu0pe0",name="compute_cycle"} 0.5
corvane_performance_counter{device="npu0",devfile="npu0pe0",name="task_cycle"} 1.0
corvane_performance_counter{device="npu0",devfile="npu0pe0",name="total_cycle"} 2.0
corvane_performance_counter{device="npu0",devfile="npu0pe1",name="compute_cycle"} 1.0
corvane_performance_counter{device="npu0",devfile="npu0pe1",name="task_cycle"} 2.0
corvane_performance_counter{device="npu0",devfile="npu0pe1",name="total_cycle"} 4.0
# EOF
)");

    // With the file gone, the next cycle skips it, and its totals stay at their last values.
    std::filesystem::remove(host().perf_regs_path("npu0pe1"));
    update();
    EXPECT_EQ(total("npu0pe1", "total_cycle"), 4.0);

    // Readable again: the increase is taken from the reading stored before it vanished.
    host().perf_regs("npu0pe1", perf_regs_text(1'004'000'000, 102'000'000, 101'000'000));
    // The increase is measured from the stored reading. Total: 1,004,000,000 − 4,000,000 =
    // 1,000,000,000, giving 4 + 1000 = 1004. Task: 102,000,000 − 2,000,000 = 100,000,000, giving 2
    // + 100 = 102.
    update();
    EXPECT_EQ(total("npu0pe1", "total_cycle"), 1004.0);
    EXPECT_EQ(total("npu0pe1", "task_cycle"), 102.0);
    EXPECT_EQ(total("npu0pe1", "compute_cycle"), 101.0);
}

TEST_F(PerfCounters, LoopLogsFailedListingsAndStopsOnRequest) {
    std::atomic<int> listings{0};
    // Every listing fails with ENOENT. The counter lets the test wait until the loop has run at
    // least once.
    const DeviceLister failing = [&]() -> device_api::Result<std::vector<device_api::Device>> {
        ++listings;
        return std::unexpected(device_api::DeviceError::from_errno(ENOENT));
    };
    PerfCounterCollector collector = SharedRegistry().with_lock(PerfCounterCollector::register_with);
    // The loop gets the thread's stop token. stop() returns whether the thread ended within the
    // timeout.
    BackgroundThread loop("test", [&](const std::stop_token& stop) { perf_counter_loop(collector, failing, stop); });
    while (listings < 1) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(loop.stop(std::chrono::minutes(1)));
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        // Every captured line must be this error, so the loop logs each failed listing and nothing
        // else while it retries.
        EXPECT_EQ(line, "ERROR gaugewell: Failed device listing: IoError: No such file or directory (os error 2)");
    }
}

} // namespace
} // namespace gaugewell
