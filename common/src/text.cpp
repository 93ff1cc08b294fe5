#include "common/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utf8proc.h>

namespace common::text {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) {
    return (b & 0xC0U) == 0x80U;
}

// Length of the well-formed sequence starting at `i`, or, when it is ill-formed, the negated
// length of its maximal subpart (at least 1), which lossy conversion replaces as one unit.
std::ptrdiff_t sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80U) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0, C1 and F5 to FF never begin a well-formed sequence, and a continuation byte begins none,
    // so all of these reach the last branch as one-byte units.
    if (b0 >= 0xC2U && b0 <= 0xDFU) {
        need = 1;
    } else if (b0 >= 0xE0U && b0 <= 0xEFU) {
        need = 2;
        if (b0 == 0xE0U) {
            lo = 0xA0; // overlong
        } else if (b0 == 0xEDU) {
            hi = 0x9F; // surrogates
        }
    } else if (b0 >= 0xF0U && b0 <= 0xF4U) {
        need = 3;
        if (b0 == 0xF0U) {
            lo = 0x90; // overlong
        } else if (b0 == 0xF4U) {
            hi = 0x8F; // above U+10FFFF
        }
    } else {
        return -1;
    }
    std::size_t len = 1;
    for (std::size_t k = 0; k < need; ++k) {
        // Running out of bytes makes the bytes read so far one unit: F0 9F 98 at the end of the
        // text returns -3.
        if (i + len >= s.size()) {
            return -static_cast<std::ptrdiff_t>(len);
        }
        const auto b = static_cast<unsigned char>(s[i + len]);
        // Only the second byte has a narrowed range; later ones need only be continuation bytes.
        // For E0 80 the check fails at len 1, so the lead alone is a unit.
        const bool ok = k == 0 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) {
            return -static_cast<std::ptrdiff_t>(len);
        }
        ++len;
    }
    return static_cast<std::ptrdiff_t>(len);
}

// Decodes the code point at `i` of valid UTF-8; `len` receives its byte length.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80U) {
        len = 1;
        return b0;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    if (b0 < 0xE0U) {
        n = 2;
        cp = b0 & 0x1FU;
    } else if (b0 < 0xF0U) {
        n = 3;
        cp = b0 & 0x0FU;
    } else {
        n = 4;
        cp = b0 & 0x07U;
    }
    // Each later byte adds its low six bits; the lead byte alone sets n, and the loop stops at the
    // end of the text.
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
        cp = (cp << 6U) | (static_cast<unsigned char>(s[i + k]) & 0x3FU);
    }
    len = n;
    return cp;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) {
        --i;
    }
    return i;
}

