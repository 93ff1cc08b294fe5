// Builds a simulated NPU host on disk: device nodes under <root>/dev and the driver's sysfs
// tree under <root>/sys, laid out as the kernel lays it out (real directories under devices/,
// symbolic links under class/ and bus/). Used by the library's tests and by npusim.
//
// Set-up failures throw std::system_error: in a test that fails the test, and npusim reports
// it and exits. Nothing here is part of the tools that operators run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace npusim {

// A fresh directory under the system's temporary directory, removed with its contents on
// destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// One hwmon file of a card, e.g. {"temp1_input", "45000"}.
struct HwmonEntry {
    std::string file;
    std::string content;
};

// Everything the builder writes for one card. The defaults give a healthy velkor card.
struct CardConfig {
    std::uint8_t index = 0;
    unsigned cores = 4;  // nodes npuNpe0..cores-1 plus the pairs npuNpe0-1, npuNpe2-3, ...
    std::string busname; // default "0000:NN:00.0" with NN = index + 1 in hex
    std::string device_type = "velkor";
    std::string soc_rev = "B0";
    std::optional<std::string> platform_type = "Corvane"; // nullopt: no platform_type file
    // Other attribute values, keyed by file name; missing keys get plausible defaults.
    std::map<std::string, std::string> attributes;
    // hwmon files; nullopt gives the default sensor set, an empty vector an empty hwmon<N>.
    std::optional<std::vector<HwmonEntry>> hwmon;
    bool with_perf_regs = true;
};

// The node names of a card with `cores` cores: npuN, npuNpe0.., then the pairs.
std::vector<std::string> card_node_names(std::uint8_t index, unsigned cores);
// "0000:NN:00.0" with NN = index + 1 in two hex digits.
std::string default_busname(std::uint8_t index);
// The default sensor set: temperatures with labels, voltages, currents and the two labelled
// power sensors with input and average items.
std::vector<HwmonEntry> default_hwmon_entries(std::uint8_t index);
// perf_regs text in the driver's layout for the given counters.
std::string perf_regs_text(std::uint64_t cycle_count, std::uint32_t task_cycles, std::uint32_t tensor_cycles);

class HostBuilder {
  public:
    // Creates root/dev and root/sys (and their parents) if missing.
    explicit HostBuilder(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path devfs() const { return root_ / "dev"; }
    std::filesystem::path sysfs() const { return root_ / "sys"; }

    // A character device node in devfs (major 1 minor 3 is the null device: always free).
    HostBuilder& char_device(std::string_view name, unsigned major = 1, unsigned minor = 3);
    // A regular file anywhere under the root, parents created.
    HostBuilder& file(const std::filesystem::path& relative, std::string_view content);
    // A symbolic link under the root pointing at `target` (kept as given).
    HostBuilder& symlink(const std::filesystem::path& relative, const std::filesystem::path& target);
    // Removes a file or tree under the root if present.
    HostBuilder& remove(const std::filesystem::path& relative);

    // A whole card: nodes, the fourteen management attributes, hwmon and perf_regs files.
    HostBuilder& card(const CardConfig& config);

    // Management attribute `name` of card `index` (created with its class link if new).
    HostBuilder& mgmt_attribute(std::uint8_t index, std::string_view name, std::string_view content);
    std::filesystem::path mgmt_dir(std::uint8_t index) const;

    // A file in the hwmon directory of the PCI device `busname`; creates the PCI device
    // directory, its hwmon/hwmon<N> directory (N counts up across the host), the `name` file and
    // the bus/pci/devices and class/hwmon links on first use.
    HostBuilder& hwmon_file(std::string_view busname, std::string_view file, std::string_view content);
    // The hwmon<N> directory of `busname`, created empty if missing.
    std::filesystem::path hwmon_dir(std::string_view busname);
    // The PCI device directory of `busname`, created if missing.
    std::filesystem::path pci_device_dir(std::string_view busname);

    // class/npu_mgmt/<devfile>/perf_regs.
    HostBuilder& perf_regs(std::string_view devfile, std::string_view content);
    std::filesystem::path perf_regs_path(std::string_view devfile) const;

  private:
    std::filesystem::path class_entry(std::string_view name) const; // sys/class/npu_mgmt/<name>, created
    std::filesystem::path root_;
    std::map<std::string, std::string, std::less<>> hwmon_dirs_; // busname -> hwmonN
    unsigned next_hwmon_ = 0;
};

} // namespace npusim
