/*
 * Turns the command line into ExporterArguments, prints them for a debug log line, and turns a
 * listen address into a TCP endpoint. parse_command_line hands CLI11 a rewritten argument list and
 * converts the interval text only after CLI11's check has accepted it. parse_listen_address
 * accepts "[v6]:port", "v4:port" or ":port", the last meaning every IPv4 interface.
 */
#include "gaugewell/config.hpp"

#include "common/parse_int.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <optional>
#include <ostream>
#include <vector>

namespace gaugewell {
namespace {

// Escapes like a string literal: quotes, backslashes and control characters.
void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Digits only: no sign, no blanks.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // The leading plus is refused before parse_unsigned sees the text, so "+80" is no port.
    if (text.starts_with('+')) {
        return std::nullopt;
    }
    const auto port = common::parse_unsigned<std::uint16_t>(text);
    return port ? std::optional(*port) : std::nullopt;
}

std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view candidate) {
    boost::system::error_code ec;
    if (candidate.starts_with('[')) {
        // The first "]:" splits the text: in "[::1]:9100" the host is "::1" and the port text is
        // "9100".
        const auto close = candidate.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string host(candidate.substr(1, close - 1));
        // A scope suffix would be resolved as an interface name: only numeric text is accepted.
        if (host.find('%') != std::string::npos) {
            return std::nullopt;
        }
        const auto address = boost::asio::ip::make_address_v6(host, ec);
        const auto port = parse_port(candidate.substr(close + 2));
        if (ec || !port) {
            return std::nullopt;
        }
        return boost::asio::ip::tcp::endpoint(address, *port);
    }
    const auto colon = candidate.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string host(candidate.substr(0, colon));
    const auto address = boost::asio::ip::make_address_v4(host, ec);
    const auto port = parse_port(candidate.substr(colon + 1));
    if (ec || !port) {
        return std::nullopt;
    }
    return boost::asio::ip::tcp::endpoint(address, *port);
}

} // namespace

std::string debug_string(const ExporterArguments& arguments) {
    // Only the listen address is quoted; the interval prints as a plain number and the flag as
    // true or false.
    std::string out = "ExporterArguments { listen_address: ";
    append_quoted(out, arguments.listen_address);
    out += fmt::format(", interval: {}, enable_npu_utilization: {} }}", arguments.interval,
                       arguments.enable_npu_utilization);
    return out;
}

std::expected<ExporterArguments, CommandLineExit> parse_command_line(std::span<const char* const> argv,
                                                                     std::ostream& out, std::ostream& err) {
    ExporterArguments arguments;
    // The interval is kept as text while parsing, so the help shows its default and the validator
    // judges the raw value.
    std::string interval = std::to_string(arguments.interval);

    CLI::App app{"Prometheus-compatible metric exporter for Corvane NPU", std::string(program_name)};
    app.footer("Log filter: the environment variable GAUGEWELL_LOG holds a level (error, warn, info, debug,\n"
               "trace, off) or comma-separated target=level directives, e.g.\n"
               "GAUGEWELL_LOG=info,gaugewell::perf_counter=trace. Unset, only errors are logged.");
    app.set_help_flag("-h,--help", "Prints help information");
    app.set_version_flag("-V,--version", fmt::format("{} {}", program_name, program_version),
                         "Prints version information");
    // Giving an option twice is an error; the last value does not win.
    app.add_option("--listen-address", arguments.listen_address)
        ->type_name("<listen-address>")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_option("--interval", interval)
        ->type_name("<interval>")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->check(CLI::Validator(
            [](const std::string& value) -> std::string {
                // An empty string tells CLI11 that the value passed; any other text is reported as
                // the error.
                const auto parsed = common::parse_unsigned<std::uint64_t>(value);
                return parsed ? std::string() : std::string(common::message(parsed.error()));
            },
            "", ""));
    app.add_flag("--enable-npu-utilization", arguments.enable_npu_utilization,
                 "[EXPERIMENTAL] If enabled, NPU utilization is also monitored.")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // CLI11 reads "--option=" as a missing value; it is an empty one, which the checks below
    // then judge like any other value.
    std::vector<const char*> args;
    // Each rewrite turns one argument into two; the two extra slots cover one of each form, and
    // the vector grows if more are needed.
    args.reserve(argv.size() + 2);
    bool options_ended = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        // Only these exact empty forms are rewritten, never argv[0] and never after a "--" that
        // ends the options.
        if (i > 0 && !options_ended && (arg == "--listen-address=" || arg == "--interval=")) {
            args.push_back(arg == "--interval=" ? "--interval" : "--listen-address");
            args.push_back("");
            continue;
        }
        options_ended = options_ended || (i > 0 && arg == "--");
        args.push_back(argv[i]);
    }

    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::Success& e) {
        // --help and --version arrive as CLI::Success: their text is printed and the caller exits
        // with status 0; a parse error prints its message and gives status 1.
        app.exit(e, out, err);
        return std::unexpected(CommandLineExit{0});
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        return std::unexpected(CommandLineExit{1});
    }
    // Validated above.
    arguments.interval = common::parse_unsigned<std::uint64_t>(interval).value_or(0);
    return arguments;
}

std::expected<boost::asio::ip::tcp::endpoint, ExporterError> parse_listen_address(std::string_view text) {
    const std::string candidate = text.starts_with(':') ? "0.0.0.0" + std::string(text) : std::string(text);
    if (auto endpoint = parse_socket_address(candidate)) {
        return *endpoint;
    }
    // The error carries the text as given, not the prefixed candidate.
    return std::unexpected(ExporterError::InvalidAddress{std::string(text)});
}

} // namespace gaugewell
