/*
 * Tests the io readers on files that HostBuilder creates in a temporary tree. read_file returns
 * the raw bytes, read_text returns the text unchanged, and read_trimmed strips surrounding white
 * space. Failures come back as OsError values, and the tests check their kind, errno code and
 * message.
 */
#include "file_read.hpp"
#include "npusim/host_builder.hpp"
#include "privileges.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace device_api::io {
namespace {

class FileReadTest : public ::testing::Test {
  protected:
    npusim::TempDir tmp;
    npusim::HostBuilder host{tmp.path()};
    std::filesystem::path path(const char* name) { return host.root() / name; }
};

TEST_F(FileReadTest, ReadsWholeFilesLargerThanOneBuffer) {
    // 10000 bytes is more than one buffer's worth, so a reader that returned after its first read
    // would give back a truncated string.
    const std::string big(10000, 'x');
    host.file("big", big + "\n");
    EXPECT_EQ(read_trimmed(path("big")), big);
    EXPECT_EQ(read_file(path("big").c_str()), big + "\n");
}

TEST_F(FileReadTest, TrimsUnicodeWhiteSpaceButKeepsCase) {
    host.file("a", "\xE3\x80\x80 Corvane \r\n");
    EXPECT_EQ(read_trimmed(path("a")), "Corvane");
    // read_text keeps everything, including the leading multi-byte sequence and the trailing CR LF
    // that read_trimmed removes.
    EXPECT_EQ(read_text(path("a")), "\xE3\x80\x80 Corvane \r\n");
}

TEST_F(FileReadTest, InvalidUtf8IsAnInvalidDataError) {
    host.file("bad", "npu\xFF\n");
    const auto r = read_trimmed(path("bad"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().to_string(), "stream did not contain valid UTF-8");
    // An invalid-data error still maps to the generic IoError variant when converted to
    // DeviceError.
    EXPECT_TRUE(DeviceError::from_os(r.error()).is<DeviceError::IoError>());
    // The raw read does not judge the bytes.
    EXPECT_EQ(read_file(path("bad").c_str()), "npu\xFF\n");
}

TEST_F(FileReadTest, OsErrorsCarryTheirNumber) {
    const auto missing = read_trimmed(path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);

    // Passing a directory fails with EISDIR rather than with a not-found error.
    const auto dir = read_trimmed(host.root());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().code(), EISDIR);
}

TEST_F(FileReadTest, UnreadableFileIsAPermissionError) {
    host.file("secret", "1\n");
    // Mode 0600 leaves the file readable only by its owner, so the read inside as_nobody must be
    // refused.
    ASSERT_EQ(::chmod(path("secret").c_str(), 0600), 0);
    // The temporary directory itself must be searchable by nobody.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const auto r = testing::as_nobody([&] { return read_trimmed(path("secret")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(DeviceError::from_os(r.error()).to_string(), "PermissionDenied: Permission denied (os error 13)");
}

} // namespace
} // namespace device_api::io
