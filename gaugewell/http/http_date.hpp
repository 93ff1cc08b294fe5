// The IMF-fixdate text of the current second for the Date header, e.g.
// "Sun, 06 Nov 1994 08:49:37 GMT". Formatted once per second per thread.
#pragma once

#include <string_view>

namespace gaugewell::http::detail {

std::string_view http_date_now();

} // namespace gaugewell::http::detail
