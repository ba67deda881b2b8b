#include "core/recording/jsonl_recorder.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/recording/record_line.hpp"
#include "core/runtime/fork_guard.hpp"

namespace qelvo::core {

namespace {

using FlushOutcome = std::expected<void, RecorderError>;

// The flushing thread's side of one flush: the writer answers here, and an answer that comes
// after the flusher gave up is simply never read.
struct FlushReply {
  std::mutex mutex;  // per-object lock: one flush's
  std::condition_variable ready;
  std::optional<FlushOutcome> outcome;

  void answer(FlushOutcome value) {
    {
      std::lock_guard lock(mutex);
      outcome = std::move(value);
    }
    ready.notify_all();
  }
};

using QueueItem = std::variant<CallEvent, std::shared_ptr<FlushReply>>;

constexpr std::chrono::milliseconds kBatchPause{2};
constexpr std::chrono::milliseconds kPollEvery{100};

enum class WaitEnd : std::uint8_t { Done, TimedOut, Stopped };

// Waits on `cv` until `done()`, at most until `deadline`, calling `poll` about every kPollEvery
// meanwhile (never holding `lock`: the hook may take the interpreter lock); an answer of false
// ends the wait.
template <class Done>
WaitEnd wait_polling(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                     std::chrono::steady_clock::time_point deadline, const PollHook& poll,
                     Done done) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto until = poll ? std::min(deadline, now + kPollEvery) : deadline;
    if (cv.wait_until(lock, until, done)) return WaitEnd::Done;
    if (until >= deadline) return WaitEnd::TimedOut;
    lock.unlock();
    const bool go_on = poll();
    lock.lock();
    if (done()) return WaitEnd::Done;
    if (!go_on) return WaitEnd::Stopped;
  }
}

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

// mkdir -p, every directory it makes with mode 0700.
std::expected<void, RecorderError> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : dir) {
    prefix /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(RecorderError{
        RecorderError::Kind::CreateDir,
        fmt::format("cannot create directory {}: {}", prefix.string(),
                    error == EEXIST ? std::string("not a directory") : system_reason(error))});
  }
  return {};
}

// Whether the file's last byte is something other than a line feed: the torn end of a line that
// a crashed writer never finished. A file that cannot be read that way counts as ending well.
bool ends_mid_line(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  char last = '\n';
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (::pread(fd, &last, 1, info.st_size - 1) != 1) last = '\n';
  }
  ::close(fd);
  return last != '\n';
}

}  // namespace

struct JsonlRecorder::Shared final : ForkGuarded {
  // The queue. Flush requests do not count against the capacity: they are small and must not
  // wait behind a full queue.
  std::mutex mutex;  // per-object lock: guarded across fork() with the recorder
  std::condition_variable nonempty;
  std::condition_variable room;  // the writer took the queue, or ended
  std::vector<QueueItem> queue;  // swapped with the writer's batch, so its room is reused
  std::size_t events_queued = 0;
  std::size_t room_waiters = 0;
  bool closed = false;
  bool writer_running = false;
  // A forked child's recorder, whose writer stayed with the parent: the first event starts one.
  bool start_on_demand = false;
  bool abandoned = false;  // closed without the writer ending within the bound
  // True while the writer waits without a time limit: only then does a new event wake it. A busy
  // writer polls every kBatchPause instead, so a call never pays for waking it.
  bool writer_idle = false;
  std::unique_ptr<std::thread> writer;

  const std::size_t capacity;
  const std::chrono::milliseconds flush_bound;
  const std::chrono::milliseconds full_queue_wait;
  const RecordingTroubleReporter report;
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<bool> drop_reported{false};

  // The writer's own state.
  const std::filesystem::path file_path;
  int fd;
  bool start_on_new_line;  // the file ends in a torn line: the first line written ends it
  std::mutex error_mutex;  // per-object lock: guarded across fork() with the recorder
  std::optional<std::string> last_error;

