// The library discovers a created host exactly as npusim describes it, and each fault shows
// up as the library's documented error.
#include "create.hpp"
#include "device_api/device_api.hpp"
#include "faults.hpp"
#include "npusim/host_builder.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace npusim {
namespace {

namespace fs = std::filesystem;
using device_api::Arch;
using device_api::Device;

// Collects each sensor value's name in order so a whole reading can be compared with one expected
// list.
std::vector<std::string> names(const std::vector<device_api::SensorValue>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        out.push_back(v.name);
    }
    return out;
}

// Each test builds its host under a fresh temporary directory; host_ relies on dir_ being declared
// first, since members are initialized in declaration order.
class CreatedHost : public ::testing::Test {
  protected:
    // An ASSERT inside a helper only returns from the helper, so the calling test goes on after a
    // failed creation.
    void create(const CreateOptions& options) { ASSERT_TRUE(create_host(host_, options)) << host_; }
    void fault(std::string_view kind, std::vector<std::string> args) {
        auto ok = apply_fault(host_, kind, args);
        ASSERT_TRUE(ok) << ok.error().message;
    }
    // Discovery is pointed at the built host's dev and sys trees, not at the real machine's.
    device_api::Result<std::vector<Device>> discover() const {
        return device_api::list_devices_with(host_ / "dev", host_ / "sys");
    }
    // A failed discovery is recorded as a non-fatal failure and yields an empty list, so the
    // caller's size assertion fails instead of touching a missing result.
    std::vector<Device> devices() const {
        auto found = discover();
        EXPECT_TRUE(found) << found.error().to_string();
        return found ? *found : std::vector<Device>{};
    }

    TempDir dir_;
    fs::path host_ = dir_.path() / "host";
};

TEST_F(CreatedHost, IsDiscoveredWithItsCardsCoresFilesAndSensors) {
    create({.cards = 4, .cores = 4, .arch = "velkor"});
    const auto found = devices();
    ASSERT_EQ(found.size(), 4U);
    for (std::uint8_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Device& card = found[i];
        const std::string n = "npu" + std::to_string(i);
        EXPECT_EQ(card.name(), n);
        EXPECT_EQ(card.arch(), Arch::VelkorB0);
        EXPECT_EQ(card.cores(), (std::vector<std::uint8_t>{0, 1, 2, 3}));
        std::vector<std::string> files;
        for (const auto& f : card.dev_files()) {
            files.push_back(f.filename());
        }
        // With 4 cores a card has 7 nodes: the whole card, one per core, and one per core pair,
        // pe0-1 and pe2-3.
        EXPECT_EQ(files,
                  (std::vector<std::string>{n, n + "pe0", n + "pe1", n + "pe2", n + "pe3", n + "pe0-1", n + "pe2-3"}));
        // Card i sits on bus i + 1, so card 0 is 0000:01:00.0 and card 3 is 0000:04:00.0.
        EXPECT_EQ(card.busname(), "0000:0" + std::to_string(i + 1) + ":00.0");
        EXPECT_EQ(card.static_attributes().size(), 8U);
        EXPECT_EQ(card.alive(), true);
        EXPECT_TRUE(card.heartbeat());
        const auto errors = card.atr_error();
        ASSERT_TRUE(errors);
        EXPECT_GE(errors->size(), 3U);
        const auto clocks = card.clock_frequency();
        ASSERT_TRUE(clocks);
        EXPECT_GE(clocks->size(), 3U);
        EXPECT_TRUE(std::ranges::any_of(*clocks, [](const auto& c) { return c.name == "ne tensor"; }));

        const auto& hwmon = card.hwmon_fetcher();
        const auto temps = hwmon.read_temperatures();
        ASSERT_TRUE(temps) << temps.error().to_string();
        EXPECT_EQ(names(*temps), (std::vector<std::string>{"Peak", "Ambient", "HBM"}));
        for (const auto& t : *temps) {
            // Each temperature must lie strictly between 20000 and 95000.
            EXPECT_GT(t.value, 20000);
            EXPECT_LT(t.value, 95000);
        }
        const auto powers = hwmon.read_powers_average();
        ASSERT_TRUE(powers) << powers.error().to_string();
        EXPECT_EQ(names(*powers), (std::vector<std::string>{"NE PWR", "PCI Total RMS PWR"}));
        const auto volts = hwmon.read_voltages();
        const auto amps = hwmon.read_currents();
        ASSERT_TRUE(volts && amps);
        EXPECT_EQ(volts->size(), 3U);
        EXPECT_EQ(amps->size(), 2U);
    }
}

