#pragma once
// The file recorder: every finished call becomes one line of `recordings.jsonl` in a directory.
// Calling threads never touch the file: each operation becomes an event on a bounded queue, and
// one writer thread ("qelvo-recording") assembles the records and writes the lines, all that
// gathered since its last write in one go. A full queue makes the reporting call wait for room,
// for a bounded time; only an event that still finds no room is dropped, and counted. Destroying
// the recorder lets the writer drain the queue, writes the calls still in progress as unfinished
// lines and waits for the thread, as long as a flush at most: a writer stuck in a write is left
// to finish on its own, and the events it never took are dropped and counted.
//
// A forked child inherits the recorder without its writer: the parent's queued events are the
// parent's to write, and the child's first event starts a writer of its own, appending to the
// same file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/recording/event_recorder.hpp"
#include "core/runtime/runtime.hpp"

namespace qelvo::core {

// Told once about each kind of trouble the recorder cannot report to a caller: the first failed
// write, the first dropped event. Called from any thread; must not wait.
using RecordingTroubleReporter = std::function<void(std::string_view what)>;

struct JsonlRecorderSettings {
  std::size_t queue_capacity = 1024;
  std::chrono::milliseconds flush_bound{30'000};  // the longest a flush waits, end to end
  // The longest a reporting call waits for room in a full queue before its event is dropped.
  std::chrono::milliseconds full_queue_wait{1'000};
  RecordingTroubleReporter report;
};

class JsonlRecorder final : public EventRecorder {
 public:
  struct Shared;

  JsonlRecorder(std::filesystem::path dir, std::shared_ptr<Shared> shared);
  ~JsonlRecorder() override;
  JsonlRecorder(const JsonlRecorder&) = delete;
  JsonlRecorder& operator=(const JsonlRecorder&) = delete;

  void flush() override;
  std::expected<void, RecorderError> try_flush() override;
  // The same, calling `poll` about every 100 ms while it waits (see PollHook): an answer of false
  // ends the wait with WaitStopped.
  std::expected<void, RecorderError> try_flush(const PollHook& poll);

  // What destroying the recorder does first, for its last holder to wait on its own terms: no
  // event is taken any more, and the writer is given the flush bound to write what it holds and
  // end, `poll` being called meanwhile as for try_flush. True once the writer has ended; false
  // when it has not (the events it never took are then dropped and counted), and from then on.
  bool close(const PollHook& poll = {});

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }
  // Events discarded because the queue stayed full, the writer had ended, or it was stuck when
  // the recorder closed.
  [[nodiscard]] std::uint64_t dropped() const noexcept;

 protected:
  void submit(CallEvent event) override;

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Shared> shared_;
};

inline constexpr std::string_view kRecordingsFileName = "recordings.jsonl";

// Creates `dir` and its missing parents (each new one readable by the owner only), opens
// `recordings.jsonl` in it for appending (created readable by the owner only; an existing file
// keeps its content and mode; when its last line was torn, by a crash say, the new lines start
// on a line of their own) and starts the writer. Fails with InvalidPath before touching the file
// system when `dir` holds a NUL byte, and otherwise with CreateDir, OpenFile or SpawnWriter and a
// text naming the path and the system's reason.
[[nodiscard]] std::expected<std::shared_ptr<JsonlRecorder>, RecorderError> start_jsonl_recorder(
    const std::filesystem::path& dir, JsonlRecorderSettings settings = {});

}  // namespace qelvo::core
