/*
 * Holds the process-wide subscriber and the spans that give events their context. An event passes
 * a cheap level gate first, then the subscriber's own check, and only then is dispatched along
 * with its enclosing span. Spans copy their name and fields as text when created and link to their
 * parent, while the current span lives in the core's ambient slot. Guards save and restore that
 * slot, so they have to be nested.
 */
#include "provider_utils/logging/log.hpp"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/call_context.hpp"
#include "core/runtime/fork_guard.hpp"

namespace qelvo::logging {

namespace detail {
// Zero is below Error (1), so the inline check in enabled() rejects every level until a subscriber
// is installed.
std::atomic<std::uint8_t> g_max_level{0};
}  // namespace detail

namespace {

std::atomic<Subscriber*> g_subscriber{nullptr};
core::ProcessWideMutex g_install_mutex{core::ForkRank::LogSubscriber};
// Installed subscribers are never freed while the process runs: events on other threads may still
// be using one. (Only the test reset ever replaces it.) Changed under g_install_mutex.
auto* const g_kept_subscribers = new std::vector<std::shared_ptr<Subscriber>>();

// Gives fields() something to return by reference when a span is disabled.
const std::vector<std::pair<std::string, std::string>> kNoFields;

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

std::optional<std::uint8_t> parse_level_filter(std::string_view text) noexcept {
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
    return static_cast<std::uint8_t>(text[0] - '0');
  }
  // The index is the result, so the order of kNames has to follow Level: "WARN" matches entry 2,
  // which is Level::Warn.
  for (std::uint8_t i = 0; i < 6; ++i) {
    const std::string_view name = kNames[i];
    // Equal lengths also keep text[k] within bounds in the loop below.
    if (name.size() != text.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      char c = text[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[k];
    }
    if (same) return i;
  }
  return std::nullopt;
}

void FieldValue::append_to(std::string& out) const {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          out.append(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out.append(v ? "true" : "false");
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value_);
}

bool set_global_subscriber(std::shared_ptr<Subscriber> subscriber) {
  if (!subscriber) return false;
  std::lock_guard lock(g_install_mutex);
  if (g_subscriber.load(std::memory_order_acquire) != nullptr) return false;
  Subscriber* raw = subscriber.get();
  // Ownership is stored before the raw pointer is published, so no thread can see a subscriber
  // that nothing keeps alive. The level gate opens last; max_level() is read just this once, so a
  // later change in the subscriber would go unnoticed.
  g_kept_subscribers->push_back(std::move(subscriber));
  g_subscriber.store(raw, std::memory_order_release);
  detail::g_max_level.store(raw->max_level(), std::memory_order_release);
  return true;
}

bool subscriber_installed() noexcept {
  return g_subscriber.load(std::memory_order_acquire) != nullptr;
}

namespace detail {

bool enabled_slow(Level level, std::string_view target) {
  Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  return sub != nullptr && sub->enabled(level, target);
}

void dispatch(Level level, std::string_view target, std::string_view message,
              std::initializer_list<Field> fields, const Span* span) {
  // Loaded afresh, as the test reset may have cleared the pointer since the enabled check.
  // Clearing it does not free the subscriber, so a pointer already loaded stays valid.
  Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  if (sub == nullptr) return;
  sub->on_event(EventRecord{level, target, message, fields, span});
}

// Used by the test reset in setup.cpp.
void uninstall_subscriber_for_tests() {
  std::lock_guard lock(g_install_mutex);
  g_subscriber.store(nullptr, std::memory_order_release);
  g_max_level.store(0, std::memory_order_release);
}

}  // namespace detail

// Per thread in synchronous code; inside a runtime task the call carries it across threads.
const Span* current_span() noexcept {
  // The cast checks nothing: the ambient slot must hold only pointers to logging::Span, or null.
  return static_cast<const Span*>(core::ambient_span());
}

Span::Span(Level level, std::string_view target, std::string_view name,
           std::initializer_list<Field> fields, const Span* parent)
    : parent_(parent) {
  if (!enabled(level, target)) return;
  data_ = std::make_unique<Data>();
  data_->name.assign(name);
  data_->target.assign(target);
  data_->fields.reserve(fields.size());
  // Values become text now because the initializer list and the views in it need not outlive the
  // constructor call.
  for (const Field& f : fields) {
    std::string text;
    f.value.append_to(text);
    data_->fields.emplace_back(std::string(f.name), std::move(text));
  }
}

void Span::record(std::string_view name, FieldValue value) {
  if (!data_) return;
  std::string text;
  value.append_to(text);
  // A replaced field keeps its place in the line. The constructor does not merge duplicates, so if
  // a name was given twice, only the first is updated.
  for (auto& [key, val] : data_->fields) {
    if (key == name) {
      val = std::move(text);
      return;
    }
  }
  data_->fields.emplace_back(std::string(name), std::move(text));
}

std::string_view Span::name() const noexcept {
  return data_ ? std::string_view(data_->name) : std::string_view();
}

std::string_view Span::target() const noexcept {
  return data_ ? std::string_view(data_->target) : std::string_view();
}

const std::vector<std::pair<std::string, std::string>>& Span::fields() const noexcept {
  return data_ ? data_->fields : kNoFields;
}

const Span* Span::parent() const noexcept {
  // If A is enabled, B inside it is disabled and C sits inside B, then C.parent() returns A.
  const Span* p = parent_;
  while (p != nullptr && !p->is_enabled())
    p = p->parent_;
  return p;
}

// Only the address is kept, so the span must be neither moved nor destroyed while it is current. A
// disabled span may be entered too; it then leads on to its parents.
Span::Entered::Entered(const Span* span) noexcept : previous_(current_span()) {
  core::set_ambient_span(span);
}

Span::Entered::~Entered() {
  // Guards must end in the reverse order of their creation; otherwise this would bring back a span
  // that has already been left.
  core::set_ambient_span(previous_);
}

}  // namespace qelvo::logging
