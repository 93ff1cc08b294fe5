// The command line of npuadm and the dispatch of the parsed command.
#pragma once

#include "error_report.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace npuadm {

inline constexpr std::string_view program_version = "0.11.3-dev";

enum class OutputFormat { Normal, Json, Yaml };
enum class InfoFormat { Normal, Full, Json, Yaml };

struct InfoCommand {
    InfoFormat format = InfoFormat::Normal;
    bool full = false; // the deprecated --full flag was given
    bool operator==(const InfoCommand&) const = default;
};
struct ListCommand {
    OutputFormat format = OutputFormat::Normal;
    bool operator==(const ListCommand&) const = default;
};
struct PsCommand {
    OutputFormat format = OutputFormat::Normal;
    bool operator==(const PsCommand&) const = default;
};
struct TopCommand {
    std::uint64_t interval = 1000; // milliseconds as typed; top clamps it
    bool operator==(const TopCommand&) const = default;
};
struct VersionCommand {
    OutputFormat format = OutputFormat::Normal;
    bool operator==(const VersionCommand&) const = default;
};
using Command = std::variant<InfoCommand, ListCommand, PsCommand, TopCommand, VersionCommand>;

// The parse ended the run without a command: help, version or a usage error. The texts go to
// standard output and standard error as they are.
struct ParseExit {
    std::string out;
    std::string err;
    int status = 0;
};

// Lower-cases, then: "" or "normal", "json", "yaml"; else "'<lowered>' is an unexpected keyword.".
std::expected<OutputFormat, std::string> parse_output_format(std::string_view text);
// As parse_output_format, plus "full" and its alias "wide".
std::expected<InfoFormat, std::string> parse_info_format(std::string_view text);
// Unsigned 64-bit decimal with an optional '+', with the integer parser's messages.
std::expected<std::uint64_t, std::string> parse_interval(std::string_view text);

// Parses the arguments after the program name.
std::variant<Command, ParseExit> parse_command_line(const std::vector<std::string>& args);

// Runs the command to completion (top runs until the process is interrupted).
CommandResult dispatch(const Command& command);

// Program start: parse, dispatch, report. Returns the exit status.
int run_program(int argc, const char* const* argv);

} // namespace npuadm
