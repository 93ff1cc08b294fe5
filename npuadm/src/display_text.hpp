// Text from outside (process command lines, driver attributes) made safe for a terminal, and
// its width in terminal columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace npuadm {

// Replaces what must never reach a terminal raw with a visible escape: C0 controls and DEL as
// \xHH (ESC is \x1b), C1 controls U+0080..U+009F as \u{80}..\u{9f}, bytes that are not UTF-8
// as U+FFFD. A line feed is kept when `keep_line_feed` is set (tables draw it as a new line).
std::string terminal_safe(std::string_view text, bool keep_line_feed);

// Width in terminal columns of valid UTF-8 text without controls: wide characters count two,
// combining marks zero.
std::size_t display_width(std::string_view text);

// Valid UTF-8 with every ill-formed sequence replaced by U+FFFD; the text itself when it is valid.
std::string valid_utf8(std::string_view text);

// Full Unicode lower-casing, code point by code point.
std::string unicode_lowercase(std::string_view text);

} // namespace npuadm
