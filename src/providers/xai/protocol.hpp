#pragma once

// The xAI chat-completions protocol as the kit's runner speaks it: the chat-completions protocol
// in xAI's dialect, with xAI's own body builder, endpoint and record. It sends no organization,
// project or configured extra headers and never applies body overrides. A reply can report a
// failure with a 2xx status (an "error" in the body, the stream's first event or a JSON answer to
// a stream call, which the reply reader reads), read as every provider's report is: each of those
// fails the call.

#include <optional>
#include <string>
#include <string_view>

#include "core/types/model.hpp"
#include "provider_utils/adapter/language_runner.hpp"
#include "providers/chat_completions/protocol.hpp"
#include "providers/xai/config.hpp"

namespace qelvo::providers::xai {

class XaiProtocol : public chat_completions::ChatCompletionsProtocol {
 public:
  XaiProtocol(std::string model_id, XaiConfig config);

  std::string_view provider() const noexcept { return kXaiProviderId; }
  core::ProviderRecord provider_record() const;
  core::Result<adapter::BuiltRequest> build(const core::CallOptions& options, bool stream) const;
  core::Result<adapter::ProviderRequest> endpoint(const core::CallOptions& options,
                                                  const adapter::BuiltRequest& built,
                                                  bool stream) const;
  const XaiConfig& config() const noexcept { return config_; }

 private:
  XaiConfig config_;
};

}  // namespace qelvo::providers::xai
