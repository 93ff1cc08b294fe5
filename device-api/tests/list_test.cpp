/*
 * Tests device discovery. list_devices_with scans a devfs root for character devices whose names
 * give a card index and optionally a core range. It groups those nodes per card and fills each
 * Device from sysfs management attributes and hwmon. The fixture builds a fake /dev and /sys with
 * HostBuilder, and card_with_nodes swaps a card's default node for a chosen set. The tests cover
 * ordering, name and platform filtering, architecture detection, error propagation and how roots
 * are kept. The last test runs list_devices() in a child that has private mounts over /dev and
 * /sys.
 */
#include "device_api/list.hpp"
#include "host_fixture.hpp"
#include "npusim/host_builder.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace device_api {
namespace {

using testing::card;
using testing::file_names;

// A coreless card whose platform_type is set to the given value, or left without one when nullopt.
npusim::CardConfig card_on(std::uint8_t index, const std::optional<std::string>& platform) {
    auto config = card(index, 0);
    config.platform_type = platform;
    return config;
}

class DiscoveryTest : public ::testing::Test {
  protected:
    npusim::TempDir tmp;
    npusim::HostBuilder host{tmp.path()};

    Result<std::vector<Device>> discover() { return list_devices_with(host.devfs(), host.sysfs()); }

    std::vector<Device> discover_ok() {
        auto devices = discover();
        if (!devices) {
            ADD_FAILURE() << devices.error().to_string();
            return {};
        }
        return std::move(*devices);
    }

