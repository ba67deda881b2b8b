#pragma once
// Open text and reasoning blocks of a stream, by id: the first delta of an id opens its block
// (TextStart / ReasoningStart), ending a block that is not open writes nothing. A delta for a
// block that has ended opens it again with a fresh start part, so that a consumer never sees a
// delta outside a start ... end pair whatever order a provider's events come in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "provider_utils/adapter/part_emitter.hpp"

namespace qelvo::adapter {

class BlockTracker {
 public:
  enum class Kind { Text, Reasoning };

  void text_delta(PartEmitter& out, std::string_view id, std::string delta,
                  std::optional<json::Value> provider_metadata = std::nullopt);
  void reasoning_delta(PartEmitter& out, std::string_view id, std::string delta,
                       std::optional<json::Value> provider_metadata = std::nullopt);
  // Opens a block without a delta (a provider that announces its blocks).
  void open(PartEmitter& out, Kind kind, std::string_view id,
            std::optional<json::Value> provider_metadata = std::nullopt);

  void end_text(PartEmitter& out, std::string_view id,
                std::optional<json::Value> provider_metadata = std::nullopt);
  void end_reasoning(PartEmitter& out, std::string_view id,
                     std::optional<json::Value> provider_metadata = std::nullopt);
  // Ends every open block, in the order they were opened.
  void end_all(PartEmitter& out);

  bool is_open(Kind kind, std::string_view id) const;
  bool any_open() const noexcept { return !open_.empty(); }

 private:
  struct Block {
    Kind kind;
    std::string id;
  };
  bool close(Kind kind, std::string_view id);

  std::vector<Block> open_;  // few at a time: a linear search beats a map
};

}  // namespace qelvo::adapter
