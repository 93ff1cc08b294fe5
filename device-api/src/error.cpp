/*
 * Builds the library's error values and renders each one two ways: to_string gives plain text, and
 * debug_string gives a structured form with quoted strings. An OsError with code 0 is a custom
 * error that carries its own message, made by invalid_data. A nonzero code carries no text; its
 * message comes from strerrordesc_np at render time. HwmonError, PerformanceCounterError and
 * DeviceError are variants rendered through std::visit with an overloaded lambda set, and a nested
 * cause is rendered by calling its own to_string or debug_string. DeviceError::from_os moves
 * permission failures into their own alternative.
 */
#include "device_api/error.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring> // strerrordesc_np

namespace device_api {

namespace {

// strerrordesc_np returns null for a code it has no text for. For example, 9999 gives "Unknown
// error 9999".
std::string system_message(int code) {
    // strerrordesc_np ignores the locale, so the text is the same whatever the caller set.
    if (const char* desc = ::strerrordesc_np(code)) {
        return desc;
    }
    return "Unknown error " + std::to_string(code);
}

// The trailing return covers a value outside the four enumerators, which no case matches; without
// it, control would fall off the end of the function.
std::string_view kind_name(IoErrorKind kind) {
    switch (kind) {
    case IoErrorKind::NotFound:
        return "NotFound";
    case IoErrorKind::PermissionDenied:
        return "PermissionDenied";
    case IoErrorKind::InvalidData:
        return "InvalidData";
    case IoErrorKind::Other:
        return "Other";
    }
    return "Other";
}

// A text value in the structured form: double quotes, backslash escapes, control characters
// as \u{..}.
std::string quoted(std::string_view value) {
    std::string out;
    // The reservation fits an unescaped value plus its two quotes; each escape grows the string
    // past it.
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (const char c : value) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\0':
            out.append("\\0");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20U || c == 0x7F) {
                std::array<char, 16> buf{};
                std::snprintf(buf.data(), buf.size(), "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out.append(buf.data());
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

// Merges the lambdas into one callable, so std::visit picks the operator() that takes each
// alternative's type.
template <class... Ts> struct overloaded : Ts... { using Ts::operator()...; };

} // namespace

// Only EACCES and EPERM map to PermissionDenied, and only ENOENT maps to NotFound; every other
// code, ENOTDIR included, is Other. The message stays empty because the text is derived from the
// code.
OsError OsError::from_errno(int code) {
    IoErrorKind kind = IoErrorKind::Other;
    if (code == EACCES || code == EPERM) {
        kind = IoErrorKind::PermissionDenied;
    } else if (code == ENOENT) {
        kind = IoErrorKind::NotFound;
    }
    return {code, kind, {}};
}

// Code 0 is what to_string and debug_string test to choose the stored message over system text.
OsError OsError::invalid_data(std::string message) {
    return {0, IoErrorKind::InvalidData, std::move(message)};
}

// For example, code 2 gives "No such file or directory (os error 2)".
std::string OsError::to_string() const {
    if (code_ == 0) {
        return message_;
    }
    return system_message(code_) + " (os error " + std::to_string(code_) + ")";
}

// For example, invalid_data("bad") gives Custom { kind: InvalidData, message: "bad" }.
std::string OsError::debug_string() const {
    if (code_ == 0) {
        return "Custom { kind: " + std::string(kind_name(kind_)) + ", message: " + quoted(message_) + " }";
    }
    return "Os { code: " + std::to_string(code_) + ", kind: " + std::string(kind_name(kind_)) +
           ", message: " + quoted(system_message(code_)) + " }";
}

// The names are inserted raw here; quoting happens only in debug_string.
std::string HwmonError::to_string() const {
    return std::visit(
        overloaded{
            [](const IoError& e) { return "IoError: " + e.cause.to_string(); },
            [](const UnsupportedType& e) { return "Unsupported type: " + e.name; },
            [](const InvalidFileName& e) { return "Invalid file name: " + e.name; },
            [](const ItemNameNotFound& e) { return "Item Not found: " + e.sensor_name + " " + e.item_name; },
            [](const UnexpectedValueFormat& e) { return "Unexpected value format: " + e.sensor_name + " " + e.value; },
        },
        value_);
}

std::string HwmonError::debug_string() const {
    return std::visit(overloaded{
                          [](const IoError& e) { return "IoError { cause: " + e.cause.debug_string() + " }"; },
                          [](const UnsupportedType& e) { return "UnsupportedType { name: " + quoted(e.name) + " }"; },
                          [](const InvalidFileName& e) { return "InvalidFileName { name: " + quoted(e.name) + " }"; },
                          [](const ItemNameNotFound& e) {
                              return "ItemNameNotFound { sensor_name: " + quoted(e.sensor_name) +
                                     ", item_name: " + quoted(e.item_name) + " }";
                          },
                          [](const UnexpectedValueFormat& e) {
                              return "UnexpectedValueFormat { sensor_name: " + quoted(e.sensor_name) +
                                     ", value: " + quoted(e.value) + " }";
                          },
                      },
                      value_);
}

std::string PerformanceCounterError::to_string() const {
    return std::visit(
        overloaded{
            [](const DeviceNotInUse&) { return std::string("This device is not in use"); },
            [](const NotFoundPerformanceCounterFile&) { return std::string("Not found PerformanceCounter file."); },
            [](const UnexpectedFileFormat&) { return std::string("Unexpected PerformanceCounter format."); },
            [](const IoError& e) { return "IoError: " + e.cause.to_string(); },
        },
        value_);
}

std::string PerformanceCounterError::debug_string() const {
    return std::visit(
        overloaded{
            [](const DeviceNotInUse&) { return std::string("DeviceNotInUse"); },
            [](const NotFoundPerformanceCounterFile&) { return std::string("NotFoundPerformanceCounterFile"); },
            [](const UnexpectedFileFormat&) { return std::string("UnexpectedFileFormat"); },
            [](const IoError& e) { return "IoError { cause: " + e.cause.debug_string() + " }"; },
        },
        value_);
}

// Only a PermissionDenied kind gets its own alternative; NotFound and Other both become IoError.
DeviceError DeviceError::from_os(OsError error) {
    if (error.kind() == IoErrorKind::PermissionDenied) {
        return PermissionDenied{std::move(error)};
    }
    return IoError{std::move(error)};
}

DeviceError DeviceError::from_errno(int code) {
    return from_os(OsError::from_errno(code));
}

std::string DeviceError::to_string() const {
    return std::visit(
        overloaded{
            [](const IoError& e) { return "IoError: " + e.cause.to_string(); },
            [](const PermissionDenied& e) { return "PermissionDenied: " + e.cause.to_string(); },
            [](const UnknownArch& e) { return "Unknown architecture, arch: " + e.arch + ", rev: " + e.rev; },
            [](const IncompatibleDriver& e) { return "Incompatible device driver: " + e.cause; },
            [](const HwmonError& e) {
                // device_index is promoted to int by std::to_string, so index 3 prints as "[npu3]"
                // rather than as a character.
                return "HwmonError: [npu" + std::to_string(e.device_index) + "] " + e.cause.to_string();
            },
            [](const PerformanceCounterError& e) { return "PerformanceCounterError: " + e.cause.to_string(); },
            [](const UnexpectedValue& e) { return "Unexpected value: " + e.message; },
        },
        value_);
}

std::string DeviceError::debug_string() const {
    return std::visit(
        overloaded{
            [](const IoError& e) { return "IoError { cause: " + e.cause.debug_string() + " }"; },
            [](const PermissionDenied& e) { return "PermissionDenied { cause: " + e.cause.debug_string() + " }"; },
            [](const UnknownArch& e) {
                return "UnknownArch { arch: " + quoted(e.arch) + ", rev: " + quoted(e.rev) + " }";
            },
            [](const IncompatibleDriver& e) { return "IncompatibleDriver { cause: " + quoted(e.cause) + " }"; },
            [](const HwmonError& e) {
                return "HwmonError { device_index: " + std::to_string(e.device_index) +
                       ", cause: " + e.cause.debug_string() + " }";
            },
            [](const PerformanceCounterError& e) {
                return "PerformanceCounterError { cause: " + e.cause.debug_string() + " }";
            },
            [](const UnexpectedValue& e) { return "UnexpectedValue { message: " + quoted(e.message) + " }"; },
        },
        value_);
}

} // namespace device_api
