/*
 * Turns a double into its shortest round-trip decimal digits and writes them as plain text with no
 * exponent. shortest_digits gives a sign, the significant digits and an exponent such that value =
 * 0.digits × 10^exponent; format_plain only places the point and pads zeros from those.
 */
#include "common/number_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace common {

ShortestDigits shortest_digits(double value) {
    // Zero of either sign returns here as digits "0" with exponent 1.
    ShortestDigits out{std::signbit(value), "0", 1};
    if (value == 0.0) {
        return out;
    }
    // to_chars in scientific form gives the shortest round-trip digits: d.ddddde[+-]XX
    std::array<char, 64> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const auto e_pos = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e_pos)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exp10 = 0;
    std::string_view exp_text = text.substr(e_pos + 1);
    const bool exp_negative = exp_text.front() == '-';
    if (exp_text.front() == '+' || exp_text.front() == '-') {
        exp_text.remove_prefix(1);
    }
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    out.digits = std::move(digits);
    // Scientific form is d.ddd × 10^e, one place off from 0.ddd: 1.2345e+03 gives digits "12345"
    // and exponent 4.
    out.exponent = (exp_negative ? -exp10 : exp10) + 1;
    return out;
}

std::string format_plain(double value) {
    const ShortestDigits d = shortest_digits(value);
    std::string out;
    // -0.0 compares equal to 0.0, so negative zero prints as "0".
    if (d.negative && value != 0.0) {
        out.push_back('-');
    }
    const int n = static_cast<int>(d.digits.size());
    // 0.00015 (digits "15", exponent -3) becomes "0.00015"; 1e21 (digits "1", exponent 22) gets 21
    // zeros appended.
    if (d.exponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent), '0');
        out += d.digits;
    } else if (d.exponent >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent - n), '0');
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.exponent));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(d.exponent));
    }
    return out;
}

} // namespace common
