// Error values of the device-access library. Nothing in the library throws across its
// boundary: every fallible operation returns std::expected<T, DeviceError> (or the narrower
// error type named in its declaration). Display texts are fixed; callers print them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace device_api {

// What kind of I/O failure an OsError is; decides PermissionDenied versus IoError and the
// mapping of perf_regs read failures.
enum class IoErrorKind { NotFound, PermissionDenied, InvalidData, Other };

// An I/O failure: either an operating-system error number (errno) or an error the library
// made itself (invalid UTF-8 in a file). Cheap to copy.
class OsError {
  public:
    // The error for errno `code`; EACCES and EPERM are of kind PermissionDenied, ENOENT NotFound.
    static OsError from_errno(int code);
    // A library-made error of kind InvalidData, such as a file that is not UTF-8.
    static OsError invalid_data(std::string message);

    int code() const { return code_; } // errno, 0 for a library-made error
    IoErrorKind kind() const { return kind_; }
    // "No such file or directory (os error 2)" for an errno; the message itself otherwise.
    std::string to_string() const;
    // Os { code: 2, kind: NotFound, message: "No such file or directory" } or
    // Custom { kind: InvalidData, message: "..." }.
    std::string debug_string() const;

    bool operator==(const OsError&) const = default;

  private:
    OsError(int code, IoErrorKind kind, std::string message) : code_(code), kind_(kind), message_(std::move(message)) {}
    int code_;
    IoErrorKind kind_;
    std::string message_; // only set for library-made errors
};

// The text the library uses for a file that is not valid UTF-8.
inline constexpr std::string_view invalid_utf8_message = "stream did not contain valid UTF-8";

// Error of the hardware-monitor reader; travels as the cause of DeviceError::HwmonError.
class HwmonError {
  public:
    struct IoError {
        OsError cause;
        bool operator==(const IoError&) const = default;
    };
    struct UnsupportedType {
        std::string name;
        bool operator==(const UnsupportedType&) const = default;
    };
    struct InvalidFileName {
        std::string name;
        bool operator==(const InvalidFileName&) const = default;
    };
    struct ItemNameNotFound {
        std::string sensor_name;
        std::string item_name;
        bool operator==(const ItemNameNotFound&) const = default;
    };
    struct UnexpectedValueFormat {
        std::string sensor_name;
        std::string value;
        bool operator==(const UnexpectedValueFormat&) const = default;
    };
    using Variant = std::variant<IoError, UnsupportedType, InvalidFileName, ItemNameNotFound, UnexpectedValueFormat>;

    template <typename V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, HwmonError> && std::is_constructible_v<Variant, V>) HwmonError(V v)
        : value_(std::move(v)) {} // NOLINT(google-explicit-constructor): variant-like

    const Variant& variant() const { return value_; }
    template <typename V> const V* get_if() const { return std::get_if<V>(&value_); }
    // "IoError: ...", "Unsupported type: x", "Invalid file name: x", "Item Not found: s i",
    // "Unexpected value format: s v".
    std::string to_string() const;
    // ItemNameNotFound { sensor_name: "NE PWR", item_name: "average" }
    std::string debug_string() const;

    bool operator==(const HwmonError&) const = default;

  private:
    Variant value_;
};

// Error of the perf_regs reader (read_performance_counter, parse_performance_counter).
class PerformanceCounterError {
  public:
    struct DeviceNotInUse {
        bool operator==(const DeviceNotInUse&) const = default;
    };
    struct NotFoundPerformanceCounterFile {
        bool operator==(const NotFoundPerformanceCounterFile&) const = default;
    };
    struct UnexpectedFileFormat {
        bool operator==(const UnexpectedFileFormat&) const = default;
    };
    struct IoError {
        OsError cause;
        bool operator==(const IoError&) const = default;
    };
    using Variant = std::variant<DeviceNotInUse, NotFoundPerformanceCounterFile, UnexpectedFileFormat, IoError>;

    template <typename V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, PerformanceCounterError> && std::is_constructible_v<Variant, V>)
        PerformanceCounterError(V v)
        : value_(std::move(v)) {} // NOLINT(google-explicit-constructor)

    const Variant& variant() const { return value_; }
    template <typename V> const V* get_if() const { return std::get_if<V>(&value_); }
    // "This device is not in use", "Not found PerformanceCounter file.",
    // "Unexpected PerformanceCounter format.", "IoError: " + cause.
    std::string to_string() const;
    std::string debug_string() const;

    bool operator==(const PerformanceCounterError&) const = default;

  private:
    Variant value_;
};

// The library's one error type, seven variants with fixed display texts.
class DeviceError {
  public:
    struct IoError {
        OsError cause;
        bool operator==(const IoError&) const = default;
    };
    struct PermissionDenied {
        OsError cause;
        bool operator==(const PermissionDenied&) const = default;
    };
    struct UnknownArch {
        std::string arch;
        std::string rev;
        bool operator==(const UnknownArch&) const = default;
    };
    struct IncompatibleDriver {
        std::string cause;
        bool operator==(const IncompatibleDriver&) const = default;
    };
    struct HwmonError {
        std::uint8_t device_index;
        device_api::HwmonError cause;
        bool operator==(const HwmonError&) const = default;
    };
    struct PerformanceCounterError {
        device_api::PerformanceCounterError cause;
        bool operator==(const PerformanceCounterError&) const = default;
    };
    struct UnexpectedValue {
        std::string message;
        bool operator==(const UnexpectedValue&) const = default;
    };
    using Variant = std::variant<IoError, PermissionDenied, UnknownArch, IncompatibleDriver, HwmonError,
                                 PerformanceCounterError, UnexpectedValue>;

    template <typename V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, DeviceError> && std::is_constructible_v<Variant, V>)
        DeviceError(V v)
        : value_(std::move(v)) {} // NOLINT(google-explicit-constructor)

    // The one conversion of an I/O failure: PermissionDenied for kind PermissionDenied
    // (EACCES, EPERM), IoError for everything else.
    static DeviceError from_os(OsError error);
    // Shorthand for from_os(OsError::from_errno(code)).
    static DeviceError from_errno(int code);

    const Variant& variant() const { return value_; }
    template <typename V> const V* get_if() const { return std::get_if<V>(&value_); }
    template <typename V> bool is() const { return std::holds_alternative<V>(value_); }

    // The display text, e.g. "IoError: No such file or directory (os error 2)",
    // "HwmonError: [npu7] Item Not found: NE PWR average".
    std::string to_string() const;
    // The structured form, e.g. UnknownArch { arch: "durnak", rev: "A0" }.
    std::string debug_string() const;

    bool operator==(const DeviceError&) const = default;

  private:
    Variant value_;
};

template <typename T> using Result = std::expected<T, DeviceError>;

} // namespace device_api
