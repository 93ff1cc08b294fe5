// Entry points with the host's real roots.
#include "device_api/list.hpp"

namespace device_api {

Result<std::vector<Device>> list_devices() {
    return list_devices_with("/dev", "/sys");
}

} // namespace device_api