    // A card whose nodes are created in the given order (the directory lists them in some
    // order derived from it).
    void card_with_nodes(std::uint8_t index, const std::vector<std::string>& nodes) {
        // Removing the default whole-card node first leaves only the listed nodes for this card.
        host.card(card(index, 0));
        host.remove("dev/npu" + std::to_string(index));
        for (const auto& node : nodes) {
            host.char_device(node);
        }
    }
};

TEST_F(DiscoveryTest, TwoCardsWithCoresAndGroups) {
    // The cards are added in reverse index order, yet the result is sorted by index. Within a
    // card, the whole-card node comes first, then the single cores, then the core group.
    host.card(card(1, 2)).card(card(0, 2));
    const auto devices = discover_ok();
    ASSERT_EQ(devices.size(), 2U);
    for (std::uint8_t i = 0; i < 2; ++i) {
        const Device& d = devices[i];
        const std::string n = "npu" + std::to_string(i);
        EXPECT_EQ(d.device_index(), i);
        EXPECT_EQ(d.name(), n);
        EXPECT_EQ(d.arch(), Arch::VelkorB0);
        EXPECT_EQ(d.cores(), (std::vector<std::uint8_t>{0, 1}));
        EXPECT_EQ(file_names(d), (std::vector<std::string>{n, n + "pe0", n + "pe1", n + "pe0-1"}));
        EXPECT_EQ(d.dev_files()[3].scope(), FileScope::CoreGroup);
        // Node paths are canonicalised, while devfs_root and sysfs_root are the roots passed in.
        EXPECT_EQ(d.dev_files()[0].path(), std::filesystem::canonical(host.devfs() / n));
        EXPECT_EQ(d.devfs_root(), host.devfs());
        EXPECT_EQ(d.sysfs_root(), host.sysfs());
        EXPECT_EQ(d.busname(), npusim::default_busname(i));
        // A default card provides eight static attributes from its management directory.
        EXPECT_EQ(d.static_attributes().size(), 8U);
        EXPECT_EQ(d.static_attributes().at("platform_type"), "Corvane");
        EXPECT_FALSE(d.hwmon_fetcher().sensors().empty());
    }
}

// The names of a directory in the order the file system lists them.
std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A temporary directory on tmpfs, which lists entries in reverse order of creation (ext4
// lists them by hash whatever the order of creation).
class ShmDir {
  public:
    // mkdtemp fills the XXXXXX suffix in place. On failure path_ stays empty, and the test treats
    // that as a reason to skip.
    ShmDir() {
        std::string tmpl = "/dev/shm/device-api-XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
        }
    }
    ~ShmDir() {
        // Errors are captured in ec so that the destructor never throws.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ShmDir(const ShmDir&) = delete;
    ShmDir& operator=(const ShmDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST_F(DiscoveryTest, ResultDoesNotDependOnListingOrder) {
    // The two cards' nodes are interleaved, and the second pass creates them in reverse. Whatever
    // the listing order, discovery must return the same sorted cards and files.
    const std::vector<std::string> forward{"npu3", "npu3pe0", "npu3pe1", "npu3pe0-1", "npu1pe0", "npu1"};
    std::vector<std::vector<std::string>> orders;
    for (const bool reverse : {false, true}) {
        ShmDir dir;
        if (dir.path().empty()) {
            GTEST_SKIP() << "no tmpfs at /dev/shm";
        }
        npusim::HostBuilder h(dir.path());
        h.card(card(3, 0)).card(card(1, 0));
        h.remove("dev/npu3").remove("dev/npu1");
        auto nodes = forward;
        if (reverse) {
            std::reverse(nodes.begin(), nodes.end());
        }
        for (const auto& node : nodes) {
            h.char_device(node);
        }
        orders.push_back(listing(h.devfs()));
        const auto devices = list_devices_with(h.devfs(), h.sysfs());
        ASSERT_TRUE(devices) << devices.error().to_string();
        ASSERT_EQ(devices->size(), 2U);
        EXPECT_EQ((*devices)[0].name(), "npu1");
        EXPECT_EQ(file_names((*devices)[0]), (std::vector<std::string>{"npu1", "npu1pe0"}));
        EXPECT_EQ((*devices)[0].cores(), (std::vector<std::uint8_t>{0}));
        EXPECT_EQ(file_names((*devices)[1]), (std::vector<std::string>{"npu3", "npu3pe0", "npu3pe1", "npu3pe0-1"}));
        EXPECT_EQ((*devices)[1].cores(), (std::vector<std::uint8_t>{0, 1}));
    }
    // If both listings came out the same, the run did not vary the order. The test is then
    // reported as skipped even though its checks passed.
    if (orders[0] == orders[1]) {
        GTEST_SKIP() << "this file system lists both trees in the same order";
    }
}

TEST_F(DiscoveryTest, NodesWithEqualRangesKeepTheirListingOrder) {
    // npu0pe1, npu0pe1-1 and npu00pe1 all name core 1 of card 0. Their ranges are equal, so they
    // must keep their listing order after the whole-card node.
    card_with_nodes(0, {"npu0pe1", "npu0pe1-1", "npu00pe1", "npu0"});
    std::vector<std::string> same_range;
    for (const auto& name : listing(host.devfs())) {
        if (name != "npu0") {
            same_range.push_back(name);
        }
    }
    const auto devices = discover_ok();
    ASSERT_EQ(devices.size(), 1U);
    auto names = file_names(devices[0]);
    ASSERT_EQ(names.size(), 4U);
    EXPECT_EQ(names[0], "npu0");
    names.erase(names.begin());
    EXPECT_EQ(names, same_range);
}

TEST_F(DiscoveryTest, OnlyCharacterDevicesWithRecognisedNamesCount) {
    host.card(card(0, 1));
    // Cards 2 to 4 have management directories, so only their nodes decide whether they appear.
    host.card(card(2, 0)).card(card(3, 0)).card(card(4, 0));
    // The default nodes of cards 2 to 4 are replaced by a regular file, a symlink and a directory.
    // None of these is a character device found by name, so those cards are absent.
    host.remove("dev/npu2").remove("dev/npu3").remove("dev/npu4");
    host.file("dev/npu2", "regular file");
    host.symlink("dev/npu3", host.devfs() / "npu0");
    std::filesystem::create_directory(host.devfs() / "npu4");
    // Each name fails the pattern in a different way: a missing index, a missing or half range,
    // trailing text, an index over 255, wrong case, extra parts, a leading dot or a non-ASCII
    // byte. npu0pe3-1 is rejected as well.
    for (const char* name : {"npu", "npu0pe", "npu0pe0-", "npu0x", "npu256", "Npu0", "npu0pe0-1-2", "npu0pe3-1",
                             "npu0_mgmt", ".npu0", "npu\xFF"}) {
        host.char_device(name);
    }
    const auto devices = discover_ok();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(file_names(devices[0]), (std::vector<std::string>{"npu0", "npu0pe0"}));
}

TEST_F(DiscoveryTest, SingleCoreRangeAndLeadingZeros) {
    // Leading zeros do not change the index, so all three nodes belong to card 7. pe1-1 covers one
    // core and counts as SingleCore, and cores lists each distinct core once.
    card_with_nodes(7, {"npu007", "npu7pe1-1", "npu07pe0"});
    const auto devices = discover_ok();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].device_index(), 7);
    EXPECT_EQ(file_names(devices[0]), (std::vector<std::string>{"npu007", "npu07pe0", "npu7pe1-1"}));
    EXPECT_EQ(devices[0].dev_files()[2].scope(), FileScope::SingleCore);
    EXPECT_EQ(devices[0].cores(), (std::vector<std::uint8_t>{0, 1}));
}

TEST_F(DiscoveryTest, WholeCardNodeOnly) {
    host.card(card(0, 0));
    const auto devices = discover_ok();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_TRUE(devices[0].cores().empty());
    ASSERT_EQ(devices[0].dev_files().size(), 1U);
    EXPECT_EQ(devices[0].dev_files()[0].scope(), FileScope::WholeDevice);
    // The whole-card node covers all cores, yet cores() is empty because there is no per-core
    // node.
    EXPECT_TRUE(devices[0].dev_files()[0].core_range().is_all());
}

TEST_F(DiscoveryTest, PlatformCheck) {
    // Two platform values are accepted after trimming, compared with exact case. Cards 0 and 3
    // pass. The lower-case value, the missing attribute and the non-UTF-8 attribute drop their
    // cards without failing discovery.
    host.card(card_on(0, "VITIS"));
    host.card(card_on(1, "corvane"));
    host.card(card_on(2, std::nullopt));
    host.card(card_on(3, "\xE3\x80\x80"
                         "Corvane \t"));
    host.card(card_on(4, "Corvane"));
    host.mgmt_attribute(4, "platform_type", "Corvane\xFF"); // not UTF-8: unreadable, skipped
    const auto devices = discover_ok();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[0].name(), "npu0");
    EXPECT_EQ(devices[1].name(), "npu3");
    EXPECT_EQ(devices[1].static_attributes().at("platform_type"), "Corvane");
}

TEST_F(DiscoveryTest, ArchitectureFromDeviceTypeAndRevision) {
    struct Case {
        std::string type;
        std::string rev;
        std::optional<Arch> arch;
    };
    // The device type is compared ignoring case, and an empty revision defaults to B0 for the
    // first type. A pair with no match, including both empty, fails the whole discovery with
    // UnknownArch, which carries both strings as read.
    const auto cases = std::to_array<Case>({
        {"velkor", "A0", Arch::VelkorA0},
        {"VELKOR", "b0", Arch::VelkorB0},
        {"velkor", "", Arch::VelkorB0},
        {"durnak", "", Arch::Durnak},
        {"u", "250", Arch::U250},
        {"durnak", "A0", std::nullopt},
        {"", "", std::nullopt},
    });
    for (const auto& c : cases) {
        npusim::TempDir dir;
        npusim::HostBuilder h(dir.path());
        auto config = card(0, 0);
        config.device_type = c.type;
        config.soc_rev = c.rev;
        h.card(config);
        const auto devices = list_devices_with(h.devfs(), h.sysfs());
        if (c.arch) {
            ASSERT_TRUE(devices) << c.type << c.rev << ": " << devices.error().to_string();
            EXPECT_EQ(devices->at(0).arch(), *c.arch) << c.type << c.rev;
        } else {
            ASSERT_FALSE(devices) << c.type << c.rev;
            EXPECT_EQ(devices.error(), DeviceError(DeviceError::UnknownArch{c.type, c.rev}));
            EXPECT_EQ(devices.error().to_string(), "Unknown architecture, arch: " + c.type + ", rev: " + c.rev);
        }
    }
}

TEST_F(DiscoveryTest, MissingStaticAttributeFailsTheWholeDiscovery) {
    host.card(card(0, 0)).card(card(1, 0));
    // One missing attribute on card 1 fails the entire call, not just that card, with a bare
    // IoError.
    host.remove(host.mgmt_dir(1).lexically_relative(host.root()) / "soc_uid");
    const auto devices = discover();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().to_string(), "IoError: No such file or directory (os error 2)");
}

