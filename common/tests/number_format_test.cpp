/*
 * Checks the shortest-digit breakdown and its plain rendering against fixed values.
 */
#include "common/number_format.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(FormatPlain, ShortestRoundTripWithoutExponent) {
    // Products such as 30016 * 0.001 are not exactly 30.016, and the shortest round-trip text
    // shows that; -0.0 prints without its sign.
    const std::pair<double, std::string> cases[] = {
        {30016 * 0.001, "30.016000000000002"},
        {45000 * 0.001, "45"},
        {51250 * 0.001, "51.25"},
        {-5000 * 0.001, "-5"},
        {0.0, "0"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {0.000001, "0.000001"},
        {1.5e-7, "0.00000015"},
        {1e21, "1000000000000000000000"},
        {123456.789, "123456.789"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(common::format_plain(value), text) << value;
    }
}

// Exponents follow value = 0.digits × 10^exponent: 1234.5 has exponent 4, and 0.00015 has -3.
TEST(ShortestDigits, DigitsAndExponent) {
    auto d = common::shortest_digits(1234.5);
    EXPECT_FALSE(d.negative);
    EXPECT_EQ(d.digits, "12345");
    EXPECT_EQ(d.exponent, 4);
    d = common::shortest_digits(-0.00015);
    EXPECT_TRUE(d.negative);
    EXPECT_EQ(d.digits, "15");
    EXPECT_EQ(d.exponent, -3);
    d = common::shortest_digits(1e21);
    EXPECT_EQ(d.digits, "1");
    EXPECT_EQ(d.exponent, 22);
}

} // namespace
