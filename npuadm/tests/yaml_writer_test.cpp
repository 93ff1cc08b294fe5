/*
 * Checks render_yaml, whose result is an expected value. Records come out as a block sequence of
 * mappings, with nested list marks in the key column, empty lists written as [], and a closing
 * empty line. Text a YAML reader would load as null, a boolean, a number or a timestamp is
 * single-quoted, and controls force double quotes with escapes. The last test compares the bytes
 * with the Python yaml library's output and reads them back through it.
 */
#include "writers.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace npuadm {
namespace {

// A failed render is reported with its error text but does not stop the test. The empty string it
// then returns makes the caller's comparison fail as well.
std::string yaml_of(const std::vector<Record>& records) {
    auto out = render_yaml(records);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or("");
}

TEST(YamlWriter, PutsListMarksInTheKeyColumnAndEndsWithAnEmptyLine) {
    const std::vector<Record> records = {
        {{"npu", std::string("npu0")},
         {"cores", std::vector<Record>{{{"idx", std::uint64_t{0}}, {"status", std::string("available")}},
                                       {{"idx", std::uint64_t{1}}, {"status", std::string("occupied by npu0pe1")}}}},
         {"devfiles", std::vector<std::string>{"npu0pe0", "npu0pe1"}}},
        {{"npu", std::string("npu1")}, {"cores", std::vector<Record>{}}, {"devfiles", std::vector<std::string>{}}},
    };
    // The cores and devfiles items sit at two spaces, directly under their keys rather than
    // deeper. The final extra newline is the empty line that ends the document.
    EXPECT_EQ(yaml_of(records), "- npu: npu0\n"
                                "  cores:\n"
                                "  - idx: 0\n"
                                "    status: available\n"
                                "  - idx: 1\n"
                                "    status: occupied by npu0pe1\n"
                                "  devfiles:\n"
                                "  - npu0pe0\n"
                                "  - npu0pe1\n"
                                "- npu: npu1\n"
                                "  cores: []\n"
                                "  devfiles: []\n"
                                "\n");
}

TEST(YamlWriter, NoRecordsIsAnEmptyFlowSequence) {
    // Even with no records, the output is a flow [] followed by the same empty line.
    EXPECT_EQ(yaml_of({}), "[]\n\n");
}

TEST(YamlWriter, QuotesTextThatWouldReadBackAsAnotherType) {
    struct Case {
        std::string_view text;
        std::string_view rendered;
    };
    // Text stays plain only when no reader could take it for another type; 25.00 W and 1000 MHz
    // carry a suffix, so they are not numbers. 1:30 and 0000:01:00.0 are quoted for YAML 1.1
    // readers, which know base-60 numbers. A quote inside it's is harmless, but a leading quote
    // forces single quotes with each quote doubled.
    const std::vector<Case> cases = {
        // plain text stays plain
        {"velkor", "velkor"},
        {"N/A", "N/A"},
        {"0.11.3-dev", "0.11.3-dev"},
        {"30.016000000000002°C", "30.016000000000002°C"},
        {"25.00 W", "25.00 W"},
        {"infer --model m1.bin", "infer --model m1.bin"},
        {"1000 MHz", "1000 MHz"},
        // null and booleans
        {"", "''"},
        {"~", "'~'"},
        {"Null", "'Null'"},
        {"true", "'true'"},
        {"FALSE", "'FALSE'"},
        {"yes", "'yes'"},
        {"Off", "'Off'"},
        {"y", "'y'"},
        {"N", "'N'"},
        // integers
        {"42", "'42'"},
        {"-7", "'-7'"},
        {"0x1F", "'0x1F'"},
        {"017", "'017'"},
        {"0o17", "'0o17'"},
        {"09", "'09'"},
        {"0b101", "'0b101'"},
        {"1_000", "'1_000'"},
        {"1:30", "'1:30'"},
        // floats and timestamps
        {"1.0", "'1.0'"},
        {"1.", "'1.'"},
        {".5", "'.5'"},
        {"1e3", "'1e3'"},
        {"6.02e+23", "'6.02e+23'"},
        {"-.inf", "'-.inf'"},
        {".NaN", "'.NaN'"},
        {"0000:01:00.0", "'0000:01:00.0'"},
        {"2024-01-01", "'2024-01-01'"},
        {"2024-1-2 10:00:00Z", "'2024-1-2 10:00:00Z'"},
        {"<<", "'<<'"},
        {"=", "'='"},
        // indicators the emitter itself must quote
        {"- dash", "'- dash'"},
        {"a: b", "'a: b'"},
        {"#x", "'#x'"},
        {"it's", "it's"},
        {"'q'", "'''q'''"},
        // controls are never written raw
        {"esc\x1b[2J", "\"esc\\e[2J\""},
        {"tab\there", "\"tab\\there\""},
        {"csi\xc2\x9bx", "\"csi\\x9Bx\""},
        {"nel\xc2\x85x", "\"nel\\Nx\""},
        // ill-formed UTF-8 is replaced, not refused
        {"bad\xff", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // Each case is a single record with the one key v, so the expected text is the list mark,
        // the key, the rendered value and the closing empty line.
        EXPECT_EQ(yaml_of({{{"v", std::string(c.text)}}}), "- v: " + std::string(c.rendered) + "\n\n") << c.text;
    }
}

TEST(YamlWriter, MultiLineTextReadsBackWithItsLineBreaks) {
    // In a single-quoted scalar a lone line break would fold into a space. The writer therefore
    // puts an empty line where the text has one line feed, and indents the continuation by four
    // spaces.
    EXPECT_EQ(yaml_of({{{"cmdline", std::string("multi\nline")}}}), "- cmdline: 'multi\n\n    line'\n\n");
}

// The Python YAML library is the reference reader and writer for this layout: the bytes must be
// what it writes, except where this writer deliberately quotes more (one-letter booleans and
// numbers only YAML 1.2 readers see), and what it writes must read back as the same texts.
TEST(YamlWriter, MatchesTheReferenceEmitter) {
    // The absolute path keeps PATH out of the check. std::system returns nonzero when python3
    // cannot import yaml, and the test is then skipped.
    const std::filesystem::path python = "/usr/bin/python3";
    if (!std::filesystem::exists(python) ||
        std::system("/usr/bin/python3 -c 'import yaml' 2>/dev/null") != 0) { // NOLINT(cert-env33-c)
        GTEST_SKIP() << "python3-yaml is not installed";
    }
    // Beside the typed scalars, these cover leading and trailing spaces, a tab, the flow and block
    // indicators at the start of a text, and wide characters.
    const std::vector<std::string> texts = {"velkor",
                                            "N/A",
                                            "true",
                                            "yes",
                                            "1.0",
                                            "0x1F",
                                            "017",
                                            "1_000",
                                            "1:30",
                                            "0000:01:00.0",
                                            ".inf",
                                            "",
                                            "~",
                                            "null",
                                            "2024-01-01",
                                            "<<",
                                            "=",
                                            "30.016000000000002°C",
                                            "25.00 W",
                                            "- dash",
                                            "a: b",
                                            "#x",
                                            "esc\x1b",
                                            "multi\nline",
                                            "csi\xc2\x9bx",
                                            " lead",
                                            "trail ",
                                            "x\ty",
                                            "'q'",
                                            "\"d\"",
                                            "@x",
                                            "数据",
                                            "key:",
                                            "?",
                                            "-",
                                            "a #b",
                                            "%x",
                                            "!x",
                                            "&x",
                                            "*x",
                                            "|",
                                            ">",
                                            "[",
                                            "{",
                                            ",x",
                                            "npu0pe0-1",
                                            "occupied by npu0pe0-1"};
    std::vector<Record> records;
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto& text : texts) {
        // Each text appears both as a mapping value and as a list item, next to an integer, so
        // both scalar positions and an unquoted number are compared. expected is built in the same
        // key order.
        records.push_back({{"v", text}, {"num", std::uint64_t{7}}, {"l", std::vector<std::string>{text}}});
        // The braced {text} holds one element that is not a key-value pair, so nlohmann makes it a
        // one-element array.
        expected.push_back({{"v", text}, {"num", 7}, {"l", {text}}});
    }
    // Kept when the check fails, to look at; unique, as ctest may run this in two builds at once.
    std::string dir_name = (std::filesystem::temp_directory_path() / "npuadm-yaml-XXXXXX").string();
    // mkdtemp replaces the X characters in dir_name's buffer in place, so afterwards dir_name
    // names the directory it created.
    ASSERT_NE(::mkdtemp(dir_name.data()), nullptr);
    const std::filesystem::path dir = dir_name;
    {
        // Each temporary stream is flushed and closed at the end of its statement, before python3
        // reads the file.
        std::ofstream(dir / "input.json") << expected.dump();
        std::ofstream(dir / "ours.yaml") << yaml_of(records);
    }
    // The script dumps the JSON data in the given key order, with Unicode left as is and a width
    // too large for lines to fold. It appends the empty line this writer ends with and reads ours
    // without newline translation. It then asserts that ours loads back equal, and exits 3 when
    // the bytes differ.
    const std::string script =
        "import json, sys, yaml\n"
        "d = sys.argv[1]\n"
        "data = json.load(open(d + '/input.json', encoding='utf-8'))\n"
        "ref = yaml.safe_dump(data, sort_keys=False, allow_unicode=True, width=1 << 30) + '\\n'\n"
        "ours = open(d + '/ours.yaml', encoding='utf-8', newline='').read()\n"
        "assert yaml.safe_load(ours) == data, 'read back differs'\n"
        "sys.exit(0 if ours == ref else 3)\n";
    { std::ofstream(dir / "check.py") << script; }
    const std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " + dir.string();
    // std::system returns the wait status, which is zero only when the script exited 0. A failed
    // assertion and exit 3 therefore both fail the test.
    const int status = std::system(command.c_str()); // NOLINT(cert-env33-c)
    if (status == 0) {
        std::filesystem::remove_all(dir);
    }
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace npuadm
