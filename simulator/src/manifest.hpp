// The manifest of a simulated host: the device nodes that `npusim run` makes in its private
// /dev. One line per node, "name type major minor"; '#' starts a comment line.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace npusim {

struct NodeEntry {
    std::string name;
    unsigned major = 1; // 1:3 is the null device: opens always succeed, so the node reads as free
    unsigned minor = 3;
    bool operator==(const NodeEntry&) const = default;
};

inline constexpr std::string_view manifest_file_name = "manifest";

// The node names a manifest may hold: one path component, never "." or "..", so that making
// the node cannot reach outside the private /dev.
bool is_safe_node_name(std::string_view name);

std::expected<std::vector<NodeEntry>, SimError> parse_manifest(std::string_view text);
std::string format_manifest(const std::vector<NodeEntry>& nodes);

std::expected<std::vector<NodeEntry>, SimError> read_manifest(const std::filesystem::path& host_dir);
Status write_manifest(const std::filesystem::path& host_dir, const std::vector<NodeEntry>& nodes);

} // namespace npusim
