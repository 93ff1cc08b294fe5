// `npuadm list`: every card with the state of each core and its per-core device files.
#pragma once

#include "document.hpp"
#include "error_report.hpp"
#include "lib.hpp"

#include <cstdint>
#include <device_api/device.hpp>
#include <string>
#include <vector>

namespace npuadm {

struct CoreRow {
    std::uint8_t idx;
    std::string status; // "available" or "occupied by <device file>"
};

struct ListRow {
    std::string npu;
    std::vector<CoreRow> cores;        // ascending core index
    std::vector<std::string> devfiles; // the card's nodes except the whole-card one
};

// Probes every core of every card; the first failed probe fails the call.
std::expected<std::vector<ListRow>, ErrorReport> list_rows(const std::vector<device_api::Device>& devices);

Table list_table(const std::vector<ListRow>& rows);
std::vector<Record> list_records(const std::vector<ListRow>& rows);

CommandResult run_list(OutputFormat format);

} // namespace npuadm
