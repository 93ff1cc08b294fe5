// Strict decimal parsing of unsigned integers: an optional '+', ASCII digits only, no blanks,
// no '-'. The error texts are the ones the tools print to users.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

namespace common {

enum class IntParseError { Empty, InvalidDigit, PosOverflow };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::string_view message(IntParseError error);

// Reads left to right and reports the first problem met, so "99999999999999999999x" overflows
// before it reaches the letter.
template <std::unsigned_integral T> std::expected<T, IntParseError> parse_unsigned(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(IntParseError::Empty);
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) {
            return std::unexpected(IntParseError::InvalidDigit);
        }
    }
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected(IntParseError::InvalidDigit);
        }
        const auto digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) {
            return std::unexpected(IntParseError::PosOverflow);
        }
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

} // namespace common
