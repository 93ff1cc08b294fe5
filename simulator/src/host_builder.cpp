/*
 * Builds a simulated host under a root directory: device nodes through mknod, plus a sysfs-like
 * tree of management attributes, PCI device directories, hwmon sensor files and perf_regs files,
 * each linked from class/ or bus/ as the kernel does. HostBuilder setters return *this so calls
 * chain, and card() combines them to lay out one whole card from a CardConfig. The builder's state
 * is hwmon_dirs_ and next_hwmon_: each bus name gets one hwmonN directory, numbered in order of
 * first use and reused afterwards. Creating device nodes needs root. TempDir creates a scratch
 * directory and removes it, with everything beneath it, when destroyed.
 */
#include "npusim/host_builder.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace npusim {

namespace {

// Reads errno when it is called, so it must come right after the failing call, before anything
// else can change errno.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Parent directories are created first, so callers can write deep paths into a fresh tree. An
// existing file is truncated. Failing to open and failing to write are reported separately.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw_errno("cannot create " + path.string());
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw_errno("cannot write " + path.string());
    }
}

// A symbolic link, replaced if present.
void make_symlink(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    std::error_code ec;
    // The removal error is ignored so that a missing link is fine. create_symlink throws a
    // filesystem_error if the link still cannot be made.
    fs::remove(link, ec);
    fs::create_symlink(target, link);
}

// Only the low byte is kept and printed as two lowercase hex digits, so hex2(10) is "0a" and
// hex2(0x1ab) is "ab".
std::string hex2(unsigned value) {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "%02x", value & 0xffU);
    return buf.data();
}

} // namespace

// mkdtemp replaces the XXXXXX in the string's own buffer, so tmpl holds the created directory's
// name afterwards.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "npusim-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw_errno("mkdtemp");
    }
    path_ = tmpl;
}

// Uses only error_code overloads, so cleanup problems are swallowed and the destructor never
// throws.
TempDir::~TempDir() {
    std::error_code ec;
    // Make every directory writable again so that permission fixtures do not block removal.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are skipped so that a link's target, which may lie outside the directory,
        // keeps its permissions.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

// Names are the card node, one node per core, then one per pair of adjacent cores. For index 1 and
// 3 cores: npu1, npu1pe0, npu1pe1, npu1pe2, npu1pe0-1; an odd last core gets no pair, and 0 cores
// gives only npu1.
std::vector<std::string> card_node_names(std::uint8_t index, unsigned cores) {
    const std::string base = "npu" + std::to_string(index);
    std::vector<std::string> names{base};
    for (unsigned k = 0; k < cores; ++k) {
        names.push_back(base + "pe" + std::to_string(k));
    }
    for (unsigned k = 0; k + 1 < cores; k += 2) {
        names.push_back(base + "pe" + std::to_string(k) + "-" + std::to_string(k + 1));
    }
    return names;
}

std::string default_busname(std::uint8_t index) {
    // The bus number is index + 1 in hex, so index 0 gives 0000:01:00.0 and index 9 gives
    // 0000:0a:00.0.
    return "0000:" + hex2(index + 1U) + ":00.0";
}

// Readings grow with the index so that cards differ. For index 2, temp1_input is 45000 + 500 =
// 45500. Values follow the hwmon units: millidegrees, millivolts, milliamps and microwatts.
std::vector<HwmonEntry> default_hwmon_entries(std::uint8_t index) {
    const int i = index;
    auto n = [](long v) { return std::to_string(v) + "\n"; };
    return {
        {"name", "corvane_npu\n"},
        {"temp1_label", "Peak\n"},
        {"temp1_input", n(45000 + 250 * i)},
        {"temp1_crit", n(95000)},
        {"temp2_label", "Ambient\n"},
        {"temp2_input", n(38000 + 125 * i)},
        {"temp3_label", "HBM\n"},
        {"temp3_input", n(41500 + 100 * i)},
        {"in0_label", "VDD Core\n"},
        {"in0_input", n(850)},
        {"in1_label", "VDDQ\n"},
        {"in1_input", n(1100)},
        {"in2_label", "PCIe 12V\n"},
        {"in2_input", n(12050)},
        {"curr1_label", "NE\n"},
        {"curr1_input", n(12000 + 100 * i)},
        {"curr2_label", "PCIe 12V\n"},
        {"curr2_input", n(3400)},
        {"power1_label", "NE PWR\n"},
        {"power1_input", n(25000000 + 10000 * i)},
        {"power1_average", n(24500000 + 10000 * i)},
        {"power2_label", "PCI Total RMS PWR\n"},
        {"power2_input", n(41000000 + 20000 * i)},
        {"power2_average", n(40250000 + 20000 * i)},
    };
}

// The 64-bit cycle count is split into two 32-bit lines. For 0x100000000 + 1000000 this gives
// CycleCount 0x000f4240 and CycleCountHigh 0x00000001. The text is far below 256 bytes, so len is
// its whole length.
std::string perf_regs_text(std::uint64_t cycle_count, std::uint32_t task_cycles, std::uint32_t tensor_cycles) {
    std::array<char, 256> buf{};
    const int len = std::snprintf(buf.data(), buf.size(),
                                  "CycleCount: 0x%08x\nCycleCountHigh: 0x%08x\nTaskExecutionTime: 0x%08x\n"
                                  "TensorExecutionTime: 0x%08x\n",
                                  static_cast<unsigned>(cycle_count & 0xffffffffU),
                                  static_cast<unsigned>(cycle_count >> 32U), task_cycles, tensor_cycles);
    return {buf.data(), static_cast<std::size_t>(len)};
}

HostBuilder::HostBuilder(fs::path root) : root_(std::move(root)) {
    // mknod does not create parent directories, so the device root must exist before char_device
    // is called.
    fs::create_directories(devfs());
    fs::create_directories(sysfs());
}

HostBuilder& HostBuilder::char_device(std::string_view name, unsigned major, unsigned minor) {
    const fs::path node = devfs() / name;
    std::error_code ec;
    // mknod fails on an existing path, so any old node is removed first; building the same node
    // twice then succeeds.
    fs::remove(node, ec);
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
        throw_errno("mknod " + node.string() + " (needs root)");
    }
    // mknod honours the umask; device nodes of the driver are open to everyone.
    if (::chmod(node.c_str(), 0666) != 0) {
        throw_errno("chmod " + node.string());
    }
    return *this;
}

