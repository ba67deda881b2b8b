// A live transcription session. start_transcription_session spawns one driver task on the runtime
// that opens the model's stream, feeds it the audio pushed from Python (through a channel of 64
// chunks) and writes each part as JSON text into a channel of 256 items that next_part drains.
// close() fires the session's abort signal, which ends every wait of the provider's session.
//
// Dropping the Python object without close() does the same: the signal fires, the driver ends at
// its next wait, and with it the provider's reader, writer and socket.
#include "python/multimodal/transcription_session.hpp"

#include <array>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/generate/generate_log.hpp"
#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/runtime.hpp"
#include "core/types/multimodal/interfaces.hpp"
#include "core/types/multimodal/transcription_stream.hpp"
#include "python/args.hpp"
#include "python/blocking.hpp"
#include "python/conventions.hpp"
#include "python/functions.hpp"
#include "python/guard.hpp"
#include "python/multimodal/classes.hpp"
#include "python/native_object.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {

namespace {

// The options of start_transcription_session.
struct SessionOpts {
  std::optional<core::InputAudioFormat> input_audio_format;
  std::optional<core::ProviderOptionsMap> provider_options;
  std::optional<core::HeaderMap> headers;
  std::optional<bool> include_raw_chunks;
  std::optional<core::TimeoutConfiguration> timeout;
  // Not read: what the reading noticed of the text, which the session's StreamStart carries
  // first among its warnings.
  std::vector<core::Warning> warnings;
};

}  // namespace

}  // namespace qelvo::python

namespace qelvo::json {
template <>
struct Record<python::SessionOpts> {
  using R = python::SessionOpts;
  static constexpr std::string_view name = "SessionOpts";
  static constexpr auto fields = std::tuple{
      field("input_audio_format", &R::input_audio_format),
      field("provider_options", &R::provider_options),
      field("headers", &R::headers),
      field("include_raw_chunks", &R::include_raw_chunks),
      field("timeout", &R::timeout),
  };
};
}  // namespace qelvo::json

namespace qelvo::python {

namespace {

constexpr std::size_t kAudioChannelCapacity = 64;
constexpr std::size_t kPartsChannelCapacity = 256;

using AudioChannel = core::Channel<core::FileBytes>;
// The JSON text of a part, or the error that ends the session.
using PartItem = std::variant<std::string, core::CoreError>;
using PartsChannel = core::Channel<PartItem>;

// The provider's view of the audio channel. Dropping it closes the channel, so pushes then fail
// with "session ended".
class ChannelAudioSource final : public core::AudioChunkSource {
 public:
  explicit ChannelAudioSource(AudioChannel channel) : channel_(std::move(channel)) {}
  ~ChannelAudioSource() override { channel_.close(); }
  core::Task<std::optional<core::FileBytes>> next() override { return channel_.receive(); }

 private:
  AudioChannel channel_;
};

// The audio input: open until input_done or close. The mutex is held only to look at or change
// the flag, never across a wait.
struct AudioInput {
  std::mutex mutex;  // per-object lock: one session's
  bool open = true;
  AudioChannel channel{kAudioChannelCapacity};
};

// The reading side; next_part calls take the mutex for their whole wait, one at a time.
struct PartsOutput {
  explicit PartsOutput(PartsChannel c) : channel(std::move(c)) {}
  core::AsyncMutex mutex;
  PartsChannel channel;
};

struct SessionSlot {
  SessionSlot(core::AbortSignal s, std::shared_ptr<AudioInput> a, std::shared_ptr<PartsOutput> p)
      : signal(std::move(s)), audio(std::move(a)), parts(std::move(p)) {}
  SessionSlot(SessionSlot&&) noexcept = default;
  SessionSlot& operator=(SessionSlot&&) noexcept = default;
  ~SessionSlot() {
    if (!audio) return;  // moved from
    // Nobody can read or push any more: end the audio, refuse further parts and stop the
    // provider's session, so that no task keeps running or holds the socket.
    {
      std::lock_guard lock(audio->mutex);
      audio->open = false;
    }
    audio->channel.close();
    parts->channel.close();
    signal.abort();
  }

