/*
 * Tests error conversion and formatting. An errno value becomes an OsError with a kind, and
 * DeviceError::from_errno separates permission errors from all other I/O errors. Every DeviceError
 * variant has a fixed display text and a structured debug text, and the expected strings pin both
 * formats exactly.
 */
#include "device_api/error.hpp"

#include <array>
#include <cerrno>
#include <gtest/gtest.h>

namespace device_api {
namespace {

// EACCES and EPERM both become PermissionDenied and the rest become IoError; among the rest only
// ENOENT has its own kind, while EIO and EBUSY fall into Other.
TEST(OsErrorTest, ConvertsPermissionErrorsOnceAndEverythingElseToIoError) {
    struct Case {
        int code;
        bool permission;
        IoErrorKind kind;
    };
    const auto cases = std::to_array<Case>({
        {EACCES, true, IoErrorKind::PermissionDenied},
        {EPERM, true, IoErrorKind::PermissionDenied},
        {ENOENT, false, IoErrorKind::NotFound},
        {EIO, false, IoErrorKind::Other},
        {EBUSY, false, IoErrorKind::Other},
    });
    for (const auto& c : cases) {
        const auto os = OsError::from_errno(c.code);
        EXPECT_EQ(os.kind(), c.kind) << c.code;
        const auto err = DeviceError::from_errno(c.code);
        // Each code maps to exactly one of the two DeviceError variants.
        EXPECT_EQ(err.is<DeviceError::PermissionDenied>(), c.permission) << c.code;
        EXPECT_EQ(err.is<DeviceError::IoError>(), !c.permission) << c.code;
    }
}

TEST(OsErrorTest, TextIsTheSystemMessageWithTheNumber) {
    // The text is the system message followed by the code in parentheses, and an unknown code uses
    // the system's "Unknown error" message. An invalid-data error carries only its message, with
    // no number.
    EXPECT_EQ(OsError::from_errno(ENOENT).to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(OsError::from_errno(EACCES).to_string(), "Permission denied (os error 13)");
    EXPECT_EQ(OsError::from_errno(9999).to_string(), "Unknown error 9999 (os error 9999)");
    EXPECT_EQ(OsError::invalid_data(std::string(invalid_utf8_message)).to_string(),
              "stream did not contain valid UTF-8");
}

TEST(DeviceErrorTest, DisplayTexts) {
    // The display text is the variant label, a colon and the cause. Hwmon errors insert the device
    // index as [npuN], nested I/O causes reuse the OsError text, and UnknownArch and
    // IncompatibleDriver use their own wording.
    const auto cases = std::to_array<std::pair<DeviceError, std::string>>({
        {DeviceError::from_errno(ENOENT), "IoError: No such file or directory (os error 2)"},
        {DeviceError::from_errno(EACCES), "PermissionDenied: Permission denied (os error 13)"},
        {DeviceError::UnknownArch{"durnak", "A0"}, "Unknown architecture, arch: durnak, rev: A0"},
        {DeviceError::IncompatibleDriver{"npu999 file cannot be recognized"},
         "Incompatible device driver: npu999 file cannot be recognized"},
        {DeviceError::HwmonError{7, HwmonError::ItemNameNotFound{"NE PWR", "average"}},
         "HwmonError: [npu7] Item Not found: NE PWR average"},
        {DeviceError::HwmonError{0, HwmonError::IoError{OsError::from_errno(ENOENT)}},
         "HwmonError: [npu0] IoError: No such file or directory (os error 2)"},
        {DeviceError::HwmonError{12, HwmonError::UnexpectedValueFormat{"3", "abc"}},
         "HwmonError: [npu12] Unexpected value format: 3 abc"},
        {DeviceError::HwmonError{1, HwmonError::UnsupportedType{"fan"}}, "HwmonError: [npu1] Unsupported type: fan"},
        {DeviceError::HwmonError{1, HwmonError::InvalidFileName{"temp"}}, "HwmonError: [npu1] Invalid file name: temp"},
        {DeviceError::PerformanceCounterError{PerformanceCounterError::DeviceNotInUse{}},
         "PerformanceCounterError: This device is not in use"},
        {DeviceError::PerformanceCounterError{PerformanceCounterError::NotFoundPerformanceCounterFile{}},
         "PerformanceCounterError: Not found PerformanceCounter file."},
        {DeviceError::PerformanceCounterError{PerformanceCounterError::UnexpectedFileFormat{}},
         "PerformanceCounterError: Unexpected PerformanceCounter format."},
        {DeviceError::PerformanceCounterError{PerformanceCounterError::IoError{OsError::from_errno(EIO)}},
         "PerformanceCounterError: IoError: Input/output error (os error 5)"},
        {DeviceError::UnexpectedValue{"Bad alive value: 2 (only 0 or 1 expected)"},
         "Unexpected value: Bad alive value: 2 (only 0 or 1 expected)"},
    });
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.to_string(), text);
    }
}

TEST(DeviceErrorTest, StructuredForm) {
    const auto cases = std::to_array<std::pair<DeviceError, std::string>>({
        {DeviceError::UnknownArch{"durnak", "A0"}, R"(UnknownArch { arch: "durnak", rev: "A0" })"},
        {DeviceError::IncompatibleDriver{"say \"hi\"\\\n"}, R"(IncompatibleDriver { cause: "say \"hi\"\\\n" })"},
        {DeviceError::UnexpectedValue{std::string("a\x01") + '\0'}, R"(UnexpectedValue { message: "a\u{1}\0" })"},
        {DeviceError::from_errno(ENOENT),
         R"(IoError { cause: Os { code: 2, kind: NotFound, message: "No such file or directory" } })"},
        {DeviceError::from_errno(EACCES),
         R"(PermissionDenied { cause: Os { code: 13, kind: PermissionDenied, message: "Permission denied" } })"},
        {DeviceError::from_os(OsError::invalid_data("stream did not contain valid UTF-8")),
         R"(IoError { cause: Custom { kind: InvalidData, message: "stream did not contain valid UTF-8" } })"},
        {DeviceError::HwmonError{7, HwmonError::ItemNameNotFound{"NE PWR", "average"}},
         R"(HwmonError { device_index: 7, cause: ItemNameNotFound { sensor_name: "NE PWR", item_name: "average" } })"},
        {DeviceError::PerformanceCounterError{PerformanceCounterError::DeviceNotInUse{}},
         "PerformanceCounterError { cause: DeviceNotInUse }"},
        {DeviceError::PerformanceCounterError{PerformanceCounterError::IoError{OsError::from_errno(EIO)}},
         R"(PerformanceCounterError { cause: IoError { cause: Os { code: 5, kind: Other, message: "Input/output error" } } })"},
    });
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.debug_string(), text);
    }
}

} // namespace
} // namespace device_api
