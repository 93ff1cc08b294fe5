// The failure a command hands back to program start: what went wrong, why, and where in the
// tool it was raised.
#pragma once

#include <device_api/error.hpp>
#include <expected>
#include <source_location>
#include <string>
#include <vector>

namespace npuadm {

class ErrorReport {
  public:
    ErrorReport(std::string message, std::vector<std::string> causes, std::source_location location)
        : message_(std::move(message)), causes_(std::move(causes)), location_(location) {}

    // A library failure: its display text, no causes.
    static ErrorReport from(const device_api::DeviceError& error,
                            std::source_location location = std::source_location::current());
    // An operating-system failure by errno: "Broken pipe (os error 32)".
    static ErrorReport from_errno(int code, std::source_location location = std::source_location::current());
    static ErrorReport message(std::string text, std::source_location location = std::source_location::current());

    const std::string& text() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }
    const std::source_location& location() const { return location_; }

    // "Error: <message>\n" [+ "\nCaused by:\n    <cause>\n"...] + "\nLocation:\n    file:line:column\n".
    std::string render() const;

  private:
    std::string message_;
    std::vector<std::string> causes_;
    std::source_location location_;
};

// What every command returns: nothing, or the report.
using CommandResult = std::expected<void, ErrorReport>;

} // namespace npuadm
