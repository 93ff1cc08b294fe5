// Device-node names, the records built from them, and the management attribute names.
#include "common/parse_int.hpp"
#include "common/text.hpp"
#include "device_api/model.hpp"
#include "paths.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <re2/re2.h>

namespace device_api {

namespace {

// Lowers only the ASCII letters A to Z and leaves every other byte as it is, so the bytes of a
// multi-byte UTF-8 character are compared exactly.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both sides go through the projection and the lengths must match, so "Durnak" equals "durnak" but
// "velkora0x" does not equal "velkora0".
bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

// The node-name grammar. \p{Nd} rather than \d: RE2's \d is ASCII-only, and a name with other
// decimal digits must match here and then fail the ASCII conversion below.
struct NodeNamePattern {
    // The ^ and $ anchors make the UNANCHORED match below accept only a whole name. The pattern
    // has five capturing groups (device_id, the optional pe part, start_core, the optional dash
    // part, end_core), plus group 0 for the whole match, which is the six-slot array the parser
    // uses.
    RE2 re{R"(^npu(?P<device_id>\p{Nd}+)((?:pe)(?P<start_core>\p{Nd}+)(-(?P<end_core>\p{Nd}+))?)?$)"};
    int device_id = re.NamedCapturingGroups().at("device_id");
    int start_core = re.NamedCapturingGroups().at("start_core");
    int end_core = re.NamedCapturingGroups().at("end_core");
};

// Compiled once, on first use; the function-local static is initialised once even under concurrent
// calls.
const NodeNamePattern& node_name_pattern() {
    static const NodeNamePattern pattern;
    return pattern;
}

DeviceError unrecognized(std::string_view name) {
    return DeviceError::IncompatibleDriver{std::string(name) + " file cannot be recognized"};
}

} // namespace

std::optional<Arch> parse_arch(std::string_view text) {
    // Each match is against the whole text, so the order of the table does not matter. "velkor"
    // and "velkorb0" both give VelkorB0, and the "velkor-a0" that to_string gives for VelkorA0
    // matches no entry because of its hyphen.
    static constexpr std::array<std::pair<std::string_view, Arch>, 5> accepted{{
        {"velkora0", Arch::VelkorA0},
        {"velkorb0", Arch::VelkorB0},
        {"velkor", Arch::VelkorB0},
        {"durnak", Arch::Durnak},
        {"u250", Arch::U250},
    }};
    for (const auto& [name, arch] : accepted) {
        if (ascii_iequals(text, name)) {
            return arch;
        }
    }
    return std::nullopt;
}

std::string_view to_string(Arch arch) {
    switch (arch) {
    case Arch::VelkorA0:
        return "velkor-a0";
    case Arch::VelkorB0:
        return "velkor";
    case Arch::Durnak:
        return "durnak";
    case Arch::U250:
        return "u250";
    }
    // Reached only for a value outside the named enumerators.
    return "velkor";
}

// When either side is all, comparing the flags the other way round gives the order. Both all
// compare equal, and all against a range gives false <=> true, which is less, so all sorts first.
// For example, range(5,5) with span 0 sorts before range(0,1) with span 1, even though its start
// is larger.
std::strong_ordering CoreRange::operator<=>(const CoreRange& other) const {
    if (all_ || other.all_) {
        return other.all_ <=> all_; // All sorts first
    }
    const int span = end_ - start_;
    const int other_span = other.end_ - other.start_;
    if (const auto c = span <=> other_span; std::is_neq(c)) {
        return c;
    }
    if (const auto c = start_ <=> other.start_; std::is_neq(c)) {
        return c;
    }
    return end_ <=> other.end_;
}

Result<ParsedDeviceFileName> parse_device_file_name(std::string_view name) {
    const NodeNamePattern& p = node_name_pattern();
    std::array<re2::StringPiece, 6> groups{};
    // Group slots left empty by the match keep a null data pointer, which is how the optional
    // parts are told apart below.
    if (!p.re.Match(re2::StringPiece(name.data(), name.size()), 0, name.size(), RE2::UNANCHORED, groups.data(),
                    p.re.NumberOfCapturingGroups() + 1)) {
        return std::unexpected(unrecognized(name));
    }
    // The number must fit in uint8_t. "npu256" and a name written in non-ASCII digits match the
    // pattern but fail here.
    auto number = [&](int group) { return common::parse_unsigned<std::uint8_t>(groups.at(group)); };

    const auto device = number(p.device_id);
    if (!device) {
        return std::unexpected(unrecognized(name));
    }
    ParsedDeviceFileName parsed{*device, {}};
    // The pe part did not take part in the match, so this is a whole-card name such as "npu2",
    // with an empty core list.
    if (groups.at(p.start_core).data() == nullptr) {
        return parsed;
    }
    const auto start = number(p.start_core);
    if (!start) {
        return std::unexpected(unrecognized(name));
    }
    // Without a "-M" part, the range is the single core K.
    std::uint8_t end = *start;
    if (groups.at(p.end_core).data() != nullptr) {
        const auto parsed_end = number(p.end_core);
        // The driver only ever names ascending ranges; a descending one would otherwise come out
        // as an empty core list and pass for the whole-card node.
        if (!parsed_end || *parsed_end < *start) {
            return std::unexpected(unrecognized(name));
        }
        end = *parsed_end;
    }
    // The counter is unsigned int rather than uint8_t, so an end of 255 finishes when the counter
    // reaches 256 instead of wrapping to 0. For example, "npu0pe1-3" gives cores 1, 2 and 3.
    for (unsigned core = *start; core <= end; ++core) {
        parsed.cores.push_back(static_cast<std::uint8_t>(core));
    }
    return parsed;
}

Result<DeviceFile> DeviceFile::from_path(const std::filesystem::path& path) {
    std::string filename = common::text::lossy_utf8(path.filename().native());
    auto parsed = parse_device_file_name(filename);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error()));
    }
    const auto& cores = parsed->cores;
    // An empty core list, which only npuN names give, leaves the node as all cores with
    // WholeDevice scope.
    CoreRange range = CoreRange::all();
    FileScope scope = FileScope::WholeDevice;
    if (cores.size() == 1) {
        range = CoreRange::range(cores.front(), cores.front());
        scope = FileScope::SingleCore;
    } else if (cores.size() > 1) {
        // parse_device_file_name gives only ascending ranges, so front < back here.
        range = CoreRange::range(cores.front(), cores.back());
        scope = FileScope::CoreGroup;
    }
    return DeviceFile(path, std::move(filename), parsed->device_index, range, scope);
}

