/*
 * Turns the parsed catalogue document into records, walking from the document to its providers and
 * on to their models. Only a missing "providers" object fails the whole; a provider without a
 * model list or a model without a string id is skipped, and a field of the wrong type falls back
 * to absent or to a default. The small readers accept a null pointer, so lookups can be chained
 * without checks. Provider ids go through an alias table before they become map keys, which can
 * merge several providers into one.
 */
#include "providers/catalogue/parse.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace qelvo::providers::catalogue {

namespace {

// `from` is compared with the whole id, case included; `to` is the id that becomes the map key.
struct Alias {
  std::string_view from;
  std::string_view to;
};

// Catalogue ids whose models belong under another id of ours; the order is the lookup order.
constexpr std::array<Alias, 38> kAliases{{
    {"fireworks-ai", "fireworks"},
    {"google-vertex", "vertex"},
    {"google-vertex-anthropic", "vertex"},
    {"amazon-bedrock", "bedrock"},
    {"azure-cognitive-services", "azure_ai"},
    {"moonshot-ai", "moonshot"},
    {"moonshot", "moonshot"},
    {"stepfun-ai", "stepfun"},
    {"siliconflow-com", "siliconflow"},
    {"tencent-tokenhub", "tencent_tokenhub"},
    {"alibaba-cn", "alibaba"},
    {"minimax-cn", "minimax"},
    {"xiaomi-token-plan-ams", "xiaomi"},
    {"xiaomi-token-plan-cn", "xiaomi"},
    {"xiaomi-token-plan-sgp", "xiaomi"},
    {"zhipuai", "zhipu"},
    {"zhipuai-coding-plan", "zhipu_coding_plan"},
    {"zai-coding-plan", "zai_coding_plan"},
    {"opencode-go", "opencode"},
    {"tencent-coding-plan", "tencent_coding_plan"},
    {"umans-ai-coding-plan", "umans_ai_coding_plan"},
    {"alibaba-coding-plan-cn", "alibaba_coding_plan_cn"},
    {"alibaba-coding-plan", "alibaba_coding_plan"},
    {"alibaba-token-plan-cn", "alibaba_token_plan_cn"},
    {"alibaba-token-plan", "alibaba_token_plan"},
    {"stepfun-ai-step-plan", "stepfun"},
    {"stepfun-step-plan", "stepfun"},
    {"minimax-cn-coding-plan", "minimax_coding_plan"},
    {"minimax-coding-plan", "minimax_coding_plan"},
    {"kimi-for-coding", "kimi"},
    {"cloudflare-ai-gateway", "cloudflare_ai_gateway"},
    {"cloudflare-workers-ai", "cloudflare_workers_ai"},
    {"google-pse", "google_pse"},
    {"model-oracle-ai", "model_oracle_ai"},
    {"regolo-ai", "regolo_ai"},
    {"sapphire-ai", "sapphire"},
    {"umans-ai", "umans_ai"},
    {"thinkingmachines", "thinkingmachines"},
}};

// A null object gives null, so a chain such as member(member(x, "budget"), "min") needs no check
// between its steps.
const json::Value* member(const json::Value* object, std::string_view key) {
  return object ? object->find(key) : nullptr;
}

// Only true and false count. A 1, the string "true" and null all give nullopt, which the callers
// turn into false.
std::optional<bool> as_bool(const json::Value* v) {
  if (v && v->is_bool()) return v->as_bool();
  return std::nullopt;
}

// An empty string is still a string and is returned as one.
std::optional<std::string> as_string(const json::Value* v) {
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// A token count: integers as they are (negative ones 0), other numbers truncated toward zero
// and clamped to the u64 range; anything else is no count.
std::optional<std::uint64_t> as_count(const json::Value* v) {
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case json::Kind::Int:
      // The sign is tested before the cast, which would turn -5 into a number close to 2^64; here
      // it gives 0.
      return v->int_unchecked() < 0 ? 0 : static_cast<std::uint64_t>(v->int_unchecked());
    case json::Kind::UInt:
      return v->uint_unchecked();
    case json::Kind::Double: {
      // 1024.9 becomes 1024, and 0.7 becomes 0.
      const double d = std::trunc(v->double_unchecked());
      // Written as a negation so that NaN, for which d > 0 is false, ends here too. Together with
      // the next test it keeps the cast within range; converting a double that does not fit is
      // undefined behaviour.
      if (!(d > 0)) return 0;
      // 2^64 is exactly representable; anything at or above it saturates.
      if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

// A JSON integer written without fraction, exponent or sign (1024.0 and 1e3 do not qualify).
std::optional<std::uint64_t> as_plain_unsigned(const json::Value* v) {
  // Stricter than as_count: 1024.5 is no value here, while as_count would make it 1024.
  if (!v || !v->is_integer()) return std::nullopt;
  return v->get_u64();
}

std::optional<double> as_price(const json::Value* v) {
  if (!v) return std::nullopt;
  return v->get_double();
}

// Digits with an optional leading '+', within u64; anything else (dates, signs, spaces) is 0.
std::uint64_t read_updated_at(const json::Value* v) {
  if (!v || !v->is_string()) return 0;
  std::string_view text = v->as_string();
  // from_chars accepts no leading '+', so it is taken off first: "+12" reads as 12.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed. Too large a number sets ec, while "2024-01-02" reads as 2024 without an
  // error and is caught only because `end` stops at the first '-'.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// A missing type, or one that is no string, counts as Chat, but an unknown string counts as Other.
// The match is case-sensitive, so "Chat" gives Other.
ModelKind read_kind(const json::Value* v) {
  if (!v || !v->is_string()) return ModelKind::Chat;
  const std::string& t = v->as_string();
  if (t == "chat") return ModelKind::Chat;
  if (t == "completion") return ModelKind::Completion;
  if (t == "embedding") return ModelKind::Embedding;
  if (t == "rerank" || t == "reranker") return ModelKind::Rerank;
  if (t == "imageGeneration" || t == "image-generation") return ModelKind::ImageGen;
  if (t == "image-edit") return ModelKind::ImageEdit;
  if (t == "video") return ModelKind::Video;
  if (t == "audio") return ModelKind::Audio;
  return ModelKind::Other;
}

std::vector<Modality> read_modalities(const json::Value* v) {
  std::vector<Modality> out;
  if (!v || !v->is_array()) return out;
  for (const json::Value& e : v->as_array()) {
    // Entries that are no strings are dropped, while unknown strings stay as Other: ["text", 3,
    // "smell"] gives Text, Other.
    if (!e.is_string()) continue;
    const std::string& t = e.as_string();
    Modality m = Modality::Other;
    if (t == "text")
      m = Modality::Text;
    else if (t == "image")
      m = Modality::Image;
    else if (t == "audio")
      m = Modality::Audio;
    else if (t == "video")
      m = Modality::Video;
    else if (t == "pdf")
      m = Modality::Pdf;
    else if (t == "embedding")
      m = Modality::Embedding;
    else if (t == "score")
      m = Modality::Score;
    out.push_back(m);
  }
  return out;
}

// No string gives nullopt, which is written as null; an unknown string gives Other, so the two
// stay distinct in the output.
std::optional<ReasoningMode> read_mode(const json::Value* v) {
  std::optional<std::string> t = as_string(v);
  if (!t) return std::nullopt;
  if (*t == "budget") return ReasoningMode::Budget;
  if (*t == "effort") return ReasoningMode::Effort;
  if (*t == "level") return ReasoningMode::Level;
  if (*t == "fixed") return ReasoningMode::Fixed;
  if (*t == "mixed") return ReasoningMode::Mixed;
  if (*t == "toggle") return ReasoningMode::Toggle;
  return ReasoningMode::Other;
}

// Follows the same rule as read_mode: nullopt without a string, Other for an unknown one.
std::optional<ReasoningVisibility> read_visibility(const json::Value* v) {
  std::optional<std::string> t = as_string(v);
  if (!t) return std::nullopt;
  if (*t == "hidden") return ReasoningVisibility::Hidden;
  if (*t == "summary") return ReasoningVisibility::Summary;
  if (*t == "full") return ReasoningVisibility::Full;
  if (*t == "mixed") return ReasoningVisibility::Mixed;
  if (*t == "omitted") return ReasoningVisibility::Omitted;
  return ReasoningVisibility::Other;
}

// The first "budget_tokens" option with a plain non-negative "min".
std::optional<std::uint64_t> scan_budget(const json::Value& element) {
  const json::Value* options = element.find("reasoning_options");
  if (!options || !options->is_array()) return std::nullopt;
  for (const json::Value& option : options->as_array()) {
    const json::Value* type = option.find("type");
    if (!type || !type->is_string() || type->as_string() != "budget_tokens") continue;
    // A "budget_tokens" option whose "min" does not qualify does not end the search: 1024.5
    // followed by 2048 gives 2048.
    if (std::optional<std::uint64_t> min = as_plain_unsigned(option.find("min"))) return min;
  }
  return std::nullopt;
}

// Merges three places in one model entry: "reasoning" for support and default, "reasoning" under
// "extra_capabilities" for the details, and "reasoning_options" as the fallback for the smallest
// budget.
std::optional<ReasoningSpec> read_reasoning(const json::Value& element) {
  const json::Value* r = element.find("reasoning");
  const json::Value* extra = element.find("extra_capabilities");
  // Present whenever the key exists, null included.
  const json::Value* x = member(extra, "reasoning");

  ReasoningSpec spec;
  // "reasoning" may be a bare boolean or an object with a "supported" member; both forms end in
  // the same field.
  if (std::optional<bool> b = as_bool(r))
    spec.supported = *b;
  else
    spec.supported = as_bool(member(r, "supported")).value_or(false);
  spec.default_enabled = as_bool(member(r, "default")).value_or(false);
  if (x) {
    spec.mode = read_mode(member(x, "mode"));
    spec.effort_default = as_string(member(x, "effort"));
    // Options that are no strings are dropped singly; the others keep their order.
    if (const json::Value* options = member(x, "effort_options"); options && options->is_array())
      for (const json::Value& o : options->as_array())
        if (o.is_string()) spec.effort_options.push_back(o.as_string());
    spec.budget_min = as_plain_unsigned(member(member(x, "budget"), "min"));
    // A budget among the extra capabilities wins, and the options are scanned only without one.
    // The scan gets the whole element because "reasoning_options" is a member of the model entry,
    // not of `x`.
    if (!spec.budget_min) spec.budget_min = scan_budget(element);
    spec.interleaved = as_bool(member(x, "interleaved")).value_or(false);
    spec.visibility = read_visibility(member(x, "visibility"));
  } else {
    spec.budget_min = scan_budget(element);
  }
  // Any `x`, even null, yields a record. Without it, support or a budget is needed: {"default":
  // true} alone gives nullopt, while a budget alone gives a record with supported false.
  if (!x && !spec.supported && !spec.budget_min) return std::nullopt;
  return spec;
}

}  // namespace

// The table comes first because its results can differ from the general rule: "fireworks-ai"
// becomes "fireworks", where replacing the dashes would give "fireworks_ai". An id not in the
// table, such as "foo-bar", becomes "foo_bar".
std::string normalize_catalogue_provider_id(std::string_view id) {
  for (const Alias& alias : kAliases)
    if (alias.from == id) return std::string(alias.to);
  std::string out(id);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// Each field is read on its own, so one unusable value leaves the others intact. The id is not
// read here; catalogue_parse uses it as the map key.
ModelSpec read_model_spec(const json::Value& element) {
  ModelSpec spec;
  spec.display_name = as_string(element.find("display_name"));
  spec.type = read_kind(element.find("type"));
  // May be null; member passes that on, and the three counts then stay empty.
  const json::Value* limit = element.find("limit");
  spec.limits.context = as_count(member(limit, "context"));
  spec.limits.output = as_count(member(limit, "output"));
  spec.limits.input = as_count(member(limit, "input"));
  const json::Value* modalities = element.find("modalities");
  spec.modalities.input = read_modalities(member(modalities, "input"));
  spec.modalities.output = read_modalities(member(modalities, "output"));
  spec.capabilities.tool_call = as_bool(element.find("tool_call")).value_or(false);
  spec.capabilities.structured_output = as_bool(element.find("structured_output")).value_or(false);
  spec.capabilities.temperature = as_bool(element.find("temperature")).value_or(false);
  spec.capabilities.attachment = as_bool(element.find("attachment")).value_or(false);
  spec.reasoning = read_reasoning(element);
  // A null cost counts as no cost at all, while {} gives a ModelCost without prices.
  if (const json::Value* cost = element.find("cost"); cost && !cost->is_null()) {
    ModelCost c;
    c.input = as_price(member(cost, "input"));
    c.output = as_price(member(cost, "output"));
    c.cache_read = as_price(member(cost, "cache_read"));
    c.cache_write = as_price(member(cost, "cache_write"));
    spec.cost = c;
  }
  spec.source = SpecSource::Tovrel;
  // Keeps what the fields above reduce: a type read as Other still has its original string here.
  spec.raw = element;
  return spec;
}

core::Result<Catalogue> catalogue_parse(const json::Value& document) {
  const json::Value* providers = document.find("providers");
  // An empty "providers" object passes and gives a catalogue without specs; only a missing one or
  // another kind of value is an error.
  if (!providers || !providers->is_object())
    return std::unexpected(
        core::CoreError::json_parse("tovrel all.json missing 'providers' object"));
  Catalogue catalogue;
  catalogue.updated_at = read_updated_at(document.find("updated_at"));
  for (const json::Member& provider : providers->as_object()) {
    const json::Value* models = provider.value.find("models");
    // This comes before the map is touched, so a provider skipped here creates no key, while one
    // with an empty list does.
    if (!models || !models->is_array()) continue;
    // Two catalogue ids may share one of ours; their models then share the map.
    ModelSpecMap& map = catalogue.specs[normalize_catalogue_provider_id(provider.key)];
    for (const json::Value& element : models->as_array()) {
      const json::Value* id = element.find("id");
      if (!id || !id->is_string()) continue;
      // A repeated model id replaces the earlier record. "google-vertex" and
      // "google-vertex-anthropic" both fill "vertex", so for a model listed under both, the
      // provider visited later wins.
      map.insert_or_assign(id->as_string(), read_model_spec(element));
    }
  }
  return catalogue;
}

}  // namespace qelvo::providers::catalogue
