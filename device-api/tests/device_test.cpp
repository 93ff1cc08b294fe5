/*
 * Tests Device accessors against a simulated host built in a temporary directory. They check which
 * attributes are read once at discovery and which are read again on each call, how the parsing
 * accessors report bad values, that read failures keep their error kind, and that devices compare
 * by index. The fixture builds cards and rewrites the management attributes of card 0.
 */
#include "device_api/list.hpp"
#include "host_fixture.hpp"
#include "privileges.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace device_api {
namespace {

class DeviceTest : public ::testing::Test {
  protected:
    npusim::TempDir tmp;
    npusim::HostBuilder host{tmp.path()};

    // Throws unless discovery finds exactly one card, so each test that uses it works on that card
    // alone.
    Device discover_one() {
        auto devices = list_devices_with(host.devfs(), host.sysfs());
        if (!devices || devices->size() != 1) {
            throw std::runtime_error("expected one card");
        }
        return std::move(devices->front());
    }
    void set(std::string_view name, std::string_view content) { host.mgmt_attribute(0, name, content); }
};

TEST_F(DeviceTest, StaticAttributesAreCachedDynamicOnesReadAgain) {
    host.card(testing::card(0, 1));
    const Device d = discover_one();
    set("device_type", "durnak\n");
    set("busname", "elsewhere\n");
    set("fw_version", "2.0.0\n");
    // The files were rewritten after discovery, yet the static values are still the discovery-time
    // contents, while fw_version sees the new text with its newline trimmed.
    EXPECT_EQ(d.read_mgmt_file(StaticMgmtFile::DeviceType), "velkor");
    EXPECT_EQ(d.busname(), npusim::default_busname(0));
    EXPECT_EQ(d.fw_version(), "2.0.0");

    std::filesystem::remove(host.mgmt_dir(0) / "fw_version");
    const auto fw = d.fw_version();
    ASSERT_FALSE(fw);
    // A dynamic file removed after discovery fails with ENOENT; no earlier value is returned in
    // its place.
    EXPECT_EQ(fw.error(), DeviceError::from_errno(ENOENT));
    EXPECT_EQ(d.device_sn(), d.static_attributes().at("device_sn"));
    EXPECT_EQ(d.device_uuid(), d.static_attributes().at("device_uuid"));
    EXPECT_EQ(d.dev(), "ffe1:00a0");
    EXPECT_EQ(d.driver_version(), "2.3.0");
}

TEST_F(DeviceTest, InterpretingAccessorsReadAndParse) {
    host.card(testing::card(0, 0));
    const Device d = discover_one();
    set("alive", " 0 \n");
    set("heartbeat", "4294967295\n");
    set("atr_error", "Total Error: 5\nAXI Error : 0x3\ngarbage\n");
    set("ne_clk_freq_info", "NE Clock(MHz): 1000\nbroken line\nAXI(MHz): 99999999999\n");
    // " 0 " with a newline parses as false, and only the total_error counter and the 1000 MHz line
    // survive the mixed content.
    EXPECT_EQ(d.alive(), false);
    EXPECT_EQ(d.heartbeat(), 4294967295U);
    EXPECT_EQ(d.atr_error(), (ErrorCounters{{"total_error", 5}}));
    EXPECT_EQ(d.clock_frequency(), (std::vector<ClockFrequency>{{"NE Clock", "MHz", 1000}}));

    set("alive", "");
    EXPECT_EQ(d.alive().error().to_string(), "Unexpected value: Bad alive value:  (only 0 or 1 expected)");
    set("heartbeat", "-1\n");
    EXPECT_EQ(d.heartbeat().error().to_string(), "Unexpected value: Bad heartbeat value: -1");
}

TEST_F(DeviceTest, DynamicReadFailuresKeepTheirKind) {
    host.card(testing::card(0, 0));
    const Device d = discover_one();
    set("ne_clk_freq_info", "NE Clock(MHz): \xFF\n");
    const auto clocks = d.clock_frequency();
    ASSERT_FALSE(clocks);
    // Invalid UTF-8 in a dynamic file surfaces as an IoError carrying the invalid-data message,
    // not as a parse failure.
    EXPECT_EQ(clocks.error().to_string(), "IoError: stream did not contain valid UTF-8");

    std::filesystem::remove(host.mgmt_dir(0) / "atr_error");
    EXPECT_EQ(d.atr_error().error(), DeviceError::from_errno(ENOENT));

    const auto alive_path = host.mgmt_dir(0) / "alive";
    // The file is made owner-only and the temporary directory traversable, so the read as nobody
    // fails on the file itself with EACCES, which maps to PermissionDenied.
    ASSERT_EQ(::chmod(alive_path.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const auto alive = testing::as_nobody([&] { return d.alive(); });
    ASSERT_FALSE(alive);
    EXPECT_TRUE(alive.error().is<DeviceError::PermissionDenied>());
    EXPECT_EQ(alive.error().to_string(), "PermissionDenied: Permission denied (os error 13)");
}

TEST_F(DeviceTest, DevicesCompareByIndexAlone) {
    host.card(testing::card(2, 0)).card(testing::card(1, 1));
    const auto devices = list_devices_with(host.devfs(), host.sysfs());
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2U);
    // Card 2 was added first, yet the list is in index order, and a copy compares equal to its
    // source.
    EXPECT_LT((*devices)[0], (*devices)[1]);
    EXPECT_NE((*devices)[0], (*devices)[1]);
    const Device copy = (*devices)[0];
    EXPECT_EQ(copy, (*devices)[0]);
}

} // namespace
} // namespace device_api
