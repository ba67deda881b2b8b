#include "provider_utils/logging/line_queue.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "provider_utils/logging/formatter.hpp"
#include "testing/fork_child.hpp"

namespace qelvo::logging {
namespace {

using namespace std::chrono_literals;

// A pipe of the smallest size the kernel gives, its write end full when asked.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
    ::fcntl(write_end, F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
  void fill() const {
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (::write(write_end, page.data(), page.size()) > 0) {
    }
    ::fcntl(write_end, F_SETFL, 0);
  }
  // What is written up to and with `last` (or for ten seconds), the filling 'x's left out.
  std::string read_until(std::string_view last) const {
    std::string text;
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[8192];
    while (text.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::read(read_end, buffer, sizeof buffer);
      if (n > 0)
        text.append(buffer, static_cast<std::size_t>(n));
      else
        std::this_thread::sleep_for(1ms);
    }
    ::fcntl(read_end, F_SETFL, 0);
    const std::size_t start = text.find_first_not_of('x');
    return start == std::string::npos ? std::string() : text.substr(start);
  }
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// "t<thread> <number>" lines: true when each thread's numbers came in order, none twice.
bool each_thread_in_order(const std::vector<std::string>& lines, std::size_t* count) {
  std::map<int, int> last;
  *count = 0;
  for (const std::string& line : lines) {
    int thread = 0;
    int number = 0;
    if (std::sscanf(line.c_str(), "t%d %d", &thread, &number) != 2) continue;
    auto [it, fresh] = last.emplace(thread, number);
    if (!fresh) {
      if (number <= it->second) return false;
      it->second = number;
    }
    ++*count;
  }
  return true;
}

void push_from_threads(LineQueue& queue, int threads, int lines_each) {
  std::vector<std::thread> pushers;
  for (int t = 0; t < threads; ++t) {
    pushers.emplace_back([&queue, t, lines_each] {
      for (int i = 0; i < lines_each; ++i)
        queue.push("t" + std::to_string(t) + " " + std::to_string(i) + " " +
                   std::string(40, 'a' + t) + "\n");
    });
  }
  for (std::thread& pusher : pushers)
    pusher.join();
}

TEST(LineQueue, LinesOfManyThreadsArriveWholeAndInOrder) {
  Pipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.read_until("end\n"); });
  {
    LineQueue queue(pipe.write_end);
    push_from_threads(queue, 4, 2000);
    queue.push("end\n");
    EXPECT_TRUE(queue.flush(5s));
    EXPECT_EQ(queue.dropped_total(), 0u);
  }
  reader.join();
  const std::vector<std::string> lines = split_lines(received);
  std::size_t count = 0;
  EXPECT_TRUE(each_thread_in_order(lines, &count));
  EXPECT_EQ(count, 8000u);
  EXPECT_EQ(lines.size(), 8001u);  // whole lines only: no two mixed
}

TEST(LineQueue, AFullPipeNeverKeepsALoggerWaitingAndTheLossIsReported) {
  Pipe pipe;
  pipe.fill();
  LineQueue queue(pipe.write_end, 16 * 1024);
  // With nobody reading, every push still returns: what the bound cannot hold is dropped.
  auto pushed = std::async(std::launch::async, [&] { push_from_threads(queue, 4, 1000); });
  const bool returned = pushed.wait_for(10s) == std::future_status::ready;
  std::string received;
  std::thread reader([&] { received = pipe.read_until("after the loss\n"); });
  EXPECT_TRUE(returned);
  pushed.wait();
  const std::uint64_t dropped = queue.dropped_total();
  EXPECT_GT(dropped, 0u);
  EXPECT_TRUE(queue.flush(5s));
  queue.push("t9 0 after the loss\n");
  EXPECT_TRUE(queue.flush(5s));
  reader.join();

  const std::vector<std::string> lines = split_lines(received);
  std::size_t count = 0;
  EXPECT_TRUE(each_thread_in_order(lines, &count));
  EXPECT_EQ(count + dropped, 4001u);  // what did not arrive is what was counted as dropped
  std::uint64_t noted = 0;
  for (const std::string& line : lines) {
    const auto at = line.find("log lines dropped");
    if (at == std::string::npos) continue;
    EXPECT_NE(line.find(" WARN qelvo_provider_utils::logging: "), std::string::npos) << line;
    noted += std::stoull(line.substr(line.find("dropped=") + 8));
  }
  EXPECT_EQ(noted, dropped);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "t9 0 after the loss");
}