// Only the enum chosen by is_static_ is meaningful; the other member holds its default value.
std::string_view MgmtFile::file_name() const {
    if (is_static_) {
        switch (static_) {
        case StaticMgmtFile::Busname:
            return "busname";
        case StaticMgmtFile::Dev:
            return "dev";
        case StaticMgmtFile::DeviceSn:
            return "device_sn";
        case StaticMgmtFile::DeviceType:
            return "device_type";
        case StaticMgmtFile::DeviceUuid:
            return "device_uuid";
        case StaticMgmtFile::PlatformType:
            return "platform_type";
        case StaticMgmtFile::SocRev:
            return "soc_rev";
        case StaticMgmtFile::SocUid:
            return "soc_uid";
        }
    }
    switch (dynamic_) {
    case DynamicMgmtFile::Alive:
        return "alive";
    case DynamicMgmtFile::AtrError:
        return "atr_error";
    case DynamicMgmtFile::FwVersion:
        return "fw_version";
    case DynamicMgmtFile::Heartbeat:
        return "heartbeat";
    case DynamicMgmtFile::NeClkFreqInfo:
        return "ne_clk_freq_info";
    case DynamicMgmtFile::Version:
        return "version";
    }
    // Reached only for a value outside the named enumerators.
    return "version";
}

std::filesystem::path mgmt_file_path(const std::filesystem::path& sysfs_root, std::uint8_t device_index,
                                     std::string_view file_name) {
    return paths::mgmt_file(sysfs_root.native(), device_index, file_name);
}

} // namespace device_api
