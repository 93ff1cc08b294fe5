#include "output.hpp"

#include <cerrno>
#include <unistd.h>

namespace npuadm {

CommandResult write_all(int fd, std::string_view bytes, std::source_location location) {
    while (!bytes.empty()) {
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

} // namespace npuadm
