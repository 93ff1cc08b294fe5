// The rows each command builds from a simulated host; the writers that print them are tested
// on their own.
#include "info.hpp"
#include "list.hpp"
#include "version.hpp"
#include "writers.hpp"

#include <device_api/list.hpp>
#include <gtest/gtest.h>
#include <npusim/host_builder.hpp>
#include <vector>

namespace npuadm {
namespace {

using device_api::SensorValue;

// Lists the devices of the simulated host's devfs and sysfs. A listing error is recorded, and an
// empty list is returned so the test goes on.
std::vector<device_api::Device> discover(const npusim::HostBuilder& host) {
    auto devices = device_api::list_devices_with(host.devfs(), host.sysfs());
    EXPECT_TRUE(devices.has_value()) << devices.error().to_string();
    return devices.value_or(std::vector<device_api::Device>{});
}

// Readings are in millidegrees: 45000 gives "45°C" and 51250 gives "51.25°C". The hottest reading
// wins, negatives included, and no readings give "N/A". The last case shows the value is not
// rounded: it is printed as the computed double.
TEST(InfoConversions, TemperatureIsTheHottestReadingInDegrees) {
    struct Case {
        std::vector<std::int32_t> readings;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {{}, "N/A"},
        {{45000}, "45°C"},
        {{51250}, "51.25°C"},
        {{-5000}, "-5°C"},
        {{45000, 52000}, "52°C"},
        {{-7000, -2000, -9000}, "-2°C"},
        {{30016}, "30.016000000000002°C"},
    };
    for (const auto& c : cases) {
        std::vector<SensorValue> values;
        for (const auto r : c.readings) {
            // Labels are only indices here, since temperature ignores them.
            values.push_back({std::to_string(values.size()), r});
        }
        EXPECT_EQ(format_temperature(values), c.expected) << c.expected;
    }
}

// Readings are in microwatts, shown with two decimals: 12345678 gives "12.35 W". A "PCI Total RMS
// PWR" reading is preferred over "NE PWR", and the first of duplicate labels wins. Labels must
// match exactly in case and spacing, otherwise the result is "N/A".
TEST(InfoConversions, PowerPrefersTheBoardTotalAndIgnoresOtherLabels) {
    struct Case {
        std::vector<SensorValue> readings;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {{}, "N/A"},
        {{{"NE PWR", 10000000}, {"PCI Total RMS PWR", 20000000}}, "20.00 W"},
        {{{"NE PWR", 10000000}}, "10.00 W"},
        {{{"NE PWR", 12345678}}, "12.35 W"},
        {{{"PCI Total RMS PWR", 25000000}, {"PCI Total RMS PWR", 1}}, "25.00 W"},
        {{{"ne pwr", 1}, {"PCI Total RMS  PWR", 2}, {"0", 3}}, "N/A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_power(c.readings), c.expected) << c.expected;
    }
}

// Only the index and core count are set; every other field keeps the simulator's default.
npusim::CardConfig card(std::uint8_t index, unsigned cores) {
    npusim::CardConfig config;
    config.index = index;
    config.cores = cores;
    return config;
}

// Each test gets a fresh temporary directory and host, so the cards from one test never reach
// another.
class CommandRows : public ::testing::Test {
  protected:
    npusim::TempDir dir;
    npusim::HostBuilder host{dir.path()};
};

// Card 1 changes the device type and soc revision, replaces the clock attribute with text not in
// the expected form, and loses its firmware file. Card 0 keeps the defaults that the expected
// strings below assume.
TEST_F(CommandRows, InfoReadsEveryFieldAndShowsUnreadableAttributesAsNotAvailable) {
    host.card(card(0, 2));
    auto durnak = card(1, 2);
    durnak.device_type = "durnak";
    durnak.soc_rev = "";
    durnak.attributes = {{"ne_clk_freq_info", "ne cpu(MHz): 1"}};
    host.card(durnak);
    host.remove("sys/class/npu_mgmt/npu1_mgmt/fw_version");
    const auto rows = info_rows(discover(host));
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    ASSERT_EQ(rows->size(), 2U);
    const auto& first = (*rows)[0];
    EXPECT_EQ(first.dev_name, "npu0");
    EXPECT_EQ(first.product_name, "velkor");
    EXPECT_EQ(first.firmware, "1.8.3, 0a1b2c3");
    EXPECT_EQ(first.temperature, "45°C");
    EXPECT_EQ(first.power, "40.25 W");
    EXPECT_EQ(first.clock, "2000 MHz");
    EXPECT_EQ(first.pci_bdf, "0000:01:00.0");
    EXPECT_EQ(first.pci_dev, "ffe1:00a0");
    const auto& second = (*rows)[1];
    EXPECT_EQ(second.product_name, "durnak");
    EXPECT_EQ(second.firmware, "N/A");
    EXPECT_EQ(second.clock, "N/A");

    // The normal table shows six of the ten fields, in this order.
    const auto normal = info_table(*rows, false);
    ASSERT_EQ(normal.rows.size(), 2U);
    EXPECT_EQ(normal.rows[0],
              (std::vector<std::string>{"npu0", "velkor", "1.8.3, 0a1b2c3", "45°C", "40.25 W", "0000:01:00.0"}));
    // Column 7 of the full table holds the clock, which is unreadable for the second card.
    EXPECT_EQ(info_table(*rows, true).rows[1][7], "N/A");
    // The JSON keys follow the row's field order; uuid and serial are taken from the row because
    // the simulator generates them.
    EXPECT_EQ(render_json(info_records({first})),
              R"([{"dev_name":"npu0","product_name":"velkor","device_uuid":")" + first.device_uuid +
                  R"(","device_sn":")" + first.device_sn +
                  R"(","firmware":"1.8.3, 0a1b2c3","temperature":"45°C","power":"40.25 W","clock":"2000 MHz",)"
                  R"("pci_bdf":"0000:01:00.0","pci_dev":"ffe1:00a0"}])"
                  "\n");
}

// One malformed sensor value fails the whole command, not just that card. The error names the
// device, the sensor label and the raw text, and it records the source file where it was raised.
TEST_F(CommandRows, InfoFailsWholeOnABrokenSensor) {
    host.card(card(0, 1));
    auto broken = card(1, 1);
    broken.hwmon = std::vector<npusim::HwmonEntry>{{"temp1_label", "Peak"}, {"temp1_input", "abc"}};
    host.card(broken);
    const auto rows = info_rows(discover(host));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().text(), "HwmonError: [npu1] Unexpected value format: Peak abc");
    EXPECT_STREQ(rows.error().location().file_name(), "npuadm/src/info.cpp");
}

