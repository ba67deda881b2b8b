#pragma once

// What the community model catalogue says about one model, and the JSON text get_model_specs
// returns for a whole catalogue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace qelvo::providers::catalogue {

enum class ModelKind : std::uint8_t {
  Chat,
  Completion,
  Embedding,
  Rerank,
  ImageGen,
  ImageEdit,
  Video,
  Audio,
  Other
};
enum class Modality : std::uint8_t { Text, Image, Audio, Video, Pdf, Embedding, Score, Other };
enum class ReasoningMode : std::uint8_t { Budget, Effort, Level, Fixed, Mixed, Toggle, Other };
enum class ReasoningVisibility : std::uint8_t { Hidden, Summary, Full, Mixed, Omitted, Other };
// Tovrel marks records read from the community catalogue, the only kind this module makes.
enum class SpecSource : std::uint8_t { Tovrel, ModelsDev, Manual };

// The value names, as written in the JSON form.
[[nodiscard]] std::string_view name_of(ModelKind kind) noexcept;
[[nodiscard]] std::string_view name_of(Modality modality) noexcept;
[[nodiscard]] std::string_view name_of(ReasoningMode mode) noexcept;
[[nodiscard]] std::string_view name_of(ReasoningVisibility visibility) noexcept;
[[nodiscard]] std::string_view name_of(SpecSource source) noexcept;

struct ModelLimits {
  std::optional<std::uint64_t> context;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> input;
};

struct ModelModalities {
  std::vector<Modality> input;  // source order, duplicates kept
  std::vector<Modality> output;
};

struct ModelCapabilities {
  bool tool_call = false;
  bool structured_output = false;
  bool temperature = false;
  bool attachment = false;
};

struct ReasoningSpec {
  bool supported = false;
  bool default_enabled = false;
  std::optional<ReasoningMode> mode;
  std::optional<std::string> effort_default;
  std::vector<std::string> effort_options;
  std::optional<std::uint64_t> budget_min;
  bool interleaved = false;
  std::optional<ReasoningVisibility> visibility;
};

// Prices as the catalogue states them.
struct ModelCost {
  std::optional<double> input;
  std::optional<double> output;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
};

struct ModelSpec {
  std::optional<std::string> display_name;
  ModelKind type = ModelKind::Chat;
  ModelLimits limits;
  ModelModalities modalities;
  ModelCapabilities capabilities;
  std::optional<ReasoningSpec> reasoning;
  std::optional<ModelCost> cost;
  SpecSource source = SpecSource::Tovrel;
  // Absent for catalogue records: their provider is the key of the enclosing map.
  std::optional<std::string> provider;
  // The model's entry exactly as the source gave it, members in source order.
  std::optional<json::Value> raw;
};

// No order is promised to callers; sorted maps make the text reproducible between calls.
using ModelSpecMap = std::map<std::string, ModelSpec, std::less<>>;
using ProviderSpecMap = std::map<std::string, ModelSpecMap, std::less<>>;

struct Catalogue {
  std::uint64_t updated_at = 0;
  ProviderSpecMap specs;  // provider id -> model id -> record
};

// Compact JSON: {"updated_at":N,"specs":{provider:{model:{...}}}}; prices keep a fractional
// part (3 is written 3.0).
[[nodiscard]] std::string serialize_catalogue(const Catalogue& catalogue);
// The "specs" object alone, appended to `out`.
void serialize_model_specs(std::string& out, const ProviderSpecMap& specs);
// One modality list as a JSON array of names, appended to `out`.
void serialize_modalities(std::string& out, const std::vector<Modality>& modalities);

}  // namespace qelvo::providers::catalogue
