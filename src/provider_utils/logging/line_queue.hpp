#pragma once
// Log lines on their way to a file descriptor, written by a thread of their own.
//
// Whoever logs may hold a lock that fork() takes (a runtime worker tends the threads' loops while
// it holds their list, and their handlers log). A write to standard error can wait for ever: a
// pipe whose reader is a thread of this very process, and that thread waits for the interpreter
// lock, which the forking thread keeps. So no logging thread writes: it puts its line in the queue
// under a lock that is never held across a write, and the queue's writer, which holds no other
// lock, writes the lines in the order they came. When the descriptor's reader falls so far behind
// that the queue holds its bound, further lines are dropped (the logging thread never waits) until
// the writer takes what is queued; a line then says how many were lost.
//
// Across fork() the queue's lock is taken (it is held only to add or take lines) and the child,
// which has no writer, starts empty and starts its own writer with its first line; the lines the
// parent had queued are the parent's to write.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/runtime/fork_guard.hpp"

namespace qelvo::logging {

class LineQueue final : core::ForkGuarded {
 public:
  static constexpr std::size_t kDefaultBound = std::size_t{1} << 20;

  // Writes to `fd`, which the queue does not own. At most `bound` bytes wait at once.
  explicit LineQueue(int fd, std::size_t bound = kDefaultBound);
  // Writes what is queued, then ends the writer; the descriptor must take it.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Queues a whole line (its line feed included); never waits for the descriptor.
  void push(std::string_view line);

  // Waits until every line queued before the call has been written, giving up when `patience`
  // passes with nothing written; whether all of it was.
  bool flush(std::chrono::milliseconds patience);

  // For a thread that holds no lock and is about to go on with its own output (a call returning to
  // its caller): waits until the lines queued before the call are written, so that they come
  // before whatever the thread writes next, for `patience` at most. A wait that runs out marks the
  // descriptor as behind, and until the queue is empty again no thread waits here.
  void settle(std::chrono::milliseconds patience);

  // The lines dropped so far, in this process.
  std::uint64_t dropped_total() const;

 private:
  void run();
  void lock_for_fork() override;
  void unlock_in_parent() override;
  void unlock_in_child() override;

  const int fd_;
  const std::size_t bound_;
  mutable std::mutex mutex_;         // per-object lock: guarded across fork() with the queue
  std::condition_variable ready_;    // lines came, or the end
  std::condition_variable written_;  // a batch went out
  std::string pending_;
  std::uint64_t dropped_ = 0;  // since the last batch taken: reported after it
  std::uint64_t dropped_total_ = 0;
  std::uint64_t batches_ = 0;  // taken and written
  // The lines queued, and of those the lines written, in this process; read without the lock by
  // settle, which has nothing to wait for when they are equal.
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> written_lines_{0};
  bool behind_ = false;
  bool writing_ = false;  // the writer holds a batch it has not written yet
  bool started_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

// The queue of standard error, made while the library loads, never destroyed: the process may
// exit while threads log. What it holds when the process exits is written then, unless standard
// error takes nothing for a while.
LineQueue& stderr_queue();

// stderr_queue().settle with the patience a returning call gives it.
void settle_stderr();

}  // namespace qelvo::logging
