// Interpreting the dynamic attributes whose text needs parsing.
#include "device_api/attributes.hpp"

#include "common/parse_int.hpp"
#include "common/text.hpp"

#include <array>
#include <re2/re2.h>

namespace device_api {

namespace {

// A clock line, e.g. "NE Clock(MHz): 1000": a name of word characters and spaces, the unit in
// parentheses, ": " and the value. RE2's \w and \d are ASCII-only while the names are meant in
// the Unicode sense, so the word class is spelled out (letters, marks, decimal and letter
// numbers, connector punctuation, the joiners), with the space inside the same class. A value in
// non-ASCII digits matches here and is dropped by the ASCII conversion.
struct ClockPattern {
    RE2 re{R"((?P<name>[\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D} ]+)\((?P<unit>.*)\): (?P<value>\p{Nd}+))"};
    int name = re.NamedCapturingGroups().at("name");
    int unit = re.NamedCapturingGroups().at("unit");
    int value = re.NamedCapturingGroups().at("value");
};

const ClockPattern& clock_pattern() {
    static const ClockPattern pattern;
    return pattern;
}

std::string_view view(re2::StringPiece piece) {
    return {piece.data(), piece.size()};
}

} // namespace

Result<bool> parse_alive(std::string_view value) {
    const std::string_view v = common::text::trim(value);
    if (v == "1") {
        return true;
    }
    if (v == "0") {
        return false;
    }
    return std::unexpected(
        DeviceError::UnexpectedValue{"Bad alive value: " + std::string(value) + " (only 0 or 1 expected)"});
}

Result<std::uint32_t> parse_heartbeat(std::string_view value) {
    const auto parsed = common::parse_unsigned<std::uint32_t>(value);
    if (!parsed) {
        return std::unexpected(DeviceError::UnexpectedValue{"Bad heartbeat value: " + std::string(value)});
    }
    return *parsed;
}

std::vector<std::string_view> split_attribute_lines(std::string_view value) {
    std::vector<std::string_view> lines;
    if (value.empty()) {
        return lines;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = value.find('\n', start);
        std::string_view line = value.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (lf == std::string_view::npos) {
            // A line feed at the very end ends the last line; it does not start an empty one.
            if (start < value.size()) {
                lines.push_back(line);
            }
            break;
        }
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

ErrorCounters parse_atr_error(std::string_view value) {
    ErrorCounters counters;
    for (const std::string_view raw : split_attribute_lines(value)) {
        const std::string_view line = common::text::trim(raw);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto count = common::parse_unsigned<std::uint32_t>(common::text::trim(line.substr(colon + 1)));
        if (!count) {
            continue;
        }
        std::string key = common::text::to_lower(common::text::trim(line.substr(0, colon)));
        for (char& c : key) {
            if (c == ' ') {
                c = '_';
            }
        }
        counters.insert_or_assign(std::move(key), *count);
    }
    return counters;
}

std::vector<ClockFrequency> parse_clock_frequencies(std::string_view value) {
    const ClockPattern& p = clock_pattern();
    std::vector<ClockFrequency> clocks;
    for (const std::string_view line : split_attribute_lines(value)) {
        std::array<re2::StringPiece, 8> groups{};
        if (!p.re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, groups.data(),
                        p.re.NumberOfCapturingGroups() + 1)) {
            continue;
        }
        const auto number = common::parse_unsigned<std::uint32_t>(common::text::trim(view(groups.at(p.value))));
        if (!number) {
            continue;
        }
        clocks.push_back({std::string(common::text::trim(view(groups.at(p.name)))),
                          std::string(common::text::trim(view(groups.at(p.unit)))), *number});
    }
    return clocks;
}

} // namespace device_api
