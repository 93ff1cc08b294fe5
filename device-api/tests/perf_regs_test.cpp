/*
 * Tests performance counters. parse_performance_counter turns perf_regs text into a timestamped
 * PerformanceCounter, and counter_delta and utilization compare two readings.
 * read_performance_counter reads a device file's perf_regs from sysfs. The parse helper reduces a
 * result to its three counter fields and expects UnexpectedFileFormat to be the only parse
 * failure. Device::performance_counters is checked to leave out files that fail.
 */
#include "device_api/list.hpp"
#include "device_api/perf_regs.hpp"
#include "host_fixture.hpp"
#include "privileges.hpp"

#include <array>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace device_api {
namespace {

// A fixed timestamp lets parsed readings be compared exactly.
constexpr Timestamp t0{1'700'000'000, 0};

PerformanceCounter reading(Timestamp ts, std::uint64_t cycles, std::uint32_t task, std::uint32_t tensor) {
    return {ts, cycles, task, tensor};
}

struct Fields {
    std::uint64_t cycles;
    std::uint32_t task;
    std::uint32_t tensor;
    bool operator==(const Fields&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Fields& f) {
        return os << "{" << f.cycles << ", " << f.task << ", " << f.tensor << "}";
    }
};

std::optional<Fields> parse(std::string_view text) {
    const auto r = parse_performance_counter(text, t0);
    if (!r) {
        // Any parse failure other than UnexpectedFileFormat is recorded as a test failure before
        // nullopt is returned.
        EXPECT_EQ(r.error(), PerformanceCounterError(PerformanceCounterError::UnexpectedFileFormat{}));
        return std::nullopt;
    }
    EXPECT_EQ(r->timestamp(), t0);
    return Fields{r->cycle_count(), r->task_execution_cycle(), r->tensor_execution_cycle()};
}

TEST(PerfRegsParseTest, Table) {
    // CycleCount holds the low 32 bits and CycleCountHigh the high bits: 0x10 + (1 << 32) =
    // 4294967312.
    const std::string four = "CycleCount: 0x00000010\nCycleCountHigh: 0x00000001\nTaskExecutionTime: 0x0000000a\n"
                             "TensorExecutionTime: 0x00000005\n";
    const Fields expected{4'294'967'312ULL, 10, 5};
    // A reading needs four recognised lines in any order. Other lines are ignored and CR LF is
    // accepted, while three lines or empty text fail. Values over 32 bits, a minus sign, empty
    // digits and non-hex bytes all parse as 0.
    const auto cases = std::to_array<std::pair<std::string, std::optional<Fields>>>({
        {four, expected},
        {"CycleCount: 0x00000010\r\nCycleCountHigh: 0x00000001\r\nTaskExecutionTime: 0x0000000a\r\n"
         "TensorExecutionTime: 0x00000005\r\n",
         expected},
        {"TensorExecutionTime: 0x00000005\nIdle: 0x1\nTaskExecutionTime: 0x0000000A\nCycleCountHigh: 0x00000001\n"
         "junk\n\nCycleCount: 0x00000010",
         expected},
        {"CycleCount: 0x00000010\nCycleCountHigh: 0x00000001\nTaskExecutionTime: 0x0000000a\n", std::nullopt},
        {"", std::nullopt},
        // Unparsable values count as 0 and the line still counts.
        {"CycleCount: 0xZZ\nCycleCountHigh: 0x00000001\nTaskExecutionTime: 0x1FFFFFFFF\nTensorExecutionTime: 0x\n",
         Fields{1ULL << 32U, 0, 0}},
        // The first two bytes are skipped unseen; "+" is allowed after them.
        {"CycleCount: 0X+ff\nCycleCountHigh: ..2\nTaskExecutionTime: 0xffffffff\nTensorExecutionTime: 0x-1\n",
         Fields{(2ULL << 32U) | 0xFFU, 0xFFFFFFFFU, 0}},
        // Four lines of one name pass; the last value wins.
        {"CycleCount: 0x1\nCycleCount: 0x2\nCycleCount: 0x3\nCycleCount: 0x4\n", Fields{4, 0, 0}},
        // Names compare exactly; a second ": " ends the value.
        {"cyclecount: 0x1\nCycleCount : 0x1\nCycleCount: 0x7: 0x9\nCycleCountHigh: 0x0\nTaskExecutionTime: 0x0\n"
         "TensorExecutionTime: 0x0\n",
         Fields{7, 0, 0}},
        // Recognised names without a usable value count as 0 rather than failing the reading.
        {"CycleCount\nCycleCountHigh: \nTaskExecutionTime: 5\nTensorExecutionTime: \xE2\x82\xAC"
         "1\n",
         Fields{0, 0, 0}},
        // Bytes, not characters: a two-byte character takes the place of "0x".
        {"CycleCount: \xC3\xA9"
         "1\nCycleCountHigh: 0x0\nTaskExecutionTime: 0x0\nTensorExecutionTime: 0x0\n",
         Fields{1, 0, 0}},
        {"CycleCount: 0\xC3\xA9"
         "1\nCycleCountHigh: 0x0\nTaskExecutionTime: 0x0\nTensorExecutionTime: 0x0\n",
         Fields{0, 0, 0}},
    });
    for (const auto& [text, fields] : cases) {
        // PrintToString escapes the raw bytes, so a failing case can be identified.
        EXPECT_EQ(parse(text), fields) << ::testing::PrintToString(text);
    }
}

TEST(PerfRegsParseTest, StampsTheCurrentTime) {
    const auto before = Timestamp::now();
    // This overload stamps the reading itself. Four lines of one name are enough to pass the line
    // count.
    const auto r = parse_performance_counter("CycleCount: 0x1\nCycleCount: 0x1\nCycleCount: 0x1\nCycleCount: 0x1\n");
    const auto after = Timestamp::now();
    ASSERT_TRUE(r);
    EXPECT_LE(before, r->timestamp());
    EXPECT_LE(r->timestamp(), after);
    // The nanosecond part stays below one second.
    EXPECT_LT(r->timestamp().nanos, 1'000'000'000U);
}

TEST(CounterDeltaTest, Rules) {
    const Timestamp t1{t0.seconds + 1, 0};
    struct Case {
        const char* what;
        PerformanceCounter a;
        PerformanceCounter b;
        PerformanceCounter expected;
    };
    // Readings are ordered by seconds, then nanoseconds; on a tie the first argument counts as
    // later. The later minus the earlier reading is the delta: 2e9-1e9 cycles, 500000100-100 task,
    // 250000050-50 tensor. A task counter that wrapped once is unwrapped, giving 5 + 2^32 -
    // 4294967294 = 7. Task is capped at cycles and tensor at task. The later reading comes back
    // unchanged when cycles go backwards and in the 0.3 and nanosecond cases.
    const auto cases = std::to_array<Case>({
        {"worked example", reading(t0, 1'000'000'000, 100, 50), reading(t1, 2'000'000'000, 500'000'100, 250'000'050),
         reading(t1, 1'000'000'000, 500'000'000, 250'000'000)},
        {"argument order does not matter", reading(t1, 2'000'000'000, 500'000'100, 250'000'050),
         reading(t0, 1'000'000'000, 100, 50), reading(t1, 1'000'000'000, 500'000'000, 250'000'000)},
        {"rate 0.3 returns the later reading", reading(t0, 1'000'000'000, 1, 1), reading(t1, 1'300'000'000, 9, 9),
         reading(t1, 1'300'000'000, 9, 9)},
        {"counter went backwards", reading(t0, 5'000'000'000, 1, 1), reading(t1, 100, 2, 2), reading(t1, 100, 2, 2)},
        {"task counter wrapped once", reading(t0, 0, 4'294'967'294U, 0), reading(t1, 1'000'000'000, 5, 3),
         reading(t1, 1'000'000'000, 7, 3)},
        {"task limited by cycles, tensor by task", reading(t0, 0, 0, 0), reading(t1, 1'000'000'000, 4'000'000'000U, 5),
         reading(t1, 1'000'000'000, 1'000'000'000, 5)},
        {"tensor limited by task", reading(t0, 0, 0, 0), reading(t1, 1'000'000'000, 10, 20),
         reading(t1, 1'000'000'000, 10, 10)},
        {"equal timestamps: the first argument is the later", reading(t0, 10, 5, 5), reading(t0, 4, 1, 1),
         reading(t0, 6, 4, 4)},
        {"equal timestamps, first argument behind", reading(t0, 4, 1, 1), reading(t0, 10, 5, 5), reading(t0, 4, 1, 1)},
        {"nanoseconds decide when seconds are equal", reading({t0.seconds, 500}, 1000, 0, 0),
         reading({t0.seconds, 100}, 0, 0, 0), reading({t0.seconds, 500}, 1000, 0, 0)},
    });
    for (const auto& c : cases) {
        EXPECT_EQ(counter_delta(c.a, c.b), c.expected) << c.what;
    }
}

TEST(UtilizationTest, Ratios) {
    const Timestamp t1{t0.seconds + 1, 0};
    const auto prev = reading(t0, 1'000'000'000, 100, 50);
    const auto cur = reading(t1, 2'000'000'000, 500'000'100, 250'000'050);
    // npu = task/cycles = 5e8/1e9, comp = tensor/task = 2.5e8/5e8, and io = 1 - comp, giving 0.5
    // for each.
    EXPECT_EQ(utilization(cur, prev), Utilization(0.5, 0.5, 0.5));
    EXPECT_EQ(utilization(prev, cur), utilization(cur, prev));
    // Identical readings: nothing happened, all ratios are 0.
    EXPECT_EQ(utilization(prev, prev), Utilization(0, 0, 0));
    // No task cycles: all 0, even though cycles advanced.
    EXPECT_EQ(utilization(reading(t1, 2'000'000'000, 100, 50), prev), Utilization(0, 0, 0));
    // 2.5e8 task cycles over 1e9 cycles gives 0.25, and zero tensor cycles give comp 0 and io 1.
    const auto u = utilization(reading(t1, 2'000'000'000, 250'000'100, 50), prev);
    EXPECT_DOUBLE_EQ(u.npu_ratio(), 0.25);
    EXPECT_DOUBLE_EQ(u.comp_ratio(), 0.0);
    EXPECT_DOUBLE_EQ(u.io_ratio(), 1.0);
    // A reset hands back the later raw reading; its ratios are taken as they are, and a raw
    // reading with task cycles but no cycles reads 0 for npu.
    EXPECT_EQ(utilization(reading(t1, 0, 10, 5), prev), Utilization(0, 0.5, 0.5));
}

class PerfRegsReadTest : public ::testing::Test {
  protected:
    npusim::TempDir tmp;
    npusim::HostBuilder host{tmp.path()};
};

TEST_F(PerfRegsReadTest, ReadsTheDeviceFilesCounters) {
    // The cycle count above 32 bits comes back whole, so both halves were combined.
    host.perf_regs("npu0pe0", npusim::perf_regs_text(0x1'0000'0010ULL, 10, 5));
    const auto r = read_performance_counter(host.sysfs(), "npu0pe0");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->cycle_count(), 0x1'0000'0010ULL);
    EXPECT_EQ(r->task_execution_cycle(), 10U);
    EXPECT_EQ(r->tensor_execution_cycle(), 5U);
}

TEST_F(PerfRegsReadTest, ErrorsByKind) {
    host.perf_regs("npu0", "CycleCount: 0x\xFF\n");
    host.perf_regs("npu1", "CycleCount: 0x1\n");
    host.perf_regs("npu2", npusim::perf_regs_text(1, 1, 1));
    // Owner-only mode, so that the read under as_nobody is refused.
    ASSERT_EQ(::chmod(host.perf_regs_path("npu2").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // perf_regs is a directory here, so reading it fails with EISDIR.
    std::filesystem::create_directories(host.sysfs() / "class/npu_mgmt/npu3/perf_regs");

    using E = PerformanceCounterError;
    // A device with no perf_regs file gets its own error kind, distinct from an IoError.
    EXPECT_EQ(read_performance_counter(host.sysfs(), "npu9").error(), E(E::NotFoundPerformanceCounterFile{}));
    EXPECT_EQ(read_performance_counter(host.sysfs(), "npu9").error().to_string(), "Not found PerformanceCounter file.");
    // Non-UTF-8 content is an IoError, and a single line is UnexpectedFileFormat.
    EXPECT_EQ(read_performance_counter(host.sysfs(), "npu0").error().to_string(),
              "IoError: stream did not contain valid UTF-8");
    EXPECT_EQ(read_performance_counter(host.sysfs(), "npu1").error(), E(E::UnexpectedFileFormat{}));
    EXPECT_EQ(read_performance_counter(host.sysfs(), "npu3").error(), E(E::IoError{OsError::from_errno(EISDIR)}));
    // A permission failure is reported as DeviceNotInUse rather than as an IoError.
    const auto denied = testing::as_nobody([&] { return read_performance_counter(host.sysfs(), "npu2"); });
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), E(E::DeviceNotInUse{}));
    EXPECT_EQ(denied.error().to_string(), "This device is not in use");
}

TEST_F(PerfRegsReadTest, DeviceLeavesOutUnreadableFiles) {
    // Card 0 has two cores. npu0pe1's file is removed and npu0pe0-1's file holds garbage, so only
    // npu0 and npu0pe0 remain, in the device's file order.
    host.card(testing::card(0, 2));
    host.remove("sys/devices/virtual/npu_mgmt/npu0pe1/perf_regs");
    host.perf_regs("npu0pe0-1", "garbage\n");
    host.perf_regs("npu0pe0", npusim::perf_regs_text(42, 7, 3));
    const auto devices = list_devices_with(host.devfs(), host.sysfs());
    ASSERT_TRUE(devices);
    const auto counters = devices->at(0).performance_counters();
    ASSERT_EQ(counters.size(), 2U);
    EXPECT_EQ(counters[0].first.filename(), "npu0");
    EXPECT_EQ(counters[1].first.filename(), "npu0pe0");
    EXPECT_EQ(counters[1].second.cycle_count(), 42U);
    EXPECT_EQ(counters[1].second.task_execution_cycle(), 7U);
}

} // namespace
} // namespace device_api
