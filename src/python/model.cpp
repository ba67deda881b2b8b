#include "python/model.hpp"

#include <array>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/generate/generate.hpp"
#include "core/json/text_buffer.hpp"
#include "core/runtime/race.hpp"
#include "core/runtime/text_channel.hpp"
#include "core/types/stream_part.hpp"
#include "python/args.hpp"
#include "python/blocking.hpp"
#include "python/conventions.hpp"
#include "python/guard.hpp"
#include "python/long_str.hpp"
#include "python/native_object.hpp"
#include "python/stub_docs.hpp"

namespace qelvo::python {
namespace {

// A fault inside a producer task: it must reach the reader as an exception, never as a stream
// that merely ends.
struct ProducerFault {
  std::string message;
};

// A producer task hands the iterator the JSON texts of the elements and, when the stream does
// not simply end, an error or an internal fault after them.
using StreamEnd = std::variant<core::CoreError, ProducerFault>;
using StreamChannel = core::TextChannel<StreamEnd>;
constexpr std::size_t stream_channel_capacity = 256;

// The warnings of a call whose result has no place for them, as the producer hands them over
// for the reading thread to issue.
class UntoldWarnings {
 public:
  void hold(std::span<const core::Warning> warnings) {
    std::lock_guard lock(mutex_);
    warnings_.assign(warnings.begin(), warnings.end());
  }
  std::vector<core::Warning> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(warnings_, {});
  }

 private:
  std::mutex mutex_;  // per-object lock: one stream's
  std::vector<core::Warning> warnings_;
};

struct StreamSlot {
  StreamChannel channel;
  core::AbortSignal abort;
  // The loop the producer runs on: the reader runs it while it waits for texts.
  core::OwnLoopRef loop;
  // Texts taken from the channel in one go; those from `next` on are not handed out yet. While
  // there are some, __next__ neither waits nor releases the interpreter lock.
  StreamChannel::Batch batch;
  std::size_t next = 0;
  // A chunk stream's warnings, until the first __next__ that hands out an item has issued them.
  std::shared_ptr<UntoldWarnings> untold;
  const char* call = nullptr;  // what the warnings are issued as
  StreamSlot(StreamChannel c, core::AbortSignal a, core::OwnLoopRef l,
             std::shared_ptr<UntoldWarnings> u, const char* named)
      : channel(std::move(c)),
        abort(std::move(a)),
        loop(std::move(l)),
        untold(std::move(u)),
        call(named) {}
  StreamSlot(StreamSlot&& other) noexcept
      : channel(other.channel),
        abort(other.abort),
        loop(std::move(other.loop)),
        batch(std::move(other.batch)),
        next(other.next),
        untold(std::move(other.untold)),
        call(other.call),
        owner(std::exchange(other.owner, false)) {}
  StreamSlot& operator=(StreamSlot&&) = delete;
  // Releasing the iterator stops the producer: nobody can read what it would send, and a server
  // that answers slowly (or not at all) would otherwise hold it, its thread's loop and its
  // connection until the next part comes.
  ~StreamSlot() {
    if (!owner) return;
    abort.abort();
    channel.close();
  }
  bool owner = true;  // a moved-from slot leaves the channel to its new owner
};

PyObject* model_type_object = nullptr;
PyObject* stream_type_object = nullptr;

constexpr std::array<const char*, 2> text_params = {"prompt_json", "opts_json"};

// The parsed arguments of a text method, with the call's abort signal in the options.
struct TextCall {
  core::LanguageModel model;
  core::ModelPrompt prompt;
  core::GenerateTextOptions options;
  core::AbortSignal abort;
};

// The arguments of a text method as read under the interpreter lock: the receiver's model and
// views of the UTF-8 texts. Parsing them touches no Python object, so a blocking method parses
// them with the lock released.
struct TextArguments {
  // The receiver's, borrowed for the call: taking a reference of its own is work of the call too.
  const core::LanguageModel* model;
  std::string_view prompt_json;
  std::optional<std::string_view> opts_json;
};

// What the views of TextArguments point into, kept until the call has returned: the receiver's
// borrow and the objects of the texts. A thread that the interpreter ends while it waits holds
// no lock and leaves them alone.
class HeldArguments {
 public:
  HeldArguments() = default;
  HeldArguments(const HeldArguments&) = delete;
  HeldArguments& operator=(const HeldArguments&) = delete;
  ~HeldArguments() {
    if (thread_ending()) return;
    for (PyObject* object : objects_)
      Py_XDECREF(object);
  }
  // Takes over the text's owner; nullopt (with the error set) when there is no text.
  std::optional<std::string_view> keep(std::size_t index, std::optional<Utf8Text> text) {
    if (!text) return std::nullopt;
    objects_[index] = text->owner;
    return text->text;
  }
  std::optional<Borrow<ModelSlot>> receiver;

