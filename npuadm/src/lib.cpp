/*
 * Builds the npuadm command line on a CLI11 parser from one table of subcommand definitions, and
 * turns each parse into either a Command or a ParseExit carrying help, version or usage-error
 * text. parse_command_line first rewrites the arguments with normalise, then registers every
 * subcommand; the option checks write parsed values straight into that subcommand's Command,
 * copied from the table. The help pages are composed here from the same table, not by the parser,
 * so they follow its order. run_program chains parsing, writing any exit texts, dispatch and error
 * reporting.
 */
#include "lib.hpp"

#include "display_text.hpp"
#include "info.hpp"
#include "list.hpp"
#include "output.hpp"
#include "ps.hpp"
#include "top.hpp"
#include "version.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <common/parse_int.hpp>
#include <csignal>
#include <iterator>
#include <optional>

namespace npuadm {
namespace {

// These texts are shared by the parser setup and the hand-built help pages, so both show the same
// words.
constexpr std::string_view about_text = "Controls the CORVANE NPU. Find more information at https://npu.example.com";
constexpr std::string_view help_flag_help = "Prints help information";
constexpr std::string_view version_flag_help = "Prints version information";
constexpr std::string_view help_about = "Prints this message or the help of the given subcommand(s)";
constexpr std::string_view help_arg_help = "The subcommand whose help message to display";
constexpr std::string_view format_help = "Set output format. One of: (normal, json, yaml)";
constexpr std::string_view info_format_help = "Set output format. One of: (normal, full, json, yaml)";

// One option of a subcommand; a flag when it takes no value.
struct OptionDef {
    std::string_view name;
    std::string_view value_name; // empty for a flag
    std::string_view help;
    // Shown in help only. The value actually used when the option is absent is the field
    // initializer of the matching Command.
    std::string_view default_value;
};

// A definition's position in subcommands() is the index parse_command_line uses to match it with
// its Command and its CLI11 subcommand.
struct SubcommandDef {
    std::string_view name;
    std::string_view about;
    std::vector<OptionDef> options;
    Command command; // what it parses into, before its options are read
};

// Built on the first call and returned by reference afterwards. The order of the entries sets the
// SUBCOMMANDS order in help. Only info declares a flag, and parse_command_line binds it to
// InfoCommand::full.
const std::vector<SubcommandDef>& subcommands() {
    static const std::vector<SubcommandDef> definitions = {
        {"info",
         "Shows details of NPU devices",
         {{"--format", "format", info_format_help, "normal"}, {"--full", "", "", ""}},
         InfoCommand{}},
        {"list", "Display NPU device list", {{"--format", "format", format_help, "normal"}}, ListCommand{}},
        {"ps",
         "Prints a list of processes using the NPU device.",
         {{"--format", "format", format_help, "normal"}},
         PsCommand{}},
        {"top",
         "Periodically print the NPU utilization by process and device.",
         {{"--interval", "interval", "set refresh interval (ms)", "1000"}},
         TopCommand{}},
        {"version",
         "Prints the npuadm version information",
         {{"--format", "format", format_help, "normal"}},
         VersionCommand{}},
    };
    return definitions;
}

// Used both as the -V output and as the first line of the program help.
std::string version_line() {
    return "npuadm " + std::string(program_version);
}

// Rows of one help section: what is typed, and its help text.
using HelpRows = std::vector<std::pair<std::string, std::string>>;

// The help texts aligned in one column.
std::string section(std::string_view title, const HelpRows& rows) {
    // The help column starts four spaces after the longest left text. For example, with "    -h,
    // --help" (14 characters) and "    -V, --version" (17), width is 17 and the first row gets 17
    // - 14 + 4 = 7 spaces.
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    std::string out = "\n" + std::string(title) + ":\n";
    for (const auto& [left, help] : rows) {
        out += left;
        // A row with empty help, such as --full, is printed with no trailing padding.
        if (!help.empty()) {
            out.append(width - left.size() + 4, ' ');
            out += help;
        }
        out += '\n';
    }
    return out;
}

// Listed on the program page and appended to every subcommand page.
HelpRows builtin_flags() {
    return {{"    -h, --help", std::string(help_flag_help)}, {"    -V, --version", std::string(version_flag_help)}};
}

std::string program_help() {
    std::string out = version_line() + "\n" + std::string(about_text) + "\n\nUSAGE:\n    npuadm <SUBCOMMAND>\n";
    out += section("FLAGS", builtin_flags());
    HelpRows subs;
    for (const auto& sub : subcommands()) {
        subs.emplace_back("    " + std::string(sub.name), sub.about);
    }
    // The help entry is not in the table, so it is added last, after the table's subcommands.
    subs.emplace_back("    help", help_about);
    out += section("SUBCOMMANDS", subs);
    return out;
}

std::string subcommand_help(const SubcommandDef& sub) {
    HelpRows flags;
    HelpRows options;
    for (const auto& opt : sub.options) {
        // An empty value_name marks a flag, which is listed without a placeholder or default.
        if (opt.value_name.empty()) {
            flags.emplace_back("        " + std::string(opt.name), opt.help);
        } else {
            // This gives, for example, "        --format <format>" with the help "... [default:
            // normal]".
            options.emplace_back("        " + std::string(opt.name) + " <" + std::string(opt.value_name) + ">",
                                 std::string(opt.help) + " [default: " + std::string(opt.default_value) + "]");
        }
    }
    // The subcommand's own flags come first, and -h and -V follow them.
    std::ranges::move(builtin_flags(), std::back_inserter(flags));
    std::string out = "npuadm-" + std::string(sub.name) + " " + std::string(program_version) + "\n" +
                      std::string(sub.about) + "\n\nUSAGE:\n    npuadm " + std::string(sub.name) + " [FLAGS]" +
                      (options.empty() ? "" : " [OPTIONS]") + "\n";
    out += section("FLAGS", flags);
    // The OPTIONS section and the "[OPTIONS]" usage marker appear only when the subcommand has a
    // value option.
    if (!options.empty()) {
        out += section("OPTIONS", options);
    }
    return out;
}

std::string help_subcommand_help() {
    std::string out = "npuadm-help " + std::string(program_version) + "\n" + std::string(help_about) +
                      "\n\nUSAGE:\n    npuadm help [subcommand]...\n";
    out += section("ARGS", {{"    <subcommand>...", std::string(help_arg_help)}});
    return out;
}

ParseExit usage_error(std::string message) {
    // Standard output stays empty, and the message with its hint goes to standard error with
    // status 1.
    return ParseExit{"", "error: " + std::move(message) + "\n\nFor more information try --help\n", 1};
}

// The check of an option value failed: which option, and the check's own message.
struct ValueFailure {
    // option holds the label built in parse_command_line, such as "--format <format>".
    std::string option;
    std::string message;
};

// The parser takes "--format=" as a missing value and a subcommand name after `help` as the
// next subcommand; this puts both into the forms it reads as intended.
std::vector<std::string> normalise(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 2);
    bool after_help = false;
    bool first_positional_seen = false;
    for (const auto& arg : args) {
        // Only a lone trailing '=' qualifies: "--format=" becomes "--format" followed by an empty
        // argument, while "--format=json" and "--=" pass through unchanged.
        if (arg.size() > 3 && arg.starts_with("--") && arg.back() == '=' && arg.find('=') == arg.size() - 1) {
            out.push_back(arg.substr(0, arg.size() - 1));
            out.emplace_back();
            continue;
        }
        // When help was the first positional argument, "--" is inserted before the next non-dash
        // argument. This makes the parser read it as a name for help rather than as a subcommand
        // to run. It happens at most once, because after_help is then cleared.
        if (after_help && !arg.starts_with("-")) {
            out.emplace_back("--");
            after_help = false;
        } else if (after_help && arg == "--") {
            after_help = false;
        }
        // Only the first positional argument can switch on after_help. A later "help" is kept as
        // an ordinary argument.
        if (!first_positional_seen && !arg.starts_with("-")) {
            first_positional_seen = true;
            after_help = arg == "help";
        }
        out.push_back(arg);
    }
    return out;
}

std::variant<Command, ParseExit> help_for(const std::vector<std::string>& names) {
    // "npuadm help" with no names prints the program help, like no subcommand at all.
    if (names.empty()) {
        return ParseExit{program_help(), "", 0};
    }
    std::string text;
    // "npuadm help help" shows the page for help itself.
    if (names.front() == "help") {
        text = help_subcommand_help();
    } else {
        const auto& subs = subcommands();
        const auto it =
            std::find_if(subs.begin(), subs.end(), [&](const SubcommandDef& s) { return s.name == names.front(); });
        // An unknown first name is reported before any extra names are looked at.
        if (it == subs.end()) {
            return usage_error("The subcommand '" + names.front() + "' wasn't recognized");
        }
        text = subcommand_help(*it);
    }
    // Each extra name is an error. For example, "help list ps" reports 'ps'.
    if (names.size() > 1) {
        // None of the subcommands has subcommands of its own.
        return usage_error("The subcommand '" + names[1] + "' wasn't recognized");
    }
    return ParseExit{text, "", 0};
}

} // namespace

