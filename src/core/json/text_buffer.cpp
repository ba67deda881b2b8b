/*
 * Passes at most one heap-allocated string between threads through a single atomic pointer:
 * whoever exchanges it out is its sole owner, so taking and keeping need no lock.
 */
#include "core/json/text_buffer.hpp"

#include <atomic>
#include <cstddef>
#include <utility>

namespace qelvo::json {

namespace {

constexpr std::size_t kLongestKept = std::size_t{16} * 1024 * 1024;

std::atomic<std::string*> g_spare{nullptr};

}  // namespace

std::string take_text_buffer() {
  std::string* spare = g_spare.exchange(nullptr, std::memory_order_acquire);
  if (spare == nullptr) return {};
  std::string out = std::move(*spare);
  delete spare;
  out.clear();
  return out;
}

void keep_text_buffer(std::string&& text) noexcept {
  const std::size_t capacity = text.capacity();
  if (capacity < long_text_capacity || capacity > kLongestKept) return;
  std::string* offered = new (std::nothrow) std::string(std::move(text));
  if (offered == nullptr) return;
  // The larger of the two is kept: the next long text fits it without growing.
  std::string* held = g_spare.exchange(offered, std::memory_order_acq_rel);
  // Putting the larger one back returns whatever the slot holds by then: the string just offered,
  // one from another thread, or null; each can be deleted.
  if (held != nullptr && held->capacity() > capacity) {
    held = g_spare.exchange(held, std::memory_order_acq_rel);
  }
  delete held;
}

}  // namespace qelvo::json
