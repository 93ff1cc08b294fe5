/*
 * Tests the hwmon layer. parse_hwmon_file_name splits a sysfs file name into sensor type, numeric
 * index and item. new_hwmon_fetcher scans a card's hwmon directory into sensors grouped by type,
 * and the read_* methods turn those sensors into name/value pairs. Sensors are found once, when
 * the fetcher is built. Values are read from the stored paths on each call, so a file removed
 * afterwards shows up as a read error.
 */
#include "device_api/hwmon.hpp"
#include "dir_list.hpp"
#include "npusim/host_builder.hpp"

#include <array>
#include <gtest/gtest.h>

namespace device_api {
namespace {

TEST(HwmonFileNameTest, RecognisedNames) {
    struct Case {
        std::string name;
        SensorType type;
        std::uint8_t index;
        std::string item;
    };
    // The index is the digits after the type prefix, up to the first underscore, parsed into 8
    // bits. 255 fits, and temp007 gives 7. Everything after the first underscore is the item, so
    // crit_alarm stays whole and an empty item is kept.
    const auto cases = std::to_array<Case>({
        {"temp1_input", SensorType::Temperature, 1, "input"},
        {"in0_label", SensorType::Voltage, 0, "label"},
        {"power1_average", SensorType::Power, 1, "average"},
        {"temp2_crit_alarm", SensorType::Temperature, 2, "crit_alarm"},
        {"curr255_", SensorType::Current, 255, ""},
        {"temp007_input", SensorType::Temperature, 7, "input"},
    });
    for (const auto& c : cases) {
        // The second argument is only stored as the file's path; nothing is opened.
        const auto file = parse_hwmon_file_name(c.name, "/h/" + c.name);
        ASSERT_TRUE(file) << c.name << ": " << file.error().to_string();
        EXPECT_EQ(*file, (HwmonFile{c.item, "/h/" + c.name, c.type, c.index})) << c.name;
    }
}

TEST(HwmonFileNameTest, UnrecognisedNamesSayWhy) {
    // The error carries the text before the first underscore. With no underscore the whole name is
    // reported. A known prefix with no index, a non-digit suffix or an index over 255 gives
    // InvalidFileName. An unknown, empty or wrongly cased prefix gives UnsupportedType.
    const auto cases = std::to_array<std::pair<std::string, HwmonError>>({
        {"temp1", HwmonError::InvalidFileName{"temp1"}},
        {"name", HwmonError::InvalidFileName{"name"}},
        {"uevent", HwmonError::InvalidFileName{"uevent"}},
        {"temp_input", HwmonError::InvalidFileName{"temp"}},
        {"1_input", HwmonError::UnsupportedType{""}},
        {"fan1_input", HwmonError::UnsupportedType{"fan"}},
        {"Temp1_input", HwmonError::UnsupportedType{"Temp"}},
        {"temp256_input", HwmonError::InvalidFileName{"temp256"}},
        {"temp1a_input", HwmonError::InvalidFileName{"temp1a"}},
    });
    for (const auto& [name, error] : cases) {
        const auto file = parse_hwmon_file_name(name, name);
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error(), error) << name << ": " << file.error().to_string();
    }
}

class HwmonTest : public ::testing::Test {
  protected:
    npusim::TempDir tmp;
    npusim::HostBuilder host{tmp.path()};
    const std::string bus = "0000:01:00.0";

    // Each test starts with an empty hwmon directory for the bus and adds its files before calling
    // fetcher().
    HwmonTest() { host.hwmon_dir(bus); }

    // On failure the test is marked failed but gets an empty fetcher for index 3, so the later
    // expectations report mismatches instead of dereferencing an error.
    HwmonFetcher fetcher(std::string_view busname = "0000:01:00.0") {
        auto f = new_hwmon_fetcher(host.sysfs().native(), 3, busname);
        if (!f) {
            ADD_FAILURE() << f.error().to_string();
            return {3, {}};
        }
        return std::move(*f);
    }