std::expected<OutputFormat, std::string> parse_output_format(std::string_view text) {
    const std::string lowered = unicode_lowercase(text);
    // Empty text counts as Normal, so "--format=" (which normalise turns into an empty value)
    // selects the default format.
    if (lowered.empty() || lowered == "normal") {
        return OutputFormat::Normal;
    }
    if (lowered == "json") {
        return OutputFormat::Json;
    }
    if (lowered == "yaml") {
        return OutputFormat::Yaml;
    }
    // The message quotes the lower-cased text, not the text as typed.
    return std::unexpected("'" + lowered + "' is an unexpected keyword.");
}

std::expected<InfoFormat, std::string> parse_info_format(std::string_view text) {
    const std::string lowered = unicode_lowercase(text);
    // "full" and "wide" are tested first. Everything else, including the error message, comes from
    // parse_output_format.
    if (lowered == "full" || lowered == "wide") {
        return InfoFormat::Full;
    }
    const auto format = parse_output_format(lowered);
    if (!format) {
        return std::unexpected(format.error());
    }
    switch (*format) {
    case OutputFormat::Json:
        return InfoFormat::Json;
    case OutputFormat::Yaml:
        return InfoFormat::Yaml;
    case OutputFormat::Normal:
        break;
    }
    return InfoFormat::Normal;
}

