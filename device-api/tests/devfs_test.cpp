/*
 * Tests for the device model: architecture names and their printed form, core-range ordering and
 * containment, the parsing of device node names into a device index and core list, building device
 * files from paths, and the names and paths of management files. Rejections are checked by their
 * exact error text.
 */
#include "device_api/model.hpp"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace device_api {
namespace {

// The whole text must match, with only ASCII case ignored. "Velkor" alone maps to the B0 variant.
// Separators, surrounding white space, a newline, a non-ASCII prefix or an incomplete or foreign
// suffix all fail.
TEST(ArchTest, ParsesWholeTextIgnoringAsciiCase) {
    const auto cases = std::to_array<std::pair<std::string, std::optional<Arch>>>({
        {"VELKORB0", Arch::VelkorB0},
        {"Velkor", Arch::VelkorB0},
        {"velkorb0", Arch::VelkorB0},
        {"velkorA0", Arch::VelkorA0},
        {"DURNAK", Arch::Durnak},
        {"U250", Arch::U250},
        {"velkor-a0", std::nullopt},
        {"velkor_a0", std::nullopt},
        {" velkor", std::nullopt},
        {"", std::nullopt},
        {"velkor\n", std::nullopt},
        {"durnakA0", std::nullopt},
        {"velkorb", std::nullopt},
        {"\xC4\xB0u250", std::nullopt},
    });
    for (const auto& [text, arch] : cases) {
        EXPECT_EQ(parse_arch(text), arch) << text;
    }
}

TEST(ArchTest, TextFormsDoNotDependOnTheParsedCase) {
    // The printed form is fixed per variant whatever case was parsed: A0 prints with a hyphen, B0
    // as plain "velkor", which parse_arch accepts back.
    EXPECT_EQ(to_string(*parse_arch("VELKORA0")), "velkor-a0");
    EXPECT_EQ(to_string(*parse_arch("velkorB0")), "velkor");
    EXPECT_EQ(to_string(*parse_arch("Durnak")), "durnak");
    EXPECT_EQ(to_string(*parse_arch("u250")), "u250");
}

// all() sorts first, then ranges by width, then by start; the assertions below show width outranks
// start, so range(6, 7) precedes range(0, 3).
TEST(CoreRangeTest, SortsAllFirstThenBySpanStartEnd) {
    std::vector<CoreRange> ranges{CoreRange::range(0, 1), CoreRange::all(), CoreRange::range(2, 2),
                                  CoreRange::range(0, 0), CoreRange::range(1, 1)};
    std::ranges::sort(ranges);
    const std::vector<CoreRange> expected{CoreRange::all(), CoreRange::range(0, 0), CoreRange::range(1, 1),
                                          CoreRange::range(2, 2), CoreRange::range(0, 1)};
    EXPECT_EQ(ranges, expected);
    // A narrower group that starts later still precedes a wider one.
    EXPECT_LT(CoreRange::range(6, 7), CoreRange::range(0, 3));
    EXPECT_LT(CoreRange::range(0, 3), CoreRange::range(2, 5));
    EXPECT_EQ(CoreRange::all() <=> CoreRange::all(), std::strong_ordering::equal);
}

TEST(CoreRangeTest, Containment) {
    // all() contains even 255, the largest uint8 value, and a range contains both of its bounds.
    EXPECT_TRUE(CoreRange::all().contains(255));
    EXPECT_TRUE(CoreRange::range(2, 3).contains(2));
    EXPECT_TRUE(CoreRange::range(2, 3).contains(3));
    EXPECT_FALSE(CoreRange::range(2, 3).contains(1));
    EXPECT_FALSE(CoreRange::range(2, 3).contains(4));
}

TEST(NodeNameTest, RecognisedNames) {
    struct Case {
        std::string name;
        std::uint8_t device;
        std::vector<std::uint8_t> cores;
    };
    // Leading zeros in the device number are accepted, pe1-1 expands to a single core, and a name
    // with no core suffix gives an empty core list.
    const auto cases = std::to_array<Case>({
        {"npu0", 0, {}},
        {"npu12", 12, {}},
        {"npu007", 7, {}},
        {"npu255", 255, {}},
        {"npu0pe1", 0, {1}},
        {"npu3pe0-1", 3, {0, 1}},
        {"npu1pe1-1", 1, {1}},
        {"npu0pe2-5", 0, {2, 3, 4, 5}},
        {"npu0pe0-255", 0, {}},
    });
    for (const auto& c : cases) {
        const auto parsed = parse_device_file_name(c.name);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().to_string();
        EXPECT_EQ(parsed->device_index, c.device) << c.name;
        // The full 0-255 span is checked by its size and last element instead of listing all 256
        // cores.
        if (c.name != "npu0pe0-255") {
            EXPECT_EQ(parsed->cores, c.cores) << c.name;
        } else {
            EXPECT_EQ(parsed->cores.size(), 256U);
            EXPECT_EQ(parsed->cores.back(), 255);
        }
    }
}

TEST(NodeNameTest, UnrecognisedNamesFailWithIncompatibleDriver) {
    // Numbers above 255, a capital letter, leading or trailing white space, extra segments, signs,
    // a descending range and non-ASCII digits are all rejected with one error text built from the
    // name.
    const auto names = std::to_array<std::string>({
        "npu", "npu0pe", "npu0pe0-", "npu0x", "npu256", "Npu0", "npu0pe0-1-2", "npu0_mgmt", "npu-1", "npu+1",
        "npu0pe256", "npu0pe1-256", " npu0", "npu0 ", "npu0\n", "",
        "npu\xD9\xA3", // ARABIC-INDIC DIGIT THREE: a decimal digit, but not ASCII
        "npu0pe3-1",   // descending range
    });
    for (const auto& name : names) {
        const auto parsed = parse_device_file_name(name);
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error().to_string(), "Incompatible device driver: " + name + " file cannot be recognized");
    }
}