// A returning call waits until its lines are written, but a stalled reader keeps it waiting once
// at most, until the queue has caught up again.
TEST(LineQueue, SettleWaitsForWhatWasQueuedButNeverLongForAStalledReader) {
  Pipe pipe;
  ::fcntl(pipe.write_end, F_SETPIPE_SZ, 65536);
  LineQueue queue(pipe.write_end);
  for (int i = 0; i < 100; ++i)
    queue.push("t0 " + std::to_string(i) + " settled\n");
  queue.settle(10s);
  char buffer[65536];
  ::fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);
  const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  std::size_t count = 0;
  EXPECT_TRUE(each_thread_in_order(split_lines(std::string(buffer, n)), &count));
  EXPECT_EQ(count, 100u);  // all written by the time settle returned

  pipe.fill();
  queue.push("t1 0 stuck\n");
  queue.settle(300ms);  // runs out: the reader is stalled
  const auto before = std::chrono::steady_clock::now();
  queue.push("t1 1 stuck\n");
  queue.settle(10s);  // the descriptor is behind: no wait
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  std::string received;
  std::thread reader([&] { received = pipe.read_until("t1 1 stuck\n"); });
  EXPECT_TRUE(queue.flush(10s));
  reader.join();
  EXPECT_NE(received.find("t1 0 stuck\nt1 1 stuck\n"), std::string::npos);
}

// The threads of this process that are inside write(2).
int threads_in_write() {
  int found = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream syscall(std::string("/proc/self/task/") + entry->d_name + "/syscall");
    std::string number;
    syscall >> number;
    found += number == std::to_string(SYS_write) ? 1 : 0;
  }
  ::closedir(tasks);
  return found;
}

// Standard error's writer waits in write(2) on a full pipe: neither a logging thread nor the fork
// waits for it, and the child, whose standard error takes its lines, writes them at once.
TEST(LineQueue, AForkWhileTheWriterWaitsOnAFullPipeDoesNotWaitAndTheChildLogs) {
  if (!qelvo::testing::kForkSafeAllocator)
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  Pipe pipe;
  pipe.fill();
  const int saved_stderr = ::dup(2);
  ::dup2(pipe.write_end, 2);
  const LineSink sink = stderr_sink();
  sink("a line that waits for room\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (threads_in_write() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_GT(threads_in_write(), 0);
  sink("a line behind it\n");  // returns: queued

  // Should the fork wait for the writer, the pipe is drained after five seconds: the test fails
  // instead of hanging.
  std::mutex mutex;
  std::condition_variable cv;
  bool forked = false;
  std::thread rescue([&] {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 5s, [&] { return forked; })) {
      char buffer[4096];
      (void)!::read(pipe.read_end, buffer, sizeof buffer);
    }
  });
  const auto before = std::chrono::steady_clock::now();
  const pid_t child = qelvo::testing::fork_child([&] {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    sink("the child's line\n");
    return stderr_queue().flush(5s);
  });
  const auto fork_took = std::chrono::steady_clock::now() - before;
  {
    std::lock_guard lock(mutex);
    forked = true;
  }
  cv.notify_all();
  rescue.join();
  EXPECT_LT(fork_took, 5s);

  std::string received;
  std::thread reader([&] { received = pipe.read_until("a line behind it\n"); });
  EXPECT_TRUE(stderr_queue().flush(5s));
  reader.join();
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  EXPECT_TRUE(qelvo::testing::ended_well(child));
  EXPECT_NE(received.find("a line that waits for room\na line behind it\n"), std::string::npos);
  EXPECT_EQ(received.find("the child's line"), std::string::npos);
}

}  // namespace
}  // namespace qelvo::logging