std::expected<std::uint64_t, std::string> parse_interval(std::string_view text) {
    const auto value = common::parse_unsigned<std::uint64_t>(text);
    if (!value) {
        return std::unexpected(std::string(common::message(value.error())));
    }
    return *value;
}

// A fresh parser and fresh Commands are built on each call. The checks capture failure, commands
// and the loop's locals by reference, so they all stay within this call.
std::variant<Command, ParseExit> parse_command_line(const std::vector<std::string>& raw_args) {
    CLI::App app{std::string(about_text), "npuadm"};
    app.set_help_flag("-h,--help", std::string(help_flag_help));
    app.set_version_flag("-V,--version", version_line(), std::string(version_flag_help));

    // Only the first failing check is kept. Later failures still reject their values but do not
    // overwrite it.
    std::optional<ValueFailure> failure;
    // A check that parses the value into `target` and records the first failure with its option.
    auto checked = [&failure](std::string option, auto parse, auto& target) {
        return CLI::Validator(
            [&failure, option = std::move(option), parse, &target](std::string& value) -> std::string {
                auto parsed = parse(value);
                if (!parsed) {
                    if (!failure) {
                        failure = ValueFailure{option, parsed.error()};
                    }
                    // Returning a non-empty string makes CLI11 reject the value, which surfaces as
                    // a ParseError below.
                    return parsed.error();
                }
                // target is written only on success; after a failure it keeps its default.
                target = *parsed;
                return {};
            },
            "", "");
    };

    const auto& defs = subcommands();
    // What each subcommand parses into, in the order of `defs`; its option checks fill it in.
    std::vector<Command> commands;
    // commands[i] starts as a copy of defs[i].command, and the checks registered below fill its
    // fields in.
    std::ranges::transform(defs, std::back_inserter(commands), &SubcommandDef::command);
    // Every value option shares this dummy string. The values that count reach the Commands only
    // through the checks.
    std::string ignored_value;
    std::vector<std::string> help_names;

    std::vector<CLI::App*> apps;
    std::vector<CLI::Option*> value_options;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const auto& def = defs[i];
        auto* sub = app.add_subcommand(std::string(def.name), std::string(def.about));
        // Each subcommand gets its own -V, so "npuadm list -V" also prints the version.
        sub->set_version_flag("-V,--version", version_line(), std::string(version_flag_help));
        apps.push_back(sub);
        for (const auto& opt : def.options) {
            if (opt.value_name.empty()) {
                // std::get throws unless the command is an InfoCommand; in the table only info
                // declares a flag.
                sub->add_flag(std::string(opt.name), std::get<InfoCommand>(commands[i]).full);
                continue;
            }
            auto* option = sub->add_option(std::string(opt.name), ignored_value, std::string(opt.help));
            const std::string label = std::string(opt.name) + " <" + std::string(opt.value_name) + ">";
            // The parser is chosen by command type: info uses parse_info_format into format, top
            // uses parse_interval into interval, and the rest use parse_output_format into format.
            option->check(std::visit(
                [&]<typename C>(C& target) {
                    if constexpr (std::is_same_v<C, InfoCommand>) {
                        return checked(label, parse_info_format, target.format);
                    } else if constexpr (std::is_same_v<C, TopCommand>) {
                        return checked(label, parse_interval, target.interval);
                    } else {
                        return checked(label, parse_output_format, target.format);
                    }
                },
                commands[i]));
            // Kept so a rejected repetition can be reported with the option's name.
            value_options.push_back(option);
        }
    }
    auto* help = app.add_subcommand("help", std::string(help_about));
    // Collects the names given after help, which the "--" from normalise forces to be positional.
    help->add_option("subcommand", help_names, std::string(help_arg_help));

    std::vector<std::string> args = normalise(raw_args);
    // CLI11's vector overload of parse takes its arguments in reverse order.
    std::reverse(args.begin(), args.end()); // the parser consumes from the back
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        // -h after a subcommand shows that subcommand's page. The first subcommand the parser
        // marks as parsed wins.
        for (std::size_t i = 0; i < apps.size(); ++i) {
            if (apps[i]->parsed()) {
                return ParseExit{subcommand_help(defs[i]), "", 0};
            }
        }
        return ParseExit{help->parsed() ? help_subcommand_help() : program_help(), "", 0};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{std::string(e.what()) + "\n", "", 0};
    } catch (const CLI::ParseError& e) {
        // A failed value check takes precedence, because its message names the option and the
        // cause.
        if (failure) {
            return usage_error("Invalid value for '" + failure->option + "': " + failure->message);
        }
        // Next comes a value option given more than once. Any other parse error uses CLI11's own
        // message.
        for (const auto* option : value_options) {
            if (option->count() > 1) {
                return usage_error("The argument '" + option->get_name() +
                                   "' was provided more than once, but cannot be used multiple times");
            }
        }
        return usage_error(e.what());
    }

    // help is checked before the table's subcommands, and help_for turns the collected names into
    // text or an error.
    if (help->parsed()) {
        return help_for(help_names);
    }
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (apps[i]->parsed()) {
            return commands[i];
        }
    }
    // With no subcommand at all, the program help goes to standard error with status 1.
    return ParseExit{"", program_help(), 1};
}

