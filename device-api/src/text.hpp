// Text rules shared by every reader of the driver's files: UTF-8 validity, lossy conversion of
// file names, Unicode white-space trimming and lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace device_api::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True for the Unicode White_Space characters (Zs, Zl, Zp, tab to carriage return, U+0085).
bool is_unicode_space(char32_t c);

// `value` (valid UTF-8) without leading and trailing Unicode white space.
std::string_view trim(std::string_view value);

// Full Unicode lower-casing of valid UTF-8, including the final-sigma rule and the two-code-point
// lower case of U+0130.
std::string to_lower(std::string_view value);

} // namespace device_api::text
