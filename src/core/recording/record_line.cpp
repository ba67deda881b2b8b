#include "core/recording/record_line.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/redact.hpp"

namespace qelvo::core {

namespace {

// Writes what an Emit gives as json::Writer does, changed as the recorded form of a value is:
// below the top level, the value of every member whose name is a credential's reads
// "[REDACTED]" (an object or array there whole), and what a ValueBuilder would have changed is
// changed alike (a 32-bit float keeps its exact value, raw text is read and written again). So
// the text is that of building the value, redacting it and writing it, with no value made.
// A type that writes itself only to a Writer or a ValueBuilder is given the builder, and its value
// is written at the next call (or by `finish`).
class RedactingWriter {
 public:
  // `depth`: the containers already open around what is written (1 for a value inside the
  // options' object, whose names are judged from the next level on).
  explicit RedactingWriter(std::string& out, std::size_t depth = 0) noexcept
      : w_(out), depth_(depth) {}

  // Whether the text may differ from what json::Writer writes of the same calls: something was
  // redacted, or written as a built value would be.
  [[nodiscard]] bool changed() const noexcept { return changed_; }
  // Text written by this writer before, inserted as one value.
  RedactingWriter& verbatim(std::string_view text) {
    if (takes_value()) w_.raw(text);
    return *this;
  }

  operator json::ValueBuilder&() {  // NOLINT: what overload resolution picks for such a type
    settle();
    lent_ = true;
    changed_ = true;
    return builder_;
  }
  void finish() { settle(); }

  RedactingWriter& begin_object() { return open(true); }
  RedactingWriter& begin_array() { return open(false); }
  RedactingWriter& end_object() { return close(true); }
  RedactingWriter& end_array() { return close(false); }
  RedactingWriter& key(std::string_view name) { return member(name, false); }
  RedactingWriter& field_key(std::string_view name) { return member(name, true); }

  RedactingWriter& null() {
    if (takes_value()) w_.null();
    return *this;
  }
  RedactingWriter& value(std::nullptr_t) { return null(); }
  RedactingWriter& value(bool b) {
    if (takes_value()) w_.value(b);
    return *this;
  }
  template <json::detail::PlainInteger T>
  RedactingWriter& value(T v) {
    if (takes_value()) w_.value(v);
    return *this;
  }
  RedactingWriter& value(double d) {
    if (takes_value()) w_.value(d);
    return *this;
  }
  RedactingWriter& value(float f) {
    changed_ = true;
    return value(static_cast<double>(f));
  }
  RedactingWriter& value(std::string_view s) {
    if (takes_value()) w_.value(s);
    return *this;
  }
  RedactingWriter& value(const char* s) { return value(std::string_view(s)); }
  RedactingWriter& value(const std::string& s) { return value(std::string_view(s)); }
  RedactingWriter& value(const json::Value& v) {
    if (takes_value()) walk(v);
    return *this;
  }
  RedactingWriter& raw(std::string_view text) {
    if (!takes_value()) return *this;
    changed_ = true;
    json::Expected<json::Value> parsed = json::parse(text);
    if (!parsed) throw std::logic_error("raw JSON text that does not parse");
    walk(*parsed);
    return *this;
  }
  template <class T>
  RedactingWriter& write(const T& v) {
    json::Emit<T>::emit(*this, v);
    return *this;
  }

 private:
  // The top-level names are the options' own: only what they hold is judged.
  bool judged() const noexcept { return depth_ >= 2; }

  // Whether the value that comes next is written: not inside a skipped one, and not the value
  // of a credential's member, which was written as "[REDACTED]" already.
  bool takes_value() {
    settle();
    if (skipped_depth_ > 0) return false;
    if (!redact_next_) return true;
    redact_next_ = false;
    return false;
  }

  // Writes the value a type built in the lent builder.
  void settle() {
    if (!lent_) return;
    lent_ = false;
    const json::Value built = builder_.take();
    value(built);
  }

  RedactingWriter& open(bool object) {
    settle();
    if (skipped_depth_ > 0) {
      ++skipped_depth_;
    } else if (redact_next_) {
      redact_next_ = false;
      skipped_depth_ = 1;
    } else {
      object ? w_.begin_object() : w_.begin_array();
      ++depth_;
    }
    return *this;
  }
  RedactingWriter& close(bool object) {
    settle();
    if (skipped_depth_ > 0) {
      --skipped_depth_;
    } else {
      object ? w_.end_object() : w_.end_array();
      --depth_;
    }
    return *this;
  }
  RedactingWriter& member(std::string_view name, bool ours) {
    settle();
    if (skipped_depth_ > 0) return *this;
    ours ? w_.field_key(name) : w_.key(name);
    if (judged() && is_sensitive_json_key(name)) {
      w_.value(kRedacted);
      redact_next_ = true;
      changed_ = true;
    }
    return *this;
  }

  void walk(const json::Value& v) {
    if (v.is_object()) {
      w_.begin_object();
      ++depth_;
      for (const json::Member& m : v.as_object()) {
        w_.key(m.key);
        if (judged() && is_sensitive_json_key(m.key)) {
          w_.value(kRedacted);
          changed_ = true;
        } else {
          walk(m.value);
        }
      }
      w_.end_object();
      --depth_;
    } else if (v.is_array()) {
      w_.begin_array();
      ++depth_;
      for (const json::Value& element : v.as_array())
        walk(element);
      w_.end_array();
      --depth_;
    } else {
      w_.value(v);
    }
  }

