// The exporter's command line and the listen address it names.
#pragma once

#include "gaugewell/error.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility> // must come before Asio with g++ 12

namespace gaugewell {

inline constexpr std::string_view program_name = "gaugewell";
inline constexpr std::string_view program_version = "0.2.1-dev";

struct ExporterArguments {
    std::string listen_address = ":6254"; // as given on the command line; see parse_listen_address
    std::uint64_t interval = 10;          // seconds between the end of one collection cycle and the next
    bool enable_npu_utilization = false;  // also track the performance counters, every second
    bool operator==(const ExporterArguments&) const = default;
};

// ExporterArguments { listen_address: ":6254", interval: 10, enable_npu_utilization: false }
// The address is quoted and escaped like a string literal, so odd input stays on one line.
std::string debug_string(const ExporterArguments& arguments);

// The command line asked for help or the version (printed, status 0) or was rejected (reported
// with a usage hint, status 1). Either way the process ends with `status`.
struct CommandLineExit {
    int status;
};

// Parses argv (program name first). Help and version go to `out`, errors to `err`.
std::expected<ExporterArguments, CommandLineExit> parse_command_line(std::span<const char* const> argv,
                                                                     std::ostream& out, std::ostream& err);

// ":port" listens on every IPv4 address; otherwise "a.b.c.d:port" or "[v6]:port", numeric only.
// Fails with InvalidAddress carrying `text` unchanged.
std::expected<boost::asio::ip::tcp::endpoint, ExporterError> parse_listen_address(std::string_view text);

} // namespace gaugewell
