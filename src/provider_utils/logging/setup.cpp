#include "provider_utils/logging/setup.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "provider_utils/logging/formatter.hpp"
#include "provider_utils/logging/log.hpp"

namespace qelvo::logging {

namespace detail {
void uninstall_subscriber_for_tests();
}  // namespace detail

namespace {

std::atomic<bool> g_setup_ran{false};
std::mutex g_setup_mutex;

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Decodes one UTF-8 character at `i`; false when the bytes there are not UTF-8.
bool decode(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += static_cast<std::size_t>(len);
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// A value that is valid text and holds something besides white space.
bool usable(std::optional<std::string_view> value) {
  if (!value) return false;
  bool blank = true;
  std::size_t i = 0;
  while (i < value->size()) {
    char32_t cp = 0;
    if (!decode(*value, i, cp)) return false;
    if (!is_unicode_space(cp)) blank = false;
  }
  return !blank;
}

void init_logging_once(std::optional<std::string_view> level) {
  if (subscriber_installed()) return;
  const std::string text = choose_filter_text(env("QELVO_LOG"), env("QELVO_LOG_LEVEL"), level);
  const std::optional<std::string_view> no_color = env("NO_COLOR");
  const bool ansi = !(no_color && !no_color->empty());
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
