// The recording functions: installing and removing the process-wide recorder, flushing it,
// reading what it holds, and building a replay model from recorded lines. Waits on the recorder (a
// flush, or the previous JSONL recorder finishing its file) happen with the interpreter lock
// released, bounded, and end on Ctrl-C as every blocking call does; the writer never needs the
// lock. So does opening the file, which may block (a FIFO, a hung network mount).
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/recording/global_recorder.hpp"
#include "core/recording/jsonl_recorder.hpp"
#include "core/recording/ring_recorder.hpp"
#include "core/replay/replay.hpp"
#include "provider_utils/logging/log.hpp"
#include "providers/replay/model.hpp"
#include "python/args.hpp"
#include "python/blocking.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/model.hpp"
#include "python/py_ref.hpp"

namespace qelvo::python {
namespace {

constexpr std::string_view kRecordingLogTarget = "qelvo_core::recording";

// Lets go of a share of a recorder, with the interpreter lock released. The last share of a file
// recorder first waits for its writer to finish the file, for a flush's bound at most; Ctrl-C
// ends that wait (the writer then finishes on its own) and gives false with the exception set.
// Without `wait` (an exception is already on its way), the writer is given a moment only.
bool release_recorder(std::shared_ptr<core::Recorder> recorder, bool wait = true) {
  auto* file = dynamic_cast<core::JsonlRecorder*>(recorder.get());
  bool finished = true;
  if (file != nullptr && recorder.use_count() == 1) {
    if (wait) {
      finished = detail::wait_without_lock(
                     [&](const core::PollHook& poll) { return file->close(poll); }, [] {})
                     .has_value();
    }
    if (!wait || !finished) {
      Py_BEGIN_ALLOW_THREADS;
      (void)file->close([] { return false; });
      Py_END_ALLOW_THREADS;
    }
  }
  Py_BEGIN_ALLOW_THREADS;
  recorder.reset();
  Py_END_ALLOW_THREADS;
  return finished;
}

// Replaces the installed recorder, letting go of the previous one as above.
bool install_recorder(std::shared_ptr<core::Recorder> recorder) {
  std::shared_ptr<core::Recorder> previous;
  Py_BEGIN_ALLOW_THREADS;
  previous = core::exchange_global_recorder(std::move(recorder));
  Py_END_ALLOW_THREADS;
  return release_recorder(std::move(previous));
}

void report_recording_trouble(std::string_view what) {
  logging::event(logging::Level::Warn, kRecordingLogTarget, what);
}

// The process that installed a file recorder; a forked child has no writer to wait for.
pid_t g_recording_process = 0;

// The writer keeps a finished call's line for a moment before writing it; at exit the process
// would end first. Runs after the interpreter is gone: the recorder needs no Python.
void flush_recorder_at_exit() {
  if (::getpid() != g_recording_process) return;
  if (auto recorder = core::current_recorder()) recorder->flush();
}

PyObject* init_recording(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"dir"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({nullptr, "init_recording", params, 1}, args, kwargs, slots)) {
      return nullptr;
    }
    std::optional<std::string> dir = extract_text(slots[0], "dir");
    if (!dir) return nullptr;
    core::JsonlRecorderSettings settings;
    settings.report = &report_recording_trouble;
    std::optional<std::expected<std::shared_ptr<core::JsonlRecorder>, core::RecorderError>>
        recorder;
    Py_BEGIN_ALLOW_THREADS;
    recorder.emplace(core::start_jsonl_recorder(*dir, std::move(settings)));
    Py_END_ALLOW_THREADS;
    // A recorder that could write nothing is refused; the installed one stays. A path no file can
    // have is the caller's mistake; a directory or file the system refuses is not.
    if (!*recorder) {
      const std::string message = "init_recording: " + recorder->error().message;
      return raise(recorder->error().kind == core::RecorderError::Kind::InvalidPath
                       ? core::CoreError::invalid_argument(message)
                       : core::CoreError::other(message));
    }
    g_recording_process = ::getpid();
    static const bool flushed_at_exit = Py_AtExit(&flush_recorder_at_exit) == 0;
    (void)flushed_at_exit;
    // Interrupted while the previous recorder finished its file, the new one is installed all
    // the same.
    if (!install_recorder(std::move(**recorder))) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* init_recording_ring(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"cap"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({nullptr, "init_recording_ring", params, 0}, args, kwargs, slots)) {
      return nullptr;
    }
    std::shared_ptr<core::RingRecorder> ring;
    if (slots[0] == nullptr) {
      ring = core::default_ring_recorder();
    } else {
      PyRef index = PyRef::steal(PyNumber_Index(slots[0]));
      if (!index) {
        PyErr_Clear();
        raise_argument_type_error(slots[0], "cap", "u64");
        return nullptr;
      }
      const unsigned long long cap = PyLong_AsUnsignedLongLong(index.get());
      if (cap == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
      if (cap == 0) {
        return raise(core::CoreError::invalid_argument("init_recording_ring: cap must be > 0"));
      }
      ring = core::new_ring_recorder(static_cast<std::size_t>(cap));
    }
    if (!install_recorder(std::move(ring))) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* recording_stop(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    if (!install_recorder(nullptr)) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* recording_flush(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    std::shared_ptr<core::Recorder> recorder = core::current_recorder();
    if (!recorder) Py_RETURN_NONE;
    bool interrupted = false;
    if (auto* file = dynamic_cast<core::JsonlRecorder*>(recorder.get())) {
      interrupted = !detail::wait_without_lock(
                         [&](const core::PollHook& poll) {
                           (void)file->try_flush(poll);
                           return true;
                         },
                         [] {})
                         .has_value();
    } else {
      Py_BEGIN_ALLOW_THREADS;
      recorder->flush();
      Py_END_ALLOW_THREADS;
    }
    // May be the last holder, the recorder having been replaced meanwhile.
    if (!release_recorder(std::move(recorder), !interrupted) || interrupted) return nullptr;
    Py_RETURN_NONE;
  });
}

// `{"records":[...],"dropped":N,"evicted":N}`: each record in its JSONL line form.
std::string recorder_contents_json(const std::vector<core::Recording>& records,
                                   std::uint64_t dropped, std::uint64_t evicted) {
  std::string out = "{\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += core::serialize_recording(records[i]);
  }
  fmt::format_to(std::back_inserter(out), "],\"dropped\":{},\"evicted\":{}}}", dropped, evicted);
  return out;
}

PyObject* recording_read(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    std::string text;
    std::shared_ptr<core::Recorder> recorder = core::current_recorder();
    Py_BEGIN_ALLOW_THREADS;
    if (auto* ring = dynamic_cast<core::RingRecorder*>(recorder.get())) {
      core::RingRecorder::Snapshot snapshot = ring->snapshot();
      text = recorder_contents_json(snapshot.records, snapshot.dropped, snapshot.evicted);
    } else if (auto* jsonl = dynamic_cast<core::JsonlRecorder*>(recorder.get())) {
      text = recorder_contents_json({}, jsonl->dropped(), 0);
    } else {
      text = recorder_contents_json({}, 0, 0);
    }
    Py_END_ALLOW_THREADS;
    if (!release_recorder(std::move(recorder))) return nullptr;
    return new_str(text);
  });
}

