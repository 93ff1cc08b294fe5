// Interpreting the dynamic attributes alive, heartbeat, atr_error and ne_clk_freq_info.
// Pure functions over the attribute's (already trimmed) text; Device's accessors read the
// file and call them.
#pragma once

#include "device_api/error.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace device_api {

// One entry of ne_clk_freq_info, e.g. "NE Clock(MHz): 1000".
struct ClockFrequency {
    std::string name;    // trimmed
    std::string unit;    // text inside the parentheses, trimmed
    std::uint32_t value; // in `unit`
    bool operator==(const ClockFrequency&) const = default;
};

// Error-counter key (lower-cased, spaces as underscores) to count. Key order carries no meaning.
using ErrorCounters = std::map<std::string, std::uint32_t>;

// "1" -> true, "0" -> false (after trimming); else UnexpectedValue
// "Bad alive value: <value> (only 0 or 1 expected)".
Result<bool> parse_alive(std::string_view value);
// Whole text as an unsigned 32-bit decimal, optional '+'; else UnexpectedValue "Bad heartbeat value: <value>".
Result<std::uint32_t> parse_heartbeat(std::string_view value);
// "Key Name : count" lines; lines that cannot be interpreted are skipped. Never fails.
ErrorCounters parse_atr_error(std::string_view value);
// "name(unit): value" lines in line order; lines that do not match are skipped. Never fails.
std::vector<ClockFrequency> parse_clock_frequencies(std::string_view value);

// Splits at line feeds, dropping one carriage return before a line feed or at the very end.
std::vector<std::string_view> split_attribute_lines(std::string_view value);

} // namespace device_api
