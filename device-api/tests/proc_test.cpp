/*
 * Tests how a procfs tree is scanned for descriptors that point at NPU device nodes, and how
 * command lines are read and cached. FakeProc builds a fake procfs inside a temporary directory
 * through HostBuilder. records() turns the NpuProcess results into comparable Records, and each
 * scan test compares them with an expected ordered list. The last test forks a real child that
 * holds NPU nodes in a private mount namespace and checks scan_npu_processes() against the live
 * /proc.
 */
#include "cmdline_cache.hpp"
#include "device_api/proc.hpp"
#include "npusim/host_builder.hpp"

#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace device_api {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A fake procfs: <pid>/fd/<n> links and <pid>/cmdline files.
class FakeProc {
  public:
    // tmp_ is declared before host_, so it already exists when host_ is built on its path; every
    // "proc/..." path given to host_ lands under root().
    FakeProc() : host_(tmp_.path()) {}
    std::filesystem::path root() const { return tmp_.path() / "proc"; }

    // Also creates an empty fd directory, which is what separates a scannable process from pid 300
    // below.
    FakeProc& process(const std::string& pid, std::string_view cmdline) {
        host_.file("proc/" + pid + "/cmdline", cmdline);
        std::filesystem::create_directories(root() / pid / "fd");
        return *this;
    }
    // Link targets need not exist, so texts such as "socket:[12345]" or a " (deleted)" suffix can
    // be planted without real files.
    FakeProc& fd(const std::string& pid, const std::string& n, const std::string& target) {
        host_.symlink("proc/" + pid + "/fd/" + n, target);
        return *this;
    }
    npusim::HostBuilder& host() { return host_; }

  private:
    npusim::TempDir tmp_;
    npusim::HostBuilder host_;
};

// A plain copy of the NpuProcess accessors, so EXPECT_EQ can compare whole vectors and print a
// mismatch through operator<<.
struct Record {
    std::string dev_name;
    std::uint32_t pid;
    std::string cmdline;
    bool operator==(const Record&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Record& r) {
        return os << "{" << r.dev_name << ", " << r.pid << ", \"" << r.cmdline << "\"}";
    }
};

// Keeps the scan's order, so order-sensitive expectations stay meaningful.
std::vector<Record> records(const std::vector<NpuProcess>& processes) {
    std::vector<Record> out;
    for (const auto& p : processes) {
        out.push_back({p.dev_name(), p.pid(), p.cmdline()});
    }
    return out;
}

// Position of `name` in the listing of `dir`.
std::size_t listing_position(const std::filesystem::path& dir, const std::string& name) {
    std::size_t i = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() == name) {
            return i;
        }
        ++i;
    }
    // When the name is not found, returns the entry count, one past the last position.
    return i;
}

TEST(ProcScanTest, ReportsNpuDescriptorsSortedByName) {
    FakeProc proc;
    // The "s" literal keeps the embedded NULs; the expected text "infer --model m1.bin" shows
    // separators turned into spaces and the trailing NUL dropped. Of these eight links only npu0,
    // npu0pe0-1 and npu1pe0 are expected to count.
    proc.process("100", "infer\0--model\0m1.bin\0"s)
        .fd("100", "3", "/dev/npu1pe0")
        .fd("100", "4", "/dev/npu0")
        .fd("100", "5", "/dev/npu0_mgmt")
        .fd("100", "6", "/dev/npu0pe")
        .fd("100", "7", "/tmp/npu0")
        .fd("100", "8", "/dev/npu0pe0-1")
        .fd("100", "9", "socket:[12345]")
        .fd("100", "10", "/dev/npu0 (deleted)");
    // Invalid UTF-8 gives no command line, and the expected list has no record for pid 200 even
    // though it holds /dev/npu0.
    proc.process("200", "bad \xFF utf-8").fd("200", "0", "/dev/npu0"); // no command line
    // Leading spaces and trailing NULs are trimmed, so the expected text is "serve".
    proc.process("400", "  serve\0\0"s).fd("400", "1", "/dev/npu2").fd("400", "2", "/dev/npu0");
    proc.process("500", "").fd("500", "1", "/dev/npu3"); // empty but readable
    // These three entries are expected to add nothing: one has no fd directory and two are not
    // numeric.
    proc.host().file("proc/300/cmdline", "no fd directory");
    proc.host().file("proc/self/cmdline", "x");
    proc.host().file("proc/uptime", "1.0 1.0");

    const auto scanned = scan_npu_processes_in(proc.root());
    ASSERT_TRUE(scanned) << scanned.error().to_string();

    // The two npu0 records keep the order in which /proc listed their processes.
    const Record p100{"npu0", 100, "infer --model m1.bin"};
    const Record p400{"npu0", 400, "serve"};
    // directory_iterator order is unspecified, so the order of the two npu0 records is taken from
    // the real listing. The sort by name must keep ties in listing order.
    const bool first_100 = listing_position(proc.root(), "100") < listing_position(proc.root(), "400");
    const std::vector<Record> expected{
        first_100 ? p100 : p400,
        first_100 ? p400 : p100,
        {"npu0pe0-1", 100, "infer --model m1.bin"},
        {"npu1pe0", 100, "infer --model m1.bin"},
        {"npu2", 400, "serve"},
        {"npu3", 500, ""},
    };
    EXPECT_EQ(records(*scanned), expected);
}

