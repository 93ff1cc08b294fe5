/*
 * Checks render_json: records become one compact JSON array on a single line, keys keep the order
 * they were given in, text is escaped, and bytes that are not UTF-8 are replaced.
 */
#include "writers.hpp"

#include <gtest/gtest.h>

namespace npuadm {
namespace {

TEST(JsonWriter, WritesCompactOrderedRecordsWithUtf8Kept) {
    const std::vector<Record> records = {
        {{"npu", std::string("npu0")},
         {"pid", std::uint64_t{4294967295}},
         {"cores", std::vector<Record>{{{"idx", std::uint64_t{0}}, {"status", std::string("available")}}}},
         {"devfiles", std::vector<std::string>{"npu0pe0", "npu0pe0-1"}},
         {"empty", std::vector<std::string>{}},
         {"temp", std::string("30.016000000000002°C")}},
        {{"cmdline", std::string("say \"hi\"\nnext\x1b\\")}, {"zeta", std::string()}, {"alpha", std::string("a")}},
    };
    EXPECT_EQ(render_json(records), R"([{"npu":"npu0","pid":4294967295,"cores":[{"idx":0,"status":"available"}],)"
                                    R"("devfiles":["npu0pe0","npu0pe0-1"],"empty":[],"temp":"30.016000000000002°C"},)"
                                    R"({"cmdline":"say \"hi\"\nnext\u001b\\","zeta":"","alpha":"a"}])"
                                    "\n");
}

TEST(JsonWriter, NoRecordsIsAnEmptyArray) {
    EXPECT_EQ(render_json({}), "[]\n");
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8InsteadOfFailing) {
    // The literal is split so that the hex escape ends at \xff; written together, the b would be
    // read as one more hex digit.
    EXPECT_EQ(render_json({{{"cmdline", std::string("a\xff"
                                                    "b")}}}),
              "[{\"cmdline\":\"a\xEF\xBF\xBD"
              "b\"}]\n");
}

} // namespace
} // namespace npuadm
