#pragma once
// The keys each OpenAI media call reads under "openai" of its provider options, with their types
// (adapter/member_table.hpp). The closed sets are those of the endpoint's parameters as the
// OpenAI SDK types them.

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::openai {

// POST /embeddings; the encoding format is the model's own choice (floats).
inline constexpr auto kEmbeddingMemberKeys =
    adapter::member_table(adapter::keys::count("dimensions"), adapter::keys::string("user"));

inline constexpr std::string_view kImageBackgrounds[] = {"transparent", "opaque", "auto"};
inline constexpr std::string_view kImageModerations[] = {"low", "auto"};
inline constexpr std::string_view kImageOutputFormats[] = {"png", "webp", "jpeg", "gif", "svg"};
inline constexpr std::string_view kImageStyles[] = {"vivid", "natural"};
inline constexpr std::string_view kImageInputFidelities[] = {"high", "low"};
inline constexpr std::string_view kGenerationQualities[] = {"low", "medium", "high",     "xhigh",
                                                            "max", "auto",   "standard", "hd"};
inline constexpr std::string_view kEditQualities[] = {"low", "medium", "high",    "xhigh",
                                                      "max", "auto",   "standard"};

// POST /images/generations. Input fidelity is an edit's: declared so that it is warned about by
// its own name rather than as unknown.
inline constexpr auto kImageGenerationMemberKeys =
    adapter::member_table(adapter::keys::one_of("quality", kGenerationQualities),
                          adapter::keys::one_of("style", kImageStyles),
                          adapter::keys::one_of("background", kImageBackgrounds),
                          adapter::keys::one_of("moderation", kImageModerations),
                          adapter::keys::one_of("outputFormat", kImageOutputFormats),
                          adapter::keys::count("outputCompression"), adapter::keys::string("user"),
                          adapter::keys::one_of("inputFidelity", kImageInputFidelities));

// POST /images/edits; style is a generation's, warned the same way.
inline constexpr auto kImageEditMemberKeys = adapter::member_table(
    adapter::keys::one_of("quality", kEditQualities),
    adapter::keys::one_of("background", kImageBackgrounds),
    adapter::keys::one_of("moderation", kImageModerations),
    adapter::keys::one_of("outputFormat", kImageOutputFormats),
    adapter::keys::count("outputCompression"),
    adapter::keys::one_of("inputFidelity", kImageInputFidelities), adapter::keys::string("user"),
    adapter::keys::one_of("style", kImageStyles));

// POST /audio/speech: every field of the endpoint is an option of the call itself (its one other
// field, `stream_format`, would change the reply the model reads), so the member has no key.
inline constexpr auto kSpeechMemberKeys = adapter::member_table();

inline constexpr std::string_view kTranscriptionIncludes[] = {"logprobs"};
inline constexpr std::string_view kTimestampGranularities[] = {"word", "segment"};

// POST /audio/transcriptions.
inline constexpr auto kTranscriptionMemberKeys = adapter::member_table(
    adapter::keys::number("temperature"),
    adapter::keys::one_of_list("include", kTranscriptionIncludes),
    adapter::keys::string("language"), adapter::keys::string("prompt"),
    adapter::keys::one_of_list("timestampGranularities", kTimestampGranularities));

inline constexpr std::string_view kSessionIncludes[] = {"item.input_audio_transcription.logprobs"};

// A realtime transcription session's `session.update`: its include list names the session's own
// fields, and it takes no temperature nor timestamps (declared so that each is warned about by its
// own name).
inline constexpr auto kTranscriptionSessionMemberKeys = adapter::member_table(
    adapter::keys::string("language"), adapter::keys::string("prompt"),
    adapter::keys::one_of_list("include", kSessionIncludes), adapter::keys::number("temperature"),
    adapter::keys::one_of_list("timestampGranularities", kTimestampGranularities));

inline constexpr std::string_view kFilePurposes[] = {"assistants", "batch",     "fine-tune",
                                                     "vision",     "user_data", "evals"};

// POST /files; `expiresAfter` is the seconds after the file's creation.
inline constexpr auto kUploadMemberKeys = adapter::member_table(
    adapter::keys::one_of("purpose", kFilePurposes), adapter::keys::count("expiresAfter"));

}  // namespace qelvo::providers::openai
