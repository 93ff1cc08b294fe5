/*
 * Checks how ErrorReport renders its text: the message, a Caused by section that is numbered only
 * when there are several causes, and the file:line:column where the report was made.
 */
#include "error_report.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace npuadm {
namespace {

TEST(ErrorReport, RendersMessageAndTheLocationWhereItWasRaised) {
    // The expected text names the line of the from_errno call below, not a line inside
    // ErrorReport, so the report must record its caller's position.
    const auto line = __LINE__ + 1;
    const auto report = ErrorReport::from_errno(EPIPE);
    EXPECT_EQ(report.render(),
              "Error: Broken pipe (os error 32)\n\nLocation:\n    npuadm/tests/error_report_test.cpp:" +
                  std::to_string(line) + ":" + std::to_string(report.location().column()) + "\n");
    EXPECT_GT(report.location().column(), 1U);
}

TEST(ErrorReport, NumbersCausesOnlyWhenThereAreSeveral) {
    const auto here = std::source_location::current();
    EXPECT_EQ(ErrorReport("outer", {"inner"}, here).render(),
              "Error: outer\n\nCaused by:\n    inner\n\nLocation:\n    " + std::string(here.file_name()) + ":" +
                  std::to_string(here.line()) + ":" + std::to_string(here.column()) + "\n");
    // The first 52 characters are exactly the message and both numbered causes (13+1+11+13+14),
    // which leaves the location out of this comparison.
    EXPECT_EQ(ErrorReport("outer", {"first", "second"}, here).render().substr(0, 52),
              "Error: outer\n\nCaused by:\n    0: first\n    1: second\n");
}

} // namespace
} // namespace npuadm