TEST(ProcScanTest, OneRecordPerDescriptor) {
    FakeProc proc;
    // Three descriptors on the same node give three identical records; nothing is merged.
    proc.process("7", "holder").fd("7", "3", "/dev/npu0").fd("7", "4", "/dev/npu0").fd("7", "5", "/dev/npu0");
    const auto scanned = scan_npu_processes_in(proc.root());
    ASSERT_TRUE(scanned);
    EXPECT_EQ(records(*scanned), std::vector<Record>(3, Record{"npu0", 7, "holder"}));
}

TEST(ProcScanTest, UnlistableRootFails) {
    FakeProc proc;
    const auto scanned = scan_npu_processes_in(proc.root() / "missing");
    ASSERT_FALSE(scanned);
    // A missing root fails with the errno of the listing, ENOENT here.
    EXPECT_EQ(scanned.error(), DeviceError::from_errno(ENOENT));
}

TEST(CmdlineCacheTest, FreshForLessThanOneWholeSecond) {
    CmdlineCache cache;
    const auto t = CmdlineCache::Clock::now();
    EXPECT_EQ(cache.find("/proc", 1, t), nullptr);
    cache.store("/proc", 1, t, "a b");
    cache.store("/proc", 2, t, std::nullopt);
    // Freshness is strict: 999 ms after storing is a hit, exactly 1 s is a miss.
    ASSERT_NE(cache.find("/proc", 1, t + 999ms), nullptr);
    EXPECT_EQ(*cache.find("/proc", 1, t + 999ms), "a b");
    EXPECT_EQ(cache.find("/proc", 1, t + 1s), nullptr);
    // "No command line" is remembered too.
    ASSERT_NE(cache.find("/proc", 2, t), nullptr);
    EXPECT_EQ(*cache.find("/proc", 2, t), std::nullopt);
    // Another procfs root has its own entries.
    EXPECT_EQ(cache.find("/other/proc", 1, t), nullptr);
    // A newer store replaces the entry for the same root and pid.
    cache.store("/proc", 1, t + 2s, "c");
    EXPECT_EQ(*cache.find("/proc", 1, t + 2s), "c");
}

TEST(ReadCmdlineTest, ReadsWholeFileAndReusesItWithinTheSecond) {
    FakeProc proc;
    std::string big;
    // Produces 22,890 bytes ("arg0\0" through "arg2999\0"), well past 8192, so the whole file has
    // to be read and not just one buffer's worth.
    for (int i = 0; i < 3000; ++i) {
        big += "arg" + std::to_string(i) + '\0';
    }
    proc.process("42", big);
    const auto started = std::chrono::steady_clock::now();
    const auto first = read_cmdline_in(proc.root(), 42);
    ASSERT_TRUE(first);
    EXPECT_GT(first->size(), 8192U);
    EXPECT_TRUE(first->starts_with("arg0 arg1 "));
    EXPECT_TRUE(first->ends_with(" arg2999"));

    // The process is replaced by another with the same pid: within the second the cached line
    // still answers.
    proc.host().file("proc/42/cmdline", "other\0"s);
    const auto second = read_cmdline_in(proc.root(), 42);
    // The equality below holds only while the cached entry is still fresh, so a slow run is
    // skipped instead of failed.
    if (std::chrono::steady_clock::now() - started >= 1s) {
        GTEST_SKIP() << "the machine was too slow to stay within one second";
    }
    EXPECT_EQ(second, first);
    // read_cmdline_now goes to the file and sees the new contents, unlike the cached call above.
    EXPECT_EQ(read_cmdline_now(proc.root(), 42), "other");
    // Another thread has its own cache and reads the file.
    std::optional<std::string> other;
    std::thread([&] { other = read_cmdline_in(proc.root(), 42); }).join();
    EXPECT_EQ(other, "other");
}

