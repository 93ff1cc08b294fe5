// Per-thread memory of process command lines, so that a worker of the process scan reads each
// process's cmdline file at most once per second however often it is asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace device_api {

class CmdlineCache {
  public:
    using Clock = std::chrono::steady_clock;

    // The value stored for `pid` under `proc_root` when it was read within the same whole
    // second before `now`, else nothing. The stored value may itself be "no command line".
    const std::optional<std::string>* find(std::string_view proc_root, std::uint32_t pid, Clock::time_point now) const;
    // Stores `value` as read at `now`, replacing any older entry.
    void store(std::string_view proc_root, std::uint32_t pid, Clock::time_point now, std::optional<std::string> value);

  private:
    struct Entry {
        Clock::time_point read_at;
        std::optional<std::string> value;
    };
    using Table = std::unordered_map<std::uint32_t, Entry>;
    // One table per procfs root; there is nearly always exactly one.
    std::vector<std::pair<std::string, Table>> tables_;
};

// The calling thread's cache. Function-local so that it is constructed on whichever thread
// (a data-parallel worker included) first asks for it.
CmdlineCache& thread_cmdline_cache();

// /proc/<pid>/cmdline with NULs as spaces and trimmed; nothing when it cannot be opened or
// read or is not UTF-8. Never cached.
std::optional<std::string> read_cmdline_now(const std::filesystem::path& proc_root, std::uint32_t pid);

} // namespace device_api
