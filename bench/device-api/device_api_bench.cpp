// Library costs next to the bare system calls they cannot avoid. Every library benchmark has a
// reference in the same run (Raw*/Ref*) doing the same file-system work with plain
// open/read/close, opendir/readdir and readlink, so the figure to read is the ratio.
//
// The process-scan pair needs root: it starts holder processes in a private mount namespace
// (NPUBENCH_PROCS processes, default 2000, with NPUBENCH_FDS descriptors each, default 100;
// every tenth also holds two NPU nodes) and compares scan_npu_processes with a two-thread C-style
// scanner over the real /proc.
#include "device_api/device_api.hpp"
#include "npusim/host_builder.hpp"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- raw helpers used by the references ----

std::string raw_read(const char* path) {
    // A path that cannot be opened gives an empty string, the same as an empty file, so callers
    // cannot tell the two apart.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    std::string out;
    if (fd < 0) {
        return out;
    }
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    // Reads in 4096-byte chunks until read returns 0 at end of file or -1 on an error; after an
    // error the bytes already read are still returned.
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// ---- a 16-card host, built once ----

struct Host {
    // Declared before builder so it is constructed first, because builder's initialiser takes
    // dir.path().
    npusim::TempDir dir;
    npusim::HostBuilder builder{dir.path()};
    Host() {
        // Sixteen cards with indices 0 to 15; every other CardConfig field keeps its
        // default-constructed value.
        for (std::uint8_t i = 0; i < 16; ++i) {
            npusim::CardConfig config;
            config.index = i;
            builder.card(config);
        }
    }
};

// A function-local static built on the first call, so it lasts until the program exits. Every
// benchmark that uses it calls it before its timing loop, so building the host is never timed.
Host& host() {
    static Host h;
    return h;
}

// Runs discovery over the simulated host, moves out the device listed first and drops the rest.
// Each caller calls it once, before its timed loop.
device_api::Device first_device() {
    auto devices = device_api::list_devices_with(host().builder.devfs(), host().builder.sysfs());
    return std::move(devices->front());
}

// ---- parsers ----

void BM_ParsePerfRegs(benchmark::State& state) {
    // The text is built once from fixed counter values and `now` is fixed too, so every iteration
    // parses the same bytes and only the parse is timed.
    const std::string text = npusim::perf_regs_text(0x1'2345'6789ULL, 500000U, 250000U);
    const device_api::Timestamp now{1, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(device_api::parse_performance_counter(text, now));
    }
}
BENCHMARK(BM_ParsePerfRegs);

void BM_ParseAtrError(benchmark::State& state) {
    // Five fields; the last has no trailing newline.
    const std::string text = "Total Error: 0\nAXI Error: 0\nPCIe Error: 0\nDMA Timeout: 0\nECC Corrected: 2";
    for (auto _ : state) {
        benchmark::DoNotOptimize(device_api::parse_atr_error(text));
    }
}
BENCHMARK(BM_ParseAtrError);

void BM_ParseClock(benchmark::State& state) {
    const std::string text = "ne tensor(MHz): 2000\nne cpu(MHz): 1000\naxi(MHz): 800\nnoc(MHz): 1600\npcie(MHz): 250";
    for (auto _ : state) {
        benchmark::DoNotOptimize(device_api::parse_clock_frequencies(text));
    }
}
BENCHMARK(BM_ParseClock);

// ---- one attribute: raw read versus read + check + parse ----

void BM_RawRead_PerfRegs(benchmark::State& state) {
    // The same perf_regs file of node npu0pe0 that BM_ReadPerformanceCounter reads, so the two
    // results give the ratio for this attribute.
    const std::string path = host().builder.perf_regs_path("npu0pe0").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw_read(path.c_str()));
    }
}
BENCHMARK(BM_RawRead_PerfRegs);

void BM_ReadPerformanceCounter(benchmark::State& state) {
    const auto sysfs = host().builder.sysfs();
    for (auto _ : state) {
        // Reads, checks and parses npu0pe0's perf_regs on every iteration; the gap to
        // BM_RawRead_PerfRegs is the library's cost above the bare read.
        benchmark::DoNotOptimize(device_api::read_performance_counter(sysfs, "npu0pe0"));
    }
}
BENCHMARK(BM_ReadPerformanceCounter);