HostBuilder& HostBuilder::file(const fs::path& relative, std::string_view content) {
    write_file(root_ / relative, content);
    return *this;
}

HostBuilder& HostBuilder::symlink(const fs::path& relative, const fs::path& target) {
    make_symlink(root_ / relative, target);
    return *this;
}

HostBuilder& HostBuilder::remove(const fs::path& relative) {
    // Removes the whole subtree; a path that does not exist is not an error.
    fs::remove_all(root_ / relative);
    return *this;
}

// Both steps check first, so repeated calls for one name are harmless. The returned path is the
// class link, so writes through it land in the real directory.
fs::path HostBuilder::class_entry(std::string_view name) const {
    // Like the kernel: the directory lives under devices/virtual, class/ holds a link to it.
    const fs::path real = sysfs() / "devices/virtual/npu_mgmt" / name;
    fs::path link = sysfs() / "class/npu_mgmt" / name;
    if (!fs::exists(real)) {
        fs::create_directories(real);
    }
    if (!fs::is_symlink(link)) {
        make_symlink(link, fs::path("../../devices/virtual/npu_mgmt") / name);
    }
    return link;
}

fs::path HostBuilder::mgmt_dir(std::uint8_t index) const {
    // Only computes the path; unlike class_entry it creates nothing.
    return sysfs() / "class/npu_mgmt" / ("npu" + std::to_string(index) + "_mgmt");
}

HostBuilder& HostBuilder::mgmt_attribute(std::uint8_t index, std::string_view name, std::string_view content) {
    const fs::path dir = class_entry("npu" + std::to_string(index) + "_mgmt");
    write_file(dir / name, content);
    return *this;
}

fs::path HostBuilder::pci_device_dir(std::string_view busname) {
    fs::path dir = sysfs() / "devices/pci0000:00" / busname;
    // The bus link is made only when the device directory is first created; its target climbs
    // three levels, from bus/pci/devices back to the sysfs root.
    if (!fs::exists(dir)) {
        fs::create_directories(dir);
        make_symlink(sysfs() / "bus/pci/devices" / busname, fs::path("../../../devices/pci0000:00") / busname);
    }
    return dir;
}

