/*
 * Tests for the logging layer. Filter::parse turns a comma-separated directive string into
 * per-target thresholds, and utc_timestamp formats a time point. install sends every target
 * through one sink under one filter. The Captured fixture installs a filter with a stream sink, so
 * tests can match each written line exactly: a timestamp, a padded level, the target and the
 * message. exit_status maps a command's expected result to a process status and logs the error
 * when there is one.
 */
#include "gaugewell/error.hpp"
#include "gaugewell/logging.hpp"

#include <array>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

namespace gaugewell::logging {
namespace {

using Level::Debug;
using Level::Error;
using Level::Info;
using Level::Off;
using Level::Trace;
using Level::Warn;

// The cases cover several rules. An unset or blank filter yields Error, and a bare level sets the
// default. A target directive covers its "::" children but not names that only share a prefix. The
// more specific target wins in either order, a later duplicate overrides an earlier one, and a
// target with no level gets Trace.
TEST(Filter, DirectivesAndTheirTargets) {
    struct Case {
        std::optional<std::string_view> directives;
        std::string_view target;
        Level expected;
    };
    const auto cases = std::to_array<Case>({
        {std::nullopt, "gaugewell", Error},
        {"", "gaugewell::alive", Error},
        {"  ", "gaugewell", Error},
        {"info", "gaugewell::alive", Info},
        {"TRACE", "gaugewell", Trace},
        {"gaugewell=debug", "gaugewell", Debug},
        {"gaugewell=debug", "gaugewell::alive", Debug},
        {"gaugewell=debug", "gaugewellish", Error},
        {"gaugewell::alive=debug", "gaugewell", Error},
        {"gaugewell=debug,gaugewell::perf_counter=trace", "gaugewell::perf_counter", Trace},
        {"gaugewell::perf_counter=trace,gaugewell=warn", "gaugewell::perf_counter", Trace},
        {"gaugewell::perf_counter=trace,gaugewell=warn", "gaugewell::clock", Warn},
        {"warn,gaugewell::alive=off", "gaugewell::alive", Off},
        {"warn,gaugewell::alive=off", "gaugewell::error", Warn},
        {"gaugewell=info,gaugewell=error", "gaugewell", Error},
        {" gaugewell = debug ,, gaugewell::clock=Trace ", "gaugewell::clock", Trace},
        {"gaugewell::alive", "gaugewell::alive", Trace},
        // Malformed directives are skipped; the rest still apply.
        {"gaugewell=loud", "gaugewell", Error},
        {"=debug,info", "gaugewell", Info},
        {"gaugewell=debug=x,gaugewell::clock=info", "gaugewell::clock", Info},
    });
    for (const auto& c : cases) {
        EXPECT_EQ(Filter::parse(c.directives).threshold(c.target), c.expected)
            << c.directives.value_or("<unset>") << " for " << c.target;
    }
}

TEST(Timestamp, AlwaysUtcWithMicroseconds) {
    // A non-UTC zone makes any use of local time appear as a shifted hour in the expected text.
    setenv("TZ", "Asia/Kolkata", 1); // NOLINT(concurrency-mt-unsafe): single-threaded test
    tzset();
    using namespace std::chrono;
    EXPECT_EQ(utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
    // A leap day with a six-digit fraction checks the date arithmetic and that microseconds are
    // kept whole.
    const auto leap_day = sys_days{2024y / February / 29} + 23h + 59min + 59s + 123456us;
    EXPECT_EQ(utc_timestamp(time_point_cast<system_clock::duration>(leap_day)), "2024-02-29T23:59:59.123456Z");
}

class Captured : public ::testing::Test {
  protected:
    void capture(std::string_view directives) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_, true);
        install(Filter::parse(directives), sink);
    }
    std::string text() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

TEST_F(Captured, OneLinePerEventWithTimeLevelTargetAndMessage) {
    const Target& early = target("gaugewell::early"); // created before install: still follows the filter
    capture("gaugewell=info,gaugewell::perf_counter=trace");
    target("gaugewell").info("Start gaugewell Server");
    // Debug is below the info threshold set for gaugewell, so this line must not appear in the
    // output.
    target("gaugewell").debug("Running options: {}", "hidden");
    target("gaugewell::alive").warn("Unable to check liveness occurrence: {}", "IoError: x");
    target("gaugewell::perf_counter").trace("RAW: {:<5}end", "npu0");
    early.error("late");
    target("other").error("not ours");
    // "other" matches no directive and falls back to the default Error threshold, so this warn
    // line is absent below.
    target("other").warn("below the default");

    // Timestamps differ on each run, so they are matched by pattern. Levels are right-aligned to
    // five characters, which puts two spaces before INFO and WARN.
    const std::string ts = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
    const std::regex expected(ts + "  INFO gaugewell: Start gaugewell Server\n" + //
                              ts + "  WARN gaugewell::alive: Unable to check liveness occurrence: IoError: x\n" + ts +
                              " TRACE gaugewell::perf_counter: RAW: npu0 end\n" + //
                              ts + " ERROR gaugewell::early: late\n" +            //
                              ts + " ERROR other: not ours\n");
    EXPECT_TRUE(std::regex_match(text(), expected)) << text();
}

TEST_F(Captured, ExitStatusLogsTheExporterError) {
    capture("");
    // A success result gives status 0 and logs nothing.
    EXPECT_EQ(exit_status({}), 0);
    EXPECT_EQ(text(), "");
    // A failure gives status 1 and logs the error's display text at Error under the
    // gaugewell::error target.
    EXPECT_EQ(exit_status(std::unexpected(ExporterError::InvalidAddress{"localhost:9100"})), 1);
    EXPECT_TRUE(
        std::regex_match(text(), std::regex(R"(\S+Z ERROR gaugewell::error: Invalid Address: \[localhost:9100\]\n)")))
        << text();
}

} // namespace
} // namespace gaugewell::logging
