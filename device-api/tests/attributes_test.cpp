/*
 * Unit tests for the parsers of management attribute text: the alive flag, the heartbeat counter,
 * line splitting, error-counter tables and clock-frequency lines. Each test feeds literal strings
 * and compares either the parsed value or the exact error text, so any change to a message or to
 * the accepted grammar shows up here.
 */
#include "device_api/attributes.hpp"

#include <array>
#include <gtest/gtest.h>

namespace device_api {
namespace {

TEST(AliveTest, OnlyZeroAndOneAreAccepted) {
    EXPECT_EQ(parse_alive("1"), true);
    EXPECT_EQ(parse_alive("0"), false);
    // Surrounding white space is trimmed before the value is compared, yet "01" and "1 1" below
    // are still rejected.
    EXPECT_EQ(parse_alive(" 0 "), false);
    for (const std::string value : {"", "2", "true", "01", "1 1", "\xD9\xA1"}) {
        const auto r = parse_alive(value);
        ASSERT_FALSE(r) << value;
        // The message embeds the raw input, so the expected text is built for each value.
        EXPECT_EQ(r.error().to_string(), "Unexpected value: Bad alive value: " + value + " (only 0 or 1 expected)");
    }
    // An empty value leaves two spaces between the colon and the parenthesis.
    EXPECT_EQ(parse_alive("").error().to_string(), "Unexpected value: Bad alive value:  (only 0 or 1 expected)");
}

TEST(HeartbeatTest, WholeValueAsUnsigned32) {
    EXPECT_EQ(parse_heartbeat("4294967295"), 4294967295U);
    // A leading plus sign and leading zeros are accepted, while 4294967296 below is one past the
    // 32-bit maximum and fails.
    EXPECT_EQ(parse_heartbeat("+7"), 7U);
    EXPECT_EQ(parse_heartbeat("007"), 7U);
    for (const std::string value : {"4294967296", "-1", "12 3", "", "+", "0x10", "\xD9\xA1"}) {
        const auto r = parse_heartbeat(value);
        ASSERT_FALSE(r) << value;
        EXPECT_EQ(r.error().to_string(), "Unexpected value: Bad heartbeat value: " + value);
    }
}

TEST(LinesTest, SplitsAtLineFeedsDroppingOneCarriageReturn) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_attribute_lines(""), V{});
    EXPECT_EQ(split_attribute_lines("a"), V{"a"});
    // A single carriage return before a line feed, or at the very end, is dropped, and a trailing
    // line feed gives no empty last line.
    EXPECT_EQ(split_attribute_lines("a\r\nb\r"), (V{"a", "b"}));
    EXPECT_EQ(split_attribute_lines("a\n\nb\n"), (V{"a", "", "b"}));
    EXPECT_EQ(split_attribute_lines("a\r\r\nb"), (V{"a\r", "b"}));
}

TEST(AtrErrorTest, KeysAreLowerCasedWithUnderscores) {
    // Keys are trimmed and lower-cased beyond ASCII, and each inner space becomes an underscore,
    // so two spaces give two; tabs stay. A later duplicate key overwrites an earlier one. A line
    // is dropped when its value is not a plain unsigned 32-bit decimal or it has a second colon.
    // An empty key is kept.
    const auto cases = std::to_array<std::pair<std::string, ErrorCounters>>({
        {"Total Error: 5\nAXI Error : 0x3\ngarbage", {{"total_error", 5}}},
        {"A B: 1\r\nA b : 2", {{"a_b", 2}}},
        {"no colon at all", {}},
        {"", {}},
        {"  DMA  Timeout :\t+7  \nECC: 4294967296\nX: -1\n: 3", {{"dma__timeout", 7}, {"", 3}}},
        {"Ratio: 1: 2", {}},
        {"\xC3\x89tat G\xC3\x89N\xC3\x89RAL: 1", {{"\xC3\xA9tat_g\xC3\xA9n\xC3\xA9ral", 1}}},
        {"Tab\tKey: 1", {{"tab\tkey", 1}}},
    });
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_atr_error(text), expected) << testing::PrintToString(text);
    }
}

TEST(ClockTest, MatchesNameUnitAndValue) {
    using C = std::vector<ClockFrequency>;
    // A value too large to convert drops only its own line; a missing space after the colon, or an
    // empty name, matches nothing.
    const auto cases = std::to_array<std::pair<std::string, C>>({
        {"NE Clock(MHz): 1000", {{"NE Clock", "MHz", 1000}}},
        {"NE Clock(MHz): 1000\nbroken line\nAXI(MHz): 99999999999", {{"NE Clock", "MHz", 1000}}},
        // Unanchored: leading characters that cannot start a name and trailing text are ignored.
        {"* ne_tensor ( MHz ): 2000 (boost)", {{"ne_tensor", "MHz", 2000}}},
        // The unit runs to the last "): " that is followed by digits.
        {"pll(a): b(MHz): 5", {{"pll", "a): b(MHz", 5}}},
        {"x(MHz):1000", {}},
        {"(MHz): 1", {}},
        {"Horloge \xC3\xA9t\xC3\xA9(MHz): 7", {{"Horloge \xC3\xA9t\xC3\xA9", "MHz", 7}}},
        {"ne(MHz): 12\xD9\xA3", {}}, // a non-ASCII digit matches the pattern, then fails to convert
        {"a(MHz): 1\r\nb(GHz): 2\r\n", {{"a", "MHz", 1}, {"b", "GHz", 2}}},
    });
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_clock_frequencies(text), expected) << testing::PrintToString(text);
    }
}

} // namespace
} // namespace device_api
