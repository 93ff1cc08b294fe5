#include "error_report.hpp"

#include <cstring>

namespace npuadm {

ErrorReport ErrorReport::from(const device_api::DeviceError& error, std::source_location location) {
    return ErrorReport(error.to_string(), {}, location);
}

ErrorReport ErrorReport::from_errno(int code, std::source_location location) {
    return ErrorReport(os_error_text(code), {}, location);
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

std::string os_error_text(int code) {
    // strerrordesc_np is the thread-safe, locale-independent message table.
    const char* description = strerrordesc_np(code);
    std::string text = description != nullptr ? description : "Unknown error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

} // namespace npuadm
