/*
 * Table tests of parse_unsigned over 8-, 32- and 64-bit targets, and of the error messages.
 */
#include "common/parse_int.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

using common::IntParseError;

// One input with the parse result it should give: a value or an IntParseError.
struct U64Case {
    std::string input;
    std::expected<std::uint64_t, IntParseError> expected;
};

TEST(ParseUnsigned, U64Table) {
    // The table expects one optional leading '+' and leading zeros to be accepted, while a minus
    // sign, spaces, a bare or doubled '+' and non-ASCII digits are invalid digits. The last row
    // expects overflow to be reported before the trailing x is reached.
    const U64Case cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"+5", 5},
        {"010", 10},
        {"18446744073709551615", UINT64_MAX},
        {"", std::unexpected(IntParseError::Empty)},
        {"+", std::unexpected(IntParseError::InvalidDigit)},
        {"-1", std::unexpected(IntParseError::InvalidDigit)},
        {"-5", std::unexpected(IntParseError::InvalidDigit)},
        {"abc", std::unexpected(IntParseError::InvalidDigit)},
        {" 1", std::unexpected(IntParseError::InvalidDigit)},
        {"1 ", std::unexpected(IntParseError::InvalidDigit)},
        {"++1", std::unexpected(IntParseError::InvalidDigit)},
        {"\xd9\xa3", std::unexpected(IntParseError::InvalidDigit)}, // ARABIC-INDIC DIGIT THREE
        {"18446744073709551616", std::unexpected(IntParseError::PosOverflow)},
        {"99999999999999999999x", std::unexpected(IntParseError::PosOverflow)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::parse_unsigned<std::uint64_t>(c.input), c.expected) << "input: '" << c.input << "'";
    }
}

// Each width overflows one past its own maximum: 256 for 8 bits, 4294967296 for 32 bits.
TEST(ParseUnsigned, NarrowTypesOverflowAtTheirLimit) {
    EXPECT_EQ(common::parse_unsigned<std::uint8_t>("255"), 255);
    EXPECT_EQ(common::parse_unsigned<std::uint8_t>("007"), 7);
    EXPECT_EQ(common::parse_unsigned<std::uint8_t>("256"), std::unexpected(IntParseError::PosOverflow));
    EXPECT_EQ(common::parse_unsigned<std::uint32_t>("4294967295"), 4294967295U);
    EXPECT_EQ(common::parse_unsigned<std::uint32_t>("4294967296"), std::unexpected(IntParseError::PosOverflow));
}

// The texts are compared exactly, as callers display them.
TEST(ParseUnsigned, Messages) {
    EXPECT_EQ(common::message(IntParseError::Empty), "cannot parse integer from empty string");
    EXPECT_EQ(common::message(IntParseError::InvalidDigit), "invalid digit found in string");
    EXPECT_EQ(common::message(IntParseError::PosOverflow), "number too large to fit in target type");
}

} // namespace