fs::path HostBuilder::hwmon_dir(std::string_view busname) {
    const fs::path device = pci_device_dir(busname);
    auto it = hwmon_dirs_.find(busname);
    // The first bus asked for gets hwmon0, the next hwmon1; later calls for the same bus reuse its
    // number and create nothing.
    if (it == hwmon_dirs_.end()) {
        it = hwmon_dirs_.emplace(std::string(busname), "hwmon" + std::to_string(next_hwmon_++)).first;
        fs::create_directories(device / "hwmon" / it->second);
        make_symlink(sysfs() / "class/hwmon" / it->second,
                     fs::path("../../devices/pci0000:00") / busname / "hwmon" / it->second);
    }
    return device / "hwmon" / it->second;
}

HostBuilder& HostBuilder::hwmon_file(std::string_view busname, std::string_view file, std::string_view content) {
    write_file(hwmon_dir(busname) / file, content);
    return *this;
}

fs::path HostBuilder::perf_regs_path(std::string_view devfile) const {
    // Only computes the path; perf_regs() creates the class entry and the file.
    return sysfs() / "class/npu_mgmt" / devfile / "perf_regs";
}

HostBuilder& HostBuilder::perf_regs(std::string_view devfile, std::string_view content) {
    write_file(class_entry(devfile) / "perf_regs", content);
    return *this;
}

// Attribute values are layered: built-in defaults, then platform_type if set, then
// config.attributes, which can override any of them. The std::map writes the attributes in name
// order.
HostBuilder& HostBuilder::card(const CardConfig& config) {
    const std::uint8_t i = config.index;
    const std::string busname = config.busname.empty() ? default_busname(i) : config.busname;
    const std::string idx = std::to_string(i);
    std::array<char, 64> uuid{};
    // The index fills the first group in four hex digits, and 0xa0b1c2d3 + index fills the last
    // group in twelve.
    std::snprintf(uuid.data(), uuid.size(), "5c1e%04x-7a2b-4c3d-9e8f-%012x", static_cast<unsigned>(i), 0xa0b1c2d3U + i);
    std::map<std::string, std::string> values = {
        {"busname", busname},
        {"dev", "ffe1:00a0"},
        {"device_sn", "CVN" + hex2(i) + "0001729" + idx},
        {"device_type", config.device_type},
        {"device_uuid", uuid.data()},
        {"soc_rev", config.soc_rev},
        {"soc_uid", "9f3a0c71" + hex2(i) + "e4d2"},
        {"alive", "1"},
        {"atr_error", "Total Error: 0\nAXI Error: 0\nPCIe Error: 0\nDMA Timeout: 0\nECC Corrected: 2"},
        {"fw_version", "1.8.3, 0a1b2c3"},
        {"heartbeat", std::to_string(120000 + 1000U * i)},
        {"ne_clk_freq_info", "ne tensor(MHz): 2000\nne cpu(MHz): 1000\naxi(MHz): 800\nnoc(MHz): 1600\n"
                             "pcie(MHz): 250"},
        {"version", "2.3.0"},
    };
    if (config.platform_type) {
        values["platform_type"] = *config.platform_type;
    }
    for (const auto& [name, value] : config.attributes) {
        values[name] = value;
    }
    for (const auto& [name, value] : values) {
        // The driver ends each attribute with a line feed, as sysfs show() functions do.
        mgmt_attribute(i, name, value + "\n");
    }

    // Each node gets a character device and, if enabled, a perf_regs file. Starting cycle counts
    // differ by 1,000,000 per card, above 2^32 so the high register is nonzero.
    const auto nodes = card_node_names(i, config.cores);
    for (const auto& node : nodes) {
        char_device(node);
        if (config.with_perf_regs) {
            perf_regs(node, perf_regs_text(0x1'0000'0000ULL + 1000000ULL * i, 500000U, 250000U));
        }
    }

    // A configured hwmon list replaces the defaults entirely. The hwmon_dir call creates the
    // directory even when the list is empty.
    const auto entries = config.hwmon ? *config.hwmon : default_hwmon_entries(i);
    hwmon_dir(busname);
    for (const auto& entry : entries) {
        hwmon_file(busname, entry.file, entry.content);
    }
    return *this;
}

} // namespace npusim
