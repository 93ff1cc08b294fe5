/*
 * Tests the metrics registry and its text encoding. format_value writes doubles as the shortest
 * text that reads back, and append_escaped escapes label values. SharedRegistry guards a Registry:
 * gauge families are created inside with_lock, then updated through GaugeCell handles. render()
 * builds the whole document: families in registration order, each with HELP and TYPE lines and
 * samples sorted by label values, then a final EOF line. It returns shared text that is reused
 * until a value changes. The concurrent tests check that adds are not lost and that scrapes racing
 * a writer see complete documents.
 */
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <thread>
#include <vector>

namespace gaugewell {
namespace {

TEST(ValueFormat, ShortestTextWithWholeNumbersAndExponents) {
    // Whole numbers keep ".0". Plain notation runs up to 1e20 and down to 1e-6, with exponents
    // outside that range. 0.1 + 0.2 prints every digit needed to read back the exact double. The
    // last literal has more digits than a double holds, so only the digits that identify it
    // appear.
    const auto cases = std::to_array<std::pair<double, std::string_view>>({
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-12.0, "-12.0"},
        {45000.0, "45000.0"},
        {4294967295.0, "4294967295.0"},
        {1002.0, "1002.0"},
        {0.5, "0.5"},
        {0.25, "0.25"},
        {1.234567, "1.234567"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000.0"},
        {123456789012345678901.0, "123456789012345680000.0"},
        {1e21, "1e21"},
        {-2.5e25, "-2.5e25"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.000001, "0.000001"},
        {0.0000012345, "0.0000012345"},
        {9.99e-7, "9.99e-7"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {18446744073709.551615, "18446744073709.55"},
    });
    for (const auto& [value, text] : cases) {
        // On failure the raw bits are printed, since two doubles that look alike in text can still
        // differ.
        EXPECT_EQ(format_value(value), text) << std::bit_cast<std::uint64_t>(value);
    }
}

TEST(ValueFormat, EveryFiniteDoubleReadsBack) {
    // A fixed seed makes the run repeatable. Random 64-bit patterns cover subnormals, extreme
    // exponents and both signs.
    std::mt19937_64 random(42);
    for (int i = 0; i < 200000; ++i) {
        const auto value = std::bit_cast<double>(random());
        // NaN and the infinities are skipped; NaN would never compare equal to its own read-back.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = format_value(value);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // Each text must contain a decimal point or an exponent, so a whole number never reads as
        // an integer.
        ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
    }
}

TEST(LabelEscaping, OnlyBackslashQuoteAndLineFeedChange) {
    // Tab, carriage return and non-ASCII bytes pass through unchanged; only backslash, double
    // quote and line feed are escaped.
    const auto cases = std::to_array<std::pair<std::string_view, std::string_view>>({
        {"NE PWR", "NE PWR"},
        {"", ""},
        {"Température °C", "Température °C"},
        {"tab\there\rcr", "tab\there\rcr"},
        {R"(a"b)", R"(a\"b)"},
        {R"(C:\x)", R"(C:\\x)"},
        {"two\nlines", R"(two\nlines)"},
        {"\"\\\n", R"(\"\\\n)"},
    });
    for (const auto& [raw, escaped] : cases) {
        std::string out;
        append_escaped(out, raw);
        EXPECT_EQ(out, escaped) << raw;
    }
}

TEST(Encoding, FamiliesInRegistrationOrderThenEof) {
    SharedRegistry shared;
    // Families are registered while the lock is held, and the tuple returns their handles for use
    // after it is released.
    auto [zeta, alpha, empty] = shared.with_lock([](Registry& registry) {
        return std::tuple{registry.register_gauge<DeviceLabels>("zeta_metric", "The last letter"),
                          registry.register_gauge<ClockLabels>("alpha_metric", "The first letter"),
                          registry.register_gauge<DeviceLabels>("empty_metric", "Nothing here")};
    });
    zeta->get_or_create({"npu1"}).set(0.0);
    zeta->get_or_create({"npu0"}).set(1.0);
    alpha->get_or_create({"npu0", "NE Clock", "MHz"}).set(1000.0);

    // zeta renders first despite its name, and its npu0 sample comes before npu1 even though npu1
    // was set first. The empty family still gets HELP and TYPE lines, and each HELP text gains a
    // trailing period.
    EXPECT_EQ(*shared.render(), "# HELP zeta_metric The last letter.\n"
                                "# TYPE zeta_metric gauge\n"
                                "zeta_metric{device=\"npu0\"} 1.0\n"
                                "zeta_metric{device=\"npu1\"} 0.0\n"
                                "# HELP alpha_metric The first letter.\n"
                                "# TYPE alpha_metric gauge\n"
                                "alpha_metric{device=\"npu0\",component=\"NE Clock\",unit=\"MHz\"} 1000.0\n"
                                "# HELP empty_metric Nothing here.\n"
                                "# TYPE empty_metric gauge\n"
                                "# EOF\n");
}

TEST(Encoding, EmptyRegistryIsJustEof) {
    SharedRegistry shared;
    EXPECT_EQ(*shared.render(), "# EOF\n");
}

TEST(Encoding, HostileLabelValuesStayInsideTheirSample) {
    SharedRegistry shared;
    auto family = shared.with_lock(
        [](Registry& registry) { return registry.register_gauge<SensorLabels>("corvane_npu_hw_temperature", "T"); });
    // This label value tries to close the sample and inject extra lines, including a fake EOF.
    // Escaping quote, backslash and line feed keeps it all inside one label value.
    family->get_or_create({"npu0", "x\"} 1\nfake_metric 2\n# EOF\n\\"}).set(45000.0);

    EXPECT_EQ(*shared.render(), "# HELP corvane_npu_hw_temperature T.\n"
                                "# TYPE corvane_npu_hw_temperature gauge\n"
                                "corvane_npu_hw_temperature{device=\"npu0\",label=\"x\\\"} 1\\nfake_metric 2\\n# "
                                "EOF\\n\\\\\"} 45000.0\n"
                                "# EOF\n");
}

TEST(GaugeCell, SetAddGetAndConcurrentAddsLoseNothing) {
    SharedRegistry shared;
    auto family = shared.with_lock([](Registry& r) { return r.register_gauge<DeviceLabels>("m", "h"); });
    GaugeCell& cell = family->get_or_create({"npu0"});
    // A new cell starts at 0.0.
    EXPECT_EQ(cell.get(), 0.0);
    cell.set(2.5);
    cell.add(0.5);
    EXPECT_EQ(cell.get(), 3.0);
    // The same labels return the same cell, so a held reference and a fresh lookup update one
    // value.
    EXPECT_EQ(&family->get_or_create({"npu0"}), &cell);

    cell.set(0.0);
    std::vector<std::thread> threads;
    threads.reserve(4);
    // Four threads each add 1.0 twenty thousand times, so the total must be 80,000; any lost
    // update would leave it smaller.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                family->get_or_create({"npu0"}).add(1.0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(cell.get(), 80000.0);
}

TEST(Render, ReusesTheTextUntilSomethingChanges) {
    SharedRegistry shared;
    auto family = shared.with_lock([](Registry& r) { return r.register_gauge<DeviceLabels>("m", "h"); });
    family->get_or_create({"npu0"}).set(1.0);

    auto first = shared.render();
    // While nothing changes, render returns the same shared text, compared here by pointer.
    EXPECT_EQ(shared.render(), first);
    family->get_or_create({"npu0"}).set(1.0); // same value: same text
    EXPECT_EQ(shared.render(), first);

    family->get_or_create({"npu0"}).set(2.0);
    auto second = shared.render();
    EXPECT_EQ(*second, "# HELP m h.\n# TYPE m gauge\nm{device=\"npu0\"} 2.0\n# EOF\n");
    // Creating a cell alone changes the document, because the new sample appears with 0.0.
    family->get_or_create({"npu1"});
    auto third = shared.render();
    EXPECT_EQ(*third, "# HELP m h.\n# TYPE m gauge\nm{device=\"npu0\"} 2.0\nm{device=\"npu1\"} 0.0\n# EOF\n");
    family->get_or_create({"npu0"}).add(1.0);
    const auto fourth = shared.render();
    EXPECT_EQ(*fourth, "# HELP m h.\n# TYPE m gauge\nm{device=\"npu0\"} 3.0\nm{device=\"npu1\"} 0.0\n# EOF\n");

    // Texts still held by earlier responses are never written over.
    EXPECT_EQ(*first, "# HELP m h.\n# TYPE m gauge\nm{device=\"npu0\"} 1.0\n# EOF\n");
    EXPECT_EQ(*second, "# HELP m h.\n# TYPE m gauge\nm{device=\"npu0\"} 2.0\n# EOF\n");
}

TEST(Render, ConcurrentUpdatesAndScrapesGiveWholeDocuments) {
    SharedRegistry shared;
    auto family = shared.with_lock([](Registry& r) { return r.register_gauge<ErrorLabels>("corvane_npu_error", "E"); });
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i) {
            // The writer keeps creating new cells across 64 devices and 7 labels, so the document
            // grows while it is being scraped.
            family->get_or_create({fmt::format("npu{}", i % 64), fmt::format("e{}", i % 7)}).set(i);
        }
        done = true;
    });
    const std::regex sample(R"(corvane_npu_error\{device="npu\d+",label="e\d"\} \d+\.0)");
    std::vector<std::thread> scrapers;
    scrapers.reserve(2);
    std::atomic<int> bad{0};
    for (int t = 0; t < 2; ++t) {
        scrapers.emplace_back([&] {
            do {
                const auto body = shared.render();
                std::string_view text = *body;
                // Each body must begin with the header lines and end with the EOF line; a torn
                // document counts as bad.
                if (!text.starts_with("# HELP corvane_npu_error E.\n# TYPE corvane_npu_error gauge\n") ||
                    !text.ends_with("\n# EOF\n")) {
                    ++bad;
                }
                // The + 6 skips the "gauge\n" that ends the TYPE line, leaving only sample lines
                // before EOF.
                text.remove_prefix(text.find("gauge\n") + 6);
                while (!text.starts_with("# EOF")) {
                    const auto end = text.find('\n');
                    // Each line must be one complete sample; a line cut mid-write fails the
                    // pattern.
                    if (!std::regex_match(std::string(text.substr(0, end)), sample)) {
                        ++bad;
                    }
                    text.remove_prefix(end + 1);
                }
            } while (!done);
        });
    }
    writer.join();
    for (auto& scraper : scrapers) {
        scraper.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(family->size(), 64u * 7u); // 64 and 7 are coprime: 3000 updates reach every pair
}

} // namespace
} // namespace gaugewell
