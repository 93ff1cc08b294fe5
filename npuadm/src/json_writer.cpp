#include "writers.hpp"

#include <nlohmann/json.hpp>

namespace npuadm {
namespace {

using Json = nlohmann::ordered_json;

Json to_json(const Record& record);

Json to_json(const Value& value) {
    return std::visit(
        []<typename T>(const T& v) -> Json {
            if constexpr (std::is_same_v<T, std::vector<Record>>) {
                Json array = Json::array();
                for (const auto& r : v) {
                    array.push_back(to_json(r));
                }
                return array;
            } else {
                return Json(v);
            }
        },
        value);
}

Json to_json(const Record& record) {
    Json object = Json::object();
    for (const auto& field : record) {
        object[field.key] = to_json(field.value);
    }
    return object;
}

} // namespace

std::string render_json(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(to_json(record));
    }
    // Text from the driver or a process may hold bytes that are not UTF-8: replace them rather
    // than fail the whole command.
    std::string out = array.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
    return out;
}

} // namespace npuadm
