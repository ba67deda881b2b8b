#include "providers/xai/model.hpp"

#include <utility>

#include "providers/xai/protocol.hpp"

namespace qelvo::providers::xai {

core::LanguageModel create_xai_model(XaiConfig config, std::string model_id) {
  return adapter::make_language_model(XaiProtocol(std::move(model_id), std::move(config)));
}

}  // namespace qelvo::providers::xai
