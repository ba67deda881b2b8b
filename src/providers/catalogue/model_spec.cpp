/*
 * Writes a catalogue, or a part of one, as JSON text into a string. The public functions set up a
 * writer on the output, and the helpers go down through providers, models and modality lists,
 * taking enum names from fixed tables. The helpers share that one writer, so each must close what
 * it opens and write a value right after its key. An absent optional field usually loses its key,
 * though some are written as null.
 */
#include "providers/catalogue/model_spec.hpp"

#include <array>

#include "core/json/write.hpp"

namespace qelvo::providers::catalogue {

namespace {

// Uses the enum's number as the index, so a table must list its names in the order of the enum. A
// number past the end gives "Other": in a table of 9, 8 is the last entry and 9 falls outside.
template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& names, E value) noexcept {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view("Other");
}

// Writes only the array; inside an object the caller must have written the key.
void write_modalities(json::Writer& w, const std::vector<Modality>& modalities) {
  w.begin_array();
  for (Modality m : modalities)
    w.value(name_of(m));
  w.end_array();
}

// The "limits", "modalities" and "capabilities" objects are written even when nothing is known,
// the first two then as {} and the last with four false values. "reasoning" and "cost" appear only
// when the record has them.
void write_spec(json::Writer& w, const ModelSpec& spec) {
  w.begin_object();
  if (spec.display_name) w.key("display_name").value(*spec.display_name);
  w.key("type").value(name_of(spec.type));

  w.key("limits").begin_object();
  if (spec.limits.context) w.key("context").value(*spec.limits.context);
  if (spec.limits.output) w.key("output").value(*spec.limits.output);
  if (spec.limits.input) w.key("input").value(*spec.limits.input);
  w.end_object();

  w.key("modalities").begin_object();
  // An empty list drops its key, so a list the source left out and one it gave as [] look alike
  // here; only `raw` can still tell them apart.
  if (!spec.modalities.input.empty()) {
    w.key("input");
    write_modalities(w, spec.modalities.input);
  }
  if (!spec.modalities.output.empty()) {
    w.key("output");
    write_modalities(w, spec.modalities.output);
  }
  w.end_object();

  w.key("capabilities").begin_object();
  w.key("tool_call").value(spec.capabilities.tool_call);
  w.key("structured_output").value(spec.capabilities.structured_output);
  w.key("temperature").value(spec.capabilities.temperature);
  w.key("attachment").value(spec.capabilities.attachment);
  w.end_object();

  if (spec.reasoning) {
    const ReasoningSpec& r = *spec.reasoning;
    w.key("reasoning").begin_object();
    w.key("supported").value(r.supported);
    w.key("default_enabled").value(r.default_enabled);
    // The mode, like the visibility below, is written as null when absent, so both keys are there
    // in every reasoning object. The other optional members in it are left out instead.
    w.key("mode");
    if (r.mode)
      w.value(name_of(*r.mode));
    else
      w.null();
    if (r.effort_default) w.key("effort_default").value(*r.effort_default);
    if (!r.effort_options.empty()) {
      w.key("effort_options").begin_array();
      for (const std::string& option : r.effort_options)
        w.value(option);
      w.end_array();
    }
    if (r.budget_min) w.key("budget_min").value(*r.budget_min);
    w.key("interleaved").value(r.interleaved);
    w.key("visibility");
    if (r.visibility)
      w.value(name_of(*r.visibility));
    else
      w.null();
    w.end_object();
  }

  if (spec.cost) {
    const ModelCost& c = *spec.cost;
    w.key("cost").begin_object();
    // A cost without any known price still comes out, as {}.
    if (c.input) w.key("input").value(*c.input);
    if (c.output) w.key("output").value(*c.output);
    if (c.cache_read) w.key("cache_read").value(*c.cache_read);
    if (c.cache_write) w.key("cache_write").value(*c.cache_write);
    w.end_object();
  }

  w.key("source").value(name_of(spec.source));
  if (spec.provider) w.key("provider").value(*spec.provider);
  // The source entry goes in whole, so members that no field above covers still reach the text.
  if (spec.raw) w.key("raw").value(*spec.raw);
  w.end_object();
}

void write_specs(json::Writer& w, const ProviderSpecMap& specs) {
  w.begin_object();
  // A provider with no models keeps its key, with {} as its value.
  for (const auto& [provider, models] : specs) {
    w.key(provider).begin_object();
    for (const auto& [model_id, spec] : models) {
      w.key(model_id);
      write_spec(w, spec);
    }
    w.end_object();
  }
  w.end_object();
}

}  // namespace

std::string_view name_of(ModelKind kind) noexcept {
  // The names run from Chat at 0 to Other at 8. A new kind needs its name at the same position, or
  // the kinds after it get the wrong names.
  static constexpr std::array<std::string_view, 9> names{"Chat",   "Completion", "Embedding",
                                                         "Rerank", "ImageGen",   "ImageEdit",
                                                         "Video",  "Audio",      "Other"};
  return pick(names, kind);
}

std::string_view name_of(Modality modality) noexcept {
  static constexpr std::array<std::string_view, 8> names{"Text", "Image",     "Audio", "Video",
                                                         "Pdf",  "Embedding", "Score", "Other"};
  return pick(names, modality);
}

std::string_view name_of(ReasoningMode mode) noexcept {
  static constexpr std::array<std::string_view, 7> names{"Budget", "Effort", "Level", "Fixed",
                                                         "Mixed",  "Toggle", "Other"};
  return pick(names, mode);
}

std::string_view name_of(ReasoningVisibility visibility) noexcept {
  static constexpr std::array<std::string_view, 6> names{"Hidden", "Summary", "Full",
                                                         "Mixed",  "Omitted", "Other"};
  return pick(names, visibility);
}

std::string_view name_of(SpecSource source) noexcept {
  // This table has no "Other" entry, yet a value outside the enum still gives that name through
  // pick.
  static constexpr std::array<std::string_view, 3> names{"Tovrel", "ModelsDev", "Manual"};
  return pick(names, source);
}

void serialize_modalities(std::string& out, const std::vector<Modality>& modalities) {
  json::Writer w(out);
  write_modalities(w, modalities);
}

void serialize_model_specs(std::string& out, const ProviderSpecMap& specs) {
  json::Writer w(out);
  write_specs(w, specs);
}

std::string serialize_catalogue(const Catalogue& catalogue) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("updated_at").value(catalogue.updated_at);
  // Only the key is written here; write_specs supplies its value on the same writer, inside the
  // object still open.
  w.key("specs");
  write_specs(w, catalogue.specs);
  w.end_object();
  return out;
}

}  // namespace qelvo::providers::catalogue
