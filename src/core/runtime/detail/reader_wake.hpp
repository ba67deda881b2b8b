#pragma once

// How a channel wakes a thread outside the runtime that waits for its items.
//
// A wake-up costs the sender a system call (and often an interrupt to another core) and the
// reader a context switch, so one per item would cost more than the items. A reader about to wait
// first spins for a few microseconds, watching the item count without the lock: a sender that is
// in the middle of a burst then wakes nobody. It stops spinning once a batch has gathered (a batch
// that doubles with each one, up to `spin_batch`), once the sending handler returns (the burst is
// over: its items go at once), or after `spin_time`, and only then blocks. A blocked reader is
// woken at once for a batch (doubling the same way up to `max_batch`) and otherwise once the
// sending handler returns (when its task next suspends, e.g. to read more bytes). The first items
// of a stream are thus never held back behind a batch, nor the last behind one that will not fill.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "core/runtime/call_context.hpp"
#include "core/runtime/runtime.hpp"

namespace qelvo::core::detail {

// Waits on `cv` until `ready()`, calling `poll` on this thread every `every` while waiting (see
// PollHook); stops polling once the hook answers false.
template <class Ready>
void wait_blocking(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   const PollHook& poll, std::chrono::milliseconds every, Ready ready) {
  bool polling = static_cast<bool>(poll);
  const auto interval = std::max(every, std::chrono::milliseconds(1));
  while (!ready()) {
    if (!polling) {
      cv.wait(lock, ready);
      return;
    }
    if (cv.wait_for(lock, interval, ready)) return;
    // The hook may take the interpreter lock; never call it holding ours.
    lock.unlock();
    polling = poll();
    lock.lock();
  }
}

class ReaderWake {
 public:
  static constexpr std::size_t max_batch = 128;
  static constexpr std::size_t spin_batch = 16;
  static constexpr std::chrono::microseconds spin_time{30};

  enum class Action { None, Now, AtHandlerEnd };

  // Under the owner's mutex, once an item was buffered; `buffered` items are now waiting for the
  // reader. The answer is carried out by `act` after the mutex is released.
  Action item_added(std::size_t buffered) {
    buffered_ = buffered;
    if (spinning_) {
      arrived_.store(buffered, std::memory_order_release);
      return defer();
    }
    if (blocked_ == 0 || notified_) return Action::None;
    if (buffered >= batch_) {
      notified_ = true;
      batch_ = std::min(batch_ * 2, max_batch);
      return Action::Now;
    }
    return defer();
  }

  // Under the owner's mutex: the reader took every buffered item.
  void taken() noexcept { buffered_ = 0; }

  // Without the owner's mutex. `owner` (shared-owned) holds `mutex` and this object.
  template <class Owner>
  void act(Action action, Owner& owner, std::mutex& mutex) {
    if (action == Action::Now) {
      cv_.notify_one();
    } else if (action == Action::AtHandlerEnd) {
      at_handler_end([keep = owner.shared_from_this(), m = &mutex, this] {
        bool wake = false;
        {
          std::lock_guard lock(*m);
          hook_pending_ = false;
          if (spinning_) arrived_.store(flush, std::memory_order_release);
          // The reader may have taken the items meanwhile: waking it for none would be wasted.
          wake = blocked_ > 0 && !notified_ && buffered_ > 0;
          notified_ = notified_ || wake;
        }
        if (wake) cv_.notify_one();
      });
    }
  }

  // The reader (owner's mutex held by `lock`) waits until `ready()`.
  template <class Ready>
  void wait(std::unique_lock<std::mutex>& lock, const PollHook& poll,
            std::chrono::milliseconds every, Ready ready) {
    if (ready()) return;
    spin(lock);
    ++blocked_;
    wait_blocking(lock, cv_, poll, every, [&] {
      if (ready()) return true;
      // Whatever woke the reader found nothing: a later item must wake it again.
      notified_ = false;
      return false;
    });
    --blocked_;
    notified_ = false;
  }

  // The same wait without spinning, until `deadline` at most (a reader that runs the senders'
  // loop itself waits so while another thread runs it).
  template <class Ready>
  void wait_until(std::unique_lock<std::mutex>& lock,
                  std::chrono::steady_clock::time_point deadline, Ready ready) {
    if (ready()) return;
    ++blocked_;
    cv_.wait_until(lock, deadline, [&] {
      if (ready()) return true;
      notified_ = false;
      return false;
    });
    --blocked_;
    notified_ = false;
  }

  // Every waiting reader, at once (the channel closed).
  void wake_all() {
    arrived_.store(flush, std::memory_order_release);
    cv_.notify_all();
  }

 private:
  static constexpr std::size_t flush = static_cast<std::size_t>(-1);

  Action defer() {
    if (hook_pending_) return Action::None;
    hook_pending_ = true;
    return Action::AtHandlerEnd;
  }

  void spin(std::unique_lock<std::mutex>& lock) {
    const std::size_t enough = spin_batch_;
    arrived_.store(buffered_, std::memory_order_relaxed);
    spinning_ = true;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + spin_time;
    std::size_t seen = 0;
    while ((seen = arrived_.load(std::memory_order_acquire)) < enough &&
           std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 32 && arrived_.load(std::memory_order_relaxed) < enough; ++i)
        pause();
    }
    lock.lock();
    spinning_ = false;
    if (seen >= enough && seen != flush) spin_batch_ = std::min(spin_batch_ * 2, spin_batch);
  }

  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::condition_variable cv_;
  std::atomic<std::size_t> arrived_{0};  // items seen by a spinning reader; `flush`: stop now
  std::size_t blocked_ = 0;              // readers blocked in wait
  std::size_t buffered_ = 0;             // items waiting for the reader
  std::size_t batch_ = 1;                // items that wake a blocked reader at once
  std::size_t spin_batch_ = 1;           // items that end a spin
  bool spinning_ = false;                // a reader spins (without the mutex)
  bool notified_ = false;                // a blocked reader was woken and has not looked yet
  bool hook_pending_ = false;            // a wake-up waits for the sending handler's end
};

}  // namespace qelvo::core::detail