bool is_cased(char32_t c) {
    const auto cp = static_cast<utf8proc_int32_t>(c);
    const auto cat = utf8proc_category(cp);
    // Lu, Ll and Lt count, as does any code point whose lower or upper mapping differs from
    // itself, such as ROMAN NUMERAL ONE.
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT ||
           utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

bool is_case_ignorable(char32_t c) {
    // These are skipped when looking for the letters around a sigma, so an apostrophe or combining
    // mark does not end a word.
    switch (c) {
    case U'\'':
    case U'.':
    case U':':
    case U'\u00B7':
    case U'\u0387':
    case U'\u055F':
    case U'\u05F4':
    case U'\u2018':
    case U'\u2019':
    case U'\u2024':
    case U'\u2027':
    case U'\uFE13':
    case U'\uFE52':
    case U'\uFE55':
    case U'\uFF07':
    case U'\uFF0E':
    case U'\uFF1A':
        return true;
    default:
        break;
    }
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
           cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// Final_Sigma (Unicode 3.13): a capital sigma ending a word lower-cases to the final form.
bool is_final_sigma(std::string_view s, std::size_t at, std::size_t len) {
    bool cased_before = false;
    // The nearest code point before the sigma that is not case-ignorable must be cased; reaching
    // the start of the text means none is.
    for (std::size_t end = at; end > 0;) {
        const std::size_t start = previous_start(s, end);
        std::size_t n = 0;
        const char32_t c = decode(s, start, n);
        if (!is_case_ignorable(c)) {
            cased_before = is_cased(c);
            break;
        }
        end = start;
    }
    if (!cased_before) {
        return false;
    }
    // After the sigma, the nearest such code point must not be cased, and reaching the end of the
    // text counts as not cased. In "AΣ B" the sigma is final; a lone Σ is not, having nothing
    // before it.
    for (std::size_t i = at + len; i < s.size();) {
        std::size_t n = 0;
        const char32_t c = decode(s, i, n);
        if (!is_case_ignorable(c)) {
            return !is_cased(c);
        }
        i += n;
    }
    return true;
}

} // namespace

CodePointAt code_point_at(std::string_view bytes, std::size_t at) {
    const auto len = sequence_length(bytes, at);
    // An ill-formed unit reports code point 0 with the unit's length, so callers step past it just
    // as past a character.
    if (len < 0) {
        return {0, static_cast<std::size_t>(-len), false};
    }
    std::size_t n = 0;
    return {decode(bytes, at, n), static_cast<std::size_t>(len), true};
}

void append_utf8(std::string& out, char32_t code_point) {
    std::array<utf8proc_uint8_t, 4> buf{};
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buf.data());
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

void append_lower(std::string& out, char32_t code_point) {
    // utf8proc_tolower returns a single code point, so the two-code-point lowering of U+0130 is
    // written here.
    if (code_point == U'\u0130') {
        out.append("i\xCC\x87"); // LATIN CAPITAL I WITH DOT ABOVE -> i + COMBINING DOT ABOVE
        return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(code_point))));
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Attribute files are nearly always ASCII: skip eight plain bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            for (std::size_t k = 0; k < 8; ++k) {
                word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
            }
            // A set high bit stops the fast path without advancing; the step below then starts at
            // that word's first byte and walks its ASCII bytes one at a time.
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        if (i >= n) {
            break;
        }
        const auto len = sequence_length(bytes, i);
        if (len < 0) {
            return false;
        }
        i += static_cast<std::size_t>(len);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto len = sequence_length(bytes, i);
        if (len > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            // One U+FFFD per unit: for a, E2 82, z one replacement covers the two-byte unit, while
            // 80 80 gets two.
            out.append(replacement_character);
            i += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    if (c < 0x80) {
        // Space and tab through carriage return (9 to 13) count; NUL does not.
        return c == U' ' || (c >= U'\t' && c <= U'\r');
    }
    // NEXT LINE is a control character, which the category test below would miss.
    if (c == U'\u0085') {
        return true;
    }
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string_view trim(std::string_view value) {
    std::size_t begin = 0;
    while (begin < value.size()) {
        std::size_t n = 0;
        if (!is_unicode_space(decode(value, begin, n))) {
            break;
        }
        begin += n;
    }
    std::size_t end = value.size();
    while (end > begin) {
        const std::size_t start = previous_start(value, end);
        std::size_t n = 0;
        if (!is_unicode_space(decode(value, start, n))) {
            break;
        }
        end = start;
    }
    // The result views the argument's storage; all-space text yields an empty view because the
    // backward loop stops at begin.
    return value.substr(begin, end - begin);
}

std::string to_lower(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) < 0x80U) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++i;
            continue;
        }
        std::size_t n = 0;
        const char32_t cp = decode(value, i, n);
        // Whether capital sigma is final depends on its neighbours, so it is decided here over the
        // whole text; append_lower alone gives the ordinary small sigma.
        if (cp == U'\u03A3') {
            out.append(is_final_sigma(value, i, n) ? "\xCF\x82" : "\xCF\x83");
        } else {
            append_lower(out, cp);
        }
        i += n;
    }
    return out;
}

} // namespace common::text
