/*
 * Applies one named fault to a host made by npusim create. The faults cover attributes, hwmon
 * files and directories, perf_regs files and extra device nodes. apply_fault finds the kind in the
 * table, checks the argument count and that the manifest exists, then dispatches on the kind name.
 * Card arguments become npu<N>_mgmt paths, and other names must pass is_safe_node_name before
 * being joined to a path. Every failure comes back as a Status holding one line of text.
 */
#include "faults.hpp"

#include "manifest.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace npusim {

namespace {

// Each entry gives the kind's name, its argument synopsis, the exact number of arguments
// apply_fault requires, and a help line.
constexpr std::array kinds = {
    FaultKind{"attr", "CARD NAME VALUE", 3,
              "write VALUE into management attribute NAME (alive 2, heartbeat -1, platform_type VITIS or "
              "corvane, soc_rev C0 for an unknown architecture)"},
    FaultKind{"attr-remove", "CARD NAME", 2, "remove management attribute NAME (platform_type: card not ours)"},
    FaultKind{"attr-unreadable", "CARD NAME", 2,
              "make attribute NAME unreadable (mode 000; root reads it anyway, so read as another user)"},
    FaultKind{"sensor", "CARD FILE VALUE", 3, "write VALUE into hwmon FILE, e.g. temp1_input abc"},
    FaultKind{"sensor-remove", "CARD FILE", 2, "remove hwmon FILE, e.g. power1_average"},
    FaultKind{"hwmon-empty", "CARD", 1, "leave the card's hwmon directory without a hwmonN entry"},
    FaultKind{"hwmon-remove", "CARD", 1, "remove the card's hwmon directory"},
    FaultKind{"perf-regs", "NODE TEXT", 2, "write TEXT into the perf_regs file of device file NODE"},
    FaultKind{"perf-regs-remove", "NODE", 1, "remove the perf_regs file of device file NODE"},
    FaultKind{"node", "NAME", 1, "add a device node NAME, e.g. npu256 or npu0x whose names break the grammar"},
};

std::expected<unsigned, SimError> parse_card(const std::string& text) {
    unsigned card = 0;
    const auto* end = text.data() + text.size();
    // For an unsigned target, from_chars takes only digits. A sign, a leading space or trailing
    // text such as 7x is rejected, 256 exceeds the index range, and 07 reads as 7.
    auto [ptr, ec] = std::from_chars(text.data(), end, card);
    if (ec != std::errc() || ptr != end || text.empty() || card > 255) {
        return fail("card must be a device index 0..255, not " + text);
    }
    return card;
}

std::expected<fs::path, SimError> mgmt_dir(const fs::path& dir, const std::string& card_text) {
    auto card = parse_card(card_text);
    if (!card) {
        return std::unexpected(card.error());
    }
    // The directory name uses the parsed number, so 07 finds npu7_mgmt while messages repeat the
    // text as given.
    fs::path mgmt = dir / "sys/class/npu_mgmt" / ("npu" + std::to_string(*card) + "_mgmt");
    std::error_code ec;
    if (!fs::is_directory(mgmt, ec)) {
        return fail("no card " + card_text + " in " + dir.string());
    }
    return mgmt;
}

// A plain file name inside one directory: faults never reach outside the host.
Status check_file_name(const std::string& name) {
    if (!is_safe_node_name(name)) {
        return fail(name + " is not a plain file name");
    }
    return {};
}

Status write_text(const fs::path& path, const std::string& content) {
    // Opening in binary, truncating mode leaves the file holding exactly content. Closing before
    // the check makes a failed flush count as a failure.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        return fail("cannot write " + path.string());
    }
    return {};
}

// The card's PCI hwmon directory (bus/pci/devices/<busname>/hwmon), found through its busname
// attribute the way readers find it.
std::expected<fs::path, SimError> hwmon_parent(const fs::path& dir, const std::string& card_text) {
    auto mgmt = mgmt_dir(dir, card_text);
    if (!mgmt) {
        return std::unexpected(mgmt.error());
    }
    std::ifstream in(*mgmt / "busname");
    std::string busname;
    // Reads the first whitespace-separated word, which drops the attribute's trailing newline.
    if (!(in >> busname)) {
        return fail("card " + card_text + " has no busname attribute");
    }
    return dir / "sys/bus/pci/devices" / busname / "hwmon";
}

std::expected<fs::path, SimError> hwmon_dir(const fs::path& dir, const std::string& card_text) {
    auto parent = hwmon_parent(dir, card_text);
    if (!parent) {
        return parent;
    }
    std::error_code ec;
    // The first entry of hwmon is taken as the card's hwmonN. A missing hwmon directory sets ec
    // and leaves the loop empty, which leads to the failure below.
    for (const auto& entry : fs::directory_iterator(*parent, ec)) {
        return entry.path();
    }
    return fail("card " + card_text + " has no hwmon directory");
}

Status remove_file(const fs::path& path) {
    std::error_code ec;
    // fs::remove returns false with ec clear when nothing was there. It also fails on a directory
    // that still has entries.
    if (!fs::remove(path, ec)) {
        return fail("cannot remove " + path.string() + (ec ? ": " + ec.message() : ": no such file"));
    }
    return {};
}

