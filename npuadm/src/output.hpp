// Writing results to standard output. A failed write (closed pipe, full disk) is a command
// failure like any other.
#pragma once

#include "document.hpp"
#include "error_report.hpp"

#include <source_location>
#include <string_view>
#include <vector>

namespace npuadm {

// Writes all of `bytes` to file descriptor `fd`, retrying short and interrupted writes.
CommandResult write_all(int fd, std::string_view bytes,
                        std::source_location location = std::source_location::current());

// write_all to standard output.
inline CommandResult print(std::string_view bytes, std::source_location location = std::source_location::current()) {
    return write_all(1, bytes, location);
}

// The records as YAML (render_yaml) to standard output. An emitter failure is reported as
// raised at `location`, like a failed write.
CommandResult print_yaml(const std::vector<Record>& records,
                         std::source_location location = std::source_location::current());

} // namespace npuadm
