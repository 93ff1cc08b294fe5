// The exporter's logger: one line per event on standard output, "<UTC time> <LEVEL> <target>:
// <message>", filtered per target by the directives in GAUGEWELL_LOG.
//
// Directives are comma-separated: a bare level ("info") sets the level of every target, and
// "target=level" sets it for a target and its sub-targets ("gaugewell=debug" also covers
// "gaugewell::alive"); the longest matching target wins. A bare target name enables every
// level for it. Levels: off, error, warn, info, debug, trace (any letter case). Malformed
// directives are ignored. Without a bare level, targets that no directive names log ERROR only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gaugewell::logging {

inline constexpr const char* filter_env_var = "GAUGEWELL_LOG";

// Ordered by severity: an event is written when its level is at least the target's threshold.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// "trace" .. "error", "off" in any letter case.
std::optional<Level> parse_level(std::string_view text);
spdlog::level::level_enum spdlog_level(Level level);

class Filter {
  public:
    // Unset or empty (std::nullopt or "") gives ERROR for every target.
    static Filter parse(std::optional<std::string_view> directives);
    // The threshold of `target`: the longest directive naming it or one of its parents.
    Level threshold(std::string_view target) const;

  private:
    Level default_level_ = Level::Error;
    std::vector<std::pair<std::string, Level>> directives_;
};

// "2024-02-29T23:59:59.123456Z". The system clock is read as UTC, whatever the local zone.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// Installs the filter and the destination of every target, existing and future. Called once at
// start-up before any other thread logs; tests call it again with their own sink.
void install(const Filter& filter, spdlog::sink_ptr sink);
// install() with the filter from GAUGEWELL_LOG and standard output, flushed after every line.
void install_from_environment();

// The logger of one target, e.g. "gaugewell::alive". Lives until the process ends.
class Target {
  public:
    explicit Target(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

    bool enabled(Level level) const;
    template <typename... Args> void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(level)) {
            logger_->log(spdlog_level(level), format, std::forward<Args>(args)...);
        }
    }
    template <typename... Args> void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Error, format, std::forward<Args>(args)...);
    }
    template <typename... Args> void warn(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Info, format, std::forward<Args>(args)...);
    }
    template <typename... Args> void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args> void trace(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Trace, format, std::forward<Args>(args)...);
    }

  private:
    friend void install(const Filter& filter, spdlog::sink_ptr sink);
    std::shared_ptr<spdlog::logger> logger_;
};

// The logger of `name`, created on first use with the installed filter and sink.
const Target& target(std::string_view name);

} // namespace gaugewell::logging
