#include "common/text.hpp"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace common::text {
namespace {

using namespace std::string_literals;

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const auto cases = std::to_array<Case>({
        {"", true},
        {"plain ascii text, longer than eight bytes", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},      // U+20AC
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\xAF", false},         // overlong '/'
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate U+D800
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false}, // invalid lead
        {"\x80", false},             // lone continuation
        {"abcdefgh\xC3", false},     // truncated after the fast path
        {"nul\0inside"s, true}       // NUL is a valid character
    });
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
    EXPECT_EQ(lossy_utf8("npu0"), "npu0");
    EXPECT_EQ(lossy_utf8("npu\xFF"
                         "0"),
              "npu\xEF\xBF\xBD"
              "0");
    // A truncated three-byte sequence is replaced as one unit.
    EXPECT_EQ(lossy_utf8("a\xE2\x82z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(lossy_utf8("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // E0 80 is not a prefix of any valid sequence: two replacements.
    EXPECT_EQ(lossy_utf8("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

TEST(Utf8, StepsByCodePointOrByMaximalIllFormedSubpart) {
    struct Case {
        std::string bytes;
        std::size_t at;
        CodePointAt expected;
    };
    const auto cases = std::to_array<Case>({
        {"a", 0, {U'a', 1, true}},
        {"x\xC3\xA9", 1, {U'\u00E9', 2, true}},
        {"\xE2\x82\xAC", 0, {U'\u20AC', 3, true}},
        {"\xF4\x8F\xBF\xBF", 0, {U'\U0010FFFF', 4, true}},
        {"\xE2\x82z", 0, {0, 2, false}},    // truncated: one unit of two bytes
        {"\xF0\x9F\x98", 0, {0, 3, false}}, // truncated at the end of the text
        {"\xE0\x80\x80", 0, {0, 1, false}}, // overlong: the lead alone
        {"\xED\xA0\x80", 0, {0, 1, false}}, // surrogate: the lead alone
        {"\xE2\x82\xAC", 1, {0, 1, false}}, // a continuation byte starts nothing
        {"\xFF", 0, {0, 1, false}},
    });
    for (const auto& c : cases) {
        const CodePointAt got = code_point_at(c.bytes, c.at);
        EXPECT_EQ(got.valid, c.expected.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got.length, c.expected.length) << testing::PrintToString(c.bytes);
        if (c.expected.valid) {
            EXPECT_EQ(got.code_point, c.expected.code_point) << testing::PrintToString(c.bytes);
        }
    }
    std::string encoded;
    for (const char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0010FFFF'}) {
        append_utf8(encoded, cp);
    }
    EXPECT_EQ(encoded, "a\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    const auto cases = std::to_array<std::pair<std::string, std::string>>({
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"Corvane\n", "Corvane"},
        {"  NE PWR  \n", "NE PWR"},
        {"a b", "a b"},
        {"\xC2\xA0x\xC2\x85", "x"},                     // NO-BREAK SPACE, NEXT LINE
        {"\xE3\x80\x80x\xE2\x80\xA8\xE2\x80\xA9", "x"}, // IDEOGRAPHIC SPACE, LINE/PARAGRAPH SEPARATOR
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},             // ZERO WIDTH SPACE is not White_Space
        {"x\xC3\xA9 ", "x\xC3\xA9"},                    // multi-byte last character kept whole
        {"\0x"s, "\0x"s},                               // NUL is not white space
    });
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(trim(in), out) << testing::PrintToString(in);
    }
}

TEST(Lower, UsesFullUnicodeCaseMapping) {
    const auto cases = std::to_array<std::pair<std::string, std::string>>({
        {"Total Error", "total error"},
        {"\xC3\x89"
         "CC",
         "\xC3\xA9"
         "cc"},                                   // ÉCC
        {"\xC4\xB0", "i\xCC\x87"},                // İ -> i + combining dot above
        {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"}, // ΣΣ -> σς: only the word-final one
        {"\xCE\xA3", "\xCF\x83"},                 // a lone Σ is not word-final
        {"A\xCE\xA3 B", "a\xCF\x82 b"},
        {"\xE2\x85\xA0", "\xE2\x85\xB0"}, // ROMAN NUMERAL ONE
    });
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(to_lower(in), out) << testing::PrintToString(in);
    }
    // One code point alone: İ still gives two, Σ has no neighbours to make it final.
    std::string single;
    for (const char32_t cp : {U'A', U'\u0130', U'\u03A3', U'\u00C9', U'\u00E9'}) {
        append_lower(single, cp);
    }
    EXPECT_EQ(single, "ai\xCC\x87\xCF\x83\xC3\xA9\xC3\xA9");
}

} // namespace
} // namespace common::text