TEST(ReadCmdlineTest, UnreadableOrInvalidIsNothing) {
    FakeProc proc;
    // The trailing 0xFF makes the file invalid UTF-8, so it reads as nothing, as does pid 2, which
    // has no entry.
    proc.process("1", "ok\xFF");
    EXPECT_EQ(read_cmdline_now(proc.root(), 1), std::nullopt);
    EXPECT_EQ(read_cmdline_now(proc.root(), 2), std::nullopt);
    EXPECT_EQ(read_cmdline(static_cast<std::uint32_t>(::getpid())).has_value(), true);
}

// The real process table: a child in its own mount namespace mounts a tmpfs on /dev, creates
// NPU nodes there, opens them and becomes "sleep 30". Its descriptors then read /dev/npu... in
// /proc exactly like those of a process using a card.
TEST(ProcScanTest, FindsARealHolderInTheProcessTable) {
    // The child opens npu0 twice plus the three others; only two npu0 records and one npu1pe0
    // record are expected.
    const std::array<std::string, 4> nodes{"/dev/npu1pe0", "/dev/npu0", "/dev/npu0_mgmt", "/dev/npu0pe"};
    std::array<int, 2> ready{};
    // With O_CLOEXEC the write end closes on a successful exec, so the parent's read returns 0; a
    // failing step writes its letter and errno byte first.
    ASSERT_EQ(::pipe2(ready.data(), O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        auto fail = [&](char step) {
            const int err = errno;
            // errno is sent as a single byte next to the step letter.
            const std::array<char, 2> msg{step, static_cast<char>(err)};
            (void)!::write(ready[1], msg.data(), msg.size());
            ::_exit(1);
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            fail('u');
        }
        // Making mounts private keeps the tmpfs on /dev inside the child's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail('p');
        }
        if (::mount("npu-test", "/dev", "tmpfs", 0, nullptr) != 0) {
            fail('m');
        }
        for (const auto& node : nodes) {
            if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                fail('n');
            }
        }
        for (const auto* node :
             {nodes[0].c_str(), nodes[1].c_str(), nodes[2].c_str(), nodes[3].c_str(), nodes[1].c_str()}) {
            // These descriptors are kept open on purpose and, lacking O_CLOEXEC, survive into
            // sleep.
            if (::open(node, O_RDWR) < 0) {
                fail('o');
            }
        }
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        // Reached only if execl returned, meaning it failed.
        fail('e');
    }
    ::close(ready[1]);
    std::array<char, 2> msg{};
    const auto got = ::read(ready[0], msg.data(), msg.size());
    ::close(ready[0]);
    if (got != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "holder set-up failed at step " << msg[0] << ": " << std::strerror(msg[1]);
    }

    // Scans while the child is still alive and holding its nodes, then kills it before any
    // assertion can return early.
    const auto scanned = scan_npu_processes();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    std::vector<Record> mine;
    // Other processes on the machine may hold NPU nodes too, so only the child's records are
    // compared.
    for (const auto& r : records(*scanned)) {
        if (r.pid == static_cast<std::uint32_t>(child)) {
            mine.push_back(r);
        }
    }
    const Record npu0{"npu0", static_cast<std::uint32_t>(child), "sleep 30"};
    EXPECT_EQ(mine, (std::vector<Record>{npu0, npu0, {"npu1pe0", static_cast<std::uint32_t>(child), "sleep 30"}}));
}

} // namespace
} // namespace device_api
