/*
 * Gives the fixed display text of each integer-parse error; a value outside the three enumerators
 * gets the invalid-digit text.
 */
#include "common/parse_int.hpp"

namespace common {

std::string_view message(IntParseError error) {
    switch (error) {
    case IntParseError::Empty:
        return "cannot parse integer from empty string";
    case IntParseError::InvalidDigit:
        return "invalid digit found in string";
    case IntParseError::PosOverflow:
        return "number too large to fit in target type";
    }
    return "invalid digit found in string";
}

} // namespace common
