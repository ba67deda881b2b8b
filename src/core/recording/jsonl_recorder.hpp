#pragma once
// The file recorder: every finished call becomes one line of `recordings.jsonl` in a directory.
// Calling threads never touch the file: each operation becomes an event on a bounded queue, and
// one writer thread ("qelvo-recording") assembles the records and writes the lines, all that
// gathered since its last write in one go. A full queue makes the reporting call wait for room,
// for a bounded time; only an event that still finds no room is dropped, and counted. Destroying
// the recorder lets the writer drain the queue, writes the calls still in progress as unfinished
// lines and waits for the thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/recording/event_recorder.hpp"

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

  JsonlRecorder(std::filesystem::path dir, std::shared_ptr<Shared> shared, std::thread writer);
  ~JsonlRecorder() override;
  JsonlRecorder(const JsonlRecorder&) = delete;
  JsonlRecorder& operator=(const JsonlRecorder&) = delete;

  void flush() override;
  std::expected<void, RecorderError> try_flush() override;

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }
  // Events discarded because the queue stayed full or the writer had ended.
  [[nodiscard]] std::uint64_t dropped() const noexcept;

 protected:
  void submit(CallEvent event) override;

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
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
