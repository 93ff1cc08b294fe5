/*
 * Builds the rows for `npuadm list` by probing the core statuses and device files of each device,
 * then renders those rows as a table, JSON or YAML. list_rows gathers the data once and fails as a
 * whole on the first probe error. list_table and list_records are two independent views of the
 * same rows.
 */
#include "list.hpp"

#include "output.hpp"
#include "writers.hpp"

#include <device_api/list.hpp>

namespace npuadm {
namespace {

// Joins the parts with ", ". An empty list yields an empty string, and no separator is added
// before the first part.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += ", ";
        }
        out += part;
    }
    return out;
}

} // namespace

std::expected<std::vector<ListRow>, ErrorReport> list_rows(const std::vector<device_api::Device>& devices) {
    std::vector<ListRow> rows;
    rows.reserve(devices.size());
    for (const auto& device : devices) {
        auto statuses = device.all_core_statuses();
        if (!statuses) {
            // Rows already built for earlier devices are dropped; the error from this device's
            // probe is returned instead.
            return std::unexpected(ErrorReport::from(statuses.error()));
        }
        ListRow row{device.name(), {}, {}};
        // The map is ordered by core index already; rows follow it.
        for (const auto& [core, status] : *statuses) {
            row.cores.push_back({core, status.to_string()});
        }
        // Nodes whose scope is WholeDevice are left out, so devfiles lists only the remaining
        // nodes in device order.
        for (const auto& file : device.dev_files()) {
            if (file.scope() != device_api::FileScope::WholeDevice) {
                row.devfiles.push_back(file.filename());
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Table list_table(const std::vector<ListRow>& rows) {
    Table table;
    table.columns = {{"NPU"}, {"Cores"}, {"DEVFILES"}};
    for (const auto& row : rows) {
        std::vector<std::string> cores;
        cores.reserve(row.cores.size());
        for (const auto& core : row.cores) {
            // Each core is shown as index and status. For example, cores 0 and 1 become "0
            // (available), 1 (<status>)" after joining.
            cores.push_back(std::to_string(core.idx) + " (" + core.status + ")");
        }
        table.rows.push_back({row.npu, join(cores), join(row.devfiles)});
    }
    return table;
}

std::vector<Record> list_records(const std::vector<ListRow>& rows) {
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        std::vector<Record> cores;
        cores.reserve(row.cores.size());
        for (const auto& core : row.cores) {
            // The index is widened to std::uint64_t before it becomes a Value.
            cores.push_back({{"idx", std::uint64_t{core.idx}}, {"status", core.status}});
        }
        records.push_back({{"npu", row.npu}, {"cores", std::move(cores)}, {"devfiles", row.devfiles}});
    }
    return records;
}

CommandResult run_list(OutputFormat format) {
    auto devices = device_api::list_devices();
    if (!devices) {
        return std::unexpected(ErrorReport::from(devices.error()));
    }
    auto rows = list_rows(*devices);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    switch (format) {
    case OutputFormat::Normal:
        return print(render_table(list_table(*rows)));
    case OutputFormat::Json:
        return print(render_json(list_records(*rows)));
    case OutputFormat::Yaml:
        break;
    }
    // Yaml breaks out of the switch to reach this call, as would any other format value.
    return print_yaml(list_records(*rows));
}

} // namespace npuadm
