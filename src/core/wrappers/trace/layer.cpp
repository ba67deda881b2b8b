#include "core/wrappers/trace/layer.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/recording/redact.hpp"
#include "core/runtime/fork_guard.hpp"
#include "core/types/abort_signal.hpp"
#include "core/wrappers/trace/fingerprint.hpp"

namespace qelvo::core {

struct SessionTally {
  std::uint64_t last_len_bytes = 0;
  std::uint32_t calls = 0;
};

struct CacheProbeLayer::State {
  LanguageModel inner;
  // The wrapped model never changes, so its identity and scope are read once.
  std::string provider;
  std::string model;
  std::uint64_t scope = 0;
  std::string scope_session_key;  // the tally key of calls without a session
  std::shared_ptr<HistorySource> history;
  std::shared_ptr<const Auditor> auditor;
  std::uint64_t seed = 0;
  bool strict = false;
  // Guarded across fork() after the store's locks (the store is made first): the store's
  // deferred work, which holds those, takes this one.
  ForkGuardedMutex session_mutex{ForkRank::Trace};
  std::unordered_map<std::string, SessionTally> sessions;
};

namespace {

using State = CacheProbeLayer::State;

std::uint64_t elapsed_ms(std::chrono::nanoseconds d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::int64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// The state of one call, made before the wrapped model is asked.
struct ProbeContext {
  std::shared_ptr<State> layer;
  std::optional<std::string> session_id;
  std::optional<std::string> call_id;
  std::int64_t sent_at_unix_ms = 0;
  std::uint64_t sent_at_mono_ms = 0;
  std::optional<AbortSignal> abort;  // the call's: fired when its consumer lets go of the stream
};

constexpr std::string_view kStreamDropped = "stream dropped before completion";

// What the record says of a failed stream call: a failure that follows the consumer letting go
// (the abort that letting go fires ends the transfer at once, with an error of its own) is the
// drop, not a failure of the provider's.
std::string stream_error_text(const ProbeContext& ctx, const CoreError& error) {
  if (ctx.abort && ctx.abort->is_aborted()) return std::string(kStreamDropped);
  return error.to_string();
}

ProbeContext begin_probe(const std::shared_ptr<State>& layer, const CallOptions& options) {
  ProbeContext ctx;
  ctx.layer = layer;
  ctx.session_id = options.session_id;
  ctx.call_id = options.call_id;
  ctx.sent_at_unix_ms = unix_now_ms();
  ctx.sent_at_mono_ms = trace_mono_now_ms();
  ctx.abort = options.abort_signal;
  return ctx;
}

// What a finished call hands over for its record; the record is made of it off the call's path.
struct ProbeInput {
  Usage usage;
  std::optional<std::string> error;
  std::optional<std::string> request_id;
  std::optional<json::Value> request_body;
  std::optional<HeaderMap> response_headers;
  std::optional<std::uint64_t> ttft_ms;
  std::uint64_t finished_at_mono_ms = 0;  // when the history is looked at
  // The text the body was sent as, shared with the result: taken in place of a copy of the body,
  // which is then read back off the call's path.
  std::shared_ptr<const std::string> request_body_text;
};

// The body of a finished call, as the fingerprint reads it.
std::optional<json::Value> probed_body(ProbeInput& call) {
  if (call.request_body || !call.request_body_text) return std::move(call.request_body);
  json::ParseOptions options;
  options.duplicates = json::Duplicates::Keep;
  options.max_depth = std::numeric_limits<std::uint32_t>::max();
  json::Expected<json::Value> parsed = json::parse(*call.request_body_text, options);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::atomic<std::uint64_t> g_trace_call_sequence{0};

std::string next_trace_call_id(std::uint64_t sent_at_mono_ms) {
  return "trace-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" +
         std::to_string(sent_at_mono_ms) + "-" + std::to_string(g_trace_call_sequence.fetch_add(1));
}

std::string ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool response_cache_hit(const HeaderMap* headers) {
  if (headers == nullptr) return false;
  for (const auto& [name, value] : *headers) {
    if (ascii_case(name, false).find("cache-status") == std::string::npos) continue;
    if (ascii_case(value, true).find("HIT") != std::string::npos) return true;
  }
  return false;
}

std::optional<std::uint64_t> raw_counter(const std::optional<json::Value>& raw,
                                         std::string_view key) {
  if (!raw || !raw->is_object()) return std::nullopt;
  const json::Value* member = raw->as_object().find(key);
  return member == nullptr ? std::nullopt : member->get_u64();
}

// The headers as the record keeps them: credentials never leave the process through a trace.
HeaderMap redacted_headers(const HeaderMap& headers) {
  HeaderMap out;
  for (const auto& [name, value] : headers)
    out.emplace(name, is_sensitive_header(name) ? std::string(kRedacted) : value);
  return out;
}

std::optional<std::uint64_t> widen(std::optional<std::uint32_t> v) {
  if (!v) return std::nullopt;
  return *v;
}

// Evaluates a finished call and hands its record to the history source.
void probe_call(const ProbeContext& ctx, ProbeInput call) {
  State& layer = *ctx.layer;
  const CacheProfile profile = classify_provider(layer.provider, layer.model);
  const Usage& usage = call.usage;
  const std::optional<std::string>& error = call.error;
  const HeaderMap* response_headers = call.response_headers ? &*call.response_headers : nullptr;

  BodyHashes hashes;
  bool fingerprinted = false;
  if (!call.request_body && call.request_body_text &&
      written_text_is_canonical(*call.request_body_text)) {
    hashes = fingerprint_body(*call.request_body_text, kTraceBlockSize, layer.seed);
    fingerprinted = true;
  } else if (const std::optional<json::Value> body = probed_body(call)) {
    const std::string text = canonical_json_text(*body);
    hashes = fingerprint_body(text, kTraceBlockSize, layer.seed);
    fingerprinted = true;
  }
  Fingerprint fingerprint;
  if (fingerprinted) fingerprint = fingerprint_from_hashes(hashes);
  const std::uint64_t len_bytes = fingerprint.len_bytes;

  TraceStore* store = layer.history->as_trace_store();
  bool matched = false;
  bool same_session = false;
  bool expired = false;
  std::uint64_t lcp_bytes = 0;
  std::uint64_t lcp_upper_bytes = 0;
  if (!error && !hashes.blocks.empty() && store != nullptr) {
    PrefixLookup found = store->lookup_prefix(layer.scope, hashes.blocks, kTraceBlockSize,
                                              call.finished_at_mono_ms, profile.max_age_ms);
    if (found.match) {
      matched = true;
      lcp_bytes = found.match->lcp_bytes;
      lcp_upper_bytes = (static_cast<std::uint64_t>(found.match->lcp_blocks) + 1) * kTraceBlockSize;
      same_session = found.match->session_id == ctx.session_id;
    } else {
      expired = found.expired;
    }
  }

  const std::string& session_key = ctx.session_id ? *ctx.session_id : layer.scope_session_key;
  bool prefix_stable = false;
  std::uint32_t session_calls = 0;
  {
    std::lock_guard lock(layer.session_mutex);
    SessionTally& tally = layer.sessions[session_key];
    prefix_stable = tally.last_len_bytes != 0 && lcp_bytes * 100 >= tally.last_len_bytes * 95;
    session_calls = ++tally.calls;
    tally.last_len_bytes = len_bytes;
  }

  std::optional<AuditFinding> verdict;
  if (layer.auditor) {
    AuditInput in;
    in.profile = profile;
    in.input_total = widen(usage.input_tokens.total);
    in.input_no_cache = widen(usage.input_tokens.no_cache);
    in.cache_read = widen(usage.input_tokens.cache_read);
    in.cache_write = widen(usage.input_tokens.cache_write);
    in.prompt_cache_hit_tokens = raw_counter(usage.raw, "prompt_cache_hit_tokens");
    in.prompt_cache_miss_tokens = raw_counter(usage.raw, "prompt_cache_miss_tokens");
    in.session_calls = session_calls;
    in.prefix_stable = prefix_stable;
    in.long_prefix = lcp_bytes >= 4100;
    in.matched = matched;
    in.lcp_bytes = lcp_bytes;
    in.lcp_upper_bytes = lcp_upper_bytes;
    in.same_session = same_session;
    in.expired = expired;
    in.len_bytes = len_bytes;
    in.strict = layer.strict;
    in.first_in_scope = store == nullptr || store->scope_entry_count(layer.scope) == 0;
    in.cache_status_hit = response_cache_hit(response_headers);
    verdict = layer.auditor->audit(in);
  }

  TraceRecord record;
  if (lcp_upper_bytes != 0) {
    record.lcp_token_upper = usage.input_tokens.total
                                 ? std::min<std::uint64_t>(std::min(len_bytes, lcp_upper_bytes) / 4,
                                                           *usage.input_tokens.total)
                                 : 0;
  }
  record.ttft_ms = call.ttft_ms;
  record.usage = trace_usage_from(usage);
  record.call_id = ctx.call_id ? *ctx.call_id : next_trace_call_id(ctx.sent_at_mono_ms);
  record.provider = layer.provider;
  record.model = layer.model;
  record.session_id = ctx.session_id;
  record.fingerprint = std::move(fingerprint);
  record.request_id = std::move(call.request_id);
  record.verdict = std::move(verdict);
  // An error may quote a URL: the trace keeps it without its credentials.
  if (call.error) record.error = redact_urls_in_text(*call.error);
  record.sent_at_unix_ms = ctx.sent_at_unix_ms;
  record.sent_at_mono_ms = ctx.sent_at_mono_ms;
  record.scope = layer.scope;
  if (response_headers != nullptr)
    record.response_cache_headers = redacted_headers(*response_headers);
  layer.history->record(std::move(record));
}

// What a finished call does for its record: hands over what it holds.
void hand_over_probe(ProbeContext ctx, ProbeInput call) {
  call.finished_at_mono_ms = trace_mono_now_ms();
  HistorySource& history = *ctx.layer->history;
  history.defer([ctx = std::move(ctx), call = std::move(call)]() mutable {
    probe_call(ctx, std::move(call));
  });
}

// Forwards the wrapped stream unchanged and records the call once, at its end or when dropped.
class TracedStream final : public PartStream {
 public:
  TracedStream(PartStreamPtr inner, ProbeContext ctx, std::optional<json::Value> request_body,
               std::optional<HeaderMap> response_headers)
      : inner_(std::move(inner)),
        ctx_(std::move(ctx)),
        request_body_(std::move(request_body)),
        response_headers_(std::move(response_headers)),
        started_(std::chrono::steady_clock::now()) {}

  TracedStream(const TracedStream&) = delete;
  TracedStream& operator=(const TracedStream&) = delete;

  ~TracedStream() override {
    if (finished_) return;
    if (!captured_error_) captured_error_ = std::string(kStreamDropped);
    finish();
  }

  Task<std::optional<StreamItem>> next() override {
    std::optional<StreamItem> item = co_await inner_->next();
    if (finished_) co_return item;
    if (!item) {
      finish();
      co_return item;
    }
    if (!*item) {
      capture_error((*item).error());
      co_return item;
    }
    const StreamPart& part = **item;
    if (!ttft_ms_ && (std::holds_alternative<StreamPart::TextDelta>(part) ||
                      std::holds_alternative<StreamPart::ToolCall>(part) ||
                      std::holds_alternative<StreamPart::ReasoningDelta>(part))) {
      ttft_ms_ = elapsed_ms(std::chrono::steady_clock::now() - started_);
    } else if (const auto* fin = std::get_if<StreamPart::Finish>(&part)) {
      captured_usage_ = fin->usage;
    } else if (const auto* err = std::get_if<StreamPart::Error>(&part)) {
      capture_error(err->error);
    }
    co_return item;
  }

 private:
  void capture_error(const CoreError& error) {
    if (!captured_error_) captured_error_ = stream_error_text(ctx_, error);
  }

  void finish() {
    finished_ = true;
    hand_over_probe(std::move(ctx_),
                    ProbeInput{captured_usage_ ? std::move(*captured_usage_) : Usage{},
                               std::move(captured_error_), std::nullopt, std::move(request_body_),
                               std::move(response_headers_), ttft_ms_});
  }

  PartStreamPtr inner_;
  ProbeContext ctx_;
  std::optional<json::Value> request_body_;
  std::optional<HeaderMap> response_headers_;
  std::chrono::steady_clock::time_point started_;
  std::optional<Usage> captured_usage_;
  std::optional<std::string> captured_error_;
  std::optional<std::uint64_t> ttft_ms_;
  bool finished_ = false;
};

}  // namespace

std::uint64_t trace_hash_seed() {
  static const std::uint64_t seed =
      mix64(static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid()) ^ 0x5eed5eedU));
  return seed;
}

namespace {
// Read while the library loads: a first call that made them while another thread forked would
// leave the child waiting for an initialisation whose thread it does not have.
[[maybe_unused]] const std::uint64_t g_hash_seed_at_load = trace_hash_seed();
const std::chrono::steady_clock::time_point g_mono_origin = std::chrono::steady_clock::now();
}  // namespace

std::uint64_t trace_mono_now_ms() {
  return elapsed_ms(std::chrono::steady_clock::now() - g_mono_origin);
}

CacheProbeLayer::CacheProbeLayer(LanguageModel inner, std::shared_ptr<HistorySource> history)
    : state_(std::make_shared<State>()) {
  state_->inner = std::move(inner);
  state_->history = std::move(history);
  state_->seed = trace_hash_seed();
  state_->provider = std::string(state_->inner->provider());
  state_->model = std::string(state_->inner->model_id());
  // The scope: provider id, model id and base URL, without separators.
  const ProviderRecord record = state_->inner->provider_record();
  std::string scope_bytes = state_->provider + state_->model;
  if (record.base_url) scope_bytes += *record.base_url;
  state_->scope = hash64(state_->seed, scope_bytes);
  state_->scope_session_key = "<scope:" + std::to_string(state_->scope) + ">";
}

std::string_view CacheProbeLayer::provider() const noexcept {
  return state_->inner->provider();
}

std::string_view CacheProbeLayer::model_id() const noexcept {
  return state_->inner->model_id();
}

ProviderRecord CacheProbeLayer::provider_record() const {
  return state_->inner->provider_record();
}

void CacheProbeLayer::install_rules_auditor(bool strict) {
  state_->strict = strict;
  state_->auditor = std::make_shared<RulesAuditor>();
}

Task<Result<LanguageModelGenerateResult>> CacheProbeLayer::do_generate(
    const CallOptions& options) const {
  std::shared_ptr<State> state = state_;
  ProbeContext ctx = begin_probe(state, options);
  Result<LanguageModelGenerateResult> result = co_await state->inner->do_generate(options);
  if (!result) {
    hand_over_probe(std::move(ctx), ProbeInput{Usage{}, result.error().to_string()});
    co_return result;
  }
  // Copies and shares of what the caller keeps; the record is made of them off the call's path.
  ProbeInput input{result->usage, std::nullopt, result->response.id, std::nullopt,
                   result->response_headers};
  if (result->request_body && result->request_body_text) {
    input.request_body_text = result->request_body_text;
  } else {
    input.request_body = result->request_body;
  }
  hand_over_probe(std::move(ctx), std::move(input));
  co_return result;
}

Task<Result<LanguageModelStreamResult>> CacheProbeLayer::do_stream(
    const CallOptions& options) const {
  std::shared_ptr<State> state = state_;
  ProbeContext ctx = begin_probe(state, options);
  Result<LanguageModelStreamResult> result = co_await state->inner->do_stream(options);
  if (!result) {
    std::string error = stream_error_text(ctx, result.error());
    hand_over_probe(std::move(ctx), ProbeInput{Usage{}, std::move(error)});
    co_return result;
  }
  result->stream = std::make_unique<TracedStream>(std::move(result->stream), std::move(ctx),
                                                  result->request_body, result->response_headers);
  co_return result;
}

}  // namespace qelvo::core
