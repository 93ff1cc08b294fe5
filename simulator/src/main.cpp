// npusim: a simulated NPU host for machines without cards.
#include "create.hpp"
#include "faults.hpp"
#include "run.hpp"
#include "workload.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// create and run both print this message; create then exits with 1 and run with
// run_failure_status.
constexpr const char* needs_root = "npusim: needs root (mknod, mount namespaces); run it with sudo\n";

// Each name with its arguments is padded to 34 columns; a longer head keeps two spaces before the
// help text, so a 40-character head becomes 42.
std::string fault_help() {
    std::string text = "Faults (CARD is a device index, NODE a device file name):\n";
    for (const auto& kind : npusim::fault_kinds()) {
        std::string head = "  " + std::string(kind.name) + " " + std::string(kind.arguments);
        head.resize(std::max<std::size_t>(head.size() + 2, 34), ' ');
        text += head + std::string(kind.help) + "\n";
    }
    return text;
}

// Gives the allowed values for the --arch check.
std::vector<std::string> arch_names() {
    std::vector<std::string> names;
    for (const auto& arch : npusim::known_arches()) {
        names.emplace_back(arch.name);
    }
    return names;
}

constexpr const char* run_help =
    "npusim run DIR [--busy NODE]... [--live [--load F]] [--private-pids] -- COMMAND...\n\n"
    "Runs COMMAND in a private mount namespace where /dev is a tmpfs holding the host's device nodes and /sys "
    "is the host's sysfs tree; /proc stays the machine's unless --private-pids. Free nodes are the null device "
    "(1:3). A node named by --busy is a virtual console (a pseudo-terminal on kernels without them) held open "
    "with TIOCEXCL by a workload process, python3 -m inference_server --model resnet50.onnx --device NODE.\n"
    "With --busy, COMMAND runs without CAP_SYS_ADMIN in its bounding set: that capability may open an exclusive "
    "tty, so without it opening a busy node fails with EBUSY even for root.\n"
    "--live rewrites heartbeats, temperatures, power and perf_regs counters (1e9 cycles per second) while "
    "COMMAND runs, each file replaced whole.\n"
    "npusim exits with COMMAND's status (128 + signal if a signal ended it), or 125 if it fails itself. Helpers, "
    "COMMAND's leftover processes and the mounts are gone when it returns.";

} // namespace

int main(int argc, char** argv) {
    // When this environment variable is set, the process runs as a workload helper and is passed
    // to workload_main before any option parsing.
    if (const char* ready = std::getenv(npusim::workload_env)) {
        npusim::workload_main(ready);
    }

    CLI::App app{"npusim: a simulated NPU host (device nodes, sysfs tree, busy nodes, moving counters)"};
    // Exactly one of create, run and fault must be given; the code after parsing relies on this.
    app.require_subcommand(1);

    npusim::CreateOptions create;
    std::filesystem::path create_dir;
    auto* create_cmd = app.add_subcommand("create", "Write a simulated host into DIR");
    create_cmd->add_option("DIR", create_dir, "Directory to create (must be missing or empty)")->required();
    create_cmd->add_option("--cards", create.cards, "Number of cards")
        ->capture_default_str()
        ->check(CLI::Range(0U, npusim::max_cards));
    create_cmd->add_option("--cores", create.cores, "Cores per card: nodes npuNpe0.., groups npuNpe0-1, ..")
        ->capture_default_str()
        ->check(CLI::Range(0U, npusim::max_cores));
    create_cmd->add_option("--arch", create.arch, "Chip architecture")
        ->capture_default_str()
        ->check(CLI::IsMember(arch_names()));

    npusim::RunOptions run;
    auto* run_cmd = app.add_subcommand("run", "Run COMMAND inside a simulated host (see npusim run --help)");
    run_cmd->footer(run_help);
    run_cmd->add_option("DIR", run.host_dir, "Host made by npusim create")->required();
    run_cmd->add_option("COMMAND", run.command, "Command and its arguments, after --");
    run_cmd->add_option("--busy", run.busy, "Node held open exclusively by a workload (repeatable)")
        ->allow_extra_args(false);
    run_cmd->add_flag("--live", run.live, "Keep counters, heartbeats and sensors moving while COMMAND runs");
    run_cmd->add_option("--load", run.load, "Task cycles per cycle on busy nodes under --live (others: a tenth)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    // Parsed as text and turned into a BusyTty only after parsing succeeds.
    std::string busy_tty = "auto";
    run_cmd
        ->add_option("--busy-tty", busy_tty,
                     "What a busy node is: vt (a virtual console), pty, or auto (vt when the "
                     "kernel has virtual consoles)")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "vt", "pty"}));
    run_cmd->add_flag("--private-pids", run.private_pids, "Own PID namespace and /proc for COMMAND and the workloads");

    std::filesystem::path fault_dir;
    std::string fault_kind;
    std::vector<std::string> fault_args;
    auto* fault_cmd = app.add_subcommand("fault", "Break a host in one way (see npusim fault --help)");
    fault_cmd->footer(fault_help());
    fault_cmd->add_option("DIR", fault_dir, "Host made by npusim create")->required();
    fault_cmd->add_option("FAULT", fault_kind, "One of the faults above")->required();
    fault_cmd->add_option("ARGS", fault_args, "The fault's arguments");

    // Everything after the first "--" is COMMAND, untouched: CLI11 would still look for its own
    // options among COMMAND's arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Only the first "--" splits; later ones belong to COMMAND. With no "--", command is empty and
    // args is left whole.
    const auto separator = std::ranges::find(args, "--");
    std::vector<std::string> command(separator == args.end() ? separator : separator + 1, args.end());
    args.erase(separator, args.end());
    std::ranges::reverse(args); // CLI11 takes a vector in reverse order
    try {
        app.parse(args);
        if (!command.empty()) {
            // A command after "--" is valid only for run, and only when COMMAND was not also given
            // before "--"; otherwise it is reported as extra arguments.
            if (!run_cmd->parsed() || !run.command.empty()) {
                throw CLI::ExtrasError(command);
            }
            run.command = std::move(command);
        }
    } catch (const CLI::ParseError& e) {
        // app.exit prints help or the error. --help returns 0, and every real parse error becomes
        // exit status 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    if (create_cmd->parsed()) {
        if (::geteuid() != 0) {
            std::fputs(needs_root, stderr);
            return 1;
        }
        if (auto ok = npusim::create_host(create_dir, create); !ok) {
            std::fprintf(stderr, "npusim: %s\n", ok.error().message.c_str());
            return 1;
        }
        return 0;
    }
    if (run_cmd->parsed()) {
        if (::geteuid() != 0) {
            std::fputs(needs_root, stderr);
            return npusim::run_failure_status;
        }
        std::error_code ec;
        // The host path is made absolute against the current directory before run_host starts; a
        // failure here is ignored.
        run.host_dir = std::filesystem::absolute(run.host_dir, ec);
        run.busy_tty =
            busy_tty == "vt" ? npusim::BusyTty::Vt : (busy_tty == "pty" ? npusim::BusyTty::Pty : npusim::BusyTty::Auto);
        return npusim::run_host(run);
    }
    // With exactly one subcommand required, reaching here means fault was parsed; it needs no root
    // check.
    if (auto ok = npusim::apply_fault(fault_dir, fault_kind, fault_args); !ok) {
        std::fprintf(stderr, "npusim: %s\n", ok.error().message.c_str());
        return 1;
    }
    return 0;
}
