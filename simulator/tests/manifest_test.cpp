/*
 * Checks the manifest text form: format_manifest then parse_manifest gives the same entries back,
 * comments, blank lines, indentation and CR line ends are skipped, and a bad line is refused with
 * its line number. Refused are names that are not plain file names, a type other than c, the wrong
 * field count, numbers that are not plain unsigned digits, and a name listed twice.
 */
#include "manifest.hpp"

#include <gtest/gtest.h>

namespace npusim {
namespace {

TEST(Manifest, FormatThenParseGivesTheNodesBack) {
    // npu0x round-trips here because the manifest only requires a plain file name, not a
    // card-style name.
    const std::vector<NodeEntry> nodes = {{"npu0", 1, 3}, {"npu0pe0-1", 4, 20}, {"npu0x", 1, 3}};
    EXPECT_EQ(parse_manifest(format_manifest(nodes)), nodes);
}

TEST(Manifest, SkipsCommentsAndBlankLines) {
    EXPECT_EQ(parse_manifest("# header\n\n  npu1 c 1 3\r\n\t# indented comment\n"),
              (std::vector<NodeEntry>{{"npu1", 1, 3}}));
}

TEST(Manifest, RejectsLinesThatCouldMisplaceANode) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"../etc/passwd c 1 3\n", "manifest line 1: node name ../etc/passwd is not a plain file name"},
        {"npu0 c 1 3\n.. c 1 3\n", "manifest line 2: node name .. is not a plain file name"},
        {"npu0 b 1 3\n", "manifest line 1: expected \"NAME c MAJOR MINOR\""},
        {"npu0 c 1\n", "manifest line 1: expected \"NAME c MAJOR MINOR\""},
        {"npu0 c 1 3 4\n", "manifest line 1: expected \"NAME c MAJOR MINOR\""},
        {"npu0 c -1 3\n", "manifest line 1: expected \"NAME c MAJOR MINOR\""},
        {"npu0 c 1 3x\n", "manifest line 1: expected \"NAME c MAJOR MINOR\""},
        {"npu0 c 1 3\nnpu0 c 1 3\n", "manifest line 2: node npu0 is listed twice"},
    };
    // Every case must fail, and the message must match exactly, including the 1-based line number.
    for (const auto& [text, message] : cases) {
        const auto parsed = parse_manifest(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().message, message) << text;
    }
}

} // namespace
} // namespace npusim
