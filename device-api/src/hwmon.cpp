// The hardware-monitor sensor index of a card and the reads of raw values through it. File
// names follow Documentation/hwmon/sysfs-interface.rst: <type><index>_<item>.
#include "device_api/hwmon.hpp"

#include "common/parse_int.hpp"
#include "common/text.hpp"
#include "dir_list.hpp"
#include "file_read.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace device_api {

namespace {

// Every hwmon failure leaves this module inside a DeviceError::HwmonError that records the card
// index.
DeviceError wrap(std::uint8_t device_index, const HwmonError& cause) {
    return DeviceError::HwmonError{device_index, cause};
}

DeviceError io_failure(std::uint8_t device_index, const OsError& error) {
    return wrap(device_index, HwmonError::IoError{error});
}

// A signed 32-bit decimal with an optional sign, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    // A leading sign is taken only once. "+" or "-" alone leaves no digits and fails, as do spaces
    // and "+-1".
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulate the magnitude in 64 bits: at most 2^31 for a negative value, 2^31 - 1 otherwise.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31U : (std::uint64_t{1} << 31U) - 1;
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        // The limit is checked after every digit, so the magnitude never exceeds 2^31 * 10 + 9 and
        // the 64-bit value cannot overflow. "-2147483648" passes at exactly the limit, while
        // "2147483648" fails.
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    // The negation is done in 64 bits, so -2^31 is formed without overflowing before the cast.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

} // namespace

// The name splits at the first underscore, and the prefix splits at its first digit. For example,
// "temp1_crit_alarm" gives word "temp", index 1 and item "crit_alarm". "name" has no underscore
// and fails with the whole name; "fan1_input" fails as UnsupportedType "fan".
std::expected<HwmonFile, HwmonError> parse_hwmon_file_name(std::string_view file_name,
                                                           const std::filesystem::path& path) {
    const std::size_t underscore = file_name.find('_');
    if (underscore == std::string_view::npos) {
        return std::unexpected(HwmonError::InvalidFileName{std::string(file_name)});
    }
    const std::string_view prefix = file_name.substr(0, underscore);
    const std::string_view item = file_name.substr(underscore + 1);

    const std::size_t digit = prefix.find_first_of("0123456789");
    if (digit == std::string_view::npos) {
        return std::unexpected(HwmonError::InvalidFileName{std::string(prefix)});
    }
    static constexpr std::array<std::pair<std::string_view, SensorType>, 4> types{{
        {"curr", SensorType::Current},
        {"in", SensorType::Voltage},
        {"power", SensorType::Power},
        {"temp", SensorType::Temperature},
    }};
    const std::string_view word = prefix.substr(0, digit);
    // The word must equal a table entry exactly, so "intrusion0_alarm" is UnsupportedType
    // "intrusion", not a voltage.
    const auto type = std::ranges::find(types, word, &std::pair<std::string_view, SensorType>::first);
    if (type == types.end()) {
        return std::unexpected(HwmonError::UnsupportedType{std::string(word)});
    }
    // If parse_unsigned rejects the digit part, the whole prefix is reported as an invalid name.
    const auto index = common::parse_unsigned<std::uint8_t>(prefix.substr(digit));
    if (!index) {
        return std::unexpected(HwmonError::InvalidFileName{std::string(prefix)});
    }
    return HwmonFile{std::string(item), path, type->second, *index};
}

