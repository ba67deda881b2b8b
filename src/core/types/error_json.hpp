#pragma once

// The JSON form of CoreError for the JSON module's writers (json::Writer and
// json::ValueBuilder): externally tagged by the CamelCase variant name, every
// ApiCall key always present with absent values as null; Aborted is the bare
// string "Aborted". No reader exists: errors are never parsed back.

#include "core/json/write.hpp"
#include "core/types/error.hpp"

namespace qelvo::json {

template <>
struct Emit<core::CoreError> {
  template <class W>
  static void emit(W& w, const core::CoreError& error) {
    const auto name = core::json_variant_name(error.tag());
    if (error.is(core::CoreErrorKind::Aborted)) {
      w.value(name);
      return;
    }
    w.begin_object();
    w.key(name);
    if (const auto* api = error.api_call_error()) {
      w.begin_object();
      w.key("status_code");
      Emit<std::optional<std::uint16_t>>::emit(w, api->status_code);
      w.key("provider_code");
      Emit<std::optional<std::string>>::emit(w, api->provider_code);
      w.key("message");
      w.value(std::string_view(api->message));
      w.key("response_body");
      Emit<std::optional<std::string>>::emit(w, api->response_body);
      w.key("request_id");
      Emit<std::optional<std::string>>::emit(w, api->request_id);
      w.key("retry_after_ms");
      Emit<std::optional<std::uint64_t>>::emit(w, api->retry_after_ms);
      w.key("is_retryable");
      w.value(api->is_retryable);
      w.end_object();
    } else if (const auto* model = error.no_such_model_error()) {
      w.begin_object();
      w.key("model_id");
      w.value(std::string_view(model->model_id));
      w.key("model_type");
      w.value(std::string_view(model->model_type));
      w.end_object();
    } else if (const auto* provider = error.no_such_provider_error()) {
      w.begin_object();
      w.key("provider_id");
      w.value(std::string_view(provider->provider_id));
      w.end_object();
    } else if (const auto* message = error.text()) {
      w.value(std::string_view(*message));
    }
    w.end_object();
  }
};

}  // namespace qelvo::json