  Shared(const JsonlRecorderSettings& settings, std::filesystem::path path, int file, bool torn_end)
      : capacity(settings.queue_capacity),
        flush_bound(settings.flush_bound),
        full_queue_wait(settings.full_queue_wait),
        report(settings.report),
        file_path(std::move(path)),
        fd(file),
        start_on_new_line(torn_end) {}

  // Under `mutex`. Nothing when the writer runs, otherwise why no thread could be started.
  std::optional<std::string> start_writer(const std::shared_ptr<Shared>& self) {
    try {
      writer = std::make_unique<std::thread>([self] { self->run(); });
    } catch (const std::system_error& e) {
      return e.what();
    }
    writer_running = true;
    return std::nullopt;
  }

  void lock_for_fork() override {
    mutex.lock();
    error_mutex.lock();
  }
  void unlock_in_parent() override {
    error_mutex.unlock();
    mutex.unlock();
  }
  // The locks and conditions are made anew: the parent's threads that waited on them are not
  // there to be woken, and a condition would keep them as waiters. The queued events belong to
  // the parent, whose writer writes them; they are kept aside, never freed here, as what they
  // hold may need locks that the child has not got back yet.
  void unlock_in_child() override {
    std::construct_at(&mutex);
    std::construct_at(&error_mutex);
    std::construct_at(&nonempty);
    std::construct_at(&room);
    if (!queue.empty()) (new std::vector<QueueItem>())->swap(queue);
    events_queued = 0;
    room_waiters = 0;
    writer_idle = false;
    (void)writer.release();  // the handle of a thread the child does not have
    start_on_demand = writer_running && !closed;
    writer_running = false;
  }

  void note_failure(std::string text) {
    {
      std::lock_guard lock(error_mutex);
      if (last_error) return;  // the first failure stays
      last_error = text;
    }
    if (report) report(text);
  }

  FlushOutcome flush_outcome() {
    std::lock_guard lock(error_mutex);
    if (last_error)
      return std::unexpected(RecorderError{RecorderError::Kind::WriteFailed, *last_error});
    return {};
  }

  // Writes the pending lines; on failure they are lost and the failure noted.
  void write_out(std::string& pending) {
    std::size_t done = 0;
    while (done < pending.size()) {
      const ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        note_failure(fmt::format("write {}: {}", file_path.string(),
                                 n < 0 ? system_reason(errno) : std::string("nothing written")));
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    pending.clear();
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "qelvo-recording");
    // A record's options, identity and success are written straight from what the call handed
    // over, never built into the values a Recording holds.
    CallIdMap<HeldRecording> in_progress;
    std::string pending;
    auto hand_on = [&](HeldRecording& held) {
      try {
        if (start_on_new_line) {
          pending.push_back('\n');
          start_on_new_line = false;
        }
        append_recording_line(pending, held.record, held.unbuilt);
      } catch (const std::exception& e) {
        note_failure(fmt::format("serialize recording {}: {}", held.record.call_id, e.what()));
      }
    };
    std::vector<QueueItem> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Let events gather for a moment; when none came, sleep until one does.
        if (!nonempty.wait_for(lock, kBatchPause, [&] { return !queue.empty() || closed; })) {
          writer_idle = true;
          nonempty.wait(lock, [&] { return !queue.empty() || closed; });
          writer_idle = false;
        }
        if (queue.empty()) break;  // closed and drained
        batch.swap(queue);
        events_queued = 0;
        if (room_waiters > 0) room.notify_all();
      }
      for (QueueItem& item : batch) {
        if (auto* event = std::get_if<CallEvent>(&item)) {
          const std::string_view call_id = event->call_id;
          auto it = in_progress.find(call_id);
          if (it == in_progress.end()) {
            if (!opens_record(event->body)) continue;
            it =
                in_progress.emplace(std::string(call_id), HeldRecording{new_recording(call_id), {}})
                    .first;
          }
          HeldRecording& held = it->second;
          if (apply_call_event(held.record, std::move(event->body), true, &held.unbuilt) &&
              passes_completion_test(held.record)) {
            mark_complete(held.record);
            hand_on(it->second);
            in_progress.erase(it);
          }
          continue;
        }
        for (auto it = in_progress.begin(); it != in_progress.end();) {
          if (!passes_completion_test(it->second.record)) {
            ++it;
            continue;
          }
          mark_complete(it->second.record);
          hand_on(it->second);
          it = in_progress.erase(it);
        }
        write_out(pending);
        std::get<std::shared_ptr<FlushReply>>(item)->answer(flush_outcome());
      }
      batch.clear();
      write_out(pending);
    }
    for (auto& [id, held] : in_progress) {
      mark_forced_out(held.record);
      hand_on(held);
    }
    write_out(pending);
    if (::close(fd) != 0)
      note_failure(fmt::format("close {}: {}", file_path.string(), system_reason(errno)));
    {
      std::lock_guard lock(mutex);
      writer_running = false;
    }
    room.notify_all();
  }
};

