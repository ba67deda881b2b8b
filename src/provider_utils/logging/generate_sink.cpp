/*
 * Adapts the core's log-sink interface to this logging facility. The core first asks whether a
 * call or a warning would be logged, which also triggers the automatic set-up, and then opens a
 * span or reports an event through the same object. The sink keeps no state of its own; levels,
 * targets and the current span are all handled by the facility.
 */
#include "provider_utils/logging/generate_sink.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "core/generate/generate_log.hpp"
#include "provider_utils/logging/log.hpp"
#include "provider_utils/logging/setup.hpp"

namespace qelvo::logging {
namespace {

class GenerateSpan final : public core::GenerateLogSink::Span {
 public:
  GenerateSpan(std::string_view provider, std::string_view model, std::string_view modality)
      : span_(Level::Info, core::kGenerateLogTarget, "generate",
              {{"provider", provider}, {"model", model}, {"modality", modality}}) {}

 private:
  // The order of these two members matters: entered_ points at span_, so it is built after it and
  // destroyed before it, restoring the previous span while this one still exists.
  logging::Span span_;
  // Current for the call while it is open: the transport's events and spans sit inside it.
  logging::Span::Entered entered_{&span_};
};

class FacilitySink final : public core::GenerateLogSink {
 public:
  // Asked before a call opens its span: the set-up that the environment asks for runs here, so
  // that the first call of a process is logged like every other.
  bool enabled() const override {
    auto_init_logging();
    return logging::enabled(Level::Info, core::kGenerateLogTarget);
  }

  // The caller owns the result, and destroying it closes the span.
  std::unique_ptr<Span> open_span(std::string_view provider, std::string_view model,
                                  std::string_view modality) override {
    return std::make_unique<GenerateSpan>(provider, model, modality);
  }

  // Provider and model are not repeated here: the line shows them through the enclosing "generate"
  // span, provided that span is still open.
  void generate_end(bool ok, std::uint64_t duration_ms, std::string_view finish_reason) override {
    logging::event(Level::Info, core::kGenerateLogTarget, "generate_end",
                   {{"ok", ok}, {"duration_ms", duration_ms}, {"finish_reason", finish_reason}});
  }

  bool warnings_enabled() const override {
    // Runs the set-up itself, so the answer does not depend on enabled() having been asked first.
    auto_init_logging();
    return logging::enabled(Level::Warn, core::kWarningsLogTarget);
  }

  void warning(std::string_view call, std::string_view provider, std::string_view model,
               const core::Warning& warning) override {
    // The fields, warning_text included, are built before the level is checked, so asking
    // warnings_enabled() first saves that work.
    logging::event(Level::Warn, core::kWarningsLogTarget, "warning",
                   {{"call", call},
                    {"provider", provider},
                    {"model", model},
                    {"warning", warning_text(warning)}});
  }

 private:
  // "Unsupported: <feature>: <details>", "Deprecated: <setting>: <message>", "Other: <message>".
  static std::string warning_text(const core::Warning& warning) {
    return std::visit(
        [](const auto& w) {
          using W = std::decay_t<decltype(w)>;
          std::string text(W::tag);
          text.append(": ");
          if constexpr (std::is_same_v<W, core::Warning::Other>) {
            text.append(w.message);
          } else if constexpr (std::is_same_v<W, core::Warning::Deprecated>) {
            text.append(w.setting).append(": ").append(w.message);
          } else {
            // Takes every remaining alternative, which must have a feature and optional details;
            // without details the text ends after the feature.
            text.append(w.feature);
            if (w.details) text.append(": ").append(*w.details);
          }
          return text;
        },
        static_cast<const core::Warning::variant_type&>(warning));
  }
};

std::atomic<bool> g_sink_installed{false};

}  // namespace

void install_generate_log_sink() {
  // The exchange lets exactly one caller through, even when several threads arrive together.
  if (!g_sink_installed.exchange(true, std::memory_order_acq_rel))
    core::set_generate_log_sink(std::make_shared<FacilitySink>());
}

}  // namespace qelvo::logging
