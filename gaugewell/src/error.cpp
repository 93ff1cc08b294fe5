/*
 * Turns an ExporterError into its message, and a result into the process status: 0 on success,
 * otherwise 1 after the message is logged.
 */
#include "gaugewell/error.hpp"

#include "gaugewell/logging.hpp"

namespace gaugewell {

std::string ExporterError::to_string() const {
    return std::visit([](const InvalidAddress& e) { return "Invalid Address: [" + e.address + "]"; }, value_);
}

int exit_status(const std::expected<void, ExporterError>& result) {
    if (result) {
        return 0;
    }
    logging::target("gaugewell::error").error("{}", result.error().to_string());
    return 1;
}

} // namespace gaugewell
