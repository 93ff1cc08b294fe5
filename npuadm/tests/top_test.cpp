/*
 * Checks the helpers behind the top view. clamp_interval bounds the sampling interval, and
 * format_rfc3339 prints UTC timestamps. top_line fits one row under the header's columns, and
 * top_lines turns two samples of performance counters into rows in SampleKey order.
 */
#include "top.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace npuadm {
namespace {

using device_api::PerformanceCounter;
using device_api::Timestamp;

TEST(Top, ClampsTheInterval) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 100}, {50, 100}, {100, 100}, {1000, 1000}, {4000, 4000}, {10000, 4000}, {UINT64_MAX, 4000}};
    for (const auto& [given, effective] : cases) {
        EXPECT_EQ(clamp_interval(given), effective) << given;
    }
}

TEST(Top, FormatsRfc3339WithTrimmedNanoseconds) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        std::string_view expected;
    };
    // Trailing zeros of the nanoseconds are dropped, and a zero fraction is left out entirely. A
    // negative second with 500000000 nanoseconds lands half a second before the epoch. The last
    // two rows are the ends of the four-digit year range.
    const std::vector<Case> cases = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {1714564800, 120000000, "2024-05-01T12:00:00.12Z"},
        {1714564800, 1, "2024-05-01T12:00:00.000000001Z"},
        {1709164799, 999999999, "2024-02-28T23:59:59.999999999Z"},
        {1709251199, 0, "2024-02-29T23:59:59Z"},
        {-1, 500000000, "1969-12-31T23:59:59.5Z"},
        {253402300799, 0, "9999-12-31T23:59:59Z"},
        {-62167219200, 0, "0000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        // value_or turns an empty result into a visible mismatch instead of an exception.
        EXPECT_EQ(format_rfc3339(c.seconds, c.nanos).value_or("error"), c.expected) << c.seconds;
    }
    EXPECT_FALSE(format_rfc3339(253402300800, 0).has_value());
    EXPECT_FALSE(format_rfc3339(-62167219201, 0).has_value());
}

TEST(Top, LinesUpUnderTheHeader) {
    // Positions are compared from Datetime on, so whatever top_header holds before its first
    // column title cannot shift them.
    const std::string_view header = top_header.substr(top_header.rfind("Datetime"));
    const std::string line =
        top_line("2024-05-01T12:00:00Z", {42, "npu0pe0"}, device_api::Utilization(0.5, 0.25, 0.75), "infer");
    // Utilization fractions are printed as percentages with two decimals, so 0.5 becomes 50.00.
    EXPECT_EQ(line, "2024-05-01T12:00:00Z            42        npu0pe0        50.00     25.00    75.00   infer\n");
    EXPECT_EQ(line.find("42"), header.find("PID"));
    EXPECT_EQ(line.find("npu0pe0"), header.find("Device"));
    // Numbers are right-aligned: the end of each value meets the end of its title, so both sides
    // add their text's length.
    EXPECT_EQ(line.find("50.00") + 5, header.find("NPU(%)") + 6);
    EXPECT_EQ(line.find("25.00") + 5, header.find("Comp(%)") + 7);
    EXPECT_EQ(line.find("75.00") + 5, header.find("I/O(%)") + 6);
    EXPECT_EQ(line.find("infer"), header.find("Command"));
    // Longer values push the rest of the line right; controls in the command line are escaped.
    EXPECT_EQ(top_line("2024-05-01T12:00:00.123456789Z", {4294967295, "npu255pe10-11"},
                       device_api::Utilization(1, 0, 1), "a\nb\x1b"),
              "2024-05-01T12:00:00.123456789Z  4294967295  npu255pe10-11   100.00      0.00   100.00   a\\x0ab\\x1b\n");
}

TEST(Top, PrintsPairsSeenInBothSamplesInKeyOrderWithThePreviousCommandLine) {
    const Timestamp t0{1000, 0};
    const Timestamp t1{1001, 0};
    const PerformanceCounter before(t0, 1000000000, 100, 50);
    // Over one second the three counters advance by 1000000000, 500000000 and 250000000, which the
    // expected rows read as 0.5 in every column.
    const PerformanceCounter after(t1, 2000000000, 500000100, 250000050);
    Sample previous;
    previous.insert_or_assign({10, "npu0pe0"}, SampleEntry{"ten old", before});
    previous.insert_or_assign({9, "npu0pe1"}, SampleEntry{"nine b", before});
    previous.insert_or_assign({9, "npu0pe0"}, SampleEntry{"nine a", before});
    previous.insert_or_assign({11, "npu1"}, SampleEntry{"gone", before});
    Sample current;
    current.insert_or_assign({10, "npu0pe0"}, SampleEntry{"ten new", after});
    current.insert_or_assign({9, "npu0pe1"}, SampleEntry{"nine b", after});
    current.insert_or_assign({9, "npu0pe0"}, SampleEntry{"nine a", before}); // did not advance
    current.insert_or_assign({12, "npu1"}, SampleEntry{"new", after});

    // Rows come only for keys present in both samples, in key order. Pid 11 and pid 12 each appear
    // in only one sample and are dropped, and the command line is taken from previous (ten old,
    // not ten new).
    const auto lines = top_lines(previous, current, "T");
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], top_line("T", {9, "npu0pe0"}, device_api::Utilization(0, 0, 0), "nine a"));
    EXPECT_EQ(lines[1], top_line("T", {9, "npu0pe1"}, device_api::Utilization(0.5, 0.5, 0.5), "nine b"));
    EXPECT_EQ(lines[2], top_line("T", {10, "npu0pe0"}, device_api::Utilization(0.5, 0.5, 0.5), "ten old"));
    // With an empty previous sample there is nothing to compare against, so no rows come out.
    EXPECT_TRUE(top_lines({}, current, "T").empty());
}

TEST(Top, KeysOrderByPidThenNameBytes) {
    // Pid is compared first, as a number, so 9 sorts before 10 even though npu1 follows npu0. A
    // name that is a prefix of another sorts first, whatever bytes follow.
    EXPECT_LT((SampleKey{9, "npu1"}), (SampleKey{10, "npu0"}));
    EXPECT_LT((SampleKey{9, "npu0pe0"}), (SampleKey{9, "npu0pe1"}));
    EXPECT_LT((SampleKey{9, "npu0"}), (SampleKey{9, "npu0pe0"}));
    EXPECT_LT((SampleKey{9, "npu0"}), (SampleKey{9, "npu0\xc3\xa9"}));
}

} // namespace
} // namespace npuadm