    // Returns the names of one type in the fetcher's order, or an empty list when the type has no
    // entry in the map.
    static std::vector<std::string> names(const HwmonFetcher& f, SensorType type) {
        std::vector<std::string> out;
        if (const auto it = f.sensors().find(type); it != f.sensors().end()) {
            for (const auto& s : it->second) {
                out.push_back(s.name);
            }
        }
        return out;
    }
};

TEST_F(HwmonTest, LabelsNameSensorsAndOtherwiseTheIndexDoes) {
    // fan1_input has an unsupported type and is skipped without failing the fetcher, so only the
    // temperature group exists.
    host.hwmon_file(bus, "temp1_input", "45000\n")
        .hwmon_file(bus, "temp1_label", "NE PWR\n")
        .hwmon_file(bus, "temp2_input", "38000\n")
        .hwmon_file(bus, "temp2_crit", "95000\n")
        .hwmon_file(bus, "fan1_input", "1200\n");
    const auto f = fetcher();
    EXPECT_EQ(f.device_index(), 3);
    ASSERT_EQ(f.sensors().size(), 1U);
    const auto& temps = f.sensors().at(SensorType::Temperature);
    ASSERT_EQ(temps.size(), 2U);
    // temp1 is named by its label; temp2 has no label and is named by its index, with two items:
    // input and crit.
    EXPECT_EQ(temps[0].name, "NE PWR");
    EXPECT_EQ(temps[0].items.size(), 1U);
    EXPECT_EQ(temps[1].name, "2");
    EXPECT_EQ(temps[1].items.size(), 2U);
    // Paths run through the bus link, as the directory was found.
    EXPECT_EQ(temps[1].items.at("crit"),
              host.sysfs() / "bus/pci/devices" / bus / "hwmon" / host.hwmon_dir(bus).filename() / "temp2_crit");
    // read_temperatures reads each sensor's input value in sensor order, paired with the sensor's
    // name.
    EXPECT_EQ(f.read_temperatures(),
              (Result<std::vector<SensorValue>>(std::vector<SensorValue>{{"NE PWR", 45000}, {"2", 38000}})));
}

TEST_F(HwmonTest, SensorsRunByNumericIndexPerType) {
    // The files are created out of order. Sorting by the numeric index puts 10 after 2, where a
    // text comparison would put it first.
    for (const char* file : {"temp10_input", "in3_input", "temp2_input", "temp1_input", "in1_input"}) {
        host.hwmon_file(bus, file, "1\n");
    }
    const auto f = fetcher();
    EXPECT_EQ(names(f, SensorType::Temperature), (std::vector<std::string>{"1", "2", "10"}));
    EXPECT_EQ(names(f, SensorType::Voltage), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(f.sensors().count(SensorType::Power), 0U);
}

TEST_F(HwmonTest, LabelEdgeCases) {
    host.hwmon_file(bus, "temp1_input", "1\n")
        .hwmon_file(bus, "temp1_label", " \t\n") // blank: empty name
        .hwmon_file(bus, "temp2_input", "1\n")
        .hwmon_file(bus, "temp2_label", "bad \xFF label\n") // not UTF-8: ignored
        .hwmon_file(bus, "temp3_label", "orphan\n")         // a label alone makes no sensor
        .hwmon_file(bus, "temp4_input", "1\n");
    std::filesystem::create_directory(host.hwmon_dir(bus) / "temp4_label"); // unreadable: ignored
    // The blank label trims to an empty name. The non-UTF-8 label and the directory standing in
    // for a label fall back to the index. temp3 has only a label and does not appear.
    EXPECT_EQ(names(fetcher(), SensorType::Temperature), (std::vector<std::string>{"", "2", "4"}));
}

TEST_F(HwmonTest, BusNameIsTrimmedBeforeThePathIsBuilt) {
    host.hwmon_file(bus, "in0_input", "850\n");
    // Surrounding spaces, the tab and the newline are stripped before the bus name is joined into
    // the sysfs path.
    EXPECT_EQ(names(fetcher(" \t0000:01:00.0\n"), SensorType::Voltage), (std::vector<std::string>{"0"}));
}

TEST_F(HwmonTest, OnlyTheFirstListedHwmonDirectoryIsUsed) {
    host.hwmon_file(bus, "temp1_input", "1\n");
    const auto hwmon = host.pci_device_dir(bus) / "hwmon";
    std::filesystem::create_directory(hwmon / "hwmon99");
    host.file(std::filesystem::path(hwmon / "hwmon99/in0_input").lexically_relative(host.root()), "2\n");
    // A second hwmonNN directory now exists, and the fetcher uses whichever entry first_entry
    // returns. The expected type therefore follows that listing order, not the names.
    const auto first = io::first_entry(hwmon.c_str());
    ASSERT_TRUE(first && *first);
    const auto f = fetcher();
    ASSERT_EQ(f.sensors().size(), 1U);
    EXPECT_EQ(f.sensors().begin()->first, **first == "hwmon99" ? SensorType::Voltage : SensorType::Temperature);
}

TEST_F(HwmonTest, EmptyDirectoryGivesNoSensors) {
    const auto hwmon = host.pci_device_dir(bus) / "hwmon";
    // With no hwmonNN subdirectory the fetcher still succeeds; it has no sensors, and reading
    // yields an empty list rather than an error.
    std::filesystem::remove_all(hwmon);
    std::filesystem::create_directory(hwmon);
    const auto f = fetcher();
    EXPECT_TRUE(f.sensors().empty());
    EXPECT_EQ(f.read_temperatures(), Result<std::vector<SensorValue>>(std::vector<SensorValue>{}));
}

TEST_F(HwmonTest, MissingDirectoryIsAnIoErrorOfTheCard) {
    // No device exists for this bus, so the hwmon lookup fails with ENOENT, wrapped with card
    // index 9.
    const auto f = new_hwmon_fetcher(host.sysfs().native(), 9, "0000:99:00.0");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), DeviceError(DeviceError::HwmonError{9, HwmonError::IoError{OsError::from_errno(ENOENT)}}));
}