  json::Writer w_;
  json::ValueBuilder builder_;
  bool lent_ = false;              // the builder holds a value not written yet
  std::size_t depth_;              // containers open in the text
  std::size_t skipped_depth_ = 0;  // containers open inside a value left out
  bool redact_next_ = false;       // the next value is a credential's, shown redacted
  bool changed_ = false;
};

using Prompt = std::vector<LanguageModelPromptMessage>;

// Writes the prompt's text as the options' recorded form holds it, into `out` (emptied first);
// returns whether redacting changed it.
bool write_prompt_in_options(std::string& out, const Prompt& prompt) {
  out.clear();
  RedactingWriter writer(out, 1);
  json::Emit<Prompt>::emit(writer, prompt);
  writer.finish();
  return writer.changed();
}

// The options as the record's input holds them, with the prompt (which the record keeps apart
// from them) given as the text the options hold of it.
void append_options_with_prompt(std::string& out, const CallOptions& options,
                                std::string_view prompt_text) {
  RedactingWriter w(out);
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::member_type,
                                           Prompt>) {
                w.field_key(f.name);
                w.verbatim(prompt_text);
              } else {
                json::detail::emit_field(w, f, options);
              }
            }(),
            ...);
      },
      json::Record<CallOptions>::fields);
  w.end_object();
  w.finish();
}

// The record's input: the prompt as handed to the model, then the options' redacted form, which
// holds the prompt again. The prompt is written once, as the options hold it, and that text
// serves for both when redacting it changed nothing.
template <class F>
void emit_input_field(json::Writer& w, const F& f, const Prompt& prompt, const CallOptions& options,
                      const std::string& prompt_in_options, bool prompt_changed) {
  using M = typename F::member_type;
  w.field_key(f.name);
  if constexpr (std::is_same_v<M, json::Value>) {
    append_options_with_prompt(w.out(), options, prompt_in_options);
    w.raw({});  // what the other writer wrote is this writer's value
  } else {
    static_assert(std::is_same_v<M, Prompt>);
    if (prompt_changed) {
      json::Emit<M>::emit(w, prompt);
    } else {
      w.raw(prompt_in_options);
    }
  }
}

template <class F>
void emit_success_field(json::Writer& w, const F& f, const OutcomeRecord& head,
                        const SuccessParts& success) {
  using M = typename F::member_type;
  if constexpr (std::is_same_v<M, std::optional<json::Value>>) {
    // The usage's value is written as the usage writes itself.
    w.field_key(f.name);
    json::Emit<Usage>::emit(w, success.usage);
  } else {
    json::detail::emit_field(w, f, head);
  }
}

template <class F>
void emit_line_field(json::Writer& w, const F& f, Recording& record, UnbuiltParts& unbuilt) {
  using M = typename F::member_type;
  if constexpr (std::is_same_v<M, InputRecord>) {
    if (unbuilt.input) {
      // The writer thread's room for the prompt's text, kept from line to line.
      thread_local std::string prompt_in_options;
      const bool prompt_changed = write_prompt_in_options(prompt_in_options, record.input.prompt);
      w.field_key(f.name);
      w.begin_object();
      std::apply(
          [&](const auto&... g) {
            (emit_input_field(w, g, record.input.prompt, *unbuilt.input, prompt_in_options,
                              prompt_changed),
             ...);
          },
          json::Record<InputRecord>::fields);
      w.end_object();
      return;
    }
  } else if constexpr (std::is_same_v<M, ProviderRecord>) {
    if (unbuilt.provider) {
      w.field_key(f.name);
      json::Emit<ProviderRecord>::emit(w, *unbuilt.provider);
      return;
    }
  } else if constexpr (std::is_same_v<M, OutcomeRecord>) {
    if (unbuilt.success) {
      const OutcomeRecord head{OutcomeStatus::Success,
                               std::string(finish_reason_name(unbuilt.success->reason.unified)),
                               std::nullopt, std::nullopt};
      w.field_key(f.name);
      w.begin_object();
      std::apply([&](const auto&... g) { (emit_success_field(w, g, head, *unbuilt.success), ...); },
                 json::Record<OutcomeRecord>::fields);
      w.end_object();
      return;
    }
    if (unbuilt.outcome) {
      record.outcome = unbuilt.outcome();
      unbuilt.outcome = nullptr;
    }
  }
  json::detail::emit_field(w, f, record);
}

}  // namespace

void append_redacted_options(std::string& out, const CallOptions& options) {
  std::string prompt_text;
  (void)write_prompt_in_options(prompt_text, options.prompt);
  append_options_with_prompt(out, options, prompt_text);
}

void append_recording_line(std::string& out, Recording& record, UnbuiltParts& unbuilt) {
  json::Writer w(out);
  w.begin_object();
  std::apply([&](const auto&... f) { (emit_line_field(w, f, record, unbuilt), ...); },
             json::Record<Recording>::fields);
  w.end_object();
  out.push_back('\n');
}

}  // namespace qelvo::core