  core::AbortSignal signal;
  std::shared_ptr<AudioInput> audio;
  std::shared_ptr<PartsOutput> parts;
};

PyObject* session_type_object = nullptr;

core::Task<core::Result<bool>> send_part(PartsChannel parts, PartItem item) {
  const bool sent = co_await parts.send(std::move(item));
  co_return sent;
}

// Puts one item into the parts channel: at once when there is room, else waiting for room or the
// signal. False when the item was dropped (the reader is gone, or the session was closed while the
// channel was full).
core::Task<bool> deliver(PartsChannel parts, core::AbortSignal signal, PartItem item) {
  if (parts.size() < parts.capacity()) co_return co_await parts.send(std::move(item));
  if (signal.is_aborted()) co_return false;
  core::Result<bool> sent = co_await core::race_abort(signal, send_part(parts, std::move(item)));
  co_return sent&&* sent;
}

// An error that ends the session; once the session was closed it is dropped, so that next_part
// after close() gives the queued parts and then None.
core::Task<void> deliver_error(PartsChannel parts, core::AbortSignal signal,
                               core::CoreError error) {
  if (signal.is_aborted()) co_return;
  PartItem item(std::move(error));
  co_await deliver(std::move(parts), std::move(signal), std::move(item));
}

// Logs the warnings of the session's options where no StreamStart came to carry them.
void log_session_warnings(const core::TranscriptionModelApi& model,
                          const std::vector<core::Warning>& warnings) {
  core::log_call_warnings("start_transcription_session", model.provider(), model.model_id(),
                          warnings);
}

core::Task<void> drain_stream(const core::TranscriptionModelApi& model,
                              core::TranscriptionPartStream& stream, PartsChannel parts,
                              core::AbortSignal signal, AudioChannel audio,
                              std::vector<core::Warning> noticed) {
  std::string text;
  bool started = false;
  for (;;) {
    std::optional<core::TranscriptionStreamItem> item = co_await stream.next();
    if (!item || !*item) {
      if (!started) log_session_warnings(model, noticed);
      if (!item) co_return;
      audio.close();
      co_await deliver_error(parts, signal, std::move(item->error()));
      co_return;
    }
    if (auto* start = std::get_if<core::transcription_part::StreamStart>(&**item)) {
      if (!started)
        start->warnings.insert(start->warnings.begin(), std::make_move_iterator(noticed.begin()),
                               std::make_move_iterator(noticed.end()));
      started = true;
      log_session_warnings(model, start->warnings);
    }
    text.reserve(128);
    core::write_transcription_stream_part(text, **item);
    PartItem part_text(std::move(text));
    if (!co_await deliver(parts, signal, std::move(part_text))) co_return;
    text = std::string();
  }
}

// The driver: opens the model's stream and hands its parts to Python until it ends.
//
// The audio channel is closed before the session's last item goes out, not when the provider
// lets go of its end: a reader that has seen the error or the end must find every later push
// refused, and the provider may hold the audio until its stream is dropped.
core::Task<void> session_task(core::TranscriptionModel model, SessionOpts opts,
                              core::AbortSignal signal, PartsChannel parts, AudioChannel audio) {
  core::TranscriptionStreamOptions options;
  if (opts.input_audio_format) options.input_audio_format = std::move(*opts.input_audio_format);
  options.audio = std::make_unique<ChannelAudioSource>(audio);
  options.provider_options = std::move(opts.provider_options);
  options.headers = std::move(opts.headers);
  options.timeout = opts.timeout;
  options.include_raw_chunks = opts.include_raw_chunks.value_or(false);
  options.abort_signal = signal;
  core::Result<core::TranscriptionStreamResult> opened =
      co_await model->do_stream(std::move(options));
  if (!opened) {
    log_session_warnings(*model, opts.warnings);
    audio.close();
    co_await deliver_error(parts, signal, std::move(opened.error()));
  } else {
    std::unique_ptr<core::TranscriptionPartStream> stream = std::move(opened->stream);
    co_await drain_stream(*model, *stream, parts, signal, audio, std::move(opts.warnings));
  }
  audio.close();
  parts.close();
}

// Runs the driver and turns an escaping exception into an error item, so the reader sees it.
core::Task<void> guarded_session_task(core::TranscriptionModel model, SessionOpts opts,
                                      core::AbortSignal signal, PartsChannel parts,
                                      AudioChannel audio) {
  std::optional<std::string> fault;
  try {
    co_await session_task(std::move(model), std::move(opts), signal, parts, audio);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "internal fault in a transcription session";
  }
  if (fault) {
    audio.close();
    PartItem item(core::CoreError::other(*fault));
    co_await parts.send(std::move(item));
    parts.close();
  }
}

core::Result<SessionOpts> read_session_opts(const std::optional<std::string>& text) {
  if (!text || is_absent_json(*text)) return SessionOpts{};
  std::vector<core::Warning> noticed;
  json::Expected<SessionOpts> opts =
      read_noticing([&] { return json::from_text<SessionOpts>(*text); }, noticed);
  if (!opts) {
    return std::unexpected(
        core::CoreError::invalid_argument("invalid opts_json: " + opts.error().to_string()));
  }
  // The session's StreamStart carries them, with its other warnings.
  opts->warnings = std::move(noticed);
  return std::move(*opts);
}

PyObject* start_transcription_session(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> params = {"model", "opts_json"};
    std::array<PyObject*, 2> slots{};
    if (!bind_arguments({nullptr, "start_transcription_session", params, 1}, args, kwargs, slots)) {
      return nullptr;
    }
    core::TranscriptionModel model = transcription_model_of(slots[0], "model");
    if (!model) return nullptr;
    std::optional<std::optional<std::string>> opts_text =
        extract_optional_text(slots[1], "opts_json");
    if (!opts_text) return nullptr;
    core::Result<SessionOpts> opts = read_session_opts(*opts_text);
    if (!opts) return raise(opts.error());
    if (transcription_session_type() == nullptr) return nullptr;

    core::AbortSignal signal;
    auto audio = std::make_shared<AudioInput>();
    PartsChannel parts(kPartsChannelCapacity);
    auto output = std::make_shared<PartsOutput>(parts);
    PyObject* session =
        new_native_object(session_type_object, SessionSlot(signal, audio, std::move(output)));
    if (session == nullptr) return nullptr;
    core::spawn(guarded_session_task(std::move(model), std::move(*opts), signal, std::move(parts),
                                     audio->channel));
    return session;
  });
}