// Each creation name must come back as its Arch and turn back into the same name through
// to_string.
TEST_F(CreatedHost, EachArchitectureIsDecidedAsNamed) {
    const std::vector<std::pair<const char*, Arch>> cases = {
        {"velkor", Arch::VelkorB0}, {"velkor-a0", Arch::VelkorA0}, {"durnak", Arch::Durnak}, {"u250", Arch::U250}};
    for (const auto& [name, arch] : cases) {
        SCOPED_TRACE(name);
        // The fixture's one directory is reused across cases, so the previous host is removed
        // before each creation.
        fs::remove_all(host_);
        create({.cards = 1, .cores = 2, .arch = name});
        const auto found = devices();
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found[0].arch(), arch);
        EXPECT_EQ(device_api::to_string(found[0].arch()), name);
    }
}

// The node count is 1 + cores + pairs: 0 cores give 1, 1 gives 2, 3 give 1 + 3 + 1 = 5 since pe2
// has no partner, and 8 give 1 + 8 + 4 = 13.
TEST_F(CreatedHost, CoreCountsShapeTheNodes) {
    const std::vector<std::tuple<unsigned, std::vector<std::uint8_t>, std::size_t>> cases = {
        {0, {}, 1},        // the whole-card node alone
        {1, {0}, 2},       // npuN, npuNpe0
        {3, {0, 1, 2}, 5}, // npuN, pe0..pe2, pe0-1
        {8, {0, 1, 2, 3, 4, 5, 6, 7}, 13},
    };
    for (const auto& [cores, expected, files] : cases) {
        SCOPED_TRACE(cores);
        fs::remove_all(host_);
        create({.cards = 1, .cores = cores, .arch = "durnak"});
        const auto found = devices();
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found[0].cores(), expected);
        EXPECT_EQ(found[0].dev_files().size(), files);
    }
}

// A refused option set must leave no host directory behind; velkor-b0 is refused although velkor
// itself is discovered as VelkorB0.
TEST_F(CreatedHost, RefusesWhatItCannotBuild) {
    const std::vector<std::pair<CreateOptions, std::string>> cases = {
        {{.arch = "velkor-b0"}, "unknown architecture velkor-b0 (known: velkor, velkor-a0, durnak, u250)"},
        {{.cards = 257}, "at most 256 cards of 256 cores"},
        {{.cores = 257}, "at most 256 cards of 256 cores"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(message);
        const auto made = create_host(host_, options);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message, message);
        EXPECT_FALSE(fs::exists(host_));
    }
}

// A null error means discovery is expected to succeed and keep exactly the listed cards.
struct DiscoveryFault {
    const char* kind;
    std::vector<std::string> args;
    // Either the error text of discovery, or the cards it keeps.
    const char* error;
    std::vector<std::string> cards;
};

// Each case damages card 1 or adds a stray node: a missing soc_uid, an unknown revision or device
// type, or a missing hwmon fail the whole discovery, while a VITIS platform keeps both cards,
// another or a missing platform drops npu1, and nodes like npu256, npu0x or Npu2 are ignored.
TEST_F(CreatedHost, FaultsGiveTheLibrarysDiscoveryOutcomes) {
    const std::vector<DiscoveryFault> cases = {
        {"attr-remove", {"1", "soc_uid"}, "IoError: No such file or directory (os error 2)", {}},
        {"attr", {"1", "soc_rev", "C0"}, "Unknown architecture, arch: velkor, rev: C0", {}},
        {"attr", {"1", "device_type", "zorblax"}, "Unknown architecture, arch: zorblax, rev: B0", {}},
        {"hwmon-remove", {"1"}, "HwmonError: [npu1] IoError: No such file or directory (os error 2)", {}},
        {"attr", {"1", "platform_type", "VITIS"}, nullptr, {"npu0", "npu1"}},
        {"attr", {"1", "platform_type", "corvane"}, nullptr, {"npu0"}},
        {"attr-remove", {"1", "platform_type"}, nullptr, {"npu0"}},
        {"node", {"npu256"}, nullptr, {"npu0", "npu1"}},
        {"node", {"npu0x"}, nullptr, {"npu0", "npu1"}},
        {"node", {"Npu2"}, nullptr, {"npu0", "npu1"}},
    };
    for (const auto& c : cases) {
        // The trace shows the fault kind with its first and last argument.
        SCOPED_TRACE(std::string(c.kind) + " " + c.args.front() + " " + c.args.back());
        fs::remove_all(host_);
        create({.cards = 2, .cores = 2, .arch = "velkor"});
        fault(c.kind, c.args);
        const auto found = discover();
        if (c.error != nullptr) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().to_string(), c.error);
            continue;
        }
        ASSERT_TRUE(found) << found.error().to_string();
        std::vector<std::string> cards;
        for (const auto& d : *found) {
            cards.push_back(d.name());
            // Two cores give 4 nodes per card: npuN, pe0, pe1 and pe0-1.
            EXPECT_EQ(d.dev_files().size(), 4U) << d.name();
        }
        EXPECT_EQ(cards, c.cards);
    }
}

