// Prints an OpenMetrics document encoded by the registry with values and label texts that the
// collectors rarely meet (exponent forms, quotes, backslashes, line feeds), for the end-to-end
// test that reads it back with the reference parser and promtool.
#include "gaugewell/labels.hpp"
#include "gaugewell/registry.hpp"

#include <array>
#include <cstdio>
#include <utility>

int main() {
    gaugewell::SharedRegistry registry;
    auto values = registry.with_lock([](gaugewell::Registry& r) {
        return r.register_gauge<gaugewell::SensorLabels>("sample_values", "Values in every number form");
    });
    const auto samples = std::to_array<std::pair<const char*, double>>({
        {"zero", 0.0},
        {"whole", 45000.0},
        {"negative", -12.0},
        {"fraction", 0.1 + 0.2},
        {"u32max", 4294967295.0},
        {"big", 1e21},
        {"bigger", -2.5e25},
        {"small", 1.5e-7},
        {"edge", 0.000001},
        {"tiny", 5e-324},
        {"huge", 1.7976931348623157e308},
    });
    for (const auto& [name, value] : samples) {
        values->get_or_create({"npu0", name}).set(value);
    }
    auto labels = registry.with_lock([](gaugewell::Registry& r) {
        return r.register_gauge<gaugewell::ClockLabels>("sample_labels", "Label texts a driver can write");
    });
    labels->get_or_create({"npu0", "quote \" backslash \\ end", "two\nlines"}).set(1.0);
    labels->get_or_create({"npu0", "x\"} 1\nfake_metric 2\n# EOF", "\\n"}).set(2.0);
    labels->get_or_create({"npu0", "Température", "°C"}).set(3.0);
    const auto body = registry.render();
    std::fwrite(body->data(), 1, body->size(), stdout);
    return 0;
}