Borrow<SessionSlot> borrow_session(PyObject* self) {
  return Borrow<SessionSlot>(self, session_type_object, "TranscriptionSession",
                             Borrow<SessionSlot>::Mode::Shared);
}

core::Task<core::Result<bool>> push_chunk(AudioChannel channel, core::FileBytes chunk) {
  const bool sent = co_await channel.send(std::move(chunk));
  co_return sent;
}

PyObject* push_audio(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"data"};
    std::array<PyObject*, 1> slots{};
    if (!bind_arguments({"TranscriptionSession", "push_audio", params, 1}, args, kwargs, slots)) {
      return nullptr;
    }
    if (!PyBytes_Check(slots[0])) {
      raise_argument_type_error(slots[0], "data", "PyBytes");
      return nullptr;
    }
    Borrow<SessionSlot> session = borrow_session(self);
    if (!session.ok()) return nullptr;
    std::optional<AudioChannel> channel;
    {
      std::lock_guard lock(session->audio->mutex);
      if (session->audio->open) channel = session->audio->channel;
    }
    if (!channel) return raise(core::CoreError::other("audio input already finished"));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(slots[0], &data, &size) != 0) return nullptr;
    core::Bytes bytes(reinterpret_cast<const std::uint8_t*>(data),
                      reinterpret_cast<const std::uint8_t*>(data) + size);
    // Ctrl-C abandons this push only (its chunk is not queued); the session goes on.
    std::optional<core::Result<bool>> sent =
        run_blocking(push_chunk(std::move(*channel), core::FileBytes::binary(std::move(bytes))),
                     core::AbortSignal());
    if (!sent) return nullptr;
    if (!*sent || !**sent) return raise(core::CoreError::other("session ended"));
    Py_RETURN_NONE;
  });
}

core::Task<core::Result<std::optional<PartItem>>> receive_any(PartsChannel parts) {
  std::optional<PartItem> item = co_await parts.receive();
  co_return item;
}

// Waits for the reading side, then for one item; nullopt at the end of the parts.
core::Task<core::Result<std::optional<PartItem>>> receive_in_turn(
    std::shared_ptr<PartsOutput> output) {
  core::AsyncMutex::Guard guard = co_await output->mutex.lock();
  co_return co_await receive_any(output->channel);
}

