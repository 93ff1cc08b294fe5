// The exporter's own error type and how the entry point's result becomes the exit status.
#pragma once

#include <expected>
#include <string>
#include <variant>

namespace gaugewell {

class ExporterError {
  public:
    // The listen address is not a numeric socket address; carries the text as the user gave it.
    struct InvalidAddress {
        std::string address;
        bool operator==(const InvalidAddress&) const = default;
    };
    using Variant = std::variant<InvalidAddress>;

    ExporterError(InvalidAddress error) : value_(std::move(error)) {} // NOLINT(google-explicit-constructor)

    const Variant& variant() const { return value_; }
    // "Invalid Address: [<address>]".
    std::string to_string() const;

    bool operator==(const ExporterError&) const = default;

  private:
    Variant value_;
};

// 0 on success; otherwise logs the error's text at ERROR (target gaugewell::error) and gives 1.
int exit_status(const std::expected<void, ExporterError>& result);

} // namespace gaugewell
