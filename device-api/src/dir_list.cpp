/*
 * Opens a directory through a descriptor and reads it with readdir, dropping "." and "..";
 * list_dir keeps every other entry with its type, and first_entry stops at the first one. Both get
 * their stream from open_dir, whose DirHandle closes it on every return path, so no stream
 * outlives a call. Before each readdir, errno is cleared, because a null result is ambiguous: only
 * a nonzero errno separates a read error from the end of the stream. With resolve_unknown, a
 * DT_UNKNOWN entry is typed by fstatat on the same open directory, and type_from_mode turns the
 * mode into a DT_* value.
 */
#include "dir_list.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace device_api::io {

namespace {

// closedir also closes the descriptor that fdopendir took over, so once open_dir succeeds the
// descriptor needs no separate close.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// name[2] is read only when name[1] is '.', so a one-character name is never read past its
// terminator: ".." matches, while ".x" and "..a" do not.
bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::expected<DirHandle, OsError> open_dir(const char* path) {
    // O_DIRECTORY makes a non-directory fail here with ENOTDIR, and O_CLOEXEC keeps the descriptor
    // from passing into exec'd programs.
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // errno is saved first because close may overwrite it.
        const int code = errno;
        ::close(fd);
        return std::unexpected(OsError::from_errno(code));
    }
    return DirHandle(dir);
}

// Any file format outside the seven listed, or mode bits that carry no format, gives DT_UNKNOWN.
unsigned char type_from_mode(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFCHR:
        return DT_CHR;
    case S_IFBLK:
        return DT_BLK;
    case S_IFDIR:
        return DT_DIR;
    case S_IFLNK:
        return DT_LNK;
    case S_IFIFO:
        return DT_FIFO;
    case S_IFSOCK:
        return DT_SOCK;
    case S_IFREG:
        return DT_REG;
    default:
        return DT_UNKNOWN;
    }
}

} // namespace

std::expected<std::vector<DirEntry>, OsError> list_dir(const char* path, bool resolve_unknown) {
    auto dir = open_dir(path);
    if (!dir) {
        return std::unexpected(dir.error());
    }
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir->get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::unexpected(OsError::from_errno(errno));
            }
            break;
        }
        if (is_dot_or_dotdot(entry->d_name)) {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN && resolve_unknown) {
            struct stat st {};
            // Looking the name up relative to dirfd avoids rebuilding the path.
            // AT_SYMLINK_NOFOLLOW keeps a link typed as DT_LNK. An entry removed between readdir
            // and this call fails the whole listing with NotFound.
            if (::fstatat(::dirfd(dir->get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(OsError::from_errno(errno));
            }
            type = type_from_mode(st.st_mode);
        }
        // d_name is copied into a std::string here because the next readdir may reuse the dirent
        // buffer.
        entries.push_back({entry->d_name, type});
    }
    return entries;
}

std::expected<std::optional<std::string>, OsError> first_entry(const char* path) {
    auto dir = open_dir(path);
    if (!dir) {
        return std::unexpected(dir.error());
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir->get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::unexpected(OsError::from_errno(errno));
            }
            // An empty optional means the directory held only "." and "..".
            return std::optional<std::string>();
        }
        if (!is_dot_or_dotdot(entry->d_name)) {
            return std::optional<std::string>(entry->d_name);
        }
    }
}

} // namespace device_api::io
