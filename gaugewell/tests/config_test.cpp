/*
 * Checks the command-line parser and the listen-address parser against tables of inputs and
 * expected results. parse prepends a program name, runs parse_command_line with string streams,
 * and returns the result together with everything printed, so each case checks both outcome and
 * text. Accepted lines must print nothing, rejected ones end with status 1 and a hint, and help
 * and version end with status 0 and print to the out stream. Listen addresses must be numeric IPv4
 * or bracketed IPv6 with a port, and each error echoes the given text.
 */
#include "gaugewell/config.hpp"

#include <array>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace gaugewell {
namespace {

struct ParseResult {
    std::expected<ExporterArguments, CommandLineExit> result;
    std::string out;
    std::string err;
};

ParseResult parse(std::vector<const char*> args) {
    // The program name fills the first argument slot, so the test args hold only options.
    args.insert(args.begin(), "gaugewell");
    std::ostringstream out;
    std::ostringstream err;
    auto result = parse_command_line(args, out, err);
    return {std::move(result), out.str(), err.str()};
}

TEST(CommandLine, AcceptedLines) {
    // With no options the defaults are :6254, interval 10 and utilization off. The interval parses
    // as an unsigned 64-bit value: a leading + is allowed, and 18446744073709551615 is the largest
    // accepted. Options take either --name=value or a separate value, in any order, and listen
    // addresses are kept as given.
    const auto cases = std::to_array<std::pair<std::vector<const char*>, ExporterArguments>>({
        {{}, {":6254", 10, false}},
        {{"--listen-address", "127.0.0.1:9100", "--interval", "0", "--enable-npu-utilization"},
         {"127.0.0.1:9100", 0, true}},
        {{"--interval=3600", "--listen-address=:9100"}, {":9100", 3600, false}},
        {{"--interval", "+7"}, {":6254", 7, false}},
        {{"--interval", "18446744073709551615"}, {":6254", 18446744073709551615u, false}},
        // Checked after parsing, so that the error is logged like any other start-up failure.
        {{"--listen-address", "localhost:9100"}, {"localhost:9100", 10, false}},
        {{"--listen-address="}, {"", 10, false}},
        {{"--listen-address", ""}, {"", 10, false}},
    });
    for (const auto& [args, expected] : cases) {
        const auto parsed = parse(args);
        ASSERT_TRUE(parsed.result.has_value()) << parsed.err;
        EXPECT_EQ(*parsed.result, expected);
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, "");
    }
}

TEST(CommandLine, RejectedLinesEndWithStatusOneAndAHint) {
    // A minus sign, a leading space, an empty value or a number past the 64-bit maximum is
    // rejected with the parser's message. Duplicated, unknown or short options, a missing value
    // and positional words are named in the error.
    const auto cases = std::to_array<std::pair<std::vector<const char*>, std::string_view>>({
        {{"--interval", "abc"}, "invalid digit found in string"},
        {{"--interval", "-1"}, "invalid digit found in string"},
        {{"--interval=-1"}, "invalid digit found in string"},
        {{"--interval", " 5"}, "invalid digit found in string"},
        {{"--interval", ""}, "cannot parse integer from empty string"},
        {{"--interval="}, "cannot parse integer from empty string"},
        {{"--interval", "18446744073709551616"}, "number too large to fit in target type"},
        {{"--interval"}, "--interval"},
        {{"--interval", "1", "--interval", "2"}, "--interval"},
        {{"--enable-npu-utilization", "--enable-npu-utilization"}, "--enable-npu-utilization"},
        {{"--listen-address", ":1", "--listen-address", ":2"}, "--listen-address"},
        {{"--bogus"}, "--bogus"},
        {{"-i", "5"}, "-i"},
        {{"extra"}, "extra"},
    });
    for (const auto& [args, reason] : cases) {
        const auto parsed = parse(args);
        // Streaming args.size() identifies the failing case in the message.
        ASSERT_FALSE(parsed.result.has_value()) << args.size();
        EXPECT_EQ(parsed.result.error().status, 1);
        EXPECT_NE(parsed.err.find(reason), std::string::npos) << parsed.err;
        // Every rejection points to --help on the error stream and leaves the out stream empty.
        EXPECT_NE(parsed.err.find("--help"), std::string::npos) << parsed.err;
        EXPECT_EQ(parsed.out, "");
    }
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithZero) {
    // Version and help are not arguments: they come back as an exit with status 0, and their text
    // goes to the out stream.
    for (const char* flag : {"-V", "--version"}) {
        const auto parsed = parse({flag});
        ASSERT_FALSE(parsed.result.has_value());
        EXPECT_EQ(parsed.result.error().status, 0);
        EXPECT_EQ(parsed.out, "gaugewell 0.2.1-dev\n");
    }
    for (const char* flag : {"-h", "--help"}) {
        const auto parsed = parse({flag});
        ASSERT_FALSE(parsed.result.has_value());
        EXPECT_EQ(parsed.result.error().status, 0);
        for (const char* text :
             {"Prometheus-compatible metric exporter for Corvane NPU", "--listen-address", "<listen-address>", ":6254",
              "--interval", "<interval>", "[EXPERIMENTAL] If enabled, NPU utilization is also monitored.",
              "Prints help information", "Prints version information", "GAUGEWELL_LOG"}) {
            EXPECT_NE(parsed.out.find(text), std::string::npos) << text;
        }
    }
}

