#include "provider_utils/logging/setup.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/encoding/utf8_text.hpp"
#include "core/runtime/fork_guard.hpp"
#include "core/types/unicode_space.hpp"
#include "provider_utils/logging/formatter.hpp"
#include "provider_utils/logging/log.hpp"

namespace qelvo::logging {

namespace detail {
void uninstall_subscriber_for_tests();
}  // namespace detail

namespace {

std::atomic<bool> g_setup_ran{false};
// Before the subscriber's lock, which set-up takes while it holds this one.
core::ProcessWideMutex g_setup_mutex{core::ForkRank::Logging};

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// A value that is valid text and holds something besides white space.
bool usable(std::optional<std::string_view> value) {
  return value && !encoding::validate_utf8(*value) && !core::trim_unicode_space(*value).empty();
}

void init_logging_once(std::optional<std::string_view> level) {
  if (subscriber_installed()) return;
  const std::string text = choose_filter_text(env("QELVO_LOG"), env("QELVO_LOG_LEVEL"), level);
  // Escape codes in a log file or a pipe are noise: colours are for a terminal reader.
  const bool ansi =
      colour_wanted(env("NO_COLOR"), env("FORCE_COLOR"), ::isatty(STDERR_FILENO) == 1);
  // Losing the installation race to other code is not an error worth reporting.
  (void)set_global_subscriber(std::make_shared<FmtSubscriber>(filter_or_fallback(text), ansi));
}

void run_guarded(std::optional<std::string_view> level) {
  std::lock_guard lock(g_setup_mutex);
  if (g_setup_ran.load(std::memory_order_acquire)) return;
  init_logging_once(level);
  g_setup_ran.store(true, std::memory_order_release);
}

}  // namespace

std::string choose_filter_text(std::optional<std::string_view> qelvo_log,
                               std::optional<std::string_view> qelvo_log_level,
                               std::optional<std::string_view> level) {
  if (usable(qelvo_log)) return std::string(*qelvo_log);
  std::string text = "qelvo=";
  if (usable(qelvo_log_level)) {
    text.append(*qelvo_log_level);
  } else if (level) {
    text.append(*level);
  } else {
    text.append("warn");
  }
  return text;
}

EnvFilter filter_or_fallback(std::string_view text) {
  if (auto parsed = EnvFilter::parse(text)) return std::move(*parsed);
  return *EnvFilter::parse("warn");
}

bool colour_wanted(std::optional<std::string_view> no_color,
                   std::optional<std::string_view> force_color, bool stream_is_terminal) {
  if (no_color && !no_color->empty()) return false;
  if (force_color && !force_color->empty()) return true;
  return stream_is_terminal;
}

void init_logging_with_level(std::string_view level) {
  if (g_setup_ran.load(std::memory_order_acquire)) return;
  run_guarded(level);
}

void auto_init_logging() {
  if (g_setup_ran.load(std::memory_order_acquire)) return;
  if (subscriber_installed()) return;
  if (std::getenv("QELVO_LOG") == nullptr && std::getenv("QELVO_LOG_LEVEL") == nullptr) return;
  run_guarded(std::nullopt);
}

namespace testing {
void reset_logging_for_tests() {
  std::lock_guard lock(g_setup_mutex);
  detail::uninstall_subscriber_for_tests();
  g_setup_ran.store(false, std::memory_order_release);
}
}  // namespace testing

}  // namespace qelvo::logging
