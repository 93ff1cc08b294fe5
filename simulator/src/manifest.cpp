/*
 * Reads and writes a simulated host's node list as text. parse_manifest walks the text line by
 * line, skips blank and '#' lines, and turns each other line into a NodeEntry only after checking
 * its four fields, its name and that the name is new, failing at the first bad line.
 * format_manifest writes the same layout under a comment header, and read_manifest and
 * write_manifest wrap the two with file I/O on host_dir / manifest_file_name.
 */
#include "manifest.hpp"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace npusim {

namespace {

// A field passes only if from_chars consumes all of it: "12x" stops at 'x', so ptr falls short of
// end; a sign also stops it, and a value above the unsigned range sets an error code.
bool parse_unsigned(std::string_view text, unsigned& out) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Carriage returns count as blanks, so CRLF line ends still give clean words, and runs of blanks
// give no empty words.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) {
            break;
        }
        auto stop = line.find_first_of(" \t\r", start);
        if (stop == std::string_view::npos) {
            stop = line.size();
        }
        words.push_back(line.substr(start, stop - start));
        pos = stop;
    }
    return words;
}

} // namespace

// The two-argument string_view keeps the NUL as a searched character; a plain literal would end at
// it, and only '/' would be checked.
bool is_safe_node_name(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::expected<std::vector<NodeEntry>, SimError> parse_manifest(std::string_view text) {
    std::vector<NodeEntry> nodes;
    std::set<std::string, std::less<>> seen;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    // line_no counts every line, blank and comment ones too, so errors name the real line; a last
    // line without '\n' gets eol = size, and pos then passes the end.
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string_view::npos) {
            eol = text.size();
        }
        const std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++line_no;
        const auto words = split_words(line);
        // Only a first word starting with '#' makes a comment: "gpu0 c 1 3 # spare" has six words
        // and fails below.
        if (words.empty() || words[0].starts_with('#')) {
            continue;
        }
        const auto where = "manifest line " + std::to_string(line_no) + ": ";
        NodeEntry node;
        if (words.size() != 4 || words[1] != "c" || !parse_unsigned(words[2], node.major) ||
            !parse_unsigned(words[3], node.minor)) {
            return fail(where + "expected \"NAME c MAJOR MINOR\"");
        }
        node.name = words[0];
        if (!is_safe_node_name(node.name)) {
            return fail(where + "node name " + node.name + " is not a plain file name");
        }
        if (!seen.insert(node.name).second) {
            return fail(where + "node " + node.name + " is listed twice");
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::string format_manifest(const std::vector<NodeEntry>& nodes) {
    // The header starts with '#', so parse_manifest skips it when the text is read back.
    std::string text = "# device nodes made by `npusim run`: name, type, major, minor\n";
    for (const auto& node : nodes) {
        text += node.name + " c " + std::to_string(node.major) + " " + std::to_string(node.minor) + "\n";
    }
    return text;
}

std::expected<std::vector<NodeEntry>, SimError> read_manifest(const std::filesystem::path& host_dir) {
    const auto path = host_dir / manifest_file_name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(host_dir.string() + " is not a host made by `npusim create` (cannot read " + path.string() + ")");
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto nodes = parse_manifest(text.str());
    if (!nodes) {
        return fail(path.string() + ": " + nodes.error().message);
    }
    return nodes;
}

Status write_manifest(const std::filesystem::path& host_dir, const std::vector<NodeEntry>& nodes) {
    const auto path = host_dir / manifest_file_name;
    // A failed open or write leaves the stream failed, and close flushes, so the one check after
    // it covers all three.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << format_manifest(nodes);
    out.close();
    if (!out) {
        return fail("cannot write " + path.string());
    }
    return {};
}

} // namespace npusim