 private:
  std::array<PyObject*, 2> objects_{};
};

// Binding, receiver, conversion — in that order, and parsing after them, so that an argument
// error always surfaces before anything is sent. nullopt with a Python error set on failure.
std::optional<TextArguments> read_text_arguments(PyObject* self, PyObject* args, PyObject* kwargs,
                                                 const char* method, HeldArguments& held) {
  const Signature signature{"Model", method, text_params, 1};
  std::array<PyObject*, 2> slots{};
  if (!bind_arguments(signature, args, kwargs, slots)) return std::nullopt;
  const Borrow<ModelSlot>& receiver =
      held.receiver.emplace(self, model_type_object, "Model", Borrow<ModelSlot>::Mode::Shared);
  if (!receiver.ok()) return std::nullopt;
  std::optional<std::string_view> prompt_json = held.keep(0, extract_utf8(slots[0], "prompt_json"));
  if (!prompt_json) return std::nullopt;
  std::optional<std::string_view> opts_json;
  if (slots[1] != nullptr) {
    opts_json = held.keep(1, extract_utf8(slots[1], "opts_json"));
    if (!opts_json) return std::nullopt;
  }
  return TextArguments{&receiver->model, *prompt_json, opts_json};
}

core::Result<TextCall> parse_text_call(TextArguments arguments, core::AbortSignal abort) {
  std::vector<core::Warning> prompt_warnings;
  core::Result<core::ModelPrompt> prompt =
      parse_prompt_json(arguments.prompt_json, &prompt_warnings);
  if (!prompt) return std::unexpected(std::move(prompt.error()));
  core::Result<core::GenerateTextOptions> options = parse_generate_options(arguments.opts_json);
  if (!options) return std::unexpected(std::move(options.error()));
  // The prompt's unknown keys come after the options' among the warnings the call starts with.
  options->warnings.insert(options->warnings.end(),
                           std::make_move_iterator(prompt_warnings.begin()),
                           std::make_move_iterator(prompt_warnings.end()));
  options->abort_signal = abort;
  return TextCall{*arguments.model, std::move(*prompt), std::move(*options), std::move(abort)};
}

// The arguments read and parsed, for the methods that hand the call on under the lock (streams).
std::optional<TextCall> prepare_text_call(PyObject* self, PyObject* args, PyObject* kwargs,
                                          const char* method) {
  HeldArguments held;
  std::optional<TextArguments> arguments = read_text_arguments(self, args, kwargs, method, held);
  if (!arguments) return std::nullopt;
  core::Result<TextCall> call = parse_text_call(std::move(*arguments), core::AbortSignal());
  if (!call) {
    raise(call.error());
    return std::nullopt;
  }
  return std::move(*call);
}

// The sent body's text a result carries, if any.
const std::shared_ptr<const std::string> kNoBodyText;
const std::shared_ptr<const std::string>& result_request_body_text(
    const core::GenerateTextResult& result) {
  return result.raw.request_body_text;
}
const std::shared_ptr<const std::string>& result_request_body_text(
    const core::GenerateObjectResult& result) {
  return result.raw.raw.request_body_text;
}
template <class Other>
const std::shared_ptr<const std::string>& result_request_body_text(const Other&) {
  return kNoBodyText;
}

// The least size of a string of a result that is made a str of its own and joined into the
// result's str (see new_pieced_str).
constexpr std::size_t kLongResultString = std::size_t{1} << 20;

// A blocking call from its arguments to its result's JSON text, all of it with the interpreter
// lock released: parsing the texts, the call, writing the result and freeing what it made. An
// error of the arguments or the call is the outer one, the writing's own the inner. The long
// strings of the result (a generated file's data, which it holds in several places) are left out
// of the text, and the result is kept for them until its str is made.
template <class Run>
core::Task<core::Result<core::Result<PiecedText>>> parsed_and_written(TextArguments arguments,
                                                                      core::AbortSignal abort,
                                                                      Run run) {
  core::Result<TextCall> call = parse_text_call(std::move(arguments), std::move(abort));
  if (!call) co_return std::unexpected(std::move(call.error()));
  auto result =
      co_await run(std::move(call->model), std::move(call->prompt), std::move(call->options));
  if (!result) co_return std::unexpected(std::move(result.error()));
  using Written = std::remove_cvref_t<decltype(*result)>;
  const auto held = std::make_shared<const Written>(std::move(*result));
  // Into the spare buffer of long texts, which it goes back to once the str is made.
  PiecedText written{json::take_text_buffer(), {}, {}};
  // The sent body is copied in whole: room for it at once, so that a long prompt's result is not
  // copied again to grow.
  const auto& sent = result_request_body_text(*held);
  written.text.reserve(128 + (sent ? sent->size() : 0));
  json::Writer w(written.text);
  w.leave_long_strings_out(written.pieces, kLongResultString);
  core::write_json(w, *held);
  if (!written.pieces.empty()) written.holds = held;
  co_return written;
}

// The text of this thread's last short result, kept once its str is made: freeing it there would
// be work under the interpreter lock. The next call frees it with the lock released.
thread_local std::string t_last_result;

// Runs one blocking text call and returns the JSON text of its result. Under the lock it only
// reads the arguments and makes the str of the result, and issues the warnings `untold` holds
// once the call has succeeded (those of a result with no place for them).
template <class Run>
PyObject* blocking_text_method(PyObject* self, PyObject* args, PyObject* kwargs, const char* method,
                               Run run, UntoldWarnings* untold = nullptr) {
  return guarded([&]() -> PyObject* {
    HeldArguments held;
    std::optional<TextArguments> arguments = read_text_arguments(self, args, kwargs, method, held);
    if (!arguments) return nullptr;
    std::string& last = t_last_result;
    auto outcome = run_blocking_unlocked([&](const core::AbortSignal& abort) {
      std::exchange(last, {});  // the last result's text is freed here, not under the lock
      return parsed_and_written(*arguments, abort, run);
    });
    if (!outcome) return nullptr;  // a signal handler raised (KeyboardInterrupt)
    if (!*outcome) return raise(outcome->error());
    PyObject* text = json_result(**outcome, "serialize result");
    if (**outcome) {
      // A long text goes back to the spare buffer at once, as its str costs far more than that,
      // and no thread keeps a long one between its calls.
      std::string& done = (***outcome).text;
      if (done.capacity() < json::long_text_capacity)
        last = std::move(done);
      else
        json::keep_text_buffer(std::move(done));
    }
    if (text != nullptr && untold != nullptr && !warn_call_in_python(method, untold->take())) {
      Py_DECREF(text);
      return nullptr;
    }
    return text;
  });
}

PyObject* generate_text(PyObject* self, PyObject* args, PyObject* kwargs) {
  return blocking_text_method(self, args, kwargs, "generate_text", core::run_generate_text);
}

PyObject* generate_object(PyObject* self, PyObject* args, PyObject* kwargs) {
  return blocking_text_method(self, args, kwargs, "generate_object", core::run_generate_object);
}

PyObject* consume_stream_text(PyObject* self, PyObject* args, PyObject* kwargs) {
  return blocking_text_method(self, args, kwargs, "consume_stream_text", core::consume_stream);
}

// A chat-completion object has no place for the call's warnings: they are issued in Python.
PyObject* generate_text_as_openai(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Shared with the call, which hands them over with the lock released.
  auto untold = std::make_shared<UntoldWarnings>();
  auto run = [untold](core::ModelRef model, core::ModelPrompt prompt,
                      core::GenerateTextOptions options) {
    return core::generate_chat_completion(
        std::move(model), std::move(prompt), std::move(options),
        [untold](std::span<const core::Warning> warnings) { untold->hold(warnings); });
  };
  return blocking_text_method(self, args, kwargs, "generate_text_as_openai", run, untold.get());
}

// Sends the items of `stream` as JSON texts until it ends, fails or the reader goes away.
// `Stream::next()` yields optional<Result<Element>>; `write(out, element)` appends an element's
// JSON text to `out`, which is the channel's own buffer: each text is written once, in place.
template <class Stream, class Write>
core::Task<void> pump(Stream& stream, StreamChannel& channel, Write write) {
  for (;;) {
    auto item = co_await stream.next();
    if (!item) co_return;
    if (!*item) {
      channel.finish(std::move(item->error()));
      co_return;
    }
    auto text = [&](std::string& out) { write(out, **item); };
    // What send() does, without starting a coroutine for each text unless the channel is full.
    std::optional<bool> sent = channel.try_send(text);
    if (!sent) {
      sent = co_await channel.send(text);
    } else if (*sent && channel.yield_due()) {
      co_await StreamChannel::yield_to_reader();
    }
    if (!*sent) co_return;
  }
}

// Runs a producer body and turns an escaping exception into a fault item, so the reader sees it;
// a failed allocation ends the stream in an error, as it ends a call (see guarded).
template <class Body>
core::Task<void> produce(StreamChannel channel, Body body) {
  std::optional<std::string> fault;
  bool out_of_memory = false;
  try {
    co_await body(channel);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "internal fault in a stream producer";
  }
  if (out_of_memory)
    channel.finish(core::CoreError::other(out_of_memory_message));
  else if (fault)
    channel.finish(ProducerFault{std::move(*fault)});
  channel.close();
}

core::Task<void> part_producer(TextCall call, StreamChannel channel) {
  co_await produce(std::move(channel), [&](StreamChannel& out) -> core::Task<void> {
    auto setup = co_await core::run_stream_text(std::move(call.model), std::move(call.prompt),
                                                std::move(call.options));
    if (!setup) {
      out.finish(std::move(setup.error()));
      co_return;
    }
    co_await pump(*setup->stream, out, [](std::string& text, const core::StreamPart& part) {
      core::write_stream_part(text, part);
    });
  });
}

core::Task<void> chunk_producer(TextCall call, core::ChunkStreamFlags flags,
                                std::shared_ptr<UntoldWarnings> untold, StreamChannel channel) {
  co_await produce(std::move(channel), [&](StreamChannel& out) -> core::Task<void> {
    // Named, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
    core::WarningsSeen told = [untold](std::span<const core::Warning> warnings) {
      untold->hold(warnings);
    };
    auto setup = co_await core::stream_chat_completion_chunks(
        std::move(call.model), std::move(call.prompt), std::move(call.options), flags.include_usage,
        flags.include_reasoning, std::move(told));
    if (!setup) {
      out.finish(std::move(setup.error()));
      co_return;
    }
    co_await pump(**setup, out, [](std::string& text, const core::ChatCompletionChunk& chunk) {
      core::write_json(text, chunk);
    });
  });
}

// The producer as a whole is raced against the stream's abort signal: abandoning the stream
// cancels whatever it waits for, and its transfers need no race each of their own.
core::Task<void> abortable_producer(core::Task<void> producer, core::AbortSignal abort) {
  co_await core::detail::race_against_abort(std::move(producer), std::move(abort));
}

// Starts `producer` on this thread's own loop, which the iterator runs while its reader waits.
// The producer runs at once as far as its first wait, so the request is out before the iterator
// is handed back, and the server answers while Python gets to its first next().
// `untold`, when given, receives the stream's warnings, which the iterator issues as `call`.
PyObject* new_stream_iterator(StreamChannel channel, core::AbortSignal abort,
                              core::Task<void> producer,
                              std::shared_ptr<UntoldWarnings> untold = nullptr,
                              const char* call = nullptr) {
  if (stream_iterator_type() == nullptr) return nullptr;
  core::OwnLoopRef loop = core::spawn_here(abortable_producer(std::move(producer), abort));
  run_ready_without_lock(loop);
  PyObject* iterator = new_native_object(
      stream_type_object, StreamSlot(channel, abort, std::move(loop), std::move(untold), call));
  if (iterator == nullptr) {
    // Nobody will read: the producer stops at its next send.
    abort.abort();
    channel.close();
  }
  return iterator;
}

PyObject* stream_text(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::optional<TextCall> call = prepare_text_call(self, args, kwargs, "stream_text");
    if (!call) return nullptr;
    StreamChannel channel(stream_channel_capacity);
    core::AbortSignal abort = call->abort;
    return new_stream_iterator(channel, abort, part_producer(std::move(*call), channel));
  });
}