TEST(DeviceFileTest, ScopeAndRangeFollowTheName) {
    struct Case {
        std::string path;
        std::uint8_t device;
        CoreRange range;
        FileScope scope;
    };
    // Scope follows the name alone: no core suffix gives WholeDevice with all(), a range whose
    // ends are equal is SingleCore just like pe1, and a wider range is CoreGroup. The directory is
    // not checked, and a bare file name also works.
    const auto cases = std::to_array<Case>({
        {"/dev/npu0", 0, CoreRange::all(), FileScope::WholeDevice},
        {"/dev/npu0pe1", 0, CoreRange::range(1, 1), FileScope::SingleCore},
        {"/dev/npu0pe1-1", 0, CoreRange::range(1, 1), FileScope::SingleCore},
        {"/x/npu9pe0-3", 9, CoreRange::range(0, 3), FileScope::CoreGroup},
        {"npu007", 7, CoreRange::all(), FileScope::WholeDevice},
    });
    for (const auto& c : cases) {
        const auto file = DeviceFile::from_path(c.path);
        ASSERT_TRUE(file) << c.path;
        EXPECT_EQ(file->path(), c.path);
        EXPECT_EQ(file->filename(), std::filesystem::path(c.path).filename().string());
        // The display form is just the file name.
        EXPECT_EQ(file->to_string(), file->filename());
        EXPECT_EQ(file->device_index(), c.device);
        EXPECT_EQ(file->core_range(), c.range) << c.path;
        EXPECT_EQ(file->scope(), c.scope) << c.path;
    }
}

TEST(DeviceFileTest, InvalidUtf8InTheNameIsReplacedBeforeParsing) {
    // The invalid byte shows up as U+FFFD in the error text, so the name is converted lossily
    // before it is parsed. A path ending in a slash has an empty file name and also fails.
    const auto file = DeviceFile::from_path("/dev/npu\xFF");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().to_string(), "Incompatible device driver: npu\xEF\xBF\xBD file cannot be recognized");
    EXPECT_FALSE(DeviceFile::from_path("/dev/"));
}

TEST(MgmtFileTest, NamesPathsAndKinds) {
    // Paths take the form <root>/class/npu_mgmt/npu<index>_mgmt/<name>, and a relative root stays
    // relative.
    EXPECT_EQ(mgmt_file_path("/sys", 0, "busname"), "/sys/class/npu_mgmt/npu0_mgmt/busname");
    EXPECT_EQ(mgmt_file_path("rel/sys", 12, "alive"), "rel/sys/class/npu_mgmt/npu12_mgmt/alive");

    const std::array<std::string_view, 8> static_names{"busname",     "dev",           "device_sn", "device_type",
                                                       "device_uuid", "platform_type", "soc_rev",   "soc_uid"};
    // The static files are expected in exactly this order, so reordering all_static_mgmt_files
    // breaks this loop.
    for (std::size_t i = 0; i < std::size(all_static_mgmt_files); ++i) {
        const MgmtFile f = all_static_mgmt_files.at(i);
        EXPECT_EQ(f.file_name(), static_names.at(i));
        EXPECT_TRUE(f.is_static());
    }
    const auto dynamic = std::to_array<std::pair<DynamicMgmtFile, std::string>>({
        {DynamicMgmtFile::Alive, "alive"},
        {DynamicMgmtFile::AtrError, "atr_error"},
        {DynamicMgmtFile::FwVersion, "fw_version"},
        {DynamicMgmtFile::Heartbeat, "heartbeat"},
        {DynamicMgmtFile::NeClkFreqInfo, "ne_clk_freq_info"},
        {DynamicMgmtFile::Version, "version"},
    });
    for (const auto& [file, name] : dynamic) {
        // Each dynamic kind converts implicitly to MgmtFile, and none reports itself as static.
        const MgmtFile f = file;
        EXPECT_EQ(f.file_name(), name);
        EXPECT_FALSE(f.is_static());
    }
}

} // namespace
} // namespace device_api
