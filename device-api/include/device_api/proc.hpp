// The processes that hold NPU device nodes open, from the process table.
#pragma once

#include "device_api/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace device_api {

// One open descriptor of one process on an NPU device node.
class NpuProcess {
  public:
    NpuProcess(std::string dev_name, std::string cmdline, std::uint32_t pid)
        : dev_name_(std::move(dev_name)), cmdline_(std::move(cmdline)), pid_(pid) {}
    const std::string& dev_name() const { return dev_name_; } // node name without "/dev/", e.g. npu0pe0
    const std::string& cmdline() const { return cmdline_; }   // arguments joined by single spaces, trimmed
    std::uint32_t pid() const { return pid_; }
    bool operator==(const NpuProcess&) const = default;

  private:
    std::string dev_name_;
    std::string cmdline_;
    std::uint32_t pid_;
};

// Scans /proc: every descriptor whose link target is /dev/npu<N>[pe<K>[-<M>]], with the
// holder's command line, sorted by dev_name (stable). Link reading runs on the data-parallel
// pool. Fails only when /proc or an opened fd listing cannot be read.
Result<std::vector<NpuProcess>> scan_npu_processes();
// The same scan over another mount of procfs (the link targets still name /dev).
Result<std::vector<NpuProcess>> scan_npu_processes_in(const std::filesystem::path& proc_root);

// The command line of `pid` from /proc/<pid>/cmdline, NULs as spaces, trimmed; nothing when it
// cannot be read or is not UTF-8. Answers from the calling thread's cache for one second.
std::optional<std::string> read_cmdline(std::uint32_t pid);
std::optional<std::string> read_cmdline_in(const std::filesystem::path& proc_root, std::uint32_t pid);

} // namespace device_api