PyObject* stream_text_as_openai(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::optional<TextCall> call = prepare_text_call(self, args, kwargs, "stream_text_as_openai");
    if (!call) return nullptr;
    const core::ChunkStreamFlags flags = core::chunk_stream_flags(call->options);
    StreamChannel channel(stream_channel_capacity);
    core::AbortSignal abort = call->abort;
    // No chunk has a place for the call's warnings: the first item read issues them.
    auto untold = std::make_shared<UntoldWarnings>();
    return new_stream_iterator(channel, abort,
                               chunk_producer(std::move(*call), flags, untold, channel), untold,
                               "stream_text_as_openai");
  });
}

// Issues the stream's warnings once; false with the exception set when a filter made one an
// error.
bool tell_untold(StreamSlot& stream) {
  const std::shared_ptr<UntoldWarnings> untold = std::move(stream.untold);
  return warn_call_in_python(stream.call, untold->take());
}

PyObject* iterator_iter(PyObject* self) {
  Py_INCREF(self);
  return self;
}

PyObject* iterator_next(PyObject* self) {
  return guarded([&]() -> PyObject* {
    Borrow<StreamSlot> slot(self, stream_type_object, "StreamIterator",
                            Borrow<StreamSlot>::Mode::Exclusive,
                            "stream is already being read by another thread");
    if (!slot.ok()) return nullptr;
    StreamSlot& stream = *slot;
    for (;;) {
      // The warnings are all known once anything came: the StreamStart goes before every chunk.
      // Issued before the item, which a filter that makes them errors leaves for the next read.
      const bool came = stream.next < stream.batch.size() || stream.batch.end();
      if (came && stream.untold && !tell_untold(stream)) return nullptr;
      if (stream.next < stream.batch.size()) return new_str(stream.batch.text(stream.next++));
      if (std::optional<StreamEnd>& end = stream.batch.end()) {
        const StreamEnd last = std::move(*end);
        end.reset();
        if (auto* error = std::get_if<core::CoreError>(&last)) return raise(*error);
        raise_internal_error(std::get<ProducerFault>(last).message.c_str());
        return nullptr;
      }
      // Ctrl-C abandons the stream: the producer is told to stop and the exception is raised.
      std::optional<bool> received =
          receive_all_running(stream.channel, stream.loop, stream.batch, [&] {
            stream.abort.abort();
            stream.channel.close();
          });
      if (!received) return nullptr;
      // NULL without an exception ends the iteration.
      if (!*received) {
        if (stream.untold) tell_untold(stream);
        return nullptr;
      }
      stream.next = 0;
    }
  });
}

