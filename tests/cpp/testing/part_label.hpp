#pragma once

// Stream parts as short labels that show their order and the fields that matter:
// "TextDelta 0 Hel", "Finish stop stop". Parts without a short form are shown as JSON.

#include <string>
#include <type_traits>
#include <variant>

#include "core/json/write.hpp"
#include "core/types/stream_part.hpp"

namespace qelvo::testing {

// Which fields a label carries where suites look at different ones.
struct PartLabelStyle {
  enum class Source { TypeAndUrl, IdUrlAndTitle, Json };
  Source source = Source::TypeAndUrl;
  // The whole tool call as JSON, for the optional fields some providers set on it.
  bool tool_call_json = false;
  // The provider metadata of text, reasoning and tool-input parts, as JSON after their fields.
  bool provider_metadata = false;
  // The error's display text after its kind.
  bool error_text = true;
};

inline std::string part_label(const core::StreamPart& part, const PartLabelStyle& style = {}) {
  using P = core::StreamPart;
  return std::visit(
      [&style](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        const std::string name(T::tag);
        const auto metadata = [&style](const auto& q) -> std::string {
          if (!style.provider_metadata || !q.provider_metadata) return "";
          return " " + json::write(*q.provider_metadata);
        };
        const std::string as_json = core::stream_part_to_json(core::StreamPart(p));
        if constexpr (std::is_same_v<T, P::TextStart> || std::is_same_v<T, P::TextEnd> ||
                      std::is_same_v<T, P::ReasoningStart> || std::is_same_v<T, P::ReasoningEnd> ||
                      std::is_same_v<T, P::ToolInputEnd>)
          return name + " " + p.id + metadata(p);
        else if constexpr (std::is_same_v<T, P::TextDelta> ||
                           std::is_same_v<T, P::ReasoningDelta> ||
                           std::is_same_v<T, P::ToolInputDelta>)
          return name + " " + p.id + " " + p.delta + metadata(p);
        else if constexpr (std::is_same_v<T, P::ToolInputStart>)
          return name + " " + p.id + " " + p.tool_name;
        else if constexpr (std::is_same_v<T, P::ToolCall>)
          return style.tool_call_json
                     ? as_json
                     : name + " " + p.tool_call_id + " " + p.tool_name + " " + json::write(p.input);
        else if constexpr (std::is_same_v<T, P::Source>)
          switch (style.source) {
            case PartLabelStyle::Source::TypeAndUrl:
              return name + " " + p.source_type + " " + p.url.value_or("-");
            case PartLabelStyle::Source::IdUrlAndTitle:
              return name + " " + p.id + " " + p.url.value_or("-") + " " + p.title.value_or("-");
            case PartLabelStyle::Source::Json:
              return as_json;
          }
        else if constexpr (std::is_same_v<T, P::Finish>)
          return name + " " + std::string(core::finish_reason_name(p.finish_reason.unified)) + " " +
                 p.finish_reason.raw.value_or("-");
        else if constexpr (std::is_same_v<T, P::Error>)
          return name + " " + std::string(p.error.kind()) +
                 (style.error_text ? " " + p.error.to_string() : "");
        return as_json;
      },
      static_cast<const P::variant_type&>(part));
}

}  // namespace qelvo::testing