// One item within the limit; nullopt at the end of the parts. The limit covers the wait for the
// reading side too: another thread's read without a limit must not hold this one past its own.
core::Task<core::Result<std::optional<PartItem>>> receive_part(
    std::shared_ptr<PartsOutput> output, std::optional<std::int64_t> limit_ms) {
  const core::CoreError timed_out =
      core::CoreError::timeout("no transcription part within timeout");
  if (std::optional<core::AsyncMutex::Guard> guard = output->mutex.try_lock()) {
    if (std::optional<PartItem> ready = output->channel.try_receive()) {
      co_return std::optional<PartItem>(std::move(*ready));
    }
    if (limit_ms && *limit_ms == 0) {
      if (output->channel.is_closed()) {
        if (std::optional<PartItem> last = output->channel.try_receive()) {
          co_return std::optional<PartItem>(std::move(*last));
        }
        co_return std::optional<PartItem>{};
      }
      co_return std::unexpected(timed_out);
    }
  } else if (limit_ms && *limit_ms == 0) {
    // Another thread's read waits for the next item: there is none to look at.
    co_return std::unexpected(timed_out);
  }
  if (!limit_ms) co_return co_await receive_in_turn(std::move(output));
  co_return co_await core::with_timeout(receive_in_turn(std::move(output)),
                                        std::chrono::milliseconds(*limit_ms), timed_out);
}

PyObject* next_part(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> params = {"timeout_ms"};
    std::array<PyObject*, 1> slots{};
    // Leaving the limit out means no limit; None is not an integer.
    const Signature signature{"TranscriptionSession", "next_part", params, 0, false};
    if (!bind_arguments(signature, args, kwargs, slots)) {
      return nullptr;
    }
    std::optional<std::int64_t> limit_ms;
    if (slots[0] != nullptr) {
      if (!PyLong_Check(slots[0]) && !PyIndex_Check(slots[0])) {
        raise_argument_type_error(slots[0], "timeout_ms", "i64");
        return nullptr;
      }
      const long long value = PyLong_AsLongLong(slots[0]);
      if (value == -1 && PyErr_Occurred()) return nullptr;
      if (value >= 0) limit_ms = value;
    }
    Borrow<SessionSlot> session = borrow_session(self);
    if (!session.ok()) return nullptr;
    // Ctrl-C abandons this wait only; the session and its queued parts stay.
    std::optional<core::Result<std::optional<PartItem>>> received =
        run_blocking(receive_part(session->parts, limit_ms), core::AbortSignal());
    if (!received) return nullptr;
    if (!*received) return raise(received->error());
    std::optional<PartItem>& item = **received;
    if (!item) Py_RETURN_NONE;
    if (auto* text = std::get_if<std::string>(&*item)) return new_str(*text);
    // An error item is the session's last: a later call says it ended, without waiting for the
    // driver to close the channel after it.
    session->parts->channel.close();
    return raise(std::get<core::CoreError>(*item));
  });
}

// Ends the audio: the provider sends what is queued, then commits.
void finish_audio(AudioInput& audio) {
  {
    std::lock_guard lock(audio.mutex);
    if (!audio.open) return;
    audio.open = false;
  }
  audio.channel.close();
}

PyObject* input_done(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Borrow<SessionSlot> session = borrow_session(self);
    if (!session.ok()) return nullptr;
    finish_audio(*session->audio);
    Py_RETURN_NONE;
  });
}

PyObject* close_session(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Borrow<SessionSlot> session = borrow_session(self);
    if (!session.ok()) return nullptr;
    finish_audio(*session->audio);
    session->signal.abort();
    Py_RETURN_NONE;
  });
}

PyMethodDef session_methods[] = {
    {"push_audio", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&push_audio)),
     METH_VARARGS | METH_KEYWORDS, docs::TranscriptionSession_push_audio},
    {"next_part", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&next_part)),
     METH_VARARGS | METH_KEYWORDS, docs::TranscriptionSession_next_part},
    {"close", &close_session, METH_NOARGS, docs::TranscriptionSession_close},
    {"input_done", &input_done, METH_NOARGS, docs::TranscriptionSession_input_done},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* transcription_session_type() {
  if (session_type_object == nullptr) {
    PyType_Slot slots[] = {{Py_tp_methods, session_methods}, {0, nullptr}};
    session_type_object = make_native_type("TranscriptionSession", docs::TranscriptionSession,
                                           static_cast<int>(sizeof(NativeObject<SessionSlot>)),
                                           slots, &native_dealloc<SessionSlot>);
  }
  return session_type_object;
}

PyMethodDef start_transcription_session_def() {
  return keywords_function("start_transcription_session", &start_transcription_session,
                           docs::start_transcription_session);
}

}  // namespace qelvo::python
