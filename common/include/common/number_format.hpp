// Shortest round-trip decimal text of doubles, laid out by the caller's rules.
#pragma once

#include <string>

namespace common {

// The shortest digits that read back as `value`, as value = 0.DIGITS x 10^exponent.
// For 0.0: digits "0", exponent 1. Not for NaN or infinities.
struct ShortestDigits {
    bool negative;
    std::string digits; // no leading or trailing zeros (except "0" for zero)
    int exponent;       // decimal point position: digits[0] has weight 10^(exponent-1)
};
ShortestDigits shortest_digits(double value);

// Plain positional text, never an exponent, no fractional part for whole numbers:
// 45.0 -> "45", 30.016000000000002 -> "30.016000000000002", -5.0 -> "-5", 1e21 -> "1000000000000000000000".
std::string format_plain(double value);

} // namespace common