// A card with no sensor entries at all still succeeds, with both readings "N/A".
TEST_F(CommandRows, InfoWithoutSensorsShowsNotAvailable) {
    auto bare = card(0, 1);
    bare.hwmon = std::vector<npusim::HwmonEntry>{};
    host.card(bare);
    const auto rows = info_rows(discover(host));
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    EXPECT_EQ((*rows)[0].temperature, "N/A");
    EXPECT_EQ((*rows)[0].power, "N/A");
}

// Card 0's version file is removed, so the second card's value is the first one that can be read.
TEST_F(CommandRows, VersionTakesTheFirstReadableDriverVersion) {
    EXPECT_EQ(version_entries({})[1].version, "Not Found");
    host.card(card(0, 1));
    auto newer = card(1, 1);
    newer.attributes = {{"version", "2.4.1"}};
    host.card(newer);
    host.remove("sys/class/npu_mgmt/npu0_mgmt/version");
    const auto entries = version_entries(discover(host));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].name, "npuadm");
    EXPECT_EQ(entries[0].version, "0.11.3-dev");
    EXPECT_EQ(entries[1].name, "device driver");
    EXPECT_EQ(entries[1].version, "2.4.1");
}

// Normal output is two entries separated and ended by blank lines; YAML ends with an empty line.
TEST(VersionOutput, RendersSixLinesOrOneJsonLine) {
    const std::vector<VersionEntry> entries = {{"npuadm", "0.11.3-dev"}, {"device driver", "Not Found"}};
    EXPECT_EQ(render_version(entries, OutputFormat::Normal).value_or(""),
              "- npuadm\n  0.11.3-dev\n\n- device driver\n  Not Found\n\n");
    EXPECT_EQ(render_version(entries, OutputFormat::Json).value_or(""),
              R"([{"name":"npuadm","version":"0.11.3-dev"},{"name":"device driver","version":"Not Found"}])"
              "\n");
    EXPECT_EQ(render_version(entries, OutputFormat::Yaml).value_or(""),
              "- name: npuadm\n  version: 0.11.3-dev\n- name: device driver\n  version: Not Found\n\n");
    // A driver version is outside text: a control in it must not reach the terminal.
    EXPECT_EQ(
        render_version({{"npuadm", "0.11.3-dev"}, {"device driver", "2.3\x1b[8m"}}, OutputFormat::Normal).value_or(""),
        "- npuadm\n  0.11.3-dev\n\n- device driver\n  2.3\\x1b[8m\n\n");
}

// The device file list holds each core, then the range node, but not the card node. A card with
// zero cores gives empty cells in the table and empty arrays in JSON.
TEST_F(CommandRows, ListShowsCoresInOrderAndLeavesOutTheWholeCardNode) {
    host.card(card(0, 2));
    host.card(card(1, 0));
    const auto rows = list_rows(discover(host));
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    const auto table = list_table(*rows);
    ASSERT_EQ(table.rows.size(), 2U);
    EXPECT_EQ(table.rows[0],
              (std::vector<std::string>{"npu0", "0 (available), 1 (available)", "npu0pe0, npu0pe1, npu0pe0-1"}));
    EXPECT_EQ(table.rows[1], (std::vector<std::string>{"npu1", "", ""}));
    EXPECT_EQ(render_json(list_records(*rows)),
              R"([{"npu":"npu0","cores":[{"idx":0,"status":"available"},{"idx":1,"status":"available"}],)"
              R"("devfiles":["npu0pe0","npu0pe1","npu0pe0-1"]},{"npu":"npu1","cores":[],"devfiles":[]}])"
              "\n");
}

// The core's device node is deleted after discovery, so probing it fails, and the OS error reaches
// the caller as an IoError.
TEST_F(CommandRows, ListFailsWhenACoreCannotBeProbed) {
    host.card(card(0, 1));
    auto devices = discover(host);
    std::filesystem::remove(host.devfs() / "npu0pe0");
    const auto rows = list_rows(devices);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().text(), "IoError: No such file or directory (os error 2)");
}

} // namespace
} // namespace npuadm
