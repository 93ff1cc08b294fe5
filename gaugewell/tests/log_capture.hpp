// Test support: the exporter's log lines caught in memory.
#pragma once

#include "gaugewell/logging.hpp"

#include <memory>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace gaugewell {

// Installs the filter `directives` with a sink into memory for as long as it lives. Afterwards
// nothing is written at all, so a late line cannot reach a stream that no longer exists.
class LogCapture {
  public:
    explicit LogCapture(std::string_view directives) {
        logging::install(logging::Filter::parse(directives), std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
    }
    ~LogCapture() { logging::install(logging::Filter::parse("off"), std::make_shared<spdlog::sinks::null_sink_mt>()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    LogCapture(LogCapture&&) = delete;
    LogCapture& operator=(LogCapture&&) = delete;

    // The lines caught so far without their time stamps: " WARN gaugewell::alive: ...".
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line.substr(line.find('Z') + 2));
        }
        return lines;
    }

  private:
    std::ostringstream out_;
};

} // namespace gaugewell
