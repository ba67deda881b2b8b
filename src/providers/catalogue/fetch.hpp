#pragma once

// Downloading the community model catalogue: one plain GET on a client of its own (none of the
// shared clients' retries, logging or recording), the body read whole within a size limit, then
// parsed and read into records.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/types/error.hpp"
#include "providers/catalogue/model_spec.hpp"

namespace qelvo::providers::catalogue {

// Where the catalogue project publishes its all-models document (the raw file of dist/all.json).
inline constexpr std::string_view kDefaultCatalogueUrl =
    "https://raw.githubusercontent.com/tovrel/tovrel/main/dist/all.json";

struct FetchSettings {
  // Covers connecting, sending and reading the whole body.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // The document is a few megabytes; a body past this is refused rather than held in memory.
  std::uint64_t max_body_bytes = 64ull * 1024 * 1024;
};

// Downloads, decodes (invalid UTF-8 replaced) and reads the catalogue at `source_url`, or at the
// default address when none is given; the empty text is used as given.
core::Task<core::Result<Catalogue>> fetch_catalogue(std::optional<std::string> source_url,
                                                    FetchSettings settings = {});

// What get_model_specs returns: the fetched catalogue's JSON text.
core::Task<core::Result<std::string>> fetch_catalogue_json(std::optional<std::string> source_url,
                                                           FetchSettings settings = {});

}  // namespace qelvo::providers::catalogue
