// `npuadm ps`: the processes holding NPU device files, one row per (process, device file).
#pragma once

#include "document.hpp"
#include "error_report.hpp"
#include "lib.hpp"

#include <device_api/proc.hpp>
#include <vector>

namespace npuadm {

// Rows in the scan's order.
Table ps_table(const std::vector<device_api::NpuProcess>& processes);
std::vector<Record> ps_records(const std::vector<device_api::NpuProcess>& processes);

CommandResult run_ps(OutputFormat format);

} // namespace npuadm