TEST(CommandLine, DebugRendering) {
    EXPECT_EQ(debug_string(ExporterArguments{}),
              R"(ExporterArguments { listen_address: ":6254", interval: 10, enable_npu_utilization: false })");
    EXPECT_EQ(debug_string(ExporterArguments{"[::1]:80", 18446744073709551615u, true}),
              R"(ExporterArguments { listen_address: "[::1]:80", interval: 18446744073709551615, )"
              R"(enable_npu_utilization: true })");
    EXPECT_EQ(debug_string(ExporterArguments{"a\"b\\c\nd\x01", 0, false}),
              R"(ExporterArguments { listen_address: "a\"b\\c\nd\u{1}", interval: 0, enable_npu_utilization: false })");
}

TEST(ListenAddress, NumericSocketAddresses) {
    const auto cases = std::to_array<std::pair<std::string_view, std::string_view>>({
        {":6254", "0.0.0.0:6254"},
        {":0", "0.0.0.0:0"},
        {"127.0.0.1:9100", "127.0.0.1:9100"},
        {"0.0.0.0:65535", "0.0.0.0:65535"},
        {"10.1.2.3:080", "10.1.2.3:80"},
        {"[::1]:9000", "[::1]:9000"},
        {"[::]:80", "[::]:80"},
        {"[::ffff:127.0.0.1]:80", "[::ffff:127.0.0.1]:80"},
    });
    for (const auto& [text, expected] : cases) {
        const auto endpoint = parse_listen_address(text);
        ASSERT_TRUE(endpoint.has_value()) << text;
        std::ostringstream shown;
        shown << *endpoint;
        EXPECT_EQ(shown.str(), expected);
    }
}

TEST(ListenAddress, AnythingElseIsInvalidAndKeepsTheGivenText) {
    // Rejects host names, missing or signed ports, ports above 65535, spaces anywhere, addresses
    // without a port, bracketed IPv4, unbracketed IPv6, zone ids and trailing text.
    for (const std::string_view text : {"",
                                        ":",
                                        ":abc",
                                        "localhost:9100",
                                        "1.2.3:80",
                                        "1.2.3.4",
                                        "1.2.3.4:",
                                        "1.2.3.4:65536",
                                        "1.2.3.4:+80",
                                        "1.2.3.4: 80",
                                        "1.2.3.4:-1",
                                        " 1.2.3.4:80",
                                        "01.2.3.4:80",
                                        "256.1.1.1:80",
                                        "::1:9000",
                                        "[::1]",
                                        "[::1]9000",
                                        "[1.2.3.4]:80",
                                        "[fe80::1%lo]:80",
                                        "[::1]:80x",
                                        "0.0.0.0:6254 "}) {
        const auto endpoint = parse_listen_address(text);
        ASSERT_FALSE(endpoint.has_value()) << text;
        // The error repeats the input verbatim inside square brackets.
        EXPECT_EQ(endpoint.error().to_string(), "Invalid Address: [" + std::string(text) + "]");
    }
}

} // namespace
} // namespace gaugewell