// read returns "ok" when the read succeeds, otherwise the error text, which is compared with
// error.
struct ReadFault {
    const char* kind;
    std::vector<std::string> args;
    std::function<std::string(const Device&)> read; // the error text, or "ok"
    const char* error;
};

// Works for any result that converts to bool and has error().to_string().
std::string text_of(const auto& result) {
    return result ? std::string("ok") : result.error().to_string();
}

// Each case damages card 0 after creation; discovery must still succeed with one card, and only
// the chosen read gives the listed outcome.
TEST_F(CreatedHost, FaultsGiveTheLibrarysReadErrors) {
    const std::vector<ReadFault> cases = {
        {"attr",
         {"0", "alive", "2"},
         [](const Device& d) { return text_of(d.alive()); },
         "Unexpected value: Bad alive value: 2 (only 0 or 1 expected)"},
        {"attr",
         {"0", "heartbeat", "-1"},
         [](const Device& d) { return text_of(d.heartbeat()); },
         "Unexpected value: Bad heartbeat value: -1"},
        {"attr-remove",
         {"0", "fw_version"},
         [](const Device& d) { return text_of(d.fw_version()); },
         "IoError: No such file or directory (os error 2)"},
        {"sensor-remove",
         {"0", "power1_average"},
         [](const Device& d) { return text_of(d.hwmon_fetcher().read_powers_average()); },
         "HwmonError: [npu0] Item Not found: NE PWR average"},
        {"sensor",
         {"0", "temp2_input", "abc"},
         [](const Device& d) { return text_of(d.hwmon_fetcher().read_temperatures()); },
         "HwmonError: [npu0] Unexpected value format: Ambient abc"},
        {"perf-regs-remove",
         {"npu0pe1"},
         [](const Device& d) { return text_of(device_api::read_performance_counter(d.sysfs_root(), "npu0pe1")); },
         "Not found PerformanceCounter file."},
        {"perf-regs",
         {"npu0pe1", "CycleCount: 0x1\nTaskExecutionTime: 0x1\n"},
         [](const Device& d) { return text_of(device_api::read_performance_counter(d.sysfs_root(), "npu0pe1")); },
         "Unexpected PerformanceCounter format."},
        {"hwmon-empty",
         {"0"},
         [](const Device& d) {
             // Success with no temperatures and no sensors at all reports "empty"; anything else
             // reports the read's own text, so a mismatch shows the real outcome.
             const auto temps = d.hwmon_fetcher().read_temperatures();
             return temps && temps->empty() && d.hwmon_fetcher().sensors().empty() ? std::string("empty")
                                                                                   : text_of(temps);
         },
         "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.args.back());
        fs::remove_all(host_);
        create({.cards = 1, .cores = 2, .arch = "velkor"});
        fault(c.kind, c.args);
        const auto found = devices();
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(c.read(found[0]), c.error);
    }
}

// seteuid to another uid and back to 0 only works if the test runs as root.
TEST_F(CreatedHost, AnUnreadableAttributeIsRefusedToOtherUsers) {
    create({.cards = 1, .cores = 2, .arch = "velkor"});
    fault("attr-unreadable", {"0", "fw_version"});
    const auto found = devices();
    ASSERT_EQ(found.size(), 1U);
    // The temporary directory is private to root; the attribute alone must be what refuses.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // Discovery has already run as root, so only the fw_version read runs as the other uid; the
    // uid is restored before the result is checked, so a failing check cannot leave later tests
    // running as that uid.
    ASSERT_EQ(::seteuid(65534), 0);
    const auto version = found[0].fw_version();
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().to_string(), "PermissionDenied: Permission denied (os error 13)");
}

} // namespace
} // namespace npusim
