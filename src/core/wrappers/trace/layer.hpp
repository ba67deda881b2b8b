#pragma once
// The cache-probe layer: a language model that forwards every call to the model it wraps,
// unchanged, and leaves one TraceRecord per finished call in its history source — the request's
// fingerprint, the reported usage, the bound on prompt-cache reuse that the history allows, the
// time to first token and, with an auditor, a verdict on the provider's cache claim.

#include <cstdint>
#include <memory>

#include "core/types/model.hpp"
#include "core/wrappers/trace/auditor.hpp"
#include "core/wrappers/trace/store.hpp"

namespace qelvo::core {

// The block size of every fingerprint the layer makes.
inline constexpr std::uint64_t kTraceBlockSize = 4096;

// The hash seed of this process (derived from the process id).
[[nodiscard]] std::uint64_t trace_hash_seed();

// Milliseconds on the process-wide monotonic clock, whose zero is its first reading.
[[nodiscard]] std::uint64_t trace_mono_now_ms();

class CacheProbeLayer final : public LanguageModelApi {
 public:
  struct State;

  CacheProbeLayer(LanguageModel inner, std::shared_ptr<HistorySource> history);

  std::string_view provider() const noexcept override;
  std::string_view model_id() const noexcept override;
  Task<Result<LanguageModelGenerateResult>> do_generate(const CallOptions& options) const override;
  Task<Result<LanguageModelStreamResult>> do_stream(const CallOptions& options) const override;
  ProviderRecord provider_record() const override;

  // Installs a new built-in rules auditor (replacing any earlier one) in strict or shared mode.
  // Only before the layer is shared.
  void install_rules_auditor(bool strict);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qelvo::core
