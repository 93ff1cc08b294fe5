/*
 * Turns the process scan into the ps output: one table row or one record per scanned entry, in
 * scan order. run_ps scans once, stops with an ErrorReport if the scan fails, and otherwise
 * renders the same list as a table, JSON or YAML depending on the format.
 */
#include "ps.hpp"

#include "output.hpp"
#include "writers.hpp"

namespace npuadm {

Table ps_table(const std::vector<device_api::NpuProcess>& processes) {
    Table table;
    table.columns = {{"NPU"}, {"PID"}, {"CMD"}};
    table.rows.reserve(processes.size());
    for (const auto& p : processes) {
        // The PID is turned into decimal text for the table. The record form keeps it as an
        // integer.
        table.rows.push_back({p.dev_name(), std::to_string(p.pid()), p.cmdline()});
    }
    return table;
}

std::vector<Record> ps_records(const std::vector<device_api::NpuProcess>& processes) {
    std::vector<Record> records;
    records.reserve(processes.size());
    for (const auto& p : processes) {
        records.push_back({{"dev_name", p.dev_name()}, {"pid", std::uint64_t{p.pid()}}, {"cmdline", p.cmdline()}});
    }
    return records;
}

CommandResult run_ps(OutputFormat format) {
    auto processes = device_api::scan_npu_processes();
    if (!processes) {
        return std::unexpected(ErrorReport::from(processes.error()));
    }
    switch (format) {
    case OutputFormat::Normal:
        return print(render_table(ps_table(*processes)));
    case OutputFormat::Json:
        return print(render_json(ps_records(*processes)));
    case OutputFormat::Yaml:
        break;
    }
    // Yaml leaves the switch and lands here, like any other format value.
    return print_yaml(ps_records(*processes));
}

} // namespace npuadm
