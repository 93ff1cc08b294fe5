// npusim reports every failure as one line of text; these are the values that carry it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace npusim {

struct SimError {
    std::string message;
};

using Status = std::expected<void, SimError>;

inline std::unexpected<SimError> fail(std::string message) {
    return std::unexpected(SimError{std::move(message)});
}

} // namespace npusim
