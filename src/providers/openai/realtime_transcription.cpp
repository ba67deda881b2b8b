/*
 * Opens a WebSocket transcription session and exposes it as a pull-based stream of items. The
 * opening function checks the model, builds the socket address and the session settings, connects,
 * sends those settings and hands the socket to a stream object. Each next() call there drains a
 * queue first; when it is empty, the next audio chunk is raced against the next server event, the
 * chunk is sent and the event is translated into queued items. Once the audio ends, a commit
 * message goes out and just server events are read. A completed transcript, a failure or a closed
 * socket sets finishing_, and the stream ends after the queue has been emptied.
 */
#include "providers/openai/detail/realtime_transcription.hpp"

#include <deque>
#include <memory>
#include <utility>

#include "core/encoding/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/timer.hpp"
#include "provider_utils/ws/session.hpp"
#include "providers/openai/detail/transcription_request.hpp"
#include "providers/openai/transcription.hpp"

namespace qelvo::providers::openai {

namespace part = core::transcription_part;
using core::Result;
using core::Task;
using core::TranscriptionStreamItem;

// Strips the trailing slashes before the path is appended, so an https base ending in "/v1//"
// gives a wss address ending in "/v1/realtime?intent=transcription", with no doubled slash.
std::string realtime_transcription_url(std::string_view base_url) {
  while (base_url.ends_with('/'))
    base_url.remove_suffix(1);
  std::string url;
  if (base_url.starts_with("https://")) {
    url = "wss://" + std::string(base_url.substr(8));
  } else if (base_url.starts_with("http://")) {
    url = "ws://" + std::string(base_url.substr(7));
  } else {
    url = std::string(base_url);
  }
  return url + "/realtime?intent=transcription";
}

// Builds the message from the inside out, because each object is moved into its parent and cannot
// be extended afterwards. The nesting is session, audio, input, and the input holds the format,
// transcription and turn_detection members. Optional settings that are absent leave no member
// behind.
json::Value session_update_message(const core::InputAudioFormat& format, std::string_view model_id,
                                   const TranscriptionProviderOptions& settings) {
  json::Object audio_format;
  audio_format.push_back("type", json::Value(format.format_type));
  if (format.rate) audio_format.push_back("rate", json::Value(*format.rate));
  json::Object transcription;
  transcription.push_back("model", json::Value(model_id));
  if (settings.language) transcription.push_back("language", json::Value(*settings.language));
  if (settings.prompt) transcription.push_back("prompt", json::Value(*settings.prompt));
  json::Object input;
  input.push_back("format", json::Value(std::move(audio_format)));
  input.push_back("transcription", json::Value(std::move(transcription)));
  // Written out even though it carries no setting; the end of the audio is marked by the commit
  // message that on_chunk sends.
  input.push_back("turn_detection", json::Value());
  json::Object audio;
  audio.push_back("input", json::Value(std::move(input)));
  json::Object session;
  session.push_back("type", json::Value("transcription"));
  session.push_back("audio", json::Value(std::move(audio)));
  // An absent list leaves the member out, while a list that is present but empty is sent as an
  // empty array.
  if (settings.include) {
    json::Array items;
    for (const auto& item : *settings.include)
      items.emplace_back(item);
    session.push_back("include", json::Value(std::move(items)));
  }
  json::Object message;
  message.push_back("type", json::Value("session.update"));
  message.push_back("session", json::Value(std::move(session)));
  return json::Value(std::move(message));
}

// Writes the JSON text by hand so that the audio is encoded straight into the output instead of
// passing through a JSON tree first. The bytes 1, 2, 3 become "audio":"AQID".
std::string append_message(const core::FileBytes& chunk) {
  std::string out = R"({"type":"input_audio_buffer.append","audio":)";
  if (const auto* binary = std::get_if<core::FileBytes::Binary>(&chunk)) {
    // Base64 output holds no character that JSON has to escape, so plain quotes around it are
    // enough.
    out += '"';
    encoding::base64_encode_to(out, binary->bytes);
    out += '"';
  } else {
    // Text that arrives already encoded is not checked here, so the JSON writer quotes and escapes
    // it.
    json::to_text(out, std::get<core::FileBytes::Base64>(chunk).text);
  }
  out += '}';
  return out;
}

namespace {

// Wraps an error as a stream item, which lets failures travel through the same queue as the parts
// and keep their place behind what was queued earlier.
TranscriptionStreamItem failure(core::CoreError error) {
  return std::unexpected(std::move(error));
}

// A missing member and one that is not a string both give nullopt, so callers treat a malformed
// member as absent. The returned string is a copy and does not depend on the event.
std::optional<std::string> text_member(const json::Value& event, std::string_view key) {
  const json::Value* value = event.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// The failure a server event reports in its "error" object: its message (else `fallback`), and its
// code, else its type, as the provider code.
core::CoreError server_error(const json::Value& event, std::string fallback) {
  std::string message = std::move(fallback);
  std::optional<std::string> code;
  // Without an "error" object the fallback message stays and there is no provider code.
  if (const json::Value* error = event.find("error"); error != nullptr && error->is_object()) {
    if (auto text = text_member(*error, "message")) message = std::move(*text);
    code = text_member(*error, "code");
    // A null code is not a string, so an error with "code": null and "type":
    // "invalid_request_error" reports invalid_request_error.
    if (!code) code = text_member(*error, "type");
  }
  core::CoreError out = ws::api_call_error_from_message(std::move(message));
  out.api_call_error()->provider_code = std::move(code);
  return out;
}

// The generator of a connected session: audio chunks out, transcription events in.
class RealtimeTranscriptionStream final : public core::TranscriptionPartStream {
 public:
  // Takes over a session that is already connected and has been sent its settings; nothing is read
  // from the socket or the audio source until next() runs.
  RealtimeTranscriptionStream(ws::WebSocketSession session, std::optional<std::string> language,
                              std::unique_ptr<core::AudioChunkSource> audio, bool include_raw,
                              std::vector<core::Warning> warnings)
      : session_(std::move(session)),
        warnings_(std::move(warnings)),
        language_(std::move(language)),
        audio_(std::move(audio)),
        include_raw_(include_raw) {}

  // The coroutine works on this object through a pointer, so the stream must outlive the task it
  // returns.
  Task<std::optional<TranscriptionStreamItem>> next() override { return next_item(this); }

 private:
  // A static coroutine taking its object by pointer: no captured `this` in a lambda frame.
  static Task<std::optional<TranscriptionStreamItem>> next_item(RealtimeTranscriptionStream* self);
  // The outer optional of `out` stays empty if the audio side did not finish; an empty inner one
  // means the audio has ended.
  static Task<void> take_chunk(core::AudioChunkSource* audio,
                               std::optional<std::optional<core::FileBytes>>& out);
  // The outer optional stays empty if no event arrived in time. Inside it, an error is a socket
  // failure and an empty optional is a closed socket.
  static Task<void> take_event(ws::WebSocketSession* session,
                               std::optional<Result<std::optional<ws::WebSocketEvent>>>& out);

  Task<void> on_chunk(std::optional<core::FileBytes> chunk);
  // Sends while reading events into the queue: a peer that stops reading until its own events
  // are taken would otherwise block both sides for good.
  static Task<Result<void>> send_reading(RealtimeTranscriptionStream* self, std::string text);
  static Task<void> send_into(ws::WebSocketSession* session, std::string text,
                              std::optional<Result<void>>& out);
  static Task<void> read_while_sending(RealtimeTranscriptionStream* self);
  void on_event(Result<std::optional<ws::WebSocketEvent>> event);
  // Ends the stream after what is queued; with `close`, the close handshake runs first.
  void end(bool close) {
    // Sets flags and nothing more: next_item still hands out the queued items before it acts on
    // them.
    finishing_ = true;
    close_ = close;
  }
  // Moving the session into a local destroys it on return, which releases the connection while the
  // stream object itself lives on.
  void drop_socket() { ws::WebSocketSession gone = std::move(session_); }

  ws::WebSocketSession session_;
  std::vector<core::Warning> warnings_;  // handed out with the stream's start
  // The language that was requested, repeated in the Finish part; it is not read from the server.
  std::optional<std::string> language_;
  // Null when no source was given, after the audio has ended, and after the stream has finished.
  std::unique_ptr<core::AudioChunkSource> audio_;
  bool include_raw_ = false;
  bool started_ = false;
  // Switches next_item from racing audio against events to reading events alone.
  bool audio_ended_ = false;
  bool commit_sent_ = false;
  // Once set, no further event is read or handled, but the queue is still drained.
  bool finishing_ = false;
  bool close_ = false;
  // Asks for the close handshake ahead of the queued items rather than behind them.
  bool close_first_ = false;
  // From here on, each next() call returns nullopt without touching the socket.
  bool finished_ = false;
  std::deque<TranscriptionStreamItem> queue_;
};

Task<void> RealtimeTranscriptionStream::take_chunk(
    core::AudioChunkSource* audio, std::optional<std::optional<core::FileBytes>>& out) {
  std::optional<core::FileBytes> chunk = co_await audio->next();
  out.emplace(std::move(chunk));
}

Task<void> RealtimeTranscriptionStream::take_event(
    ws::WebSocketSession* session, std::optional<Result<std::optional<ws::WebSocketEvent>>>& out) {
  Result<std::optional<ws::WebSocketEvent>> event = co_await ws::next_ws_event(*session);
  // Filled just after the await has completed, so an abandoned read leaves `out` empty and the
  // caller can tell the two cases apart.
  out.emplace(std::move(event));
}

Task<void> RealtimeTranscriptionStream::send_into(ws::WebSocketSession* session, std::string text,
                                                  std::optional<Result<void>>& out) {
  Result<void> sent = co_await ws::send_ws_text(*session, std::move(text));
  out.emplace(std::move(sent));
}

Task<void> RealtimeTranscriptionStream::read_while_sending(RealtimeTranscriptionStream* self) {
  // Leaving the loop must not end the coroutine: a return would win the race in send_reading and
  // abandon a send that is still running.
  while (!self->finishing_) {
    Result<std::optional<ws::WebSocketEvent>> event = co_await ws::next_ws_event(self->session_);
    self->on_event(std::move(event));
  }
  // The stream ends after the send; until then this side only waits to be cancelled.
  co_await core::sleep_until(core::SteadyTime::max());
}

Task<Result<void>> RealtimeTranscriptionStream::send_reading(RealtimeTranscriptionStream* self,
                                                             std::string text) {
  std::optional<Result<void>> sent;
  // `sent` lives in this frame, which stays suspended until the race is over, so the reference
  // given to send_into remains valid. Events that arrive meanwhile go through on_event and may set
  // finishing_, which callers have to check afterwards.
  co_await core::race_first(send_into(&self->session_, std::move(text), sent),
                            read_while_sending(self));
  // The race ended without a result from the send, which is reported as an abort.
  if (!sent) co_return std::unexpected(core::CoreError::aborted());
  co_return std::move(*sent);
}

// Sends one chunk, or the commit message when the chunk is empty. A send failure becomes a queued
// error item and ends the stream without a close handshake.
Task<void> RealtimeTranscriptionStream::on_chunk(std::optional<core::FileBytes> chunk) {
  if (!chunk) {
    audio_ended_ = true;
    audio_.reset();  // the pushing side learns that nobody takes chunks any more
    if (commit_sent_) co_return;
    // Set before the send, so a commit that fails is not tried a second time.
    commit_sent_ = true;
    std::string commit(kCommitMessage);
    Result<void> sent = co_await send_reading(this, std::move(commit));
    // If an event read during the send has already ended the stream, that outcome stands and the
    // send error is dropped. Otherwise an error could follow a Finish part.
    if (!sent && !finishing_) {
      queue_.push_back(failure(std::move(sent.error())));
      end(false);
    }
    co_return;
  }
  std::string append = append_message(*chunk);
  Result<void> sent = co_await send_reading(this, std::move(append));
  if (!sent && !finishing_) {
    queue_.push_back(failure(std::move(sent.error())));
    end(false);
  }
}

// Translates one socket result into queue items. It is called just while finishing_ is false, so
// whatever arrives here comes before the stream has its outcome.
void RealtimeTranscriptionStream::on_event(Result<std::optional<ws::WebSocketEvent>> event) {
  if (!event) {
    queue_.push_back(failure(std::move(event.error())));
    end(false);
    return;
  }
  // A closed socket is an error here, since a completed transcript would already have set
  // finishing_. There is no peer left for a handshake, hence end(false).
  if (!*event) {
    queue_.push_back(failure(
        ws::api_call_error_from_message("realtime transcription socket closed before completion")));
    end(false);
    return;
  }
  if ((*event)->kind != ws::WebSocketEvent::Kind::Text) return;
  json::Expected<json::Value> parsed = json::parse((*event)->data);
  // Text that is not valid JSON is skipped and does not end the stream; it yields no raw part
  // either.
  if (!parsed) return;
  // Queued ahead of the parts derived from the same event, and also for event types that are
  // ignored below.
  if (include_raw_) queue_.push_back(core::TranscriptionStreamPart(part::Raw{*parsed}));
  if (!parsed->is_object()) return;
  const std::optional<std::string> type = text_member(*parsed, "type");
  if (!type) return;
  if (*type == "conversation.item.input_audio_transcription.delta") {
    part::TranscriptDelta delta;
    delta.id = text_member(*parsed, "item_id");
    // A delta event without text still yields a part, with an empty string.
    delta.delta = text_member(*parsed, "delta").value_or(std::string());
    queue_.push_back(core::TranscriptionStreamPart(std::move(delta)));
  } else if (*type == "conversation.item.input_audio_transcription.completed") {
    std::string transcript = text_member(*parsed, "transcript").value_or(std::string());
    part::TranscriptFinal final_part;
    final_part.id = text_member(*parsed, "item_id");
    // Copied here because the same text is moved into the Finish part below.
    final_part.text = transcript;
    queue_.push_back(core::TranscriptionStreamPart(std::move(final_part)));
    part::Finish finish;
    finish.text = std::move(transcript);
    finish.language = language_;
    queue_.push_back(core::TranscriptionStreamPart(std::move(finish)));
    // The flags take effect after the queue is drained. A transcript "hi" gives a final part "hi",
    // then a Finish with "hi", then the close handshake and nullopt.
    end(true);
  } else if (*type == "error" || *type == "conversation.item.input_audio_transcription.failed") {
    // A failed transcription is the end of this session as much as an error is: the audio was
    // committed once, and no completed event will follow.
    queue_.push_back(
        failure(server_error(*parsed, *type == "error" ? "realtime transcription error"
                                                       : "realtime transcription failed")));
    // Closed before the error goes out: a consumer stops at an error item and never polls
    // again, so a close left for later would not happen.
    end(true);
    close_first_ = true;
  }
}

// Runs one step per pass until an item can be returned. The order of the checks matters: a
// requested early close comes first, then queued items, then the end of the stream, and just after
// those any new input.
Task<std::optional<TranscriptionStreamItem>> RealtimeTranscriptionStream::next_item(
    RealtimeTranscriptionStream* self) {
  for (;;) {
    if (self->close_first_) {
      // Both flags are cleared so that the ending branch below does not run the handshake again.
      self->close_first_ = false;
      self->close_ = false;
      co_await ws::close_ws_session(self->session_);
    }
    if (!self->queue_.empty()) {
      TranscriptionStreamItem item = std::move(self->queue_.front());
      self->queue_.pop_front();
      co_return item;
    }
    if (self->finished_) co_return std::nullopt;
    if (self->finishing_) {
      // Reached with an empty queue, so the consumer already has the last item before this
      // handshake is awaited. The socket and the audio source are then released without waiting
      // for the stream's destruction.
      if (self->close_) co_await ws::close_ws_session(self->session_);
      self->drop_socket();
      self->audio_.reset();
      self->finished_ = true;
      co_return std::nullopt;
    }
    // The queue is empty on the first pass, so the start part with its warnings precedes
    // everything else, before any audio or event is taken.
    if (!self->started_) {
      self->started_ = true;
      co_return TranscriptionStreamItem(
          core::TranscriptionStreamPart(part::StreamStart{std::move(self->warnings_)}));
    }
    // A stream opened without an audio source is treated as one whose audio has just ended: the
    // commit is sent and events are read from then on.
    if (!self->audio_ && !self->audio_ended_) {
      co_await self->on_chunk(std::nullopt);
      continue;
    }
    if (self->audio_ended_) {
      self->on_event(co_await ws::next_ws_event(self->session_));
      continue;
    }
    // Audio and server events at once; the one that loses is abandoned (neither loses an
    // item), and whatever both produced is handled, the chunk first.
    std::optional<std::optional<core::FileBytes>> chunk;
    // Fresh for each pass; after the race, either one or both may be filled.
    std::optional<Result<std::optional<ws::WebSocketEvent>>> event;
    co_await core::race_first(take_chunk(self->audio_.get(), chunk),
                              take_event(&self->session_, event));
    if (chunk) co_await self->on_chunk(std::move(*chunk));
    // Sending the chunk may have ended the stream, in which case this event is dropped so that
    // nothing is queued behind the closing item.
    if (event && !self->finishing_) self->on_event(std::move(*event));
  }
}

}  // namespace

// Failures up to the sent settings are returned as the Result; later ones arrive as items of the
// stream. The model check comes first, so an unsupported model never causes a connection.
Task<Result<core::TranscriptionStreamResult>> open_realtime_transcription(
    OpenAIConfig config, std::string model_id, core::TranscriptionStreamOptions options) {
  if (!is_realtime_transcription_model(model_id)) {
    co_return std::unexpected(core::CoreError::unsupported_functionality(
        "streaming transcription is not supported by `" + model_id +
        "` (realtime models such as gpt-realtime-whisper only)"));
  }
  std::vector<core::Warning> warnings;
  core::Result<TranscriptionProviderOptions> read =
      read_session_provider_options(options.provider_options, warnings);
  if (!read) co_return std::unexpected(std::move(read.error()));
  TranscriptionProviderOptions settings = std::move(*read);
  // A session's transcription takes a language and a prompt, and no sampling temperature or
  // timestamps.
  if (settings.temperature) {
    warnings.push_back(
        core::Warning::unsupported("provider_options.openai.temperature",
                                   "OpenAI realtime transcription sessions take no temperature."));
  }
  if (settings.timestamp_granularities) {
    warnings.push_back(
        core::Warning::unsupported("provider_options.openai.timestampGranularities",
                                   "OpenAI realtime transcription sessions give no timestamps."));
  }
  ws::WebSocketConnectOptions connect;
  connect.url = realtime_transcription_url(config.base_url);
  for (auto& [name, value] : build_transcription_headers(config, options.headers))
    connect.headers.emplace_back(name, value);
  connect.timeouts = options.timeout;
  connect.abort_signal = options.abort_signal;
  // Built before the language is moved out of the settings further down.
  const json::Value update = session_update_message(options.input_audio_format, model_id, settings);

  Result<ws::WebSocketSession> session = co_await ws::connect_ws_session(std::move(connect));
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Serialized once, so the request body reported in the result is exactly the text that was sent.
  std::string text = json::write(update);
  ws::WsSendOutcome sent = co_await ws::send_ws_message(*session, text);
  if (Result<void> mapped = ws::map_ws_send_outcome(std::move(sent)); !mapped) {
    co_return std::unexpected(std::move(mapped.error()));
  }

  core::TranscriptionStreamResult result;
  result.request.body = std::move(text);
  result.response.timestamp = core::result_timestamp_now();
  result.response.model_id = model_id;
  // The warnings go into the stream, which hands them out with its start part.
  result.stream = std::make_unique<RealtimeTranscriptionStream>(
      std::move(*session), std::move(settings.language), std::move(options.audio),
      options.include_raw_chunks, std::move(warnings));
  co_return result;
}

core::Task<core::Result<core::TranscriptionStreamResult>> OpenAITranscriptionModel::do_stream(
    core::TranscriptionStreamOptions options) const {
  // The configuration and model id are copied into the coroutine's parameters, so the running task
  // does not refer to this model object.
  return open_realtime_transcription(config_, model_id_, std::move(options));
}

}  // namespace qelvo::providers::openai
