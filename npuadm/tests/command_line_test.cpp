/*
 * Tests parse_command_line, which yields either a Command to run or a ParseExit holding an exit
 * status and the text for standard output and standard error. Two helpers pull out the alternative
 * a test expects and record a failure when the other one comes back. The cases cover accepted
 * option values, rejected values with their exact messages, usage errors, and the help and version
 * output.
 */
#include "lib.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace npuadm {
namespace {

// If parsing gives a command instead, the failure is recorded and a default ParseExit is returned,
// so the caller's checks still run.
ParseExit exit_of(const std::vector<std::string>& args) {
    auto parsed = parse_command_line(args);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        return *exit;
    }
    ADD_FAILURE() << "parsed into a command";
    return {};
}

// Returns VersionCommand as a placeholder on failure, so the comparison after it usually fails as
// well.
Command command_of(const std::vector<std::string>& args) {
    auto parsed = parse_command_line(args);
    if (auto* command = std::get_if<Command>(&parsed)) {
        return *command;
    }
    ADD_FAILURE() << "did not parse: " << std::get<ParseExit>(parsed).err;
    return VersionCommand{};
}

// Brackets each argument so that empty values and spaces show in failure messages, e.g.
// {"--format", ""} becomes "[--format][]".
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += "[" + a + "]";
    }
    return out;
}

TEST(CommandLine, ParsesEveryCommandAndOptionValue) {
    struct Case {
        std::vector<std::string> args;
        Command expected;
    };
    // Format keywords ignore case, "wide" selects Full, and an empty value means Normal. The
    // interval keeps its parsed value with no clamping: "+250" gives 250, "010" gives 10, and the
    // largest 64-bit value is accepted.
    const std::vector<Case> cases = {
        {{"info"}, InfoCommand{InfoFormat::Normal, false}},
        {{"info", "--format", "wide"}, InfoCommand{InfoFormat::Full, false}},
        {{"info", "--format=FULL"}, InfoCommand{InfoFormat::Full, false}},
        {{"info", "--full", "--format", "json"}, InfoCommand{InfoFormat::Json, true}},
        {{"info", "--format", "Yaml"}, InfoCommand{InfoFormat::Yaml, false}},
        {{"list", "--format", "JSON"}, ListCommand{OutputFormat::Json}},
        {{"list", "--format="}, ListCommand{OutputFormat::Normal}},
        {{"list", "--format", ""}, ListCommand{OutputFormat::Normal}},
        {{"list", "--format", "normal"}, ListCommand{OutputFormat::Normal}},
        {{"ps", "--format", "yaml"}, PsCommand{OutputFormat::Yaml}},
        {{"version", "--format=json"}, VersionCommand{OutputFormat::Json}},
        {{"top"}, TopCommand{1000}},
        {{"top", "--interval", "+250"}, TopCommand{250}},
        {{"top", "--interval=010"}, TopCommand{10}},
        {{"top", "--interval", "18446744073709551615"}, TopCommand{18446744073709551615ULL}},
    };
    for (const auto& c : cases) {
        // The joined arguments name the case that failed.
        EXPECT_TRUE(command_of(c.args) == c.expected) << joined(c.args);
    }
}

TEST(CommandLine, RejectsBadValuesWithTheCheckMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Builds the exact standard-error text of a value error for one option.
    const auto invalid = [](std::string_view option, std::string_view message) {
        return "error: Invalid value for '" + std::string(option) + "': " + std::string(message) +
               "\n\nFor more information try --help\n";
    };
    // The message repeats the value lowercased beyond ASCII ("XML" is shown as 'xml', "Ünknown" as
    // 'ünknown'). For the interval, a minus sign or an inner space is an invalid digit, an empty
    // value gets its own message, and one more than the 64-bit maximum overflows.
    const std::vector<Case> cases = {
        {{"list", "--format", "full"}, invalid("--format <format>", "'full' is an unexpected keyword.")},
        {{"ps", "--format", "XML"}, invalid("--format <format>", "'xml' is an unexpected keyword.")},
        {{"version", "--format=Ünknown"}, invalid("--format <format>", "'ünknown' is an unexpected keyword.")},
        {{"info", "--format", "table"}, invalid("--format <format>", "'table' is an unexpected keyword.")},
        {{"top", "--interval", "-5"}, invalid("--interval <interval>", "invalid digit found in string")},
        {{"top", "--interval", "1 000"}, invalid("--interval <interval>", "invalid digit found in string")},
        {{"top", "--interval="}, invalid("--interval <interval>", "cannot parse integer from empty string")},
        {{"top", "--interval", "18446744073709551616"},
         invalid("--interval <interval>", "number too large to fit in target type")},
    };
    for (const auto& c : cases) {
        const auto exit = exit_of(c.args);
        // A rejected value exits with 1 and writes nothing to standard output.
        EXPECT_EQ(exit.status, 1) << joined(c.args);
        EXPECT_EQ(exit.out, "") << joined(c.args);
        EXPECT_EQ(exit.err, c.err) << joined(c.args);
    }
}

