/*
 * Drives the device collectors end to end against simulated cards built in a temporary directory.
 * Each test reads back the rendered document, the collectors' families and the captured warnings.
 * The fixture gives card 0 valid, odd and malformed attributes and sensors, and card 1 a minimal
 * set. Tests then change or delete files between cycles to check that values are set, kept on
 * failure and never removed. The last test runs the background loop with a counting lister to
 * check its pacing and its stop.
 */
#include "device_api/list.hpp"
#include "gaugewell/background.hpp"
#include "gaugewell/collection.hpp"
#include "gaugewell/registry.hpp"
#include "log_capture.hpp"
#include "npusim/host_builder.hpp"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace gaugewell {
namespace {

namespace fs = std::filesystem;
using npusim::CardConfig;
using npusim::HwmonEntry;

class Collectors : public ::testing::Test {
  protected:
    Collectors() {
        CardConfig npu0;
        npu0.index = 0;
        npu0.cores = 1;
        // Only the first and third error lines yield series: total_error 5 and bad"key\x 3,
        // lower-cased with spaces turned to underscores. The hex value and the line without a
        // colon are dropped silently.
        npu0.attributes = {
            {"alive", "1"},
            {"heartbeat", "4294967295"},
            {"atr_error", "Total Error: 5\nAXI Error : 0x3\nBad\"Key\\x: 3\ngarbage"},
            {"ne_clk_freq_info", "NE Clock(MHz): 1000\nbroken line\nAXI(kHz): 800000"},
        };
        // temp2 has no label, so it is exported under its index "2". Power is taken from
        // power1_average (24500000), not from power1_input.
        npu0.hwmon = std::vector<HwmonEntry>{
            {"name", "corvane_npu\n"},      {"temp1_label", "Die \"A\"\\zone\n"},
            {"temp1_input", "45000\n"},     {"temp2_input", "-5000\n"},
            {"in0_input", "850\n"},         {"curr1_input", "12000\n"},
            {"power1_input", "25000000\n"}, {"power1_average", "24500000\n"},
        };
        CardConfig npu1;
        npu1.index = 1;
        npu1.cores = 1;
        npu1.attributes = {
            {"heartbeat", "7"},
            {"atr_error", "Total Error: 0"},
            {"ne_clk_freq_info", "NE Clock(MHz): 1200"},
        };
        npu1.hwmon = std::vector<HwmonEntry>{};
        host_.card(npu0).card(npu1);
    }

    void collect() const { collect_once(collectors_, lister_); }
    std::string document() { return *registry_.render(); }
    std::vector<std::string> log_lines() const { return log_.lines(); }
    npusim::HostBuilder& host() { return host_; }
    fs::path hwmon(std::string_view file) { return host_.hwmon_dir(npusim::default_busname(0)) / file; }
    const DeviceCollectors& collectors() const { return collectors_; }

  private:
    // Declared first, so the capture is installed before any collector runs and removed last. At
    // "warn" level, trace output stays out of log_lines.
    LogCapture log_{"warn"};
    npusim::TempDir tmp_;
    npusim::HostBuilder host_{tmp_.path()};
    SharedRegistry registry_;
    // Members initialize in declaration order, so registry_ exists before the collectors register
    // in it, and host_ exists before lister_ reads it.
    DeviceCollectors collectors_ = register_device_collectors(registry_);
    DeviceLister lister_ = [this] { return device_api::list_devices_with(host_.devfs(), host_.sysfs()); };
};

// Within each metric, series appear in label order: label "2" comes before "Die ...", and AXI
// before NE Clock. Every whole value carries the ".0" that append_value adds.
constexpr std::string_view first_cycle = R"(# HELP corvane_npu_alive The liveness of NPU device.
# TYPE corvane_npu_alive gauge
corvane_npu_alive{device="npu0"} 1.0
corvane_npu_alive{device="npu1"} 1.0
# HELP corvane_npu_error The current active error counts of NPU device.
# TYPE corvane_npu_error gauge
corvane_npu_error{device="npu0",label="bad\"key\\x"} 3.0
corvane_npu_error{device="npu0",label="total_error"} 5.0
corvane_npu_error{device="npu1",label="total_error"} 0.0
# HELP corvane_npu_uptime The uptime of NPU device.
# TYPE corvane_npu_uptime gauge
corvane_npu_uptime{device="npu0"} 4294967295.0
corvane_npu_uptime{device="npu1"} 7.0
# HELP corvane_npu_hw_temperature The current temperature of NPU components.
# TYPE corvane_npu_hw_temperature gauge
corvane_npu_hw_temperature{device="npu0",label="2"} -5000.0
corvane_npu_hw_temperature{device="npu0",label="Die \"A\"\\zone"} 45000.0
# HELP corvane_npu_hw_current The current amperage of NPU components.
# TYPE corvane_npu_hw_current gauge
corvane_npu_hw_current{device="npu0",label="1"} 12000.0
# HELP corvane_npu_hw_voltage The current voltage of NPU components.
# TYPE corvane_npu_hw_voltage gauge
corvane_npu_hw_voltage{device="npu0",label="0"} 850.0
# HELP corvane_npu_hw_power The current power of NPU components.
# TYPE corvane_npu_hw_power gauge
corvane_npu_hw_power{device="npu0",label="1"} 24500000.0
# HELP corvane_npu_clock_frequency The clock frequency of NPU components.
# TYPE corvane_npu_clock_frequency gauge
corvane_npu_clock_frequency{device="npu0",component="AXI",unit="kHz"} 800000.0
corvane_npu_clock_frequency{device="npu0",component="NE Clock",unit="MHz"} 1000.0
corvane_npu_clock_frequency{device="npu1",component="NE Clock",unit="MHz"} 1200.0
# EOF
)";

