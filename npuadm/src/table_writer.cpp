/*
 * Renders a Table as a box-drawn grid. Each cell's text is cleaned with terminal_safe, split into
 * lines, and measured with display_width. render_table widens each column to its widest line,
 * counting the title, and then emits a rule, the title row, and each data row followed by a rule.
 * Padding is computed from the measured widths. The styling codes around titles are added after
 * measuring, so they do not shift the alignment.
 */
#include "display_text.hpp"
#include "writers.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace npuadm {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bold = "\x1b[1m";

struct Cell {
    std::vector<std::string> lines;
    std::vector<std::size_t> widths;
};

// Empty text still gives one empty line, so every cell has at least one line and a width entry per
// line.
Cell make_cell(std::string_view text) {
    Cell cell;
    const std::string safe = terminal_safe(text, true);
    std::string_view rest = safe;
    while (true) {
        const auto nl = rest.find('\n');
        cell.lines.emplace_back(rest.substr(0, nl));
        // Widths come from display_width on the cleaned line, not from its byte count.
        cell.widths.push_back(display_width(cell.lines.back()));
        if (nl == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nl + 1);
    }
    return cell;
}

std::string rule(const std::vector<std::size_t>& widths) {
    std::string out = "+";
    for (const auto w : widths) {
        // Two extra dashes cover the space on each side of a cell. For example, widths {3, 5} give
        // "+-----+-------+".
        out.append(w + 2, '-');
        out += '+';
    }
    out += '\n';
    return out;
}

void append_row(std::string& out, const std::vector<Cell>& cells, const std::vector<std::size_t>& widths,
                const std::vector<Column>& columns, bool title) {
    // A row is as tall as its tallest cell. Shorter cells get blank lines padded to the column
    // width.
    std::size_t height = 0;
    for (const auto& cell : cells) {
        height = std::max(height, cell.lines.size());
    }
    for (std::size_t line = 0; line < height; ++line) {
        out += '|';
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto& cell = cells[c];
            const bool has_line = line < cell.lines.size();
            const std::size_t pad = widths[c] - (has_line ? cell.widths[line] : 0);
            // Title cells are always left-aligned, while data cells follow their column's align.
            const Align align = title ? Align::Left : columns[c].align;
            out += ' ';
            if (align == Align::Right) {
                out.append(pad, ' ');
            }
            // An empty line gets no styling codes, only padding.
            if (has_line && !cell.lines[line].empty()) {
                if (title) {
                    out += reset;
                    out += bold;
                    out += cell.lines[line];
                    out += reset;
                } else {
                    out += cell.lines[line];
                }
            }
            if (align == Align::Left) {
                out.append(pad, ' ');
            }
            out += " |";
        }
        out += '\n';
    }
}

} // namespace

std::string render_table(const Table& table) {
    const std::size_t columns = table.columns.size();
    std::vector<std::size_t> widths(columns, 0);
    std::vector<Cell> titles;
    titles.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        titles.push_back(make_cell(table.columns[c].title));
    }
    std::vector<std::vector<Cell>> rows;
    rows.reserve(table.rows.size());
    for (const auto& row : table.rows) {
        auto& cells = rows.emplace_back();
        cells.reserve(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            // A row with fewer entries than there are columns gets empty cells. Entries beyond the
            // column count are ignored.
            cells.push_back(make_cell(c < row.size() ? std::string_view(row[c]) : std::string_view()));
        }
    }
    // Each column's width is the largest line width found in its title or any of its cells.
    auto widen = [&](const std::vector<Cell>& cells) {
        for (std::size_t c = 0; c < columns; ++c) {
            for (const auto w : cells[c].widths) {
                widths[c] = std::max(widths[c], w);
            }
        }
    };
    widen(titles);
    for (const auto& cells : rows) {
        widen(cells);
    }

    const std::string line = rule(widths);
    std::string out = line;
    append_row(out, titles, widths, table.columns, true);
    out += line;
    for (const auto& cells : rows) {
        append_row(out, cells, widths, table.columns, false);
        out += line;
    }
    return out;
}

} // namespace npuadm