JsonlRecorder::JsonlRecorder(std::filesystem::path dir, std::shared_ptr<Shared> shared)
    : dir_(std::move(dir)), shared_(std::move(shared)) {
  guard_across_fork(ForkRank::Recorders, *shared_);
}

JsonlRecorder::~JsonlRecorder() {
  const bool ended = close();
  std::unique_ptr<std::thread> writer;
  {
    std::lock_guard lock(shared_->mutex);
    writer = std::move(shared_->writer);
  }
  if (writer) {
    // A stuck writer keeps its share of what it writes, and ends whenever its write does.
    if (ended)
      writer->join();
    else
      writer->detach();
  }
  unguard_across_fork(*shared_);
}

bool JsonlRecorder::close(const PollHook& poll) {
  Shared& s = *shared_;
  std::vector<QueueItem> untaken;
  std::size_t lost = 0;
  WaitEnd end = WaitEnd::Done;
  {
    std::unique_lock lock(s.mutex);
    if (s.abandoned) return false;
    s.closed = true;
    s.start_on_demand = false;
    s.nonempty.notify_all();
    end = wait_polling(s.room, lock, std::chrono::steady_clock::now() + s.flush_bound, poll,
                       [&] { return !s.writer_running; });
    if (end == WaitEnd::Done) return true;
    s.abandoned = true;
    untaken.swap(s.queue);
    lost = std::exchange(s.events_queued, 0);
    s.dropped.fetch_add(lost, std::memory_order_relaxed);
  }
  if (s.report) {
    s.report(end == WaitEnd::TimedOut
                 ? fmt::format("recording events dropped: the writer of {} did not finish within "
                               "{} ms, and {} events it had not taken are lost",
                               s.file_path.string(), s.flush_bound.count(), lost)
                 : fmt::format("recording events dropped: the wait for the writer of {} was "
                               "given up, and {} events it had not taken are lost",
                               s.file_path.string(), lost));
  }
  return false;
}

std::uint64_t JsonlRecorder::dropped() const noexcept {
  return shared_->dropped.load(std::memory_order_relaxed);
}

