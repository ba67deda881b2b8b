#pragma once
// Media types ("type/subtype; parameters") as callers and servers write them. The type and
// subtype are case-insensitive names: "Application/PDF" is "application/pdf", and every
// comparison of a media type goes through these functions, never through ==.

#include <string>
#include <string_view>

namespace qelvo::encoding {

// Whether the two texts are equal when ASCII letters are folded to lower case.
[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;
// Whether `text` holds `needle` somewhere, ASCII letters folded.
[[nodiscard]] bool contains_ignoring_case(std::string_view text, std::string_view needle) noexcept;

// "Application/PDF" of "Application/PDF ; x=1": the type and subtype before any parameter, as
// written, without the blanks around them.
[[nodiscard]] std::string_view media_type_essence(std::string_view media_type) noexcept;

// Whether `media_type` names `type` ("application/pdf"), whatever the case and parameters.
[[nodiscard]] bool media_type_is(std::string_view media_type, std::string_view type) noexcept;

// Whether the top-level type of `media_type` ("image" of "Image/png"; the whole text when it has
// no "/") is `top`, whatever the case.
[[nodiscard]] bool top_level_type_is(std::string_view media_type, std::string_view top) noexcept;

// `media_type` with its type and subtype in lower case and its parameters as given: the form an
// API that matches media types exactly is sent.
[[nodiscard]] std::string lower_case_media_type(std::string_view media_type);

// Whether a Content-Type value says the body is JSON ("application/json", any case, any
// parameters).
[[nodiscard]] bool is_json_content_type(std::string_view content_type) noexcept;

}  // namespace qelvo::encoding
