// The device-access library: everything the tools know about NPU cards comes through here.
#pragma once

#include "device_api/attributes.hpp"
#include "device_api/device.hpp"
#include "device_api/error.hpp"
#include "device_api/hwmon.hpp"
#include "device_api/list.hpp"
#include "device_api/model.hpp"
#include "device_api/perf_regs.hpp"
#include "device_api/proc.hpp"
#include "device_api/status.hpp"
