// The process scan: which processes hold NPU device nodes open, from /proc/<pid>/fd.
#include "device_api/proc.hpp"

#include "cmdline_cache.hpp"
#include "common/parse_int.hpp"
#include "common/text.hpp"
#include "file_read.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <re2/re2.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

namespace device_api {

namespace {

using namespace std::string_view_literals;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DIR* open_dir_at(int dirfd, const char* path) {
    const int fd = ::openat(dirfd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
    }
    return dir;
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// What the scan found for one process: its NPU descriptors in fd-directory order, or the
// error that ended the listing of its fd directory.
struct ProcessScan {
    std::vector<NpuProcess> found;
    int error = 0;
};

// \p{Nd}, not \d: RE2's \d is ASCII-only and the node grammar is written with Unicode digits.
const RE2& npu_node_pattern() {
    static const RE2 re(R"(^/dev/npu(?P<device_id>\p{Nd}+)((?:pe)(?P<start_core>\p{Nd}+)(-(?P<end_core>\p{Nd}+))?)?$)");
    return re;
}

// The NPU record for the descriptor whose link `target` names, or nothing when it names
// something else or the holder's command line cannot be read.
std::optional<NpuProcess> inspect(const std::filesystem::path& proc_root, std::uint32_t pid, std::string_view target) {
    // Nearly every descriptor is a file, socket or pipe: a byte comparison rules those out
    // before the expression is run.
    if (!target.starts_with("/dev/npu"sv)) {
        return std::nullopt;
    }
    std::string lossy;
    if (!common::text::is_valid_utf8(target)) {
        lossy = common::text::lossy_utf8(target);
        target = lossy;
    }
    if (!RE2::PartialMatch(re2::StringPiece(target.data(), target.size()), npu_node_pattern())) {
        return std::nullopt;
    }
    auto cmdline = read_cmdline_in(proc_root, pid);
    if (!cmdline) {
        return std::nullopt;
    }
    // The pattern leaves "/dev/" nowhere but at the start.
    return NpuProcess(std::string(target.substr("/dev/"sv.size())), std::move(*cmdline), pid);
}

} // namespace

const std::optional<std::string>* CmdlineCache::find(std::string_view proc_root, std::uint32_t pid,
                                                     Clock::time_point now) const {
    for (const auto& [root, table] : tables_) {
        if (root != proc_root) {
            continue;
        }
        const auto it = table.find(pid);
        if (it == table.end() ||
            std::chrono::duration_cast<std::chrono::seconds>(now - it->second.read_at).count() != 0) {
            return nullptr;
        }
        return &it->second.value;
    }
    return nullptr;
}

void CmdlineCache::store(std::string_view proc_root, std::uint32_t pid, Clock::time_point now,
                         std::optional<std::string> value) {
    auto table = std::ranges::find(tables_, proc_root, &std::pair<std::string, Table>::first);
    if (table == tables_.end()) {
        tables_.emplace_back(std::string(proc_root), Table{});
        table = std::prev(tables_.end());
    }
    table->second.insert_or_assign(pid, Entry{now, std::move(value)});
}

CmdlineCache& thread_cmdline_cache() {
    thread_local CmdlineCache cache;
    return cache;
}

std::optional<std::string> read_cmdline_now(const std::filesystem::path& proc_root, std::uint32_t pid) {
    const std::string path = proc_root.native() + "/" + std::to_string(pid) + "/cmdline";
    auto content = io::read_text(path.c_str());
    if (!content) {
        return std::nullopt;
    }
    // The kernel stores the arguments each followed by a NUL.
    std::ranges::replace(*content, '\0', ' ');
    const std::string_view trimmed = common::text::trim(*content);
    if (trimmed.size() == content->size()) {
        return std::move(*content);
    }
    return std::string(trimmed);
}

std::optional<std::string> read_cmdline_in(const std::filesystem::path& proc_root, std::uint32_t pid) {
    CmdlineCache& cache = thread_cmdline_cache();
    const auto now = CmdlineCache::Clock::now();
    if (const auto* cached = cache.find(proc_root.native(), pid, now)) {
        return *cached;
    }
    auto value = read_cmdline_now(proc_root, pid);
    cache.store(proc_root.native(), pid, now, value);
    return value;
}

std::optional<std::string> read_cmdline(std::uint32_t pid) {
    return read_cmdline_in("/proc", pid);
}

namespace {

// Scans one process: lists its fd directory (opened relative to /proc) and reads each link
// relative to it, one lookup per link instead of a walk of /proc/<pid>/fd/<n>.
void scan_process(int proc_fd, const std::filesystem::path& proc_root, std::uint32_t pid, ProcessScan& out) {
    std::array<char, 24> fd_dir{};
    std::snprintf(fd_dir.data(), fd_dir.size(), "%u/fd", pid);
    DirHandle dir(open_dir_at(proc_fd, fd_dir.data()));
    if (!dir) {
        return; // ended, or another user's process
    }
    std::array<char, PATH_MAX> target{};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            const int code = errno;
            if (code == ENOENT || code == ESRCH) {
                // procfs answers the listing of a process reaped after the open with ENOENT:
                // it ended, as if its directory had not opened.
                out.found.clear();
            } else {
                out.error = code;
            }
            return;
        }
        if (is_dot_or_dotdot(entry->d_name)) {
            continue;
        }
        const ssize_t n = ::readlinkat(::dirfd(dir.get()), entry->d_name, target.data(), target.size());
        if (n < 0) {
            continue; // the descriptor was closed meanwhile
        }
        if (auto record = inspect(proc_root, pid, std::string_view(target.data(), static_cast<std::size_t>(n)))) {
            out.found.push_back(std::move(*record));
        }
    }
}

} // namespace

Result<std::vector<NpuProcess>> scan_npu_processes_in(const std::filesystem::path& proc_root) {
    DirHandle proc(open_dir_at(AT_FDCWD, proc_root.c_str()));
    if (!proc) {
        return std::unexpected(DeviceError::from_errno(errno));
    }
    std::vector<std::uint32_t> pids;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(proc.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::unexpected(DeviceError::from_errno(errno));
            }
            break;
        }
        if (const auto pid = common::parse_unsigned<std::uint32_t>(entry->d_name)) {
            pids.push_back(*pid); // not self, sys, net, ...
        }
    }

    // Listing a process's fd directory costs about a fifth of reading its links, so both run on
    // the data-parallel pool. Each process writes only its own slot, which keeps /proc order.
    std::vector<ProcessScan> scans(pids.size());
    const int proc_fd = ::dirfd(proc.get());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pids.size()), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            scan_process(proc_fd, proc_root, pids[i], scans[i]);
        }
    });
    proc.reset();

    std::vector<NpuProcess> found;
    for (auto& scan : scans) {
        if (scan.error != 0) {
            return std::unexpected(DeviceError::from_errno(scan.error));
        }
        std::ranges::move(scan.found, std::back_inserter(found));
    }
    std::ranges::stable_sort(found, {}, &NpuProcess::dev_name);
    return found;
}

Result<std::vector<NpuProcess>> scan_npu_processes() {
    return scan_npu_processes_in("/proc");
}

} // namespace device_api