void BM_RawRead_AtrError(benchmark::State& state) {
    // The atr_error file in card 0's management directory, read bare as the reference for
    // BM_DeviceAtrError.
    const std::string path = (host().builder.mgmt_dir(0) / "atr_error").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw_read(path.c_str()));
    }
}
BENCHMARK(BM_RawRead_AtrError);

void BM_DeviceAtrError(benchmark::State& state) {
    // The device is found once before the loop, so only the attribute read and its parse are
    // timed, not discovery.
    const auto device = first_device();
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.atr_error());
    }
}
BENCHMARK(BM_DeviceAtrError);

void BM_RawRead_Clock(benchmark::State& state) {
    const std::string path = (host().builder.mgmt_dir(0) / "ne_clk_freq_info").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw_read(path.c_str()));
    }
}
BENCHMARK(BM_RawRead_Clock);

void BM_DeviceClockFrequency(benchmark::State& state) {
    const auto device = first_device();
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.clock_frequency());
    }
}
BENCHMARK(BM_DeviceClockFrequency);

// ---- discovery of 16 cards ----

// The file-system work of discovery done bare: list the devfs root, canonicalise every NPU
// node, read the eight static attributes of each card (platform_type first), list its hwmon
// directory and read the label files.
std::size_t raw_discovery(const std::string& devfs, const std::string& sysfs) {
    // Keyed by card index, so each card's management files are read once however many nodes it
    // has: npu1 and npu1pe0 both give 1 through atoi on the text after "npu".
    std::map<int, std::vector<std::string>> cards;
    DIR* dir = ::opendir(devfs.c_str());
    while (const dirent* e = ::readdir(dir)) {
        // Only character devices whose names begin with npu are kept; symbolic links, directories
        // and other entries are skipped.
        if (e->d_type != DT_CHR || std::strncmp(e->d_name, "npu", 3) != 0) {
            continue;
        }
        const std::string path = devfs + "/" + e->d_name;
        std::array<char, PATH_MAX> real{};
        // A node that realpath cannot resolve is left out; the resolved path is stored but not
        // used again below.
        if (::realpath(path.c_str(), real.data()) != nullptr) {
            cards[std::atoi(e->d_name + 3)].emplace_back(real.data());
        }
    }
    ::closedir(dir);
    // Sums the bytes of every read, so DoNotOptimize gets a result that depends on all of them.
    std::size_t bytes = 0;
    static constexpr std::array<const char*, 8> attributes{"platform_type", "busname",     "dev",     "device_sn",
                                                           "device_type",   "device_uuid", "soc_rev", "soc_uid"};
    for (const auto& [index, nodes] : cards) {
        const std::string mgmt = sysfs + "/class/npu_mgmt/npu" + std::to_string(index) + "_mgmt/";
        std::string busname;
        for (const char* attribute : attributes) {
            std::string value = raw_read((mgmt + attribute).c_str());
            bytes += value.size();
            if (std::strcmp(attribute, "busname") == 0) {
                // Cut at the first newline because the value names the PCI device directory in the
                // hwmon path below.
                busname = value.substr(0, value.find('\n'));
            }
        }
        const std::string hwmon = sysfs + "/bus/pci/devices/" + busname + "/hwmon";
        DIR* h = ::opendir(hwmon.c_str());
        std::string first;
        // Only the first entry that does not start with a dot is used, in readdir order, as the
        // card's sensor directory.
        while (const dirent* e = ::readdir(h)) {
            if (e->d_name[0] != '.') {
                first = e->d_name;
                break;
            }
        }
        ::closedir(h);
        const std::string sensors = hwmon + "/" + first;
        DIR* s = ::opendir(sensors.c_str());
        while (const dirent* e = ::readdir(s)) {
            // strstr matches _label anywhere in the name, so only the label files are read and the
            // sensor values are not.
            if (std::strstr(e->d_name, "_label") != nullptr) {
                bytes += raw_read((sensors + "/" + e->d_name).c_str()).size();
            }
        }
        ::closedir(s);
    }
    return bytes;
}

void BM_RawDiscovery16(benchmark::State& state) {
    const std::string devfs = host().builder.devfs().string();
    const std::string sysfs = host().builder.sysfs().string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw_discovery(devfs, sysfs));
    }
}
BENCHMARK(BM_RawDiscovery16);

