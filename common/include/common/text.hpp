// UTF-8 text rules shared by the library and the tools: validity, lossy conversion, stepping
// through code points, Unicode white-space trimming and lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// What starts at one byte of UTF-8 text: a well-formed code point and its byte length, or an
// ill-formed sequence and the length of its maximal subpart (at least 1), the unit lossy_utf8
// replaces. Every byte after the first of such a subpart is a continuation byte.
struct CodePointAt {
    char32_t code_point; // meaningful only when `valid`
    std::size_t length;
    bool valid;
};
// `at` must be below bytes.size().
CodePointAt code_point_at(std::string_view bytes, std::size_t at);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

// True for the Unicode White_Space characters (Zs, Zl, Zp, tab to carriage return, U+0085).
bool is_unicode_space(char32_t c);

// `value` (valid UTF-8) without leading and trailing Unicode white space.
std::string_view trim(std::string_view value);

// Appends the full lower case of one code point taken alone: U+0130 gives two code points, and
// the rules that look at neighbours (the final sigma) are not applied.
void append_lower(std::string& out, char32_t code_point);

// Full Unicode lower-casing of valid UTF-8, including the final-sigma rule and the two-code-point
// lower case of U+0130.
std::string to_lower(std::string_view value);

} // namespace common::text