TEST_F(HwmonTest, ValuesAreSigned32BitDecimals) {
    struct Case {
        std::string content;
        std::optional<std::int32_t> value;
        std::string trimmed;
    };
    // The value is trimmed, then parsed as a base-10 int32 with an optional sign. Anything else
    // fails with the sensor name and the trimmed text, including values one past either limit,
    // empty text, a lone sign or inner spaces.
    const auto cases = std::to_array<Case>({
        {"-5000\n", -5000, ""},
        {"+12", 12, ""},
        {"-2147483648", INT32_MIN, ""},
        {"2147483647\n", INT32_MAX, ""},
        {"abc\n", std::nullopt, "abc"},
        {"2147483648", std::nullopt, "2147483648"},
        {"", std::nullopt, ""},
        {"-", std::nullopt, "-"},
        {"1 2", std::nullopt, "1 2"},
        {"-2147483649", std::nullopt, "-2147483649"},
    });
    for (const auto& c : cases) {
        // Each case gets a fresh tree, because every case writes the same temp1_input.
        npusim::TempDir dir;
        npusim::HostBuilder h(dir.path());
        h.hwmon_file(bus, "temp1_input", c.content);
        const auto f = new_hwmon_fetcher(h.sysfs().native(), 0, bus);
        ASSERT_TRUE(f);
        const auto values = f->read_temperatures();
        if (c.value) {
            ASSERT_TRUE(values) << c.content;
            EXPECT_EQ(*values, (std::vector<SensorValue>{{"1", *c.value}}));
        } else {
            ASSERT_FALSE(values) << c.content;
            EXPECT_EQ(values.error(),
                      DeviceError(DeviceError::HwmonError{0, HwmonError::UnexpectedValueFormat{"1", c.trimmed}}));
        }
    }
}

TEST_F(HwmonTest, ReadFailuresEndTheRead) {
    // power1 has a label and an input but no average item. read_powers_average therefore fails,
    // naming the labelled sensor and the missing item, with the card shown as npu3.
    host.hwmon_file(bus, "power1_label", "NE PWR\n")
        .hwmon_file(bus, "power1_input", "1\n")
        .hwmon_file(bus, "in0_input", "850\n")
        .hwmon_file(bus, "in1_input", "1100\n")
        .hwmon_file(bus, "curr1_input", "5\n");
    const auto f = fetcher();
    EXPECT_EQ(f.read_voltages(), (Result<std::vector<SensorValue>>(std::vector<SensorValue>{{"0", 850}, {"1", 1100}})));
    const auto power = f.read_powers_average();
    ASSERT_FALSE(power);
    EXPECT_EQ(power.error().to_string(), "HwmonError: [npu3] Item Not found: NE PWR average");

    // The fetcher kept the path from when it was built, so removing the file afterwards makes
    // read_currents fail with ENOENT.
    std::filesystem::remove(host.hwmon_dir(bus) / "curr1_input");
    const auto currents = f.read_currents();
    ASSERT_FALSE(currents);
    EXPECT_EQ(currents.error().to_string(), "HwmonError: [npu3] IoError: No such file or directory (os error 2)");
}

} // namespace
} // namespace device_api
