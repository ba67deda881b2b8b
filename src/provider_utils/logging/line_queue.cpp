#include "provider_utils/logging/line_queue.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "provider_utils/logging/formatter.hpp"
#include "provider_utils/logging/log.hpp"

namespace qelvo::logging {

namespace {

constexpr std::string_view kLoggingTarget = "qelvo_provider_utils::logging";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log stream
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string dropped_note(std::uint64_t dropped) {
  return format_event(EventRecord{Level::Warn,
                                  kLoggingTarget,
                                  "log lines dropped: the log stream took too long",
                                  {{"dropped", dropped}},
                                  nullptr},
                      false);
}

}  // namespace

LineQueue::LineQueue(int fd, std::size_t bound) : fd_(fd), bound_(bound) {
  core::guard_across_fork(core::ForkRank::LogSubscriber, *this);
}

LineQueue::~LineQueue() {
  core::unguard_across_fork(*this);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void LineQueue::push(std::string_view line) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    // Once one line is lost, the rest are until the writer takes the queue: the lines that do go
    // out stay in order, and the note of the loss comes where the loss was.
    if (dropped_ != 0 || pending_.size() + line.size() > bound_) {
      ++dropped_;
      ++dropped_total_;
    } else {
      pending_.append(line);
      queued_.fetch_add(1, std::memory_order_release);
    }
    start = !std::exchange(started_, true);
  }
  if (start) {
    // The writer takes no signal: Ctrl-C is for the interpreter's main thread.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread writer;
    try {
      writer = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had now: the lines wait (up to the bound) for a later line to start one.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::lock_guard lock(mutex_);
    if (writer.joinable())
      writer_ = std::move(writer);
    else
      started_ = false;
  }
  ready_.notify_one();
}

void LineQueue::run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || !pending_.empty() || dropped_ != 0; });
    if (pending_.empty() && dropped_ == 0) return;  // stopping, with nothing left
    batch.clear();
    batch.swap(pending_);
    if (dropped_ != 0) batch.append(dropped_note(std::exchange(dropped_, 0)));
    const std::uint64_t taken = queued_.load(std::memory_order_acquire);
    writing_ = true;
    lock.unlock();
    write_all(fd_, batch);
    lock.lock();
    writing_ = false;
    ++batches_;
    written_lines_.store(taken, std::memory_order_release);
    if (pending_.empty()) behind_ = false;  // caught up
    written_.notify_all();
  }
}

bool LineQueue::flush(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  const auto idle = [&] { return pending_.empty() && dropped_ == 0 && !writing_; };
  while (!idle()) {
    const std::uint64_t seen = batches_;
    if (!written_.wait_for(lock, patience, [&] { return idle() || batches_ != seen; }))
      return false;
  }
  return true;
}

void LineQueue::settle(std::chrono::milliseconds patience) {
  const std::uint64_t target = queued_.load(std::memory_order_acquire);
  if (written_lines_.load(std::memory_order_acquire) >= target) return;
  std::unique_lock lock(mutex_);
  if (behind_) return;
  const bool done = written_.wait_for(lock, patience, [&] {
    return written_lines_.load(std::memory_order_acquire) >= target || behind_;
  });
  if (!done) behind_ = true;
}

std::uint64_t LineQueue::dropped_total() const {
  std::lock_guard lock(mutex_);
  return dropped_total_;
}

void LineQueue::lock_for_fork() {
  mutex_.lock();
}

void LineQueue::unlock_in_parent() {
  mutex_.unlock();
}

void LineQueue::unlock_in_child() {
  // The parent's writer, and whatever it waited on, is not here: the child starts afresh. The
  // handle of that thread is let go without being joined.
  pending_.clear();
  dropped_ = 0;
  dropped_total_ = 0;
  writing_ = false;
  started_ = false;
  behind_ = false;
  written_lines_.store(queued_.load());
  std::construct_at(&ready_);
  std::construct_at(&written_);
  std::construct_at(&writer_);
  mutex_.unlock();
}

namespace {

LineQueue* const g_stderr_queue = new LineQueue(STDERR_FILENO);

// What is still queued when the process exits goes out first, unless standard error takes
// nothing for a second (its reader may be a thread that has already ended).
struct FlushAtExit {
  ~FlushAtExit() { (void)g_stderr_queue->flush(std::chrono::seconds(1)); }
} g_flush_at_exit;

}  // namespace

LineQueue& stderr_queue() {
  return *g_stderr_queue;
}

void settle_stderr() {
  g_stderr_queue->settle(std::chrono::milliseconds(200));
}

}  // namespace qelvo::logging