TEST_F(Collectors, BeforeTheFirstCycleOnlyHelpAndType) {
    const std::string text = document();
    // The absence of '{' means no sample line was written: registration alone emits HELP and TYPE
    // for every metric.
    EXPECT_EQ(text.find('{'), std::string::npos);
    EXPECT_TRUE(text.starts_with("# HELP corvane_npu_alive The liveness of NPU device.\n"));
    EXPECT_TRUE(text.ends_with("# TYPE corvane_npu_clock_frequency gauge\n# EOF\n"));
}

TEST_F(Collectors, OneCycleWritesEveryMetricOfEveryCard) {
    collect();
    EXPECT_EQ(document(), first_cycle);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(Collectors, FailedReadsWarnAndKeepTheLastValues) {
    collect();
    host().mgmt_attribute(0, "alive", "2\n");
    fs::remove(host().mgmt_dir(0) / "heartbeat");
    fs::remove(host().mgmt_dir(0) / "atr_error");
    fs::remove(host().mgmt_dir(0) / "ne_clk_freq_info");
    // Sensor failures are silent: a bad value hides its whole kind, a missing average the power.
    host().hwmon_file(npusim::default_busname(0), "temp2_input", "abc\n");
    fs::remove(hwmon("power1_average"));
    host().hwmon_file(npusim::default_busname(0), "in0_input", "900\n");
    // Every failed read keeps the previous value, so only the new voltage differs from the first
    // document.
    collect();

    std::string expected(first_cycle);
    const std::string_view old_voltage = R"(hw_voltage{device="npu0",label="0"} 850.0)";
    expected.replace(expected.find(old_voltage), old_voltage.size(), R"(hw_voltage{device="npu0",label="0"} 900.0)");
    EXPECT_EQ(document(), expected);
    const std::string missing = "IoError: No such file or directory (os error 2)";
    // Warnings come in the order the collectors run, which differs from the order of metrics in
    // the document.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               " WARN gaugewell::alive: Unable to check liveness occurrence: Unexpected value: Bad "
                               "alive value: 2 (only 0 or 1 expected)",
                               " WARN gaugewell::atr_error: Unable to check error occurrence: " + missing,
                               " WARN gaugewell::heartbeat: Unable to check uptime: " + missing,
                               " WARN gaugewell::clock: Unable to get clock frequency value: " + missing,
                           }));
}

TEST_F(Collectors, ValuesAreSetAndEntriesNeverRemoved) {
    collect();
    host().mgmt_attribute(0, "alive", "0\n");
    host().mgmt_attribute(1, "atr_error", "DMA Timeout: 4\n");
    CardConfig npu2;
    npu2.index = 2;
    npu2.cores = 1;
    npu2.attributes = {{"alive", "yes"}};
    host().card(npu2);
    collect();

    const auto& alive = collectors().alive.family();
    EXPECT_EQ(alive.get({"npu0"}), 0.0);
    // Its alive file holds "yes", so the series was never created. A failed first read leaves no
    // entry rather than a zero.
    EXPECT_EQ(alive.get({"npu2"}), std::nullopt); // never read successfully
    const auto& errors = collectors().error.family();
    // The set replaces values only for keys present in the file. A key that vanished stays at its
    // last value.
    EXPECT_EQ(errors.get({"npu1", "total_error"}), 0.0); // gone from the file, kept
    EXPECT_EQ(errors.get({"npu1", "dma_timeout"}), 4.0);
    // npu2 configures only alive, so these values come from files the host builder writes by
    // itself. Uptime appears even though the alive read failed, since each collector reads on its
    // own.
    EXPECT_EQ(collectors().uptime.family().get({"npu2"}), 120000.0 + 1000.0 * 2);
    EXPECT_EQ(collectors().hw_sensor.family(HwMetricKind::Temperature).get({"npu2", "Peak"}), 45500.0);
}

TEST_F(Collectors, FailedListingIsLoggedAndChangesNothing) {
    collect();
    // A card that passes the platform check but lacks a static attribute fails the whole listing.
    fs::remove(host().mgmt_dir(1) / "soc_uid");
    host().mgmt_attribute(0, "alive", "0\n");
    collect();
    // The whole cycle is skipped, so card 0's alive change is not seen either.
    EXPECT_EQ(document(), first_cycle);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "ERROR gaugewell: Failed device listing: IoError: No such file or directory (os error 2)",
              }));
}

TEST(CollectionLoop, CyclesUntilStopped) {
    SharedRegistry registry;
    const DeviceCollectors collectors = register_device_collectors(registry);
    std::atomic<int> listings{0};
    const DeviceLister lister = [&] {
        ++listings;
        // The lister counts its calls and yields no cards. The counter is atomic because the
        // lister runs on the loop's thread.
        return device_api::Result<std::vector<device_api::Device>>{};
    };
    {
        // Interval 0: cycles follow each other without pause.
        BackgroundThread loop("test",
                              [&](const std::stop_token& stop) { collection_loop(collectors, 0, lister, stop); });
        // Three listings with interval 0 show that the loop repeats without waiting.
        while (listings < 3) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(loop.stop(std::chrono::minutes(1)));
    }
    // The first loop was stopped and destroyed at the end of its block before the count restarts.
    listings = 0;
    // A stop request ends the wait of an hour at once.
    BackgroundThread loop("test",
                          [&](const std::stop_token& stop) { collection_loop(collectors, 3600, lister, stop); });
    while (listings < 1) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(loop.stop(std::chrono::minutes(1)));
    // Exactly one listing: the stop ended the hour's wait and the loop without starting another
    // cycle.
    EXPECT_EQ(listings, 1);
}

} // namespace
} // namespace gaugewell
