/*
 * Carries command output to file descriptors. write_all loops until every byte is written or a
 * non-interrupt error occurs, and turns that error into an ErrorReport tagged with the caller's
 * source location. print_yaml renders first and reports a rendering failure at the same location
 * before writing anything.
 */
#include "output.hpp"

#include "writers.hpp"

#include <cerrno>
#include <unistd.h>

namespace npuadm {

CommandResult write_all(int fd, std::string_view bytes, std::source_location location) {
    while (!bytes.empty()) {
        // A short write only advances the view, and the loop writes the rest. EINTR retries the
        // same bytes. Any other error stops with the errno and the caller's location.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(ErrorReport::from_errno(errno, location));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

CommandResult print_yaml(const std::vector<Record>& records, std::source_location location) {
    auto yaml = render_yaml(records);
    if (!yaml) {
        // A rendering failure is reported before anything has been written.
        return std::unexpected(ErrorReport::message(std::move(yaml.error()), location));
    }
    return print(*yaml, location);
}

} // namespace npuadm
