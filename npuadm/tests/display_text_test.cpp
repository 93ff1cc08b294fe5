/*
 * Tests the display helpers. terminal_safe escapes control characters and replaces ill-formed
 * bytes, display_width counts terminal columns, and unicode_lowercase lowers text beyond ASCII.
 */
#include "display_text.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace npuadm {
namespace {

TEST(TerminalSafe, EscapesEveryControlButKeepsPrintableText) {
    struct Case {
        std::string_view input;
        bool keep_line_feed;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"infer --model m1.bin", false, "infer --model m1.bin"},
        {"°C 数据 ü", false, "°C 数据 ü"},
        {"\x1b]0;pwned\x07", false, "\\x1b]0;pwned\\x07"},
        {std::string_view("nul\0x", 5), false, "nul\\x00x"},
        {"del\x7f", false, "del\\x7f"},
        {"csi\xc2\x9b"
         "31m nel\xc2\x85 nbsp\xc2\xa0",
         false, "csi\\u{9b}31m nel\\u{85} nbsp\xc2\xa0"},
        {"a\nb\r\n", true, "a\nb\\x0d\n"},
        {"a\nb", false, "a\\x0ab"},
        {"bad\xff\xc3", false, "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_safe(c.input, c.keep_line_feed), c.expected) << c.input;
    }
}

// Wide CJK characters take two columns each, and combining marks take none.
TEST(DisplayWidth, CountsTerminalColumns) {
    EXPECT_EQ(display_width("npu0"), 4U);
    EXPECT_EQ(display_width("45°C"), 4U);
    EXPECT_EQ(display_width("数据"), 4U);
    EXPECT_EQ(display_width("e\xcc\x81"), 1U); // e + combining acute accent
    EXPECT_EQ(display_width(""), 0U);
}

TEST(UnicodeLowercase, LowersBeyondAscii) {
    EXPECT_EQ(unicode_lowercase("JSON"), "json");
    EXPECT_EQ(unicode_lowercase("ÜBER ΣΑ"), "über σα");
    // Lowering can change the byte length of a string.
    EXPECT_EQ(unicode_lowercase("\xc4\xb0"), "i\xcc\x87");
}

} // namespace
} // namespace npuadm
