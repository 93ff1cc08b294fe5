/*
 * Reads a whole file with raw open and read, retrying both on EINTR. read_text adds a UTF-8 check
 * on top of that, and read_trimmed adds trimming on top of read_text, with each layer passing an
 * earlier error through unchanged.
 */
#include "file_read.hpp"

#include "common/text.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace device_api::io {

std::expected<std::string, OsError> read_file(const char* path) {
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    // sysfs reports 4096 bytes for every attribute whatever it holds, so the size from fstat is
    // useless: read until end of file instead.
    std::string content;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            content.append(buf.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            break;
        }
        // An interrupted read is retried. Any other failure saves errno before close, which could
        // overwrite it.
        if (errno == EINTR) {
            continue;
        }
        const int code = errno;
        ::close(fd);
        return std::unexpected(OsError::from_errno(code));
    }
    ::close(fd);
    return content;
}

std::expected<std::string, OsError> read_text(const char* path) {
    auto content = read_file(path);
    if (content && !common::text::is_valid_utf8(*content)) {
        // The error has code 0, so its text is the stored message and not system text.
        return std::unexpected(OsError::invalid_data(std::string(invalid_utf8_message)));
    }
    return content;
}

std::expected<std::string, OsError> read_trimmed(const char* path) {
    auto content = read_text(path);
    if (!content) {
        return content;
    }
    const std::string_view trimmed = common::text::trim(*content);
    // When trimming removed nothing, the string already read is returned instead of a copy built
    // from the view.
    if (trimmed.size() == content->size()) {
        return content;
    }
    return std::string(trimmed);
}

} // namespace device_api::io
