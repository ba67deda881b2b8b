/*
 * Serialises generate results, serves a fixed list of items as a part stream and builds a
 * wrapper's record from its model's two names.
 */
#include "core/types/model.hpp"

#include <utility>

namespace qelvo::core {

namespace {

class ListPartStream final : public PartStream {
 public:
  explicit ListPartStream(std::vector<StreamItem> items)
      : items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}

  Task<std::optional<StreamItem>> next() override {
    // Stays true once drained, so further calls keep returning nullopt.
    if (items_.empty()) co_return std::nullopt;
    StreamItem item = std::move(items_.front());
    items_.pop_front();
    co_return std::optional<StreamItem>(std::move(item));
  }

 private:
  // A deque lets next() drop the front item without shifting the rest.
  std::deque<StreamItem> items_;
};

}  // namespace

json::Value generate_result_to_value(const LanguageModelGenerateResult& result) {
  return json::to_value(result);
}

// When emitting through json::Writer, a present request_body is written as the bytes of
// request_body_text if those are kept.
std::string generate_result_to_json(const LanguageModelGenerateResult& result) {
  return json::to_text(result);
}

PartStreamPtr make_part_stream(std::vector<StreamItem> items) {
  return std::make_unique<ListPartStream>(std::move(items));
}

ProviderRecord wrapper_provider_record(const LanguageModelApi& model) {
  return wrapper_provider_record(std::string(model.provider()), std::string(model.model_id()));
}

}  // namespace qelvo::core
