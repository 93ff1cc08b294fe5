/*
 * Gives each named target a logger, and every logger shares one stdout sink and one filter parsed
 * from directive text. Filter::parse reads a default level and name=level directives, and
 * threshold picks the longest directive name that covers a target at a "::" boundary. target
 * creates each logger on first use at its threshold, and install replaces the filter and sink and
 * applies both again to every logger made so far. All of this shared state lives in one
 * function-local static behind its mutex.
 */
#include "gaugewell/logging.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace gaugewell::logging {
namespace {

std::string_view trim(std::string_view text) {
    // Only spaces and tabs are stripped; text that is all blanks gives an empty view.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII A to Z fold, so "WARN" matches "warn" while every other byte must match
        // exactly.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Right-aligned in five columns so that messages line up.
std::string_view level_label(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return " INFO";
    case spdlog::level::warn:
        return " WARN";
    // Error and every other level, critical among them, print as ERROR.
    default:
        return "ERROR";
    }
}

// spdlog's pattern formatter names levels "warning"/"info" and fmt prints system-clock times in
// the local zone, so the line is laid out here.
class LineFormatter final : public spdlog::formatter {
  public:
    // Each line is the UTC timestamp, the five-column level, the logger's name, a colon, the
    // message and a line feed.
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string time = utc_timestamp(msg.time);
        dest.append(time.data(), time.data() + time.size());
        dest.push_back(' ');
        const auto level = level_label(msg.level);
        dest.append(level.data(), level.data() + level.size());
        dest.push_back(' ');
        dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
        dest.push_back(':');
        dest.push_back(' ');
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

struct State {
    std::mutex mutex;
    // Until install runs, the filter is the one parsed from no text, which holds only its default
    // level.
    Filter filter = Filter::parse(std::nullopt);
    spdlog::sink_ptr sink;
    // Targets are never erased, so the references that target returns stay valid; std::less<> lets
    // a string_view look up a name.
    std::map<std::string, std::unique_ptr<Target>, std::less<>> targets;
};

State& state() {
    static State instance; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
    return instance;
}

spdlog::sink_ptr stdout_sink() {
    // The stdout sink writes and flushes each line itself, so piped output is not held back.
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_formatter(std::make_unique<LineFormatter>());
    return sink;
}

} // namespace

std::optional<Level> parse_level(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Level>, 6> names{{
        {"trace", Level::Trace},
        {"debug", Level::Debug},
        {"info", Level::Info},
        {"warn", Level::Warn},
        {"error", Level::Error},
        {"off", Level::Off},
    }};
    for (const auto& [name, level] : names) {
        if (equals_ignoring_case(text, name)) {
            return level;
        }
    }
    return std::nullopt;
}

Filter Filter::parse(std::optional<std::string_view> directives) {
    Filter filter;
    if (!directives) {
        return filter;
    }
    std::string_view rest = *directives;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // Empty items, from doubled or trailing commas, are skipped.
        if (item.empty()) {
            continue;
        }
        std::string_view name;
        // A bare name that is not a level name enables everything for that target:
        // "gaugewell::clock" alone means trace.
        Level level = Level::Trace;
        if (const auto eq = item.find('='); eq != std::string_view::npos) {
            name = trim(item.substr(0, eq));
            const auto parsed = parse_level(trim(item.substr(eq + 1)));
            // A directive with an empty name or an unknown level is dropped without error, e.g.
            // "=info" or "x=loud".
            if (name.empty() || !parsed) {
                continue;
            }
            level = *parsed;
        } else if (const auto parsed = parse_level(item)) {
            // A bare level sets the default, and the last one wins: "warn,info" gives info.
            filter.default_level_ = *parsed;
            continue;
        } else {
            name = item;
        }
        auto existing = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                     [&](const auto& d) { return d.first == name; });
        // A repeated name keeps its first position but takes the last level given.
        if (existing != filter.directives_.end()) {
            existing->second = level;
        } else {
            filter.directives_.emplace_back(std::string(name), level);
        }
    }
    return filter;
}

Level Filter::threshold(std::string_view target) const {
    Level level = default_level_;
    std::size_t best = 0;
    for (const auto& [name, directive_level] : directives_) {
        // For the target "gaugewell::perf_counter", "gaugewell" covers it and "gaugewell::perf"
        // does not, since the remainder must begin with "::".
        const bool covers =
            target.starts_with(name) && (target.size() == name.size() || target.substr(name.size()).starts_with("::"));
        // The longest covering name wins whatever the order:
        // "gaugewell::clock=debug,gaugewell=warn" gives the clock target debug.
        if (covers && name.size() > best) {
            best = name.size();
            level = directive_level;
        }
    }
    return level;
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    const auto since_epoch = time.time_since_epoch();
    // Flooring keeps the microsecond part non-negative even for times before the epoch.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
    const auto whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

void install(const Filter& filter, spdlog::sink_ptr sink) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    // The given sink gets the line formatter too, so every sink prints the same layout.
    sink->set_formatter(std::make_unique<LineFormatter>());
    s.filter = filter;
    s.sink = std::move(sink);
    for (auto& [name, target] : s.targets) {
        // Loggers made before install move to the new sink and threshold; assign leaves exactly
        // one sink on each.
        target->logger_->sinks().assign(1, s.sink);
        target->logger_->set_level(spdlog_level(s.filter.threshold(name)));
    }
}

void install_from_environment() {
    const char* value = std::getenv(filter_env_var); // NOLINT(concurrency-mt-unsafe): read once at start-up
    install(Filter::parse(value ? std::optional<std::string_view>(value) : std::nullopt), stdout_sink());
}

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
    case Level::Trace:
        return spdlog::level::trace;
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Info:
        return spdlog::level::info;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Error:
        return spdlog::level::err;
    // Off ends in spdlog's off, as does any value outside the enumerators.
    case Level::Off:
        break;
    }
    return spdlog::level::off;
}

bool Target::enabled(Level level) const {
    // Off is a filter setting, not a message level, so asking about it always answers false.
    return level != Level::Off && logger_->should_log(spdlog_level(level));
}

const Target& target(std::string_view name) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (const auto found = s.targets.find(name); found != s.targets.end()) {
        return *found->second;
    }
    // A target asked for before install gets the stdout sink at once, and install replaces it
    // later.
    if (!s.sink) {
        s.sink = stdout_sink();
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(name), s.sink);
    logger->set_level(spdlog_level(s.filter.threshold(name)));
    return *s.targets.emplace(std::string(name), std::make_unique<Target>(std::move(logger))).first->second;
}

} // namespace gaugewell::logging
