/*
 * Implements npusim create. It checks the architecture name, the card and core counts, and that
 * the target directory is empty or absent. It then builds each card with HostBuilder, adds the PCI
 * identity files and the hwmon device link, and writes a manifest of every device node. Exceptions
 * from the builder become a failed Status.
 */
#include "create.hpp"

#include "manifest.hpp"
#include "npusim/host_builder.hpp"

#include <array>
#include <exception>

namespace fs = std::filesystem;

namespace npusim {

namespace {

// name is what --arch matches. device_type and soc_rev are written into each card, and an empty
// soc_rev leaves device_type alone to name the architecture.
constexpr std::array arches = {
    ArchInfo{"velkor", "velkor", "B0", "Corvane"},
    ArchInfo{"velkor-a0", "velkor", "A0", "Corvane"},
    ArchInfo{"durnak", "durnak", "", "Corvane"},
    // The FPGA card of another maker runs under the same driver with its own platform tag.
    ArchInfo{"u250", "u250", "", "VITIS"},
};

// The PCI identity and class-device links the kernel gives every card, so tools that walk
// /sys (node_exporter's hwmon collector names chips after the `device` link) see a real layout.
void add_pci_identity(HostBuilder& host, std::string_view busname) {
    const fs::path pci = fs::path("sys/devices/pci0000:00") / busname;
    host.file(pci / "vendor", "0xffe1\n");
    host.file(pci / "device", "0x00a0\n");
    host.file(pci / "class", "0x120000\n");
    host.file(pci / "uevent",
              "DRIVER=corvane_npu\nPCI_CLASS=120000\nPCI_ID=FFE1:00A0\nPCI_SLOT_NAME=" + std::string(busname) + "\n");
    const fs::path hwmon = host.hwmon_dir(busname);
    // The link path is made relative to the root for symlink(). Its target climbs from hwmonN
    // through hwmon and the device directory to their parent, then back down to the device.
    host.symlink((hwmon / "device").lexically_relative(host.root()), "../../../" + std::string(busname));
}

} // namespace

std::span<const ArchInfo> known_arches() {
    return arches;
}

std::optional<ArchInfo> find_arch(std::string_view name) {
    for (const auto& arch : arches) {
        if (arch.name == name) {
            return arch;
        }
    }
    return std::nullopt;
}

Status create_host(const fs::path& dir, const CreateOptions& options) {
    const auto arch = find_arch(options.arch);
    if (!arch) {
        std::string known;
        for (const auto& a : arches) {
            // Builds the comma-separated list of every known name for the message.
            known += (known.empty() ? "" : ", ") + std::string(a.name);
        }
        return fail("unknown architecture " + options.arch + " (known: " + known + ")");
    }
    // max_cards of 256 keeps every index within 0..255, so the cast to std::uint8_t below cannot
    // wrap.
    if (options.cards > max_cards || options.cores > max_cores) {
        return fail("at most " + std::to_string(max_cards) + " cards of " + std::to_string(max_cores) + " cores");
    }
    std::error_code ec;
    // An error from exists counts as absent, while an error from is_empty counts as not empty.
    if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
        return fail(dir.string() + " exists and is not empty");
    }
    try {
        HostBuilder host(dir);
        std::vector<NodeEntry> nodes;
        for (unsigned i = 0; i < options.cards; ++i) {
            CardConfig card;
            card.index = static_cast<std::uint8_t>(i);
            card.cores = options.cores;
            card.device_type = arch->device_type;
            card.soc_rev = arch->soc_rev;
            card.platform_type = std::string(arch->platform_type);
            host.card(card);
            // default_busname gives the same busname card() uses, because CardConfig.busname is
            // left empty here.
            add_pci_identity(host, default_busname(card.index));
            for (auto& name : card_node_names(card.index, card.cores)) {
                nodes.push_back(NodeEntry{.name = std::move(name)});
            }
        }
        // The manifest is written only after every card has been built.
        return write_manifest(dir, nodes);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace npusim
