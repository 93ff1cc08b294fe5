#include "device_api/list.hpp"
#include "device_api/status.hpp"
#include "host_fixture.hpp"
#include "privileges.hpp"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace device_api {
namespace {

// A virtual console node (major 4) for this test alone. The tty driver answers EBUSY to an
// open without CAP_SYS_ADMIN while the tty is in exclusive mode, which is the same answer the
// NPU driver gives for a device file in use. Minors 20 to 40 are claimed through lock files so
// that tests running in parallel never share one.
class ExclusiveTty {
  public:
    ExclusiveTty() {
        for (unsigned minor = 20; minor <= 40; ++minor) {
            const std::string lock_path = "/tmp/npusim-vt" + std::to_string(minor) + ".lock";
            const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
                lock_ = lock;
                minor_ = minor;
                return;
            }
            if (lock >= 0) {
                ::close(lock);
            }
        }
    }
    ~ExclusiveTty() {
        release();
        if (lock_ >= 0) {
            ::close(lock_);
        }
    }
    ExclusiveTty(const ExclusiveTty&) = delete;
    ExclusiveTty& operator=(const ExclusiveTty&) = delete;

    bool claimed() const { return lock_ >= 0; }
    unsigned minor() const { return minor_; }

    // Opens `node` (a mknod of this tty) and puts the tty into exclusive mode. Returns errno.
    int hold(const std::filesystem::path& node) {
        fd_ = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            return errno;
        }
        return ::ioctl(fd_, TIOCEXCL) == 0 ? 0 : errno;
    }
    void release() {
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int lock_ = -1;
    unsigned minor_ = 0;
    int fd_ = -1;
};

using Statuses = std::map<std::uint8_t, CoreStatus>;

class CoreStatusTest : public ::testing::Test {
  protected:
    npusim::TempDir tmp;
    npusim::HostBuilder host{tmp.path()};
    ExclusiveTty tty;

    // Card 0 with npu0, npu0pe0, npu0pe1 and npu0pe0-1, all free (null device nodes).
    void SetUp() override { host.card(testing::card(0, 2)); }

    Device device() {
        auto devices = list_devices_with(host.devfs(), host.sysfs());
        if (!devices || devices->size() != 1) {
            throw std::runtime_error("expected one card");
        }
        return std::move(devices->front());
    }

    // Makes `node` the exclusive tty; the probes must then run without CAP_SYS_ADMIN.
    void make_busy(const std::string& node) {
        ASSERT_TRUE(tty.claimed()) << "no free virtual console minor between 20 and 40";
        host.char_device(node, 4, tty.minor());
        const int err = tty.hold(host.devfs() / node);
        if (err == ENXIO || err == ENODEV) {
            GTEST_SKIP() << "no virtual consoles on this kernel";
        }
        ASSERT_EQ(err, 0) << std::strerror(err);
    }
};

TEST_F(CoreStatusTest, AllFree) {
    const Device d = device();
    const auto statuses = d.all_core_statuses();
    ASSERT_TRUE(statuses) << statuses.error().to_string();
    EXPECT_EQ(*statuses, (Statuses{{0, CoreStatus::available()}, {1, CoreStatus::available()}}));
    EXPECT_EQ(statuses->at(0).to_string(), "available");
    // A core that only the whole-card node covers.
    EXPECT_EQ(d.core_status(7), CoreStatus::available());
}

TEST_F(CoreStatusTest, BusyGroupOccupiesItsCores) {
    make_busy("npu0pe0-1");
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const Device d = device();
    const auto statuses = testing::without_sys_admin([&] { return d.all_core_statuses(); });
    ASSERT_TRUE(statuses) << statuses.error().to_string();
    const auto occupied = CoreStatus::occupied("npu0pe0-1");
    EXPECT_EQ(*statuses, (Statuses{{0, occupied}, {1, occupied}}));
    EXPECT_EQ(statuses->at(1).to_string(), "occupied by npu0pe0-1");
    // With the root's capability the exclusive mode does not apply: the real answer changed.
    EXPECT_EQ(d.core_status(0), CoreStatus::available());
    tty.release();
    EXPECT_EQ(testing::without_sys_admin([&] { return d.core_status(1); }), CoreStatus::available());
}

TEST_F(CoreStatusTest, BusyWholeCardOccupiesEveryCoreWithoutProbingFurther) {
    make_busy("npu0");
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The per-core nodes answer ENXIO if anyone opens them: no driver has major 260.
    for (const char* node : {"npu0pe0", "npu0pe1", "npu0pe0-1"}) {
        host.char_device(node, 260, 0);
    }
    const Device d = device();
    const auto statuses = testing::without_sys_admin([&] { return d.all_core_statuses(); });
    ASSERT_TRUE(statuses) << statuses.error().to_string();
    EXPECT_EQ(*statuses, (Statuses{{0, CoreStatus::occupied("npu0")}, {1, CoreStatus::occupied("npu0")}}));
}

TEST_F(CoreStatusTest, ProbeFailuresEndTheCall) {
    host.char_device("npu0pe1", 260, 0);
    const Device d = device();
    // Core 0 is decided before npu0pe1 is ever probed; core 1 reaches it.
    EXPECT_EQ(d.core_status(0), CoreStatus::available());
    const auto statuses = d.all_core_statuses();
    ASSERT_FALSE(statuses);
    EXPECT_EQ(statuses.error().to_string(), "IoError: No such device or address (os error 6)");

    std::filesystem::remove(host.devfs() / "npu0pe1");
    EXPECT_EQ(d.core_status(1).error(), DeviceError::from_errno(ENOENT));
}

TEST_F(CoreStatusTest, NodeNotWritableByTheUserIsPermissionDenied) {
    ASSERT_EQ(::chmod((host.devfs() / "npu0").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const Device d = device();
    const auto statuses = testing::as_nobody([&] { return d.all_core_statuses(); });
    ASSERT_FALSE(statuses);
    EXPECT_TRUE(statuses.error().is<DeviceError::PermissionDenied>());
    EXPECT_EQ(statuses.error().to_string(), "PermissionDenied: Permission denied (os error 13)");
}

TEST(ProbeTest, OpensReadWriteAndLeavesNothingOpen) {
    npusim::TempDir tmp;
    npusim::HostBuilder host(tmp.path());
    host.char_device("npu0");
    host.file("dev/plain", "x");
    const auto open_fds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = open_fds();
    EXPECT_EQ(probe_is_busy(host.devfs() / "npu0"), false);
    EXPECT_EQ(probe_is_busy(host.devfs() / "plain"), false);
    ASSERT_EQ(::chmod((host.devfs() / "plain").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // Read-only access is not enough: the probe asks for writing too.
    EXPECT_EQ(testing::as_nobody([&] { return probe_is_busy(host.devfs() / "plain"); }).error(),
              DeviceError::from_errno(EACCES));
    EXPECT_EQ(open_fds(), before);
}

} // namespace
} // namespace device_api