// Removes hwmonN and its class/hwmon link, which would dangle otherwise.
Status remove_hwmon_entries(const fs::path& dir, const fs::path& parent) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // Entries are collected first, so nothing is removed while the directory is being iterated.
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        entries.push_back(entry.path());
    }
    for (const auto& entry : entries) {
        // The class/hwmon link has the same name as hwmonN. ec from this call is overwritten by
        // remove_all, so only the directory's removal decides failure.
        fs::remove(dir / "sys/class/hwmon" / entry.filename(), ec);
        fs::remove_all(entry, ec);
        if (ec) {
            return fail("cannot remove " + entry.string() + ": " + ec.message());
        }
    }
    return {};
}

Status add_node(const fs::path& dir, const std::string& name) {
    if (auto ok = check_file_name(name); !ok) {
        return ok;
    }
    // Duplicates are judged against the manifest's names, not against the files present in dev.
    auto nodes = read_manifest(dir);
    if (!nodes) {
        return std::unexpected(nodes.error());
    }
    for (const auto& node : *nodes) {
        if (node.name == name) {
            return fail("node " + name + " exists");
        }
    }
    nodes->push_back(NodeEntry{.name = name});
    const fs::path node = dir / "dev" / name;
    // Major 1, minor 3 is the null device the builder also uses. The umask reduces the mode given
    // to mknod, so chmod sets 0666 afterwards.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        return fail("mknod " + node.string() + ": " + std::strerror(errno));
    }
    ::chmod(node.c_str(), 0666);
    // The manifest is rewritten only after mknod succeeded, so a failed node leaves it unchanged.
    return write_manifest(dir, *nodes);
}

Status perf_regs_path_check(const fs::path& dir, const std::string& node, fs::path& path) {
    if (auto ok = check_file_name(node); !ok) {
        return ok;
    }
    path = dir / "sys/class/npu_mgmt" / node / "perf_regs";
    std::error_code ec;
    // Only the device file's class entry must exist. perf_regs itself may be missing, and writing
    // creates it.
    if (!fs::is_directory(path.parent_path(), ec)) {
        return fail("no device file " + node + " in " + dir.string());
    }
    return {};
}

} // namespace

std::span<const FaultKind> fault_kinds() {
    return kinds;
}

Status apply_fault(const fs::path& dir, std::string_view kind, const std::vector<std::string>& args) {
    const FaultKind* found = nullptr;
    for (const auto& k : kinds) {
        if (k.name == kind) {
            found = &k;
        }
    }
    if (found == nullptr) {
        return fail("unknown fault " + std::string(kind) + " (see npusim fault --help)");
    }
    // Counts are checked before anything on disk is touched, so the branches below can index args
    // up to arity - 1.
    if (args.size() != found->arity) {
        return fail("fault " + std::string(kind) + " takes " + std::string(found->arguments));
    }
    if (!fs::exists(dir / manifest_file_name)) {
        return fail(dir.string() + " is not a host made by `npusim create`");
    }

    if (kind == "node") {
        return add_node(dir, args[0]);
    }
    if (kind == "perf-regs" || kind == "perf-regs-remove") {
        fs::path path;
        if (auto ok = perf_regs_path_check(dir, args[0], path); !ok) {
            return ok;
        }
        // TEXT is written as given, without the trailing newline that attr and sensor values get.
        return kind == "perf-regs" ? write_text(path, args[1]) : remove_file(path);
    }
    if (kind == "hwmon-empty" || kind == "hwmon-remove") {
        auto parent = hwmon_parent(dir, args[0]);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        if (auto ok = remove_hwmon_entries(dir, *parent); !ok) {
            return ok;
        }
        // remove_hwmon_entries has left the hwmon directory empty, which is what lets remove_file
        // delete it.
        if (kind == "hwmon-remove") {
            return remove_file(*parent);
        }
        return {};
    }
    if (kind == "sensor" || kind == "sensor-remove") {
        if (auto ok = check_file_name(args[1]); !ok) {
            return ok;
        }
        auto hwmon = hwmon_dir(dir, args[0]);
        if (!hwmon) {
            return std::unexpected(hwmon.error());
        }
        return kind == "sensor" ? write_text(*hwmon / args[1], args[2] + "\n") : remove_file(*hwmon / args[1]);
    }
    // The management attributes.
    if (auto ok = check_file_name(args[1]); !ok) {
        return ok;
    }
    // Only attr, attr-remove and attr-unreadable reach this point. All take CARD NAME first, and
    // only attr, with three arguments, reads args[2].
    auto mgmt = mgmt_dir(dir, args[0]);
    if (!mgmt) {
        return std::unexpected(mgmt.error());
    }
    const fs::path attr = *mgmt / args[1];
    if (kind == "attr") {
        return write_text(attr, args[2] + "\n");
    }
    if (kind == "attr-remove") {
        return remove_file(attr);
    }
    std::error_code ec;
    // Reached only for attr-unreadable; perms::none gives the attribute mode 000.
    fs::permissions(attr, fs::perms::none, ec);
    if (ec) {
        return fail("cannot change the mode of " + attr.string() + ": " + ec.message());
    }
    return {};
}

} // namespace npusim
