// What a command prints, built once and rendered by any of the writers: a table for people,
// or a list of records for JSON and YAML.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace npuadm {

struct Field;
// One record: named fields in the order they are printed.
using Record = std::vector<Field>;
// A field holds text, an unsigned number, a list of records or a list of texts.
using Value = std::variant<std::string, std::uint64_t, std::vector<Record>, std::vector<std::string>>;

struct Field {
    std::string key;
    Value value;
};

enum class Align { Left, Right };

struct Column {
    std::string title;
    Align align = Align::Left; // of the data cells; titles are always left-aligned
};

// A bordered table: one title row, then one row per record. A cell may hold line breaks.
struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows; // each row has one cell per column
};

} // namespace npuadm