void BM_ListDevices16(benchmark::State& state) {
    const auto devfs = host().builder.devfs();
    const auto sysfs = host().builder.sysfs();
    for (auto _ : state) {
        auto devices = device_api::list_devices_with(devfs, sysfs);
        // A wrong card count would make the comparison with BM_RawDiscovery16 unequal. After
        // SkipWithError inside the loop, break must leave it.
        if (!devices || devices->size() != 16) {
            state.SkipWithError("discovery did not find the 16 cards");
            break;
        }
        benchmark::DoNotOptimize(devices);
    }
}
BENCHMARK(BM_ListDevices16);

// ---- process scan ----

int env_or(const char* name, int fallback) {
    const char* value = std::getenv(name);
    // A variable that is set is read with atoi, so text it cannot parse gives 0, not the fallback.
    return value != nullptr ? std::atoi(value) : fallback;
}

// Holder processes in a private mount namespace whose /dev is a tmpfs with NPU nodes, so their
// descriptors read /dev/npu... in /proc. They all share one process group and die with it.
class Holders {
  public:
    Holders(int processes, int fds) {
        std::array<int, 2> ready{};
        // No process ever writes to this pipe; it only signals readiness. O_CLOEXEC closes each
        // copy of the write end when its holder calls execl. If pipe2 fails, leader_ stays -1 and
        // ok_ stays false, so the destructor does nothing.
        if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
            return;
        }
        const pid_t leader = ::fork();
        // setpgid(0, 0) makes the leader head of a new process group that every holder inherits;
        // the destructor's kill on -leader_ relies on this.
        if (leader == 0) {
            ::setpgid(0, 0);
            // A new mount namespace with / made recursively private keeps the tmpfs over /dev out
            // of the host's view. The three nodes share one device number because the scanners
            // only read the names in the /proc/PID/fd links. Any failure here ends the leader
            // before any holder starts.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("npubench", "/dev", "tmpfs", 0, nullptr) != 0 ||
                ::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
                ::mknod("/dev/npu0", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
                ::mknod("/dev/npu1pe0", S_IFCHR | 0666, makedev(1, 3)) != 0) {
                ::_exit(1);
            }
            for (int i = 0; i < processes; ++i) {
                if (::fork() == 0) {
                    // Counts stdin, stdout and stderr. With fds 100, holder 0 reaches 3 + 2 + 1
                    // for /dev/null = 6 and then makes 94 dups; holder 1 reaches 4 and makes 96
                    // dups; both end with 100.
                    int open_fds = 3;
                    // Holders 0, 10, 20 and so on open both NPU nodes. With the default 2000
                    // holders, that is 200 processes and 400 NPU descriptors.
                    if (i % 10 == 0) {
                        ::open("/dev/npu0", O_RDWR);
                        ::open("/dev/npu1pe0", O_RDWR);
                        open_fds += 2;
                    }
                    const int null = ::open("/dev/null", O_RDWR);
                    for (++open_fds; open_fds < fds; ++open_fds) {
                        ::dup(null);
                    }
                    ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
                    ::_exit(1);
                }
            }
            ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
            ::_exit(1);
        }
        ::close(ready[1]);
        // Every holder keeps the write end until its exec closes it: end of file means all are
        // in place.
        char byte = 0;
        // The read blocks until every copy of the write end is closed, then returns 0.
        ok_ = leader > 0 && ::read(ready[0], &byte, 1) == 0;
        ::close(ready[0]);
        leader_ = leader;
    }
    ~Holders() {
        // A negative pid sends the signal to the whole process group, holders included. Only the
        // leader is reaped here because the holders are its children, not this process's.
        if (leader_ > 0) {
            ::kill(-leader_, SIGKILL);
            ::waitpid(leader_, nullptr, 0);
        }
    }
    // Not copyable: each copy's destructor would kill and wait for the same group again.
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;
    bool ok() const { return ok_; }

  private:
    pid_t leader_ = -1;
    bool ok_ = false;
};

Holders& holders() {
    // Either scan benchmark starts it on first use, and both share it, so they scan the same
    // holders. The static's destructor kills them at program exit.
    static Holders h(env_or("NPUBENCH_PROCS", 2000), env_or("NPUBENCH_FDS", 100));
    return h;
}

