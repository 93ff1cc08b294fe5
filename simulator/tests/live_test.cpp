/*
 * Checks the live counter helpers: parse_perf_regs must read back the text perf_regs_text writes
 * and refuse incomplete or malformed text, and advance moves the counters by elapsed nanoseconds
 * at a given load. Cycles grow one per nanosecond, task cycles at the load, and tensor cycles at
 * three quarters of the task cycles. Fractions left over by a step are held in a Carry between
 * calls, and task and tensor wrap at 32 bits while cycles do not.
 */
#include "live.hpp"
#include "npusim/host_builder.hpp"

#include <gtest/gtest.h>

namespace npusim {
namespace {

TEST(PerfRegs, ParsesWhatTheBuilderWrites) {
    const auto counters = parse_perf_regs(perf_regs_text(0x1'2345'6789ULL, 0xfffffff0U, 7U));
    ASSERT_TRUE(counters.has_value());
    EXPECT_EQ(counters->cycles, 0x1'2345'6789ULL);
    EXPECT_EQ(counters->task, 0xfffffff0U);
    EXPECT_EQ(counters->tensor, 7U);
}

// The four refused texts are an empty one, one with no fields, one lacking TensorExecutionTime,
// and one whose value is not hex.
TEST(PerfRegs, RejectsTextItCouldNotAdvanceFaithfully) {
    for (const char* text :
         {"", "garbled", "CycleCount: 0x1\nCycleCountHigh: 0x0\nTaskExecutionTime: 0x0\n",
          "CycleCount: 0xZZ\nCycleCountHigh: 0x0\nTaskExecutionTime: 0x0\nTensorExecutionTime: 0x0\n"}) {
        EXPECT_FALSE(parse_perf_regs(text).has_value()) << text;
    }
}

// Traced for 1e9 ns at load 0.6: cycles gain 1e9 on top of 100, task gains 6e8, and tensor gains
// 0.75 × 6e8 = 4.5e8.
TEST(Advance, CountsOneCyclePerNanosecondAndTasksAtTheLoad) {
    PerfCounters counters{.cycles = 100, .task = 0, .tensor = 0};
    Carry carry;
    advance(counters, carry, 1'000'000'000ULL, 0.6);
    EXPECT_EQ(counters.cycles, 1'000'000'100ULL);
    EXPECT_EQ(counters.task, 600'000'000U);
    EXPECT_EQ(counters.tensor, 450'000'000U);
}

TEST(Advance, KeepsFractionsSoManySmallStepsDoNotDrift) {
    PerfCounters counters;
    Carry carry;
    // 3 ns at a third: each step is one task cycle, never rounded away.
    for (int i = 0; i < 3000; ++i) {
        // Each step adds 3 cycles and 1/3 × 3 = 1 task cycle, so 3000 steps give 9000 cycles,
        // about 3000 task and 2250 tensor cycles, within 1 for floating-point error.
        advance(counters, carry, 3, 1.0 / 3);
    }
    EXPECT_EQ(counters.cycles, 9000U);
    EXPECT_NEAR(counters.task, 3000U, 1U);
    EXPECT_NEAR(counters.tensor, 2250U, 1U);
}

TEST(Advance, TaskAndTensorWrapAt32BitsLikeTheRegisters) {
    PerfCounters counters{.cycles = 0xffff'ffffULL, .task = 0xffff'fff0U, .tensor = 0xffff'fffeU};
    Carry carry;
    advance(counters, carry, 100, 1.0);
    // 0xffffffff + 100 = 0x100000063: cycles are 64-bit and carry past 32 bits instead of
    // wrapping.
    EXPECT_EQ(counters.cycles, 0x1'0000'0063ULL);
    EXPECT_EQ(counters.task, 84U);   // 0xfffffff0 + 100 - 2^32
    EXPECT_EQ(counters.tensor, 73U); // 0xfffffffe + 75 - 2^32
}

} // namespace
} // namespace npusim
