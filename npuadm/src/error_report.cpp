/*
 * Builds ErrorReport values from library failures, errno codes or plain text, each stamped with
 * the caller's source location. render() turns a report into a message block, an optional list of
 * causes and the location.
 */
#include "error_report.hpp"

namespace npuadm {

ErrorReport ErrorReport::from(const device_api::DeviceError& error, std::source_location location) {
    // Each factory leaves the causes empty.
    return ErrorReport(error.to_string(), {}, location);
}

ErrorReport ErrorReport::from_errno(int code, std::source_location location) {
    return ErrorReport(device_api::OsError::from_errno(code).to_string(), {}, location);
}

ErrorReport ErrorReport::message(std::string text, std::source_location location) {
    return ErrorReport(std::move(text), {}, location);
}

std::string ErrorReport::render() const {
    std::string out = "Error: " + message_ + "\n";
    if (!causes_.empty()) {
        out += "\nCaused by:\n";
        for (std::size_t i = 0; i < causes_.size(); ++i) {
            out += "    ";
            // A single cause is printed without an index; two or more are numbered from 0.
            if (causes_.size() > 1) {
                out += std::to_string(i) + ": ";
            }
            out += causes_[i];
            out += '\n';
        }
    }
    out += "\nLocation:\n    ";
    out += location_.file_name();
    out += ':';
    out += std::to_string(location_.line());
    out += ':';
    out += std::to_string(location_.column());
    out += '\n';
    return out;
}

} // namespace npuadm
