// The exporter's own costs, each next to a reference in the same run, so the figure to read is
// the ratio:
//  - one collection cycle over a 64-card host (discovery, the four device-state collectors and
//    the four sensor reads of every card) against reading the same files once with plain
//    opendir/readdir, realpath and open/read/close;
//  - one performance-counter cycle (discovery plus every device file's perf_regs) against the
//    same reads done bare;
//  - encoding the registry those cycles fill against copying a body of the same size, and the
//    answer to a scrape when nothing changed since the last one.
// Needs root (the simulated host has device nodes).
#include "device_api/list.hpp"
#include "gaugewell/collection.hpp"
#include "gaugewell/perf_counter.hpp"
#include "gaugewell/registry.hpp"
#include "npusim/host_builder.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr int cards = 64;

struct Host {
    npusim::TempDir dir;
    npusim::HostBuilder builder{dir.path()};
    Host() {
        for (int i = 0; i < cards; ++i) {
            npusim::CardConfig config;
            config.index = static_cast<std::uint8_t>(i);
            builder.card(config);
        }
    }
    gaugewell::DeviceLister lister() const {
        return
            [devfs = builder.devfs(), sysfs = builder.sysfs()] { return device_api::list_devices_with(devfs, sysfs); };
    }
};

Host& host() {
    static Host h;
    return h;
}

std::size_t raw_read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::array<char, 4096> buf{};
    std::size_t total = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

std::vector<std::string> raw_list(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto part : parts) {
        out += part;
    }
    return out;
}

std::string trimmed(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::array<char, 256> buf{};
    const ssize_t n = fd < 0 ? 0 : ::read(fd, buf.data(), buf.size());
    if (fd >= 0) {
        ::close(fd);
    }
    text.assign(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Every file a collection cycle reads, read once: the devfs listing and one realpath per node;
// per card platform_type, the eight static attributes, the hwmon listing and its label files
// (discovery), alive, atr_error, heartbeat and ne_clk_freq_info, and the sensor values
// (temperature, voltage and current inputs, power averages). `perf` adds each node's perf_regs.
std::size_t raw_cycle(bool device_state, bool perf) {
    const std::string devfs = host().builder.devfs().string();
    const std::string sysfs = host().builder.sysfs().string();
    std::map<int, std::vector<std::string>> nodes;
    for (const auto& name : raw_list(devfs)) {
        std::array<char, PATH_MAX> real{};
        if (name.starts_with("npu") && ::realpath(join({devfs, "/", name}).c_str(), real.data()) != nullptr) {
            nodes[std::atoi(name.c_str() + 3)].emplace_back(name);
        }
    }
    // busname is the ninth discovery read, below.
    static constexpr std::array<const char*, 8> discovery{"platform_type", "dev",           "device_sn", "device_type",
                                                          "device_uuid",   "platform_type", "soc_rev",   "soc_uid"};
    static constexpr std::array<const char*, 4> dynamic{"alive", "atr_error", "heartbeat", "ne_clk_freq_info"};
    std::size_t bytes = 0;
    for (const auto& [index, names] : nodes) {
        const std::string mgmt = join({sysfs, "/class/npu_mgmt/npu", std::to_string(index), "_mgmt/"});
        for (const char* attribute : discovery) {
            bytes += raw_read(mgmt + attribute);
        }
        const std::string hwmon = join({sysfs, "/bus/pci/devices/", trimmed(mgmt + "busname"), "/hwmon"});
        const std::string sensors = join({hwmon, "/", raw_list(hwmon).front()});
        const auto files = raw_list(sensors);
        for (const auto& file : files) {
            if (file.ends_with("_label")) {
                bytes += raw_read(join({sensors, "/", file}));
            }
        }
        if (device_state) {
            for (const char* attribute : dynamic) {
                bytes += raw_read(mgmt + attribute);
            }
            for (const auto& file : files) {
                const bool input = file.ends_with("_input") && !file.starts_with("power");
                if (input || file.ends_with("_average")) {
                    bytes += raw_read(join({sensors, "/", file}));
                }
            }
        }
        if (perf) {
            for (const auto& name : names) {
                bytes += raw_read(join({sysfs, "/class/npu_mgmt/", name, "/perf_regs"}));
            }
        }
    }
    return bytes;
}

void BM_RawCycle(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw_cycle(true, false));
    }
}
BENCHMARK(BM_RawCycle)->Unit(benchmark::kMillisecond);

void BM_CollectionCycle(benchmark::State& state) {
    gaugewell::SharedRegistry registry;
    const auto collectors = gaugewell::register_device_collectors(registry);
    const auto lister = host().lister();
    for (auto _ : state) {
        gaugewell::collect_once(collectors, lister);
    }
}
BENCHMARK(BM_CollectionCycle)->Unit(benchmark::kMillisecond);

void BM_RawPerfCycle(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw_cycle(false, true));
    }
}
BENCHMARK(BM_RawPerfCycle)->Unit(benchmark::kMillisecond);

void BM_PerfCounterCycle(benchmark::State& state) {
    gaugewell::SharedRegistry registry;
    auto collector = registry.with_lock(gaugewell::PerfCounterCollector::register_with);
    const auto lister = host().lister();
    for (auto _ : state) {
        const auto devices = lister();
        for (const auto& device : devices.value()) {
            collector.update(device);
        }
    }
}
BENCHMARK(BM_PerfCounterCycle)->Unit(benchmark::kMillisecond);

// A registry after one cycle of every collector over the 64 cards.
struct Filled {
    gaugewell::SharedRegistry registry;
    gaugewell::DeviceCollectors collectors = gaugewell::register_device_collectors(registry);
    gaugewell::PerfCounterCollector perf = registry.with_lock(gaugewell::PerfCounterCollector::register_with);
    std::shared_ptr<gaugewell::GaugeFamily<gaugewell::DeviceLabels>> changes = registry.with_lock(
        [](gaugewell::Registry& r) { return r.register_gauge<gaugewell::DeviceLabels>("bench_changes", "Changes"); });
    Filled() {
        const auto lister = host().lister();
        gaugewell::collect_once(collectors, lister);
        const auto devices = lister();
        for (const auto& device : devices.value()) {
            perf.update(device);
        }
    }
};

Filled& filled() {
    static Filled f;
    return f;
}

void BM_CopyBody(benchmark::State& state) {
    const std::string body = *filled().registry.render();
    for (auto _ : state) {
        std::string copy = body;
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_CopyBody);

void BM_RenderChanged(benchmark::State& state) {
    auto& f = filled();
    gaugewell::GaugeCell& cell = f.changes->get_or_create({"npu0"});
    for (auto _ : state) {
        cell.add(1.0); // every scrape follows a change: the body is encoded anew
        benchmark::DoNotOptimize(f.registry.render());
    }
}
BENCHMARK(BM_RenderChanged);

void BM_RenderUnchanged(benchmark::State& state) {
    auto& f = filled();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.registry.render());
    }
}
BENCHMARK(BM_RenderUnchanged);

} // namespace