using KeywordsFunction = PyObject* (*)(PyObject*, PyObject*, PyObject*);

PyMethodDef text_method(const char* name, KeywordsFunction function, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_VARARGS | METH_KEYWORDS, doc};
}

// The docstrings are the stub's (stub_docs.hpp): the text signature and a "--" line, from which
// Python derives inspect.signature, then the text.
PyMethodDef model_methods[] = {
    trace_def(),
    trace_audited_def(),
    trace_aggregate_def(),
    trace_session_chain_def(),
    trace_export_jsonl_def(),
    trace_clear_def(),
    text_method("generate_text", &generate_text, docs::Model_generate_text),
    text_method("generate_object", &generate_object, docs::Model_generate_object),
    text_method("consume_stream_text", &consume_stream_text, docs::Model_consume_stream_text),
    text_method("stream_text", &stream_text, docs::Model_stream_text),
    text_method("generate_text_as_openai", &generate_text_as_openai,
                docs::Model_generate_text_as_openai),
    text_method("stream_text_as_openai", &stream_text_as_openai, docs::Model_stream_text_as_openai),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* model_type() {
  if (model_type_object == nullptr) {
    PyType_Slot slots[] = {{Py_tp_methods, model_methods}, {0, nullptr}};
    model_type_object =
        make_native_type("Model", docs::Model, static_cast<int>(sizeof(NativeObject<ModelSlot>)),
                         slots, &native_dealloc<ModelSlot>);
  }
  return model_type_object;
}

PyObject* stream_iterator_type() {
  if (stream_type_object == nullptr) {
    PyType_Slot slots[] = {{Py_tp_iter, reinterpret_cast<void*>(&iterator_iter)},
                           {Py_tp_iternext, reinterpret_cast<void*>(&iterator_next)},
                           {0, nullptr}};
    stream_type_object = make_native_type("StreamIterator", docs::StreamIterator,
                                          static_cast<int>(sizeof(NativeObject<StreamSlot>)), slots,
                                          &native_dealloc<StreamSlot>);
  }
  return stream_type_object;
}

PyObject* new_model_object(core::LanguageModel model,
                           std::shared_ptr<core::TraceStore> trace_store) {
  if (model_type() == nullptr) return nullptr;
  return new_native_object(model_type_object, ModelSlot{std::move(model), std::move(trace_store)});
}

}  // namespace qelvo::python