TEST(CommandLine, UsageErrorsExitWithOne) {
    // An unknown subcommand, an unknown flag, a stray positional argument, an option with no
    // value, the short form -f (not accepted), an option given twice in either spelling, and help
    // with an unknown name or with two names.
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"},
        {"list", "--bogus"},
        {"list", "extra"},
        {"list", "--format"},
        {"list", "-f", "json"},
        {"list", "--format", "json", "--format", "yaml"},
        {"top", "--interval", "100", "--interval=200"},
        {"help", "nope"},
        {"help", "list", "info"},
    };
    for (const auto& args : cases) {
        const auto exit = exit_of(args);
        EXPECT_EQ(exit.status, 1) << joined(args);
        EXPECT_EQ(exit.out, "") << joined(args);
        // All of these cases are checked for the prefix only; the three below are checked for the
        // exact message.
        EXPECT_TRUE(exit.err.starts_with("error: ")) << joined(args) << exit.err;
    }
    const auto usage = [](std::string_view message) {
        return "error: " + std::string(message) + "\n\nFor more information try --help\n";
    };
    EXPECT_EQ(exit_of({"list", "--format", "json", "--format", "yaml"}).err,
              usage("The argument '--format' was provided more than once, but cannot be used multiple times"));
    EXPECT_EQ(exit_of({"help", "nope"}).err, usage("The subcommand 'nope' wasn't recognized"));
    // With two names after help, it is the second one that is reported.
    EXPECT_EQ(exit_of({"help", "list", "info"}).err, usage("The subcommand 'info' wasn't recognized"));
}

TEST(CommandLine, HelpAndVersion) {
    // --help succeeds and writes the help to standard output only.
    const auto help = exit_of({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("npuadm 0.11.3-dev\nControls the CORVANE NPU. Find more information at "))
        << help.out;
    // Each subcommand and flag line is looked for as a substring, so their order is not checked.
    for (const auto* about :
         {"    info       Shows details of NPU devices\n", "    list       Display NPU device list\n",
          "    ps         Prints a list of processes using the NPU device.\n",
          "    top        Periodically print the NPU utilization by process and device.\n",
          "    version    Prints the npuadm version information\n",
          "    help       Prints this message or the help of the given subcommand(s)\n",
          "    -h, --help       Prints help information\n", "    -V, --version    Prints version information\n"}) {
        EXPECT_NE(help.out.find(about), std::string::npos) << about;
    }

    // Without a subcommand the same help goes to standard error, and the run fails.
    const auto bare = exit_of({});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, help.out);
    // `help` without a name prints the same text as --help, but to standard output and with
    // success.
    EXPECT_EQ(exit_of({"help"}).out, help.out);

    const auto info_help = exit_of({"info", "--help"});
    EXPECT_EQ(info_help.status, 0);
    // The whole per-command help text, including the format choices and the default.
    EXPECT_EQ(info_help.out, "npuadm-info 0.11.3-dev\n"
                             "Shows details of NPU devices\n"
                             "\n"
                             "USAGE:\n"
                             "    npuadm info [FLAGS] [OPTIONS]\n"
                             "\n"
                             "FLAGS:\n"
                             "        --full\n"
                             "    -h, --help       Prints help information\n"
                             "    -V, --version    Prints version information\n"
                             "\n"
                             "OPTIONS:\n"
                             "        --format <format>    Set output format. One of: (normal, full, json, yaml) "
                             "[default: normal]\n");
    // `help info` and `info --help` give identical output.
    EXPECT_EQ(exit_of({"help", "info"}).out, info_help.out);
    EXPECT_NE(exit_of({"top", "-h"}).out.find("--interval <interval>    set refresh interval (ms) [default: 1000]\n"),
              std::string::npos);
    EXPECT_NE(exit_of({"help", "help"}).out.find("The subcommand whose help message to display"), std::string::npos);

    // -V wins wherever it appears, even after a valid option value, and prints only the version
    // line.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-V"}, {"--version"}, {"info", "-V"}, {"top", "--version"}, {"list", "--format", "json", "-V"}}) {
        const auto version = exit_of(args);
        EXPECT_EQ(version.status, 0) << joined(args);
        EXPECT_EQ(version.out, "npuadm 0.11.3-dev\n") << joined(args);
        EXPECT_EQ(version.err, "") << joined(args);
    }
}

} // namespace
} // namespace npuadm
