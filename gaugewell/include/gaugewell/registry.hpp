// In-memory metrics: gauge cells, gauge families keyed by label sets, the registry that lists
// the families in registration order, and its OpenMetrics text encoding.
//
// Locking: the SharedRegistry mutex (held while registering and while one response is encoded),
// then at most one family's reader-writer lock. Collectors take family locks only. Cells are
// atomic, so a scrape sees each value either before or after an update, never torn.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gaugewell {

// Appends the value as the shortest decimal text that reads back as the same double: whole
// numbers end in ".0" (45000.0); magnitudes from 1e21 up or below 1e-6 take exponent form
// (1e21, 1.5e-7).
void append_value(std::string& out, double value);
std::string format_value(double value);

// Appends `text` with backslash, double quote and line feed escaped (\\, \", \n), as label
// values and help texts must be in OpenMetrics.
void append_escaped(std::string& out, std::string_view text);

// One gauge: a double kept as the bits of an atomic 64-bit word. Starts at 0.0.
class GaugeCell {
  public:
    explicit GaugeCell(std::atomic<std::uint64_t>* changes) : changes_(changes) {}
    GaugeCell(const GaugeCell&) = delete;
    GaugeCell& operator=(const GaugeCell&) = delete;

    void set(double value) {
        const auto old = bits_.exchange(std::bit_cast<std::uint64_t>(value), std::memory_order_relaxed);
        if (old != std::bit_cast<std::uint64_t>(value)) {
            changes_->fetch_add(1, std::memory_order_release);
        }
    }
    void add(double delta) {
        auto old = bits_.load(std::memory_order_relaxed);
        while (!bits_.compare_exchange_weak(old, std::bit_cast<std::uint64_t>(std::bit_cast<double>(old) + delta),
                                            std::memory_order_relaxed)) {
        }
        if (delta != 0.0) {
            changes_->fetch_add(1, std::memory_order_release);
        }
    }
    double get() const { return std::bit_cast<double>(bits_.load(std::memory_order_relaxed)); }

  private:
    std::atomic<std::uint64_t> bits_{0};
    // The registry's change count, so that an unchanged registry can answer with its last text.
    std::atomic<std::uint64_t>* changes_;
};

// A record of text fields in a fixed order: `names` are the label names, values() the texts.
template <typename L>
concept LabelSet = std::totally_ordered<L> && requires(const L& labels) {
    { L::names.size() } -> std::convertible_to<std::size_t>;
    { labels.values() } -> std::same_as<std::array<std::string_view, L::names.size()>>;
};

// The families as the encoder sees them.
class MetricFamily {
  public:
    virtual ~MetricFamily() = default;
    // Appends one sample line per entry: name{label="value",...} value
    virtual void encode_samples(std::string& out, std::string_view name) const = 0;
};

// A map from label set to gauge. Entries are created on first use and never removed.
template <LabelSet L> class GaugeFamily final : public MetricFamily {
  public:
    explicit GaugeFamily(std::shared_ptr<std::atomic<std::uint64_t>> changes) : changes_(std::move(changes)) {}

    // The gauge of `labels`, created at 0.0 if absent. The reference stays valid as long as
    // the family lives.
    GaugeCell& get_or_create(const L& labels) {
        {
            const std::shared_lock read(mutex_);
            if (const auto found = cells_.find(labels); found != cells_.end()) {
                return found->second;
            }
        }
        const std::unique_lock write(mutex_);
        const auto [it, inserted] = cells_.try_emplace(labels, changes_.get());
        if (inserted) {
            changes_->fetch_add(1, std::memory_order_release);
        }
        return it->second;
    }

    // The value of `labels`, if the entry exists.
    std::optional<double> get(const L& labels) const {
        const std::shared_lock read(mutex_);
        const auto found = cells_.find(labels);
        return found == cells_.end() ? std::nullopt : std::optional<double>(found->second.get());
    }

    std::size_t size() const {
        const std::shared_lock read(mutex_);
        return cells_.size();
    }

    void encode_samples(std::string& out, std::string_view name) const override {
        const std::shared_lock read(mutex_);
        for (const auto& [labels, cell] : cells_) {
            out += name;
            const auto values = labels.values();
            if (!values.empty()) {
                out.push_back('{');
                for (std::size_t i = 0; i < values.size(); ++i) {
                    if (i > 0) {
                        out.push_back(',');
                    }
                    out += L::names[i];
                    out += "=\"";
                    append_escaped(out, values[i]);
                    out.push_back('"');
                }
                out.push_back('}');
            }
            out.push_back(' ');
            append_value(out, cell.get());
            out.push_back('\n');
        }
    }

  private:
    mutable std::shared_mutex mutex_;
    std::map<L, GaugeCell> cells_; // node-based: cell addresses never move
    std::shared_ptr<std::atomic<std::uint64_t>> changes_;
};

// The registered metrics in registration order. Not locked itself: reach it through
// SharedRegistry.
class Registry {
  public:
    Registry() : changes_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

    // Registers a gauge family under `name` with `help` + "." as its help text.
    template <LabelSet L> std::shared_ptr<GaugeFamily<L>> register_gauge(std::string name, std::string_view help) {
        auto family = std::make_shared<GaugeFamily<L>>(changes_);
        entries_.push_back(Entry{std::move(name), std::string(help) + ".", family});
        changes_->fetch_add(1, std::memory_order_release);
        return family;
    }

    // Appends the OpenMetrics text of every family, then "# EOF".
    void encode(std::string& out) const;
    // Grows with every change that can alter the encoded text.
    std::uint64_t changes() const { return changes_->load(std::memory_order_acquire); }

  private:
    struct Entry {
        std::string name;
        std::string help;
        std::shared_ptr<const MetricFamily> family;
    };
    std::vector<Entry> entries_;
    std::shared_ptr<std::atomic<std::uint64_t>> changes_;
};

// The process's one registry behind its mutex, shared by the entry point and the HTTP handlers.
class SharedRegistry {
  public:
    // Runs `fn(Registry&)` with the registry locked and returns its result.
    template <typename F> decltype(auto) with_lock(F&& fn) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(registry_);
    }

    SharedRegistry();

    // The complete OpenMetrics text. While nothing has changed since the last call the same
    // text is returned again; otherwise it is encoded anew into a buffer that no response
    // holds any more (the buffers of earlier texts are reused once their last holder lets go).
    std::shared_ptr<const std::string> render();

  private:
    class BodyPool;
    std::mutex mutex_;
    Registry registry_;
    std::optional<std::uint64_t> rendered_changes_;
    std::shared_ptr<const std::string> body_;
    std::shared_ptr<BodyPool> pool_; // shared with the bodies, which may outlive the registry
};

} // namespace gaugewell