// VersionCommand is handled in the final else, so each alternative of Command reaches exactly one
// run_ function.
CommandResult dispatch(const Command& command) {
    return std::visit(
        []<typename C>(const C& c) -> CommandResult {
            if constexpr (std::is_same_v<C, InfoCommand>) {
                return run_info(c.format, c.full);
            } else if constexpr (std::is_same_v<C, ListCommand>) {
                return run_list(c.format);
            } else if constexpr (std::is_same_v<C, PsCommand>) {
                return run_ps(c.format);
            } else if constexpr (std::is_same_v<C, TopCommand>) {
                return run_top(c.interval);
            } else {
                return run_version(c.format);
            }
        },
        command);
}

int run_program(int argc, const char* const* argv) {
    // A closed pipe must come back from write() as EPIPE and be reported, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    // std::min skips the program name when there is one. With argc 0 the list is empty.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    auto parsed = parse_command_line(args);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        // Nothing more can be done if these writes fail; the status already says how it ended.
        (void)write_all(1, exit->out);
        (void)write_all(2, exit->err);
        return exit->status;
    }
    // std::get cannot throw here, because the ParseExit case has already returned.
    const auto result = dispatch(std::get<Command>(parsed));
    if (!result) {
        (void)write_all(2, result.error().render());
        return 1;
    }
    return 0;
}

} // namespace npuadm