PyObject* mock_replay(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"recordings_jsonl"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({nullptr, "mock_replay", params, 1}, args, kwargs, slots)) return nullptr;
    std::optional<std::string> text = extract_text(slots[0], "recordings_jsonl");
    if (!text) return nullptr;
    core::SkippedLines skipped;
    core::Result<std::vector<core::Recording>> recordings =
        core::read_recordings_jsonl(*text, &skipped);
    if (!recordings) return raise(recordings.error());
    if (skipped.count > 0) {
      logging::event(logging::Level::Warn, kRecordingLogTarget,
                     fmt::format("mock replay: skipped {} unreadable line(s) of the recordings, "
                                 "the first at line {}: {}",
                                 skipped.count, skipped.first_line, skipped.first_error),
                     {{"skipped", skipped.count}});
    }
    std::string provider = recordings->front().provider.provider;
    std::string model_id = recordings->front().provider.model_id;
    return new_model_object(providers::replay::new_replay_model(
        std::move(provider), std::move(model_id), std::move(*recordings)));
  });
}

PyMethodDef no_arguments_function(const char* name, PyObject* (*function)(PyObject*, PyObject*),
                                  const char* doc) {
  return {name, function, METH_NOARGS, doc};
}

}  // namespace

PyMethodDef init_recording_def() {
  return keywords_function(
      "init_recording", &init_recording,
      "init_recording(dir)\n--\n\n"
      "Start recording: every call is written as a complete Recording in JSONL to "
      "recordings.jsonl in dir, which is created when missing (the directory and the file "
      "readable by the owner only). Recording is opt-in; calling again, with another directory, "
      "replaces the recorder. The lines of calls finished before the interpreter exits are "
      "written before the process ends. A path holding a NUL character raises "
      "InvalidArgumentError; a "
      "directory or file that cannot be made raises OtherError. When the file's last line was "
      "left torn (by a crash, say), new lines start on a line of their own.");
}

