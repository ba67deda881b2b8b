// The recording functions: installing and removing the process-wide recorder, flushing it,
// reading what it holds, and building a replay model from recorded lines. Waits on the recorder (a
// flush, or the previous JSONL recorder finishing its file) happen with the interpreter lock
// released, bounded, and end on Ctrl-C as every blocking call does; the writer never needs the
// lock. So does opening the file, which may block (a FIFO, a hung network mount).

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
#include "python/stub_docs.hpp"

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
    if (!wait || !finished) without_lock([&] { (void)file->close([] { return false; }); });
  }
  without_lock([&] { recorder.reset(); });
  return finished;
}

// Replaces the installed recorder, letting go of the previous one as above.
bool install_recorder(std::shared_ptr<core::Recorder> recorder) {
  return release_recorder(
      without_lock([&] { return core::exchange_global_recorder(std::move(recorder)); }));
}

void report_recording_trouble(std::string_view what) {
  logging::event(logging::Level::Warn, kRecordingLogTarget, what);
}

// The writer keeps a finished call's line for a moment before writing it; at exit the process
// would end first. Runs after the interpreter is gone: the recorder needs no Python. A forked
// child flushes too: its calls went to a writer of its own.
void flush_recorder_at_exit() {
  if (auto recorder = core::current_recorder()) recorder->flush();
}
bool g_flush_at_exit_registered = false;  // under the interpreter lock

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
    auto recorder =
        without_lock([&] { return core::start_jsonl_recorder(*dir, std::move(settings)); });
    // A recorder that could write nothing is refused; the installed one stays. A path no file can
    // have is the caller's mistake; a directory or file the system refuses is not.
    if (!recorder) {
      const std::string message = "init_recording: " + recorder.error().message;
      return raise(recorder.error().kind == core::RecorderError::Kind::InvalidPath
                       ? core::CoreError::invalid_argument(message)
                       : core::CoreError::other(message));
    }
    if (!g_flush_at_exit_registered)
      g_flush_at_exit_registered = Py_AtExit(&flush_recorder_at_exit) == 0;
    // Interrupted while the previous recorder finished its file, the new one is installed all
    // the same.
    if (!install_recorder(std::move(*recorder))) return nullptr;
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
      without_lock([&] { recorder->flush(); });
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
    std::shared_ptr<core::Recorder> recorder = core::current_recorder();
    const std::string text = without_lock([&] {
      if (auto* ring = dynamic_cast<core::RingRecorder*>(recorder.get())) {
        core::RingRecorder::Snapshot snapshot = ring->snapshot();
        return recorder_contents_json(snapshot.records, snapshot.dropped, snapshot.evicted);
      }
      if (auto* jsonl = dynamic_cast<core::JsonlRecorder*>(recorder.get()))
        return recorder_contents_json({}, jsonl->dropped(), 0);
      return recorder_contents_json({}, 0, 0);
    });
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
    core::OtherSchemaLines other_schema;
    core::Result<std::vector<core::Recording>> recordings =
        core::read_recordings_jsonl(*text, &skipped, &other_schema);
    if (!recordings) return raise(recordings.error());
    const std::vector<core::Warning> warnings = core::recordings_warnings(skipped, other_schema);
    for (const core::Warning& warning : warnings)
      logging::event(logging::Level::Warn, kRecordingLogTarget, warning.text(),
                     {{"skipped", skipped.count}, {"other_schema", other_schema.count}});
    // Told before the model is made: a warning made an error makes none.
    if (!warn_in_python({}, warnings)) return nullptr;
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
  return keywords_function("init_recording", &init_recording, docs::init_recording);
}

PyMethodDef init_recording_ring_def() {
  return keywords_function("init_recording_ring", &init_recording_ring, docs::init_recording_ring);
}

PyMethodDef recording_stop_def() {
  return no_arguments_function("recording_stop", &recording_stop, docs::recording_stop);
}

PyMethodDef recording_flush_def() {
  return no_arguments_function("recording_flush", &recording_flush, docs::recording_flush);
}

PyMethodDef recording_read_def() {
  return no_arguments_function("recording_read", &recording_read, docs::recording_read);
}

PyMethodDef mock_replay_def() {
  return keywords_function("mock_replay", &mock_replay, docs::mock_replay);
}

}  // namespace qelvo::python
