#include "writers.hpp"

#include <nlohmann/json.hpp>

namespace npuadm {
namespace {

using Json = nlohmann::ordered_json;

Json to_json(const std::vector<Record>& records);

Json to_json(const Value& value) {
    return std::visit(
        []<typename T>(const T& v) -> Json {
            if constexpr (std::is_same_v<T, std::vector<Record>>) {
                return to_json(v);
            } else {
                return Json(v);
            }
        },
        value);
}

Json to_json(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const auto& record : records) {
        Json object = Json::object();
        for (const auto& field : record) {
            object[field.key] = to_json(field.value);
        }
        array.push_back(std::move(object));
    }
    return array;
}

} // namespace

std::string render_json(const std::vector<Record>& records) {
    // Text from the driver or a process may hold bytes that are not UTF-8: replace them rather
    // than fail the whole command.
    std::string out = to_json(records).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
    return out;
}

} // namespace npuadm