void JsonlRecorder::submit(CallEvent event) {
  Shared& s = *shared_;
  bool wake = false;
  {
    std::unique_lock lock(s.mutex);
    if (s.start_on_demand) {
      s.start_on_demand = false;
      (void)s.start_writer(shared_);  // without one, the event is dropped and counted below
    }
    const auto writable = [&] { return s.writer_running && !s.closed; };
    if (writable() && s.events_queued >= s.capacity) {
      // A writer that falls this far behind is woken at once, and the call waits for it to take
      // the queue: losing events would lose whole calls from the file.
      s.nonempty.notify_one();
      ++s.room_waiters;
      s.room.wait_for(lock, s.full_queue_wait,
                      [&] { return !writable() || s.events_queued < s.capacity; });
      --s.room_waiters;
    }
    if (writable() && s.events_queued < s.capacity) {
      // A busy writer looks again within kBatchPause; it is woken early only when it sleeps or
      // the queue is half full, so that it takes the queue long before it fills.
      wake = (s.writer_idle && s.queue.empty()) || s.events_queued + 1 == s.capacity / 2;
      s.queue.emplace_back(std::move(event));
      ++s.events_queued;
    } else {
      const bool ended = !writable();
      s.dropped.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      if (!s.drop_reported.exchange(true) && s.report) {
        s.report(ended ? fmt::format("recording events dropped: the writer of {} has ended",
                                     s.file_path.string())
                       : fmt::format("recording events dropped: the writer of {} stayed {} "
                                     "events behind for {} ms",
                                     s.file_path.string(), s.capacity, s.full_queue_wait.count()));
      }
      return;
    }
  }
  if (wake) s.nonempty.notify_one();
}

std::expected<void, RecorderError> JsonlRecorder::try_flush() {
  return try_flush(PollHook());
}

std::expected<void, RecorderError> JsonlRecorder::try_flush(const PollHook& poll) {
  Shared& s = *shared_;
  const auto deadline = std::chrono::steady_clock::now() + s.flush_bound;
  auto reply = std::make_shared<FlushReply>();
  {
    std::lock_guard lock(s.mutex);
    // A forked child that has reported nothing yet has nothing to write.
    if (s.start_on_demand && !s.closed) return s.flush_outcome();
    if (!s.writer_running || s.closed) {
      return std::unexpected(
          RecorderError{RecorderError::Kind::WriterUnavailable, "the recording writer has ended"});
    }
    s.queue.emplace_back(reply);
  }
  s.nonempty.notify_one();
  std::unique_lock lock(reply->mutex);
  switch (wait_polling(reply->ready, lock, deadline, poll,
                       [&] { return reply->outcome.has_value(); })) {
    case WaitEnd::Done:
      return std::move(*reply->outcome);
    case WaitEnd::TimedOut:
      return std::unexpected(RecorderError{
          RecorderError::Kind::FlushTimeout,
          fmt::format("the recording writer did not answer within {} ms", s.flush_bound.count())});
    case WaitEnd::Stopped:
      break;
  }
  return std::unexpected(
      RecorderError{RecorderError::Kind::WaitStopped, "the wait for the recording writer stopped"});
}

void JsonlRecorder::flush() {
  (void)try_flush();
}

std::expected<std::shared_ptr<JsonlRecorder>, RecorderError> start_jsonl_recorder(
    const std::filesystem::path& dir, JsonlRecorderSettings settings) {
  // The system calls would stop at the NUL and make a directory of the path's first part.
  if (dir.native().find('\0') != std::string::npos) {
    return std::unexpected(RecorderError{RecorderError::Kind::InvalidPath,
                                         "embedded null byte in the directory path"});
  }
  if (auto made = create_private_directories(dir); !made) return std::unexpected(made.error());
  std::filesystem::path file = dir / kRecordingsFileName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        RecorderError{RecorderError::Kind::OpenFile,
                      fmt::format("cannot open {}: {}", file.string(), system_reason(errno))});
  }
  const bool torn_end = ends_mid_line(file);
  auto shared = std::make_shared<JsonlRecorder::Shared>(settings, std::move(file), fd, torn_end);
  // Guarded across fork() before its writer starts, so that no child takes it for a running one.
  auto recorder = std::make_shared<JsonlRecorder>(dir, shared);
  std::optional<std::string> failed;
  {
    std::lock_guard lock(shared->mutex);
    failed = shared->start_writer(shared);
  }
  if (failed) {
    ::close(fd);
    return std::unexpected(
        RecorderError{RecorderError::Kind::SpawnWriter,
                      fmt::format("cannot start the recording writer: {}", *failed)});
  }
  return recorder;
}

}  // namespace qelvo::core
