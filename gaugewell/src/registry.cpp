/*
 * Writes registered gauges as metric text: a HELP and TYPE line per entry, followed by its
 * samples, and a closing # EOF line. Numbers are written in shortest form, and help text is
 * escaped. SharedRegistry caches the last body under its mutex and re-encodes only when the
 * registry's change counter has moved. Bodies are handed out as shared strings, and their buffers
 * return to a small pool on release.
 */
#include "gaugewell/registry.hpp"

#include "common/number_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace gaugewell {

void append_value(std::string& out, double value) {
    // Most gauges hold whole numbers (counts, raw sensor units): their shortest text is the
    // integer itself. Below 2^53 every whole double is exact as an integer.
    constexpr double exact_integers = 9007199254740992.0;
    // Whole non-zero values are written as the integer plus ".0": 45000 gives "45000.0" and -12
    // gives "-12.0".
    if (value != 0.0 && std::fabs(value) < exact_integers && std::trunc(value) == value) {
        std::array<char, 24> buf{};
        const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<std::int64_t>(value)).ptr;
        out.append(buf.data(), end);
        out += ".0";
        return;
    }
    const common::ShortestDigits d = common::shortest_digits(value);
    const std::string_view digits = d.digits;
    const int count = static_cast<int>(digits.size());
    // Decimal exponent of the first significant digit.
    const int magnitude = d.exponent - 1;
    if (d.negative) {
        out.push_back('-');
    }
    // Other values use the shortest digits, with value = 0.digits × 10^exponent. A magnitude of 21
    // or more, or below -6, takes exponent form: 1e21 (digits "1", exponent 22) gives "1e21", and
    // 1.5e-7 (digits "15", exponent -6) gives "1.5e-7".
    if (value != 0.0 && (magnitude >= 21 || magnitude < -6)) {
        out.push_back(digits.front());
        if (count > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(magnitude);
    } else if (d.exponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent), '0');
        out += digits;
    } else if (d.exponent >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(d.exponent - count), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(d.exponent));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(d.exponent));
    }
}

std::string format_value(double value) {
    std::string out;
    append_value(out, value);
    return out;
}

void append_escaped(std::string& out, std::string_view text) {
    // Only backslash, double quote and line feed are escaped, as backslash-backslash,
    // backslash-quote and backslash-n. The runs between them are appended whole.
    const auto special = [](char c) { return c == '\\' || c == '"' || c == '\n'; };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!special(text[i])) {
            continue;
        }
        out.append(text.substr(start, i - start));
        out.push_back('\\');
        out.push_back(text[i] == '\n' ? 'n' : text[i]);
        start = i + 1;
    }
    out.append(text.substr(start));
}

void Registry::encode(std::string& out) const {
    for (const Entry& entry : entries_) {
        out += "# HELP ";
        out += entry.name;
        out.push_back(' ');
        append_escaped(out, entry.help);
        out += "\n# TYPE ";
        out += entry.name;
        out += " gauge\n";
        entry.family->encode_samples(out, entry.name);
    }
    out += "# EOF\n";
}

// Spare text buffers: a body returns its buffer here when its last holder releases it.
class SharedRegistry::BodyPool {
  public:
    std::unique_ptr<std::string> take() {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            return std::make_unique<std::string>();
        }
        auto buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }
    void give(std::unique_ptr<std::string> buffer) {
        const std::lock_guard lock(mutex_);
        // Once two spares are held, a further buffer is dropped and freed with its unique_ptr.
        if (spare_.size() < max_spare) {
            spare_.push_back(std::move(buffer));
        }
    }

  private:
    static constexpr std::size_t max_spare = 2;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::string>> spare_;
};

SharedRegistry::SharedRegistry() : pool_(std::make_shared<BodyPool>()) {}

std::shared_ptr<const std::string> SharedRegistry::render() {
    const std::lock_guard lock(mutex_);
    const std::uint64_t changes = registry_.changes();
    // While the registry is unchanged, every caller shares the same body and nothing is encoded.
    if (body_ && rendered_changes_ == changes) {
        return body_;
    }
    auto buffer = pool_->take();
    // A reused buffer keeps its old text and capacity. It is cleared, then reserved to the last
    // body's size as an estimate.
    buffer->clear();
    buffer->reserve(body_ ? body_->size() : 0);
    registry_.encode(*buffer);
    // The deleter holds its own pointer to the pool, so the last holder can return the buffer even
    // after this SharedRegistry is gone. It may run on any thread, which is why BodyPool locks.
    // This assignment also drops the registry's hold on the previous body.
    body_ = std::shared_ptr<const std::string>(
        buffer.release(), [pool = pool_](std::string* text) { pool->give(std::unique_ptr<std::string>(text)); });
    rendered_changes_ = changes;
    return body_;
}

} // namespace gaugewell
