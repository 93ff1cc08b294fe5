#include "display_text.hpp"
#include "writers.hpp"

#include <memory>
#include <re2/re2.h>
#include <string_view>
#include <yaml.h>

namespace npuadm {
namespace {

// The YAML 1.1 implicit types a plain scalar may resolve to (the resolvers of the common
// Python emitter), widened where YAML 1.2 readers see numbers the 1.1 rules miss: 0o octal,
// decimals with leading zeros, exponents without a dot, signed ".5", and the one-letter booleans.
constexpr std::string_view non_text_pattern =
    // null
    "~|null|Null|NULL|"
    // bool
    "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|y|Y|n|N|"
    // int
    "[-+]?0b[0-1_]+|[-+]?0o?[0-7_]+|[-+]?[0-9][0-9_]*|[-+]?0x[0-9a-fA-F_]+|"
    "[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+|"
    // float
    "[-+]?[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+]?[0-9]+)?|[-+]?\\.[0-9_]+(?:[eE][-+]?[0-9]+)?|"
    "[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+|"
    "[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)|"
    // timestamp
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|"
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]"
    "(?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?|"
    // merge key and value key
    "<<|=";

const RE2& non_text() {
    // Compiled on first use, so only a YAML run pays for it.
    static const RE2 re(non_text_pattern);
    return re;
}

// True when a plain scalar with this text would be read back as null, a boolean, a number, a
// timestamp or a merge/value key instead of text.
bool yaml_resolves_to_non_text(std::string_view text) {
    return text.empty() || RE2::FullMatch(text, non_text());
}

using EmitterPtr = std::unique_ptr<yaml_emitter_t, void (*)(yaml_emitter_t*)>;

int append_to_string(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

class Emitter {
  public:
    explicit Emitter(std::string& out)
        : emitter_(new yaml_emitter_t, [](yaml_emitter_t* e) {
              yaml_emitter_delete(e);
              delete e;
          }) {
        if (yaml_emitter_initialize(emitter_.get()) == 0) {
            failed_ = true;
            return;
        }
        yaml_emitter_set_output(emitter_.get(), append_to_string, &out);
        yaml_emitter_set_unicode(emitter_.get(), 1);
        yaml_emitter_set_indent(emitter_.get(), 2);
        yaml_emitter_set_width(emitter_.get(), -1); // never fold long text
        yaml_emitter_set_break(emitter_.get(), YAML_LN_BREAK);
    }

    bool ok() const { return !failed_; }
    std::string error() const {
        if (emitter_->problem != nullptr) {
            return std::string("YAML emitter error: ") + emitter_->problem;
        }
        return "YAML emitter error";
    }

    void stream(bool start) {
        yaml_event_t event;
        if (start) {
            yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        } else {
            yaml_stream_end_event_initialize(&event);
        }
        emit(event, true);
    }
    void document(bool start) {
        yaml_event_t event;
        const int ok = start ? yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1)
                             : yaml_document_end_event_initialize(&event, 1);
        emit(event, ok != 0);
    }
    void sequence_start(bool empty) {
        yaml_event_t event;
        const int ok = yaml_sequence_start_event_initialize(
            &event, nullptr, nullptr, 1, empty ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
        emit(event, ok != 0);
    }
    void sequence_end() {
        yaml_event_t event;
        emit(event, yaml_sequence_end_event_initialize(&event) != 0);
    }
    void mapping_start() {
        yaml_event_t event;
        emit(event, yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE) != 0);
    }
    void mapping_end() {
        yaml_event_t event;
        emit(event, yaml_mapping_end_event_initialize(&event) != 0);
    }
    // `plain_reads_as_text` false forces quotes: the plain form would come back as another type.
    void scalar(std::string_view text, bool plain_reads_as_text) {
        yaml_event_t event;
        const int ok = yaml_scalar_event_initialize(
            &event, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
            static_cast<int>(text.size()), plain_reads_as_text ? 1 : 0, 1, YAML_ANY_SCALAR_STYLE);
        emit(event, ok != 0);
    }
    void text(std::string_view value) {
        const std::string valid = valid_utf8(value);
        scalar(valid, !yaml_resolves_to_non_text(valid));
    }

  private:
    void emit(yaml_event_t& event, bool initialised) {
        if (failed_) {
            if (initialised) {
                yaml_event_delete(&event);
            }
            return;
        }
        if (!initialised || yaml_emitter_emit(emitter_.get(), &event) == 0) {
            failed_ = true;
        }
    }

    EmitterPtr emitter_;
    bool failed_ = false;
};

void emit_value(Emitter& e, const Value& value);

// A list of texts or of records; an empty one is written "[]".
template <typename T> void emit_sequence(Emitter& e, const std::vector<T>& items) {
    e.sequence_start(items.empty());
    for (const auto& item : items) {
        if constexpr (std::is_same_v<T, Record>) {
            e.mapping_start();
            for (const auto& field : item) {
                e.text(field.key);
                emit_value(e, field.value);
            }
            e.mapping_end();
        } else {
            e.text(item);
        }
    }
    e.sequence_end();
}

void emit_value(Emitter& e, const Value& value) {
    std::visit(
        [&]<typename T>(const T& v) {
            if constexpr (std::is_same_v<T, std::string>) {
                e.text(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                e.scalar(std::to_string(v), true);
            } else {
                emit_sequence(e, v);
            }
        },
        value);
}

} // namespace

std::expected<std::string, std::string> render_yaml(const std::vector<Record>& records) {
    std::string out;
    Emitter e(out);
    e.stream(true);
    e.document(true);
    emit_sequence(e, records);
    e.document(false);
    e.stream(false);
    if (!e.ok()) {
        return std::unexpected(e.error());
    }
    out += '\n';
    return out;
}

} // namespace npuadm