TEST_F(DiscoveryTest, EmptyAndMissingDevfsRoots) {
    // An empty devfs gives an empty list, while a devfs root that does not exist fails with
    // ENOENT.
    EXPECT_EQ(discover_ok().size(), 0U);
    const auto missing = list_devices_with(host.root() / "nodev", host.sysfs());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), DeviceError::from_errno(ENOENT));
}

TEST_F(DiscoveryTest, NodePathsAreCanonicalAndRootsKeptAsGiven) {
    host.card(card(0, 1));
    host.symlink("devlink", "dev");
    // The devfs root goes through a symlink and ends in "./". devfs_root keeps that exact text,
    // but node paths resolve to the canonical directory.
    const auto devfs = host.root() / "devlink/./";
    const auto devices = list_devices_with(devfs, host.sysfs());
    ASSERT_TRUE(devices) << devices.error().to_string();
    ASSERT_EQ(devices->size(), 1U);
    EXPECT_EQ((*devices)[0].devfs_root(), devfs);
    EXPECT_EQ((*devices)[0].dev_files()[1].path(), std::filesystem::canonical(host.devfs()) / "npu0pe0");
}

TEST_F(DiscoveryTest, RelativeRootsResolveAgainstTheWorkingDirectory) {
    host.card(card(0, 0));
    const auto cwd = std::filesystem::current_path();
    // The working directory is restored before any ASSERT, so a failed assertion cannot leave
    // later tests inside host.root(). fw_version is read first, because sysfs_root stays the
    // relative "sys".
    std::filesystem::current_path(host.root());
    const auto devices = list_devices_with("dev", "sys");
    const auto fw = devices && !devices->empty() ? (*devices)[0].fw_version() : Result<std::string>("");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(devices) << devices.error().to_string();
    ASSERT_EQ(devices->size(), 1U);
    EXPECT_EQ((*devices)[0].sysfs_root(), "sys");
    EXPECT_TRUE((*devices)[0].dev_files()[0].path().is_absolute());
    EXPECT_EQ(fw, "1.8.3, 0a1b2c3");
}

