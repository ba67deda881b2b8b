#pragma once

// Reading the community catalogue document into records. Everything but the root shape is read
// leniently: a member of the wrong type counts as absent and a model without a string id is
// skipped, so one odd entry never costs the caller the whole catalogue.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/types/error.hpp"
#include "providers/catalogue/model_spec.hpp"

namespace qelvo::providers::catalogue {

// JsonParse "tovrel all.json missing 'providers' object" when the root is not an object with a
// "providers" object; nothing else fails.
[[nodiscard]] core::Result<Catalogue> catalogue_parse(const json::Value& document);

// The id a catalogue provider's models are stored under: the alias table's entry, else the id
// with every '-' turned into '_'.
[[nodiscard]] std::string normalize_catalogue_provider_id(std::string_view id);

// One model element read into its record (the element must be an object).
[[nodiscard]] ModelSpec read_model_spec(const json::Value& element);

}  // namespace qelvo::providers::catalogue