// dev_name is the link target without /dev/, for example npu0; cmdline has its NUL separators
// turned into spaces.
struct RawRecord {
    std::string dev_name;
    std::uint32_t pid;
    std::string cmdline;
};

// A plain two-thread scanner: each thread takes every other pid, lists its fd directory,
// reads each link and, for an NPU node, the command line.
std::vector<RawRecord> reference_scan() {
    std::vector<std::uint32_t> pids;
    DIR* proc = ::opendir("/proc");
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Accepts only non-empty, all-digit names, which skips entries such as self and sys.
        if (*end == '\0' && end != e->d_name) {
            pids.push_back(static_cast<std::uint32_t>(pid));
        }
    }
    ::closedir(proc);
    std::array<std::vector<RawRecord>, 2> found;
    // Thread `half` takes positions half, half + 2, and so on: thread 0 gets the even positions
    // and thread 1 the odd ones. Each thread writes only its own vector in `found`, so no lock is
    // needed.
    auto work = [&](std::size_t half) {
        std::array<char, 64> path{};
        std::array<char, PATH_MAX> target{};
        for (std::size_t i = half; i < pids.size(); i += 2) {
            std::snprintf(path.data(), path.size(), "/proc/%u/fd", pids[i]);
            DIR* fds = ::opendir(path.data());
            if (fds == nullptr) {
                continue;
            }
            while (const dirent* e = ::readdir(fds)) {
                // . and .. are not links, so readlinkat fails with n of -1. The target gets no
                // terminating NUL, so only its first n bytes are used.
                const ssize_t n = ::readlinkat(::dirfd(fds), e->d_name, target.data(), target.size());
                if (n > 8 && std::memcmp(target.data(), "/dev/npu", 8) == 0) {
                    std::snprintf(path.data(), path.size(), "/proc/%u/cmdline", pids[i]);
                    std::string cmdline = raw_read(path.data());
                    // The arguments sleep and 3600 each end in a NUL, so the text becomes "sleep
                    // 3600 " with a trailing space.
                    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
                    // Skipping five bytes drops "/dev/": "/dev/npu1pe0" becomes "npu1pe0".
                    found[half].push_back(
                        {std::string(target.data() + 5, static_cast<std::size_t>(n) - 5), pids[i], std::move(cmdline)});
                }
            }
            ::closedir(fds);
        }
    };
    // join must come before the merge that reads found[1].
    std::thread other(work, 1);
    work(0);
    other.join();
    found[0].insert(found[0].end(), found[1].begin(), found[1].end());
    // stable_sort keeps the order within each device name: thread 0's records come first, then
    // thread 1's, each in /proc listing order.
    std::stable_sort(found[0].begin(), found[0].end(),
                     [](const RawRecord& a, const RawRecord& b) { return a.dev_name < b.dev_name; });
    // std::move is needed because returning an element of a local array does not move it
    // implicitly.
    return std::move(found[0]);
}

void BM_RefScanProcesses(benchmark::State& state) {
    // Without the holders the scan would only measure whatever the host happens to run, so the
    // benchmark is skipped instead.
    if (!holders().ok()) {
        state.SkipWithError("could not start the holder processes (needs root)");
        return;
    }
    std::size_t records = 0;
    for (auto _ : state) {
        auto found = reference_scan();
        records = found.size();
        benchmark::DoNotOptimize(found);
    }
    // Reports the record count of the last iteration, so the two scans can be checked for
    // agreement.
    state.counters.emplace("records", static_cast<double>(records));
}
// Real time is used because the scan runs on two threads, and the default CPU time counts only the
// main thread's.
BENCHMARK(BM_RefScanProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanNpuProcesses(benchmark::State& state) {
    if (!holders().ok()) {
        state.SkipWithError("could not start the holder processes (needs root)");
        return;
    }
    std::size_t records = 0;
    for (auto _ : state) {
        auto found = device_api::scan_npu_processes();
        if (!found) {
            // A failed scan stops the benchmark with the library's error text; break must follow
            // SkipWithError inside the loop.
            state.SkipWithError(found.error().to_string().c_str());
            break;
        }
        records = found->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters.emplace("records", static_cast<double>(records));
}
BENCHMARK(BM_ScanNpuProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