Result<HwmonFetcher> new_hwmon_fetcher(std::string_view sysfs_root, std::uint8_t device_index,
                                       std::string_view busname) {
    // For example, root "/sys" and busname " 0000:01:00.0\n" give
    // "/sys/bus/pci/devices/0000:01:00.0/hwmon".
    std::string dir =
        std::string(sysfs_root) + "/bus/pci/devices/" + std::string(common::text::trim(busname)) + "/hwmon";
    // The PCI device has one hwmon<N> directory whose number the kernel picks at probe time.
    auto first = io::first_entry(dir.c_str());
    if (!first) {
        return std::unexpected(io_failure(device_index, std::move(first.error())));
    }
    // With no hwmon directory the fetcher holds no sensors, so every read returns an empty vector
    // instead of an error.
    if (!*first) {
        return HwmonFetcher(device_index, {});
    }
    dir += '/';
    dir += common::text::lossy_utf8(**first);
    // Entry types are not resolved because entries are chosen by name alone.
    auto entries = io::list_dir(dir.c_str(), false);
    if (!entries) {
        return std::unexpected(io_failure(device_index, std::move(entries.error())));
    }

    using Key = std::pair<SensorType, std::uint8_t>;
    std::map<Key, std::string> labels;
    // Groups in order of first appearance, each with its files in listing order.
    std::vector<std::pair<Key, std::vector<HwmonFile>>> groups;
    for (const auto& entry : *entries) {
        const std::string name = common::text::lossy_utf8(entry.name);
        // Names that do not parse, such as "name" or "uevent", are skipped without error. The
        // empty path is replaced just below.
        auto file = parse_hwmon_file_name(name, {});
        if (!file) {
            continue;
        }
        // The raw entry name is used here, not the lossy one, so the path names the bytes on disk.
        file->path = dir + '/' + entry.name;
        const Key key{file->sensor_type, file->index};
        if (file->item == "label") {
            // An unreadable label leaves the sensor with its numeric name.
            if (auto label = io::read_trimmed(file->path)) {
                labels.insert_or_assign(key, std::move(*label));
            }
            continue;
        }
        // A linear search in a vector keeps groups in order of first appearance, which a map keyed
        // on (type, index) would lose.
        auto group = std::ranges::find(groups, key, &std::pair<Key, std::vector<HwmonFile>>::first);
        if (group == groups.end()) {
            groups.emplace_back(key, std::vector<HwmonFile>{});
            group = std::prev(groups.end());
        }
        group->second.push_back(std::move(*file));
    }
    // The sort is stable and keyed on index alone. Within one type, sensors come out in index
    // order: if temp2 is listed before temp1, temp1 ends up first.
    std::ranges::stable_sort(groups, {}, [](const auto& g) { return g.first.second; });

    std::map<SensorType, std::vector<HwmonSensor>> sensors;
    for (auto& [key, files] : groups) {
        HwmonSensor sensor;
        const auto label = labels.find(key);
        // Without a label, the name is the decimal index, for example "1".
        sensor.name = label != labels.end() ? label->second : std::to_string(key.second);
        for (auto& file : files) {
            sensor.items.insert_or_assign(std::move(file.item), std::move(file.path));
        }
        sensors[key.first].push_back(std::move(sensor));
    }
    return HwmonFetcher(device_index, std::move(sensors));
}

// Reads are sequential and stop at the first failure, discarding values already read. A sensor
// lacking the item fails the whole call, and a type with no sensors gives an empty vector.
Result<std::vector<SensorValue>> HwmonFetcher::read_sensor_values(SensorType type, std::string_view item) const {
    std::vector<SensorValue> values;
    const auto kind = sensors_.find(type);
    if (kind == sensors_.end()) {
        return values;
    }
    values.reserve(kind->second.size());
    for (const HwmonSensor& sensor : kind->second) {
        const auto file = sensor.items.find(std::string(item));
        if (file == sensor.items.end()) {
            return std::unexpected(wrap(device_index_, HwmonError::ItemNameNotFound{sensor.name, std::string(item)}));
        }
        auto content = io::read_trimmed(file->second);
        if (!content) {
            return std::unexpected(io_failure(device_index_, std::move(content.error())));
        }
        // Values are returned raw, in the sysfs-interface units for their type, for example
        // millidegrees Celsius for temp.
        const auto value = parse_i32(*content);
        if (!value) {
            return std::unexpected(wrap(device_index_, HwmonError::UnexpectedValueFormat{sensor.name, *content}));
        }
        values.push_back({sensor.name, *value});
    }
    return values;
}

Result<std::vector<SensorValue>> HwmonFetcher::read_temperatures() const {
    return read_sensor_values(SensorType::Temperature, "input");
}
Result<std::vector<SensorValue>> HwmonFetcher::read_currents() const {
    return read_sensor_values(SensorType::Current, "input");
}
Result<std::vector<SensorValue>> HwmonFetcher::read_voltages() const {
    return read_sensor_values(SensorType::Voltage, "input");
}
// Power is read from the "average" item, while the other readers use "input".
Result<std::vector<SensorValue>> HwmonFetcher::read_powers_average() const {
    return read_sensor_values(SensorType::Power, "average");
}

} // namespace device_api
