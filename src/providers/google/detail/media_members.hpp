#pragma once
// The keys each Gemini API media call reads under "google" of its provider options, with their
// types (adapter/member_table.hpp), in the API's own spelling. The google-genai SDK leaves its
// enumerations open (a value of another case, or one it does not know, is sent with a Python
// warning), so they are strings here, for the service to judge.

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::google::detail {

// embedContent / batchEmbedContents; the API reads the title with the task type
// RETRIEVAL_DOCUMENT.
inline constexpr auto kEmbeddingMemberKeys =
    adapter::member_table(adapter::keys::count("outputDimensionality"),
                          adapter::keys::string("taskType"), adapter::keys::string("title"));

// Imagen's predict parameters. Google Search grounding is a Gemini image model's: declared so that
// it is warned about by its own name.
inline constexpr auto kImagenMemberKeys = adapter::member_table(
    adapter::keys::string("personGeneration"), adapter::keys::string("sampleImageSize"),
    adapter::keys::object("googleSearch"));

// A Gemini image model's generateContent: its generationConfig as the Gemini API takes it (the
// fields of a text answer's schema, speech and Vertex AI's alone are not among them), the
// googleSearch tool, and two keys of the image configuration's own at the top, as before it had
// its record: aspectRatio and personGeneration (which the Gemini API does not take: warned).
inline constexpr auto kGeminiThinkingConfigKeys = adapter::member_table(
    adapter::keys::boolean("includeThoughts"), adapter::keys::integer("thinkingBudget"),
    adapter::keys::string("thinkingLevel"));
inline constexpr auto kGeminiImageConfigKeys =
    adapter::member_table(adapter::keys::string("aspectRatio"), adapter::keys::string("imageSize"),
                          adapter::keys::string("background"), adapter::keys::string("task"));
inline constexpr auto kSearchTypesKeys =
    adapter::member_table(adapter::keys::record("webSearch", adapter::kNoKeys),
                          adapter::keys::record("imageSearch", adapter::kNoKeys));
inline constexpr auto kIntervalKeys =
    adapter::member_table(adapter::keys::string("startTime"), adapter::keys::string("endTime"));
inline constexpr auto kGoogleSearchKeys =
    adapter::member_table(adapter::keys::record("searchTypes", kSearchTypesKeys),
                          adapter::keys::record("timeRangeFilter", kIntervalKeys));
inline constexpr auto kGeminiImageMemberKeys = adapter::member_table(
    adapter::keys::string("aspectRatio"), adapter::keys::string("personGeneration"),
    adapter::keys::record("googleSearch", kGoogleSearchKeys),
    adapter::keys::record("imageConfig", kGeminiImageConfigKeys),
    adapter::keys::string_list("responseModalities"), adapter::keys::integer("seed"),
    adapter::keys::number("temperature"), adapter::keys::number("topP"),
    adapter::keys::number("topK"), adapter::keys::count("candidateCount"),
    adapter::keys::count("maxOutputTokens"), adapter::keys::string_list("stopSequences"),
    adapter::keys::number("presencePenalty"), adapter::keys::number("frequencyPenalty"),
    adapter::keys::boolean("responseLogprobs"), adapter::keys::integer("logprobs"),
    adapter::keys::string("mediaResolution"),
    adapter::keys::record("thinkingConfig", kGeminiThinkingConfigKeys));

// Veo's predictLongRunning parameters.
inline constexpr auto kVideoMemberKeys = adapter::member_table(
    adapter::keys::string("negativePrompt"), adapter::keys::string("personGeneration"));

}  // namespace qelvo::providers::google::detail
