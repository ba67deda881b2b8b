#pragma once
// The module's structured logging: events and spans with named fields, a target per event (a
// module path such as "qelvo_provider_utils::http"), one process-wide subscriber.
//
// Until a subscriber is installed every event is dropped at the cost of one relaxed atomic load.
// Call `enabled()` before building expensive fields.
//
// Spans: a `Span` is a named scope with fields that every event emitted inside it shows.
// `Span::enter()` makes a span the current one: for the thread in synchronous code, and for the
// whole call inside a task on the runtime (which carries it to whichever thread resumes the task),
// so events and spans made further down the call sit inside it without being handed the span.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qelvo::logging {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// A level filter: 0 = off, 1 = error … 5 = trace. Accepts the names off, error, warn, info, debug,
// trace in any letter case, and the digits 0 to 5.
std::optional<std::uint8_t> parse_level_filter(std::string_view text) noexcept;

// A field value. Text is shown as it is (a display value, no quotes).
class FieldValue {
 public:
  using Storage = std::variant<std::uint64_t, std::int64_t, double, bool, std::string>;

  FieldValue(bool v) : value_(v) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
      FieldValue(I v)
      : value_(static_cast<std::uint64_t>(v)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>) FieldValue(I v)
      : value_(static_cast<std::int64_t>(v)) {}
  FieldValue(double v) : value_(v) {}
  FieldValue(std::string v) : value_(std::move(v)) {}
  FieldValue(std::string_view v) : value_(std::string(v)) {}
  FieldValue(const char* v) : value_(std::string(v)) {}

  const Storage& storage() const noexcept { return value_; }
  void append_to(std::string& out) const;

 private:
  Storage value_;
};

struct Field {
  std::string_view name;
  FieldValue value;
};

class Span;

// What a subscriber receives for one event. Views are valid for the duration of the call only.
struct EventRecord {
  Level level;
  std::string_view target;
  std::string_view message;
  std::initializer_list<Field> fields;
  const Span* span;  // innermost enclosing span, or nullptr
};

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Whether an event or span of this level and target would be recorded.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // The most verbose level any target may enable (0 = nothing).
  virtual std::uint8_t max_level() const = 0;
  virtual void on_event(const EventRecord& event) = 0;
};

// Installs the process-wide subscriber. Fails (returns false) when one is already installed.
bool set_global_subscriber(std::shared_ptr<Subscriber> subscriber);
// Whether a process-wide subscriber exists, whoever installed it.
bool subscriber_installed() noexcept;

namespace detail {
extern std::atomic<std::uint8_t> g_max_level;
bool enabled_slow(Level level, std::string_view target);
void dispatch(Level level, std::string_view target, std::string_view message,
              std::initializer_list<Field> fields, const Span* span);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed)) {
    return false;
  }
  return detail::enabled_slow(level, target);
}

// The span that `Span::enter()` made current on this thread, or nullptr.
const Span* current_span() noexcept;

// Emits one event inside `span` (default: the thread's current span) when it is enabled.
inline void event(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}, const Span* span = current_span()) {
  if (enabled(level, target)) detail::dispatch(level, target, message, fields, span);
}

class Span {
 public:
  // A disabled span: records nothing, and events inside it show no span.
  Span() = default;
  // A span that exists only when `level` is enabled for `target`; inside `parent` (default: the
  // thread's current span). The parent must outlive this span.
  Span(Level level, std::string_view target, std::string_view name,
       std::initializer_list<Field> fields = {}, const Span* parent = current_span());

  Span(Span&&) noexcept = default;
  Span& operator=(Span&&) noexcept = default;

  bool is_enabled() const noexcept { return data_ != nullptr; }

  // Sets a field: replaces the value of a field with this name, or adds it.
  void record(std::string_view name, FieldValue value);

  // Emits an event with this span as the innermost enclosing span.
  void event(Level level, std::string_view target, std::string_view message,
             std::initializer_list<Field> fields = {}) const {
    logging::event(level, target, message, fields, is_enabled() ? this : parent_);
  }

  std::string_view name() const noexcept;
  std::string_view target() const noexcept;
  const std::vector<std::pair<std::string, std::string>>& fields() const noexcept;
  // The enclosing span, skipping disabled ones; nullptr at the root.
  const Span* parent() const noexcept;

  // Makes this span the thread's current span until the guard is destroyed.
  class Entered {
   public:
    explicit Entered(const Span* span) noexcept;
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    const Span* previous_;
  };
  [[nodiscard]] Entered enter() const noexcept { return Entered(this); }

 private:
  struct Data {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  std::unique_ptr<Data> data_;
  const Span* parent_ = nullptr;  // kept when disabled, so inner events still show outer spans
};

}  // namespace qelvo::logging
