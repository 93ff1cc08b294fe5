/*
 * Checks render_table's grid. Each column is as wide as its widest visible line, and rules of +
 * and - frame the title row and every body row. Titles are wrapped in terminal styling, and a line
 * feed inside a cell adds another grid line for that row.
 */
#include "writers.hpp"

#include <gtest/gtest.h>

namespace npuadm {
namespace {

// Title cells: reset, bold, text, reset; the padding stays outside the styling.
std::string title(std::string_view text) {
    return "\x1b[0m\x1b[1m" + std::string(text) + "\x1b[0m";
}

TEST(TableWriter, LaysOutWideCharactersMultiLineCellsAndRightAlignment) {
    const Table table{{{"NPU"}, {"Temp.", Align::Right}, {"Name"}},
                      {{"npu0", "45°C", "a\nbbb"}, {"npu10", "5°C", "数"}}};
    // Widths count visible columns, not bytes. npu10 is 5 wide, giving 7 dashes. 数 counts as two,
    // so Name stays 4 wide and 数 gets two padding spaces plus the separator space. 45°C is four
    // columns and right-aligns behind one space.
    const std::string rule = "+-------+-------+------+\n";
    // The second line of the a/bbb cell gets a grid line of its own, blank in the other columns,
    // before the rule that closes the row.
    const std::string expected = rule +                                                                            //
                                 "| " + title("NPU") + "   | " + title("Temp.") + " | " + title("Name") + " |\n" + //
                                 rule +                                                                            //
                                 "| npu0  |  45°C | a    |\n"                                                      //
                                 "|       |       | bbb  |\n" +                                                    //
                                 rule +                                                                            //
                                 "| npu10 |   5°C | 数   |\n" +                                                    //
                                 rule;
    EXPECT_EQ(render_table(table), expected);
}

TEST(TableWriter, WithoutRowsEndsBelowTheTitles) {
    // Without rows, the title line is followed only by its closing rule, with no empty body line.
    const Table table{{{"NPU"}, {"PID"}, {"CMD"}}, {}};
    const std::string rule = "+-----+-----+-----+\n";
    EXPECT_EQ(render_table(table),
              rule + "| " + title("NPU") + " | " + title("PID") + " | " + title("CMD") + " |\n" + rule);
}

TEST(TableWriter, EmptyCellsAndMultiLineTitlesKeepTheGrid) {
    const Table table{{{"A\nB"}, {"C", Align::Right}}, {{"", ""}}};
    const std::string rule = "+---+---+\n";
    // Each line of a multi-line title is styled on its own, and a row of empty cells still gets a
    // full padded grid line.
    EXPECT_EQ(render_table(table), rule + "| " + title("A") + " | " + title("C") + " |\n" + "| " + title("B") +
                                       " |   |\n" + rule + "|   |   |\n" + rule);
}

TEST(TableWriter, ShowsControlCharactersEscapedAndCountsTheirVisibleWidth) {
    // ESC, a C1 CSI, a carriage return and a tab from a process command line; the line feed
    // still splits the cell.
    const Table table{{{"CMD"}}, {{"a\x1b[2Jb\xc2\x9b\r\t\nc"}}};
    const std::string rule = "+-------------------------+\n";
    EXPECT_EQ(render_table(table), rule + "| " + title("CMD") + "                     |\n" + rule +
                                       "| a\\x1b[2Jb\\u{9b}\\x0d\\x09 |\n"
                                       "| c                       |\n" +
                                       rule);
}

} // namespace
} // namespace npuadm