TEST_F(DiscoveryTest, HwmonFailureNamesTheCard) {
    auto config = card(5, 0);
    // hwmon is found through this bus name. Removing its directory fails discovery, with the error
    // tagged by the card name npu5.
    config.busname = "0000:42:00.0";
    host.card(config);
    host.remove("sys/devices/pci0000:00/0000:42:00.0/hwmon");
    const auto devices = discover();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().to_string(), "HwmonError: [npu5] IoError: No such file or directory (os error 2)");
}

// list_devices() reads the host's /dev and /sys. A child in its own mount namespace puts a
// tmpfs with two nodes on /dev and the fake sysfs tree on /sys, then reports what it found.
TEST_F(DiscoveryTest, DefaultRootsAreDevAndSys) {
    host.card(card(5, 1));
    std::array<int, 2> out{};
    // The child writes its report to out[1], and the parent reads out[0] until end of file.
    ASSERT_EQ(::pipe2(out.data(), O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, so it never returns into the test framework or runs the parent's
    // static destructors.
    if (child == 0) {
        std::string report;
        // unshare gives the child its own mount namespace, and remounting / as private keeps the
        // mounts that follow from reaching the host. /dev becomes a tmpfs holding two character
        // nodes, and /sys becomes a bind of the fake sysfs.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("npu-test", "/dev", "tmpfs", 0, nullptr) != 0 ||
            ::mknod("/dev/npu5", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod("/dev/npu5pe0", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mount(host.sysfs().c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            // Any set-up failure is sent as text, so the parent's comparison shows it.
            report = std::string("set-up failed: ") + std::strerror(errno);
        } else if (const auto devices = list_devices()) {
            std::ostringstream os;
            for (const auto& d : *devices) {
                os << d.name() << ' ' << d.devfs_root().string() << ' ' << d.sysfs_root().string() << ' '
                   << d.busname();
                for (const auto& f : d.dev_files()) {
                    os << ' ' << f.path().string();
                }
                os << ';';
            }
            report = os.str();
        } else {
            report = devices.error().to_string();
        }
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    std::array<char, 512> buf{};
    ssize_t n = 0;
    // The parent closed its write end beforehand; otherwise this loop would never see end of file.
    while ((n = ::read(out[0], buf.data(), buf.size())) > 0) {
        report.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Both default roots appear as /dev and /sys, and the node paths sit directly under /dev.
    EXPECT_EQ(report, "npu5 /dev /sys " + npusim::default_busname(5) + " /dev/npu5 /dev/npu5pe0;");
}

} // namespace
} // namespace device_api
