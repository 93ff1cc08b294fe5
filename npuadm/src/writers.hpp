// The three renderings every command uses: a bordered table, compact JSON and block YAML.
// Each returns the complete bytes to print.
#pragma once

#include "document.hpp"

#include <expected>
#include <string>
#include <vector>

namespace npuadm {

// Bordered table with bold titles (ANSI SGR, written whether or not the output is a
// terminal), columns as wide as their widest line in terminal columns, a rule between every
// two data rows. Control characters in cells are shown escaped (terminal_safe).
std::string render_table(const Table& table);

// One compact JSON array of objects and a line break; UTF-8 kept, ill-formed bytes replaced.
std::string render_json(const std::vector<Record>& records);

// A YAML block sequence of mappings followed by an empty line; text that would read back as
// anything but text is quoted. Fails only when the emitter itself reports an error.
std::expected<std::string, std::string> render_yaml(const std::vector<Record>& records);

} // namespace npuadm