PyMethodDef init_recording_ring_def() {
  return keywords_function(
      "init_recording_ring", &init_recording_ring,
      "init_recording_ring(cap=None)\n--\n\n"
      "Start bounded in-memory recording in a first-in, first-out ring of cap records (2048 "
      "without cap) that counts what it drops; a cap of 0 raises InvalidArgumentError. "
      "recording_read() returns the records and the counts.");
}

PyMethodDef recording_stop_def() {
  return no_arguments_function(
      "recording_stop", &recording_stop,
      "recording_stop()\n--\n\n"
      "Stop recording: the process-wide recorder is removed and new calls are no longer "
      "recorded; calls already running finish with the recorder they started with. A JSONL "
      "recorder no call holds any more finishes its file first (at most 30 seconds; a writer "
      "still stuck then is left to finish on its own, and the events it never took are dropped "
      "and logged); Ctrl-C ends that wait with KeyboardInterrupt, the recorder removed.");
}

PyMethodDef recording_flush_def() {
  return no_arguments_function(
      "recording_flush", &recording_flush,
      "recording_flush()\n--\n\n"
      "Flush the process-wide recorder: blocks until the JSONL lines of the calls finished so "
      "far are written (at most 30 seconds); never raises for recording reasons, and Ctrl-C "
      "ends the wait with KeyboardInterrupt.");
}

PyMethodDef recording_read_def() {
  return no_arguments_function(
      "recording_read", &recording_read,
      "recording_read()\n--\n\n"
      "Read the process-wide recorder as JSON text {\"records\": [...], \"dropped\": N, "
      "\"evicted\": N}, taken at one moment. For a ring: the finished records it holds, oldest "
      "first, each in the form of a recordings.jsonl line; dropped counts records pushed out by "
      "newer ones, evicted calls forced out unfinished. For a JSONL recorder: no records (they are "
      "in its file); dropped counts events it had to discard; evicted is 0. Without a recorder: "
      "no records and both counts 0.");
}

PyMethodDef mock_replay_def() {
  return keywords_function(
      "mock_replay", &mock_replay,
      "mock_replay(recordings_jsonl)\n--\n\n"
      "Create a mock replay model from recordings given as JSONL text; it answers each call with "
      "the recorded response that matches the input and sends no real API request. The result "
      "serves generate_text and stream_text. A line that does not parse (the torn last line of a "
      "crashed writer, say) is skipped with a warning in the log; text in which no line parses "
      "raises InvalidArgumentError naming the first bad line.");
}

}  // namespace qelvo::python
