/*
 * Walks text code point by code point through one helper. The helper reports each well-formed code
 * point with its bytes, and each byte that starts none. The four public functions differ only in
 * what they append or count in those two cases: terminal_safe escapes controls, display_width sums
 * column widths, valid_utf8 copies valid bytes, and unicode_lowercase lower-cases each code point.
 */
#include "display_text.hpp"

#include "common/text.hpp"

#include <utf8proc.h>

namespace npuadm {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Calls `on_code_point(cp, bytes)` for every well-formed code point and `on_invalid()` for
// every byte that does not start one, so an ill-formed sequence shows one U+FFFD per byte.
template <typename OnCodePoint, typename OnInvalid>
void for_each_code_point(std::string_view text, OnCodePoint on_code_point, OnInvalid on_invalid) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto step = common::text::code_point_at(text, at);
        if (!step.valid) {
            on_invalid();
            // Advancing one byte rather than a whole sequence gives one replacement per bad byte
            // and resumes decoding at the very next byte.
            ++at;
            continue;
        }
        on_code_point(step.code_point, text.substr(at, step.length));
        at += step.length;
    }
}

} // namespace

std::string terminal_safe(std::string_view text, bool keep_line_feed) {
    static constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for_each_code_point(
        text,
        [&](char32_t cp, std::string_view bytes) {
            // ESC (0x1b) has high nibble 1 and low nibble 0xb, so it becomes "\x1b". A line feed
            // is escaped the same way unless keep_line_feed is set.
            if ((cp < 0x20 && !(cp == '\n' && keep_line_feed)) || cp == 0x7f) {
                out += "\\x";
                out += hex[static_cast<unsigned>(cp) >> 4U];
                out += hex[static_cast<unsigned>(cp) & 0xfU];
            } else if (cp >= 0x80 && cp <= 0x9f) {
                out += "\\u{";
                out += hex[static_cast<unsigned>(cp) >> 4U];
                out += hex[static_cast<unsigned>(cp) & 0xfU];
                out += '}';
            } else {
                out += bytes;
            }
        },
        [&] { out += replacement_character; });
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for_each_code_point(
        text,
        [&](char32_t cp, std::string_view) {
            const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
            // Wide characters add 2 and combining marks 0; any width that is not positive adds
            // nothing.
            width += w > 0 ? static_cast<std::size_t>(w) : 0;
        },
        [&] { ++width; });
    return width;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(
        text, [&](char32_t, std::string_view bytes) { out += bytes; }, [&] { out += replacement_character; });
    return out;
}

std::string unicode_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(
        text, [&](char32_t cp, std::string_view) { common::text::append_lower(out, cp); },
        [&] { out += replacement_character; });
    return out;
}

} // namespace npuadm
