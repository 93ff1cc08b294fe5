// `npusim fault`: breaks a created host in one of the ways real hosts break, so that error
// paths can be tried. Each fault is a small edit of the host directory.
#pragma once

#include "error.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace npusim {

struct FaultKind {
    std::string_view name;
    std::string_view arguments; // for the usage text, e.g. "CARD NAME VALUE"
    std::size_t arity;
    std::string_view help;
};

std::span<const FaultKind> fault_kinds();

// Applies fault `kind` with its arguments to the host in `dir`.
Status apply_fault(const std::filesystem::path& dir, std::string_view kind, const std::vector<std::string>& args);

} // namespace npusim
