/*
 * Checks how a prompt of roles and typed parts becomes the message array of a chat completions
 * request. Prompts are written as JSON, turned into call options and converted under a provider's
 * profile and a system message mode; the result is compared as JSON text, so member order counts.
 * Content stays a plain string until a part needs the array form, and tool results become messages
 * of their own. The provider decides details such as the reasoning member's name and what stands
 * for empty content. A part that cannot be sent either fails the whole conversion or, for files in
 * assistant messages, is left out with a warning.
 */
#include "providers/chat_completions/convert.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "testing/openai_request_fixture.hpp"
#include "testing/warnings_text.hpp"

namespace qelvo::providers::chat_completions {
namespace {

using openai::testing::call_options;

// Keeps the Result, for tests that expect an error. It passes no list for warnings, which is an
// optional last argument of the conversion.
core::Result<json::Array> convert(std::string_view prompt_json,
                                  SystemMessageMode mode = SystemMessageMode::system,
                                  std::string_view provider = "openai") {
  return convert_chat_messages(call_options(prompt_json).prompt, mode,
                               openai::testing::profile_of(provider), provider);
}

// For prompts that must convert. A failure is recorded together with its error text and gives an
// empty string, so the error is never dereferenced and the caller's comparison fails as well.
std::string messages(std::string_view prompt_json,
                     SystemMessageMode mode = SystemMessageMode::system,
                     std::string_view provider = "openai") {
  auto converted = convert(prompt_json, mode, provider);
  EXPECT_TRUE(converted.has_value()) << (converted ? "" : converted.error().to_string());
  return converted ? json::write(json::Value(std::move(*converted))) : std::string();
}

// Wraps parts, given as comma-separated JSON objects without brackets, into a prompt of one user
// message.
std::string user(std::string_view parts) {
  return std::string(R"([{"role":"user","content":[)") + std::string(parts) + "]}]";
}

TEST(ChatMessages, SystemMessages) {
  constexpr std::string_view two_texts =
      R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
          {"role":"user","content":"u"}])";
  // Every text, joined as a plain user content is.
  EXPECT_EQ(messages(two_texts),
            R"([{"role":"system","content":"ab"},{"role":"user","content":"u"}])");
  // The developer mode changes the role and nothing else.
  EXPECT_EQ(messages(two_texts, SystemMessageMode::developer),
            R"([{"role":"developer","content":"ab"},{"role":"user","content":"u"}])");
  // Removing the system message leaves no gap or empty message; the user message becomes the
  // first.
  EXPECT_EQ(messages(two_texts, SystemMessageMode::remove), R"([{"role":"user","content":"u"}])");
  // No text part: empty content.
  EXPECT_EQ(messages(R"([{"role":"system","content":[]}])"), R"([{"role":"system","content":""}])");
  // A breakpoint needs the array form, which keeps every text.
  EXPECT_EQ(messages(R"([{"role":"system","content":[{"type":"text","text":"a"},
                         {"type":"text","text":"b",
                         "provider_options":{"openai":{"promptCacheBreakpoint":{"mode":"explicit"}}}}]}])"),
            R"([{"role":"system","content":[{"type":"text","text":"a"},{"type":"text","text":"b",)"
            R"("prompt_cache_breakpoint":{"mode":"explicit"}}]}])");
  // Any other part has no place there, in any mode.
  auto refused = convert(R"([{"role":"system","content":[{"type":"text","text":"a"},
                            {"type":"reasoning","text":"r"}]}])",
                         SystemMessageMode::remove);
  // The parts are checked even though the message would not be sent. If it were dropped first,
  // this prompt would convert to an empty array and the mistake would go unnoticed.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "unsupported functionality: openai cannot take the reasoning part of the system "
            "message at prompt index 0: reasoning is the model's, and goes back in an assistant "
            "message");
}

TEST(ChatMessages, UserContentIsAStringUntilAPartNeedsTheArrayForm) {
  // The texts are joined with nothing between them.
  EXPECT_EQ(messages(user(R"({"type":"text","text":"a"},{"type":"text","text":"b"})")),
            R"([{"role":"user","content":"ab"}])");
  // Present options, even empty ones, need the array form; no breakpoint without one.
  EXPECT_EQ(
      messages(user(R"({"type":"text","text":"a","provider_options":{"openai":{}}},
                             {"type":"text","text":"b"})")),
      R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}])");
  // The breakpoint object goes through with whatever members it has, here a ttl and no mode. Only
  // its own name changes, from camel case to snake case.
  EXPECT_EQ(messages(user(R"({"type":"text","text":"a",
                       "provider_options":{"openai":{"promptCacheBreakpoint":{"ttl":"1h"}}}})")),
            R"([{"role":"user","content":[{"type":"text","text":"a",)"
            R"("prompt_cache_breakpoint":{"ttl":"1h"}}]}])");
  // Without any part the message is still sent, with an empty string as its content.
  EXPECT_EQ(messages(R"([{"role":"user","content":[]}])"), R"([{"role":"user","content":""}])");
}

TEST(ChatMessages, FileLikeParts) {
  struct Case {
    const char* part;
    const char* converted;
  };
  const std::vector<Case> cases = {
      // A wildcard image type is resolved from the data; a concrete one is kept.
      {R"({"type":"image","image":[255,216,255,224],"media_type":"image/*"})",
       R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4A=="}})"},
      {R"({"type":"image","image":[255,216,255,224],"media_type":"image/png"})",
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,/9j/4A=="}})"},
      {R"({"type":"file_url","url":"https://x/i.png","media_type":"image/png",
          "provider_options":{"openai":{"imageDetail":"low","promptCacheBreakpoint":null}}})",
       R"({"type":"image_url","image_url":{"url":"https://x/i.png","detail":"low"}})"},
      {R"({"type":"file_base64","data":"UklGRg","media_type":"audio/wav"})",
       R"({"type":"input_audio","input_audio":{"data":"UklGRg==","format":"wav"}})"},
      {R"({"type":"file","data":[1,2,3],"media_type":"audio/mpeg"})",
       R"({"type":"input_audio","input_audio":{"data":"AQID","format":"mp3"}})"},
      {R"({"type":"file_base64","data":"JVBE","media_type":"application/pdf","filename":""})",
       R"({"type":"file","file":{"filename":"","file_data":"data:application/pdf;base64,JVBE"}})"},
      // Base64 data given as a whole data URL is taken out of it once, whatever the part's kind.
      {R"({"type":"file_base64","data":"data:image/png;base64,iVBORw","media_type":"image/png"})",
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw=="}})"},
      {R"({"type":"file_base64","data":"data:image/jpeg;base64,/9j/4A==","media_type":"image/*"})",
       R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4A=="}})"},
      {R"({"type":"file_base64","data":"data:application/pdf;name=a.pdf;base64,JVBE",
          "media_type":"application/pdf","filename":"a.pdf"})",
       R"({"type":"file","file":{"filename":"a.pdf","file_data":"data:application/pdf;base64,JVBE"}})"},
      {R"({"type":"file_base64","data":"data:audio/wav;base64,UklGRg","media_type":"audio/wav"})",
       R"({"type":"input_audio","input_audio":{"data":"UklGRg==","format":"wav"}})"},
      // Text that only looks like one is sent as it is.
      {R"({"type":"file_base64","data":"data:,plain","media_type":"audio/wav"})",
       R"({"type":"input_audio","input_audio":{"data":"data:,plain","format":"wav"}})"},
      // A reference wins over the media type; a non-string identifier is sent as JSON text.
      {R"({"type":"file_reference","media_type":"text/plain","reference":{"openai":"file-1"}})",
       R"({"type":"file","file":{"file_id":"file-1"}})"},
      {R"({"type":"file_reference","media_type":"x","reference":{"openai":7}})",
       R"({"type":"file","file":{"file_id":"7"}})"},
  };
  // Each case is the only part of a user message, so the expected object is the sole element of
  // its content array. The trace names the part when a case fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(messages(user(c.part)),
              std::string(R"([{"role":"user","content":[)") + c.converted + "]}]");
  }
}

// A user message's tool result goes before it as a tool message, and still counts.
TEST(ChatMessages, PdfNameCountsThePositionsOfPartsThatGiveNothing) {
  // The text is at position 0, the tool result at 1 and the PDF at 2. The result leaves the user
  // content, yet the PDF without a filename becomes part-2.pdf and not part-1.pdf.
  EXPECT_EQ(messages(user(R"({"type":"text","text":"a"},
        {"type":"tool_result","tool_call_id":"c","result":1},
        {"type":"file_base64","data":"JVBE","media_type":"application/pdf"})")),
            R"([{"role":"tool","content":"1","tool_call_id":"c"},)"
            R"({"role":"user","content":[{"type":"text","text":"a"},)"
            R"({"type":"file","file":{"filename":"part-2.pdf",)"
            R"("file_data":"data:application/pdf;base64,JVBE"}}]}])");
}

TEST(ChatMessages, AssistantForms) {
  constexpr std::string_view with_call =
      R"([{"role":"assistant","content":[{"type":"text","text":"Hi"},
          {"type":"reasoning","text":"r"},
          {"type":"tool_call","tool_call_id":"c1","tool_name":"f","input":{"q":"x"}},
          {"type":"tool_call","tool_call_id":"c2","tool_name":"g","input":null}]}])";
  // The reasoning goes back under the member the endpoint names (OpenAI's has none).
  const std::string calls =
      R"([{"role":"assistant","content":"Hi","tool_calls":[)"
      R"({"type":"function","id":"c1","function":{"name":"f","arguments":"{\"q\":\"x\"}"}},)"
      R"({"type":"function","id":"c2","function":{"name":"g","arguments":"{}"}}])";
  // The expected text stops before the message's closing brace, so the next check can add a
  // reasoning member to it. A null tool input is sent as an empty object, "{}", since arguments
  // are JSON text.
  EXPECT_EQ(messages(with_call), calls + "}]");
  EXPECT_EQ(messages(with_call, SystemMessageMode::system, "fireworks"),
            calls + R"(,"reasoning_content":"r"}])");
  // The input here is a JSON string, so its text form keeps the quotes: ab is sent as "\"ab\"",
  // not as bare letters.
  constexpr std::string_view call_only =
      R"([{"role":"assistant","content":[{"type":"tool_call","tool_call_id":"c","tool_name":"f",
          "input":"ab"}]}])";
  // With a tool call and no text, OpenAI's content is null.
  EXPECT_EQ(messages(call_only),
            R"([{"role":"assistant","content":null,"tool_calls":[)"
            R"({"type":"function","id":"c","function":{"name":"f","arguments":"\"ab\""}}]}])");
  // Groq gets an empty string where OpenAI gets null; the tool call is the same.
  EXPECT_EQ(messages(call_only, SystemMessageMode::system, "groq"),
            R"([{"role":"assistant","content":"","tool_calls":[)"
            R"({"type":"function","id":"c","function":{"name":"f","arguments":"\"ab\""}}]}])");
  constexpr std::string_view reasoning_only =
      R"([{"role":"assistant","content":[{"type":"reasoning","text":"r1"},
          {"type":"reasoning","text":"r2"}]}])";
  // The reasoning is dropped, which leaves neither text nor a tool call. The message still goes
  // out, and its content is then an empty string even for OpenAI, because null is used only beside
  // tool calls.
  EXPECT_EQ(messages(reasoning_only), R"([{"role":"assistant","content":""}])");
  // Several reasoning parts are joined without a separator, as texts are.
  EXPECT_EQ(messages(reasoning_only, SystemMessageMode::system, "fireworks"),
            R"([{"role":"assistant","content":"","reasoning_content":"r1r2"}])");
  // The same joined text under Groq's name for the member.
  EXPECT_EQ(messages(reasoning_only, SystemMessageMode::system, "groq"),
            R"([{"role":"assistant","content":"","reasoning":"r1r2"}])");
  // A tool result goes after the message, as a tool message.
  EXPECT_EQ(messages(R"([{"role":"assistant","content":[
          {"type":"tool_result","tool_call_id":"c","result":1},
          {"type":"text","text":"t","provider_options":{"openai":{}}}]}])"),
            R"([{"role":"assistant","content":[{"type":"text","text":"t"}]},)"
            R"({"role":"tool","content":"1","tool_call_id":"c"}])");
}

TEST(ChatMessages, ToolMessagesGiveOneMessagePerResult) {
  // A string result is sent as it is, without JSON quotes, and an object as its JSON text. The
  // error flag leaves no trace in the message, and the text part between the results is dropped.
  // The order of the results is kept.
  EXPECT_EQ(messages(R"([{"role":"tool","content":[
          {"type":"tool_result","tool_call_id":"a","result":"plain","is_error":true},
          {"type":"text","text":"ignored"},
          {"type":"tool_result","tool_call_id":"b","result":{"a":1}}]}])"),
            R"([{"role":"tool","content":"plain","tool_call_id":"a"},)"
            R"({"role":"tool","content":"{\"a\":1}","tool_call_id":"b"}])");
  // A tool message without a result gives no message at all, not an empty one.
  EXPECT_EQ(messages(R"([{"role":"tool","content":[{"type":"text","text":"x"}]}])"), "[]");
}

TEST(ChatMessages, ErrorTexts) {
  // The part's kind and media type, then why, saying neither again.
  struct Case {
    const char* part;
    const char* kind;
    const char* media_type;
    const char* error;
  };
  // A reference is looked up before the media type matters: image/png could be sent, but without
  // an entry for openai the part fails, and the message lists the providers that do have one.
  // Audio and PDF documents given by URL are refused although their types are accepted inline.
  // "application" lacks a subtype and gets its own reason, while an empty media type gets the
  // general one. Application/PDF is recognised whatever its case, but quoted as it was written.
  const std::vector<Case> cases = {
      {R"({"type":"file_reference","media_type":"image/png",
          "reference":{"anthropic":"a","google":"g"}})",
       "file_reference", "image/png",
       "No provider reference found for provider 'openai'. Available providers: anthropic, "
       "google"},
      {R"({"type":"file_reference","media_type":"image/png","reference":{}})", "file_reference",
       "image/png", "No provider reference found for provider 'openai'. Available providers: "},
      {R"({"type":"file_url","url":"https://x/a.mp3","media_type":"audio/mpeg"})", "file_url",
       "audio/mpeg", "audio goes inline only, not by URL"},
      {R"({"type":"file_base64","data":"AAAA","media_type":"audio/ogg"})", "file_base64",
       "audio/ogg", "the audio it takes is WAV or MP3"},
      {R"({"type":"file","data":[1],"media_type":"application"})", "file", "application",
       "the media type names no subtype"},
      {R"({"type":"file_url","url":"https://x/a.pdf","media_type":"application/pdf"})", "file_url",
       "application/pdf", "PDF documents go inline only, not by URL"},
      {R"({"type":"file","data":[1],"media_type":"text/plain"})", "file", "text/plain",
       "it takes images, WAV and MP3 audio and PDF documents"},
      {R"({"type":"file_base64","data":"AA","media_type":""})", "file_base64", "",
       "it takes images, WAV and MP3 audio and PDF documents"},
      {R"({"type":"file_url","url":"https://x/a.pdf","media_type":"Application/PDF"})", "file_url",
       "Application/PDF", "PDF documents go inline only, not by URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    auto converted = convert(user(c.part));
    ASSERT_FALSE(converted.has_value());
    // Compares the whole error, its kind as well as its text. The three columns of the case fill a
    // frame that is the same for each refusal of this sort.
    EXPECT_EQ(converted.error(), core::CoreError::invalid_argument(
                                     fmt::format("openai cannot take the {} part of media type "
                                                 "\"{}\": {}",
                                                 c.kind, c.media_type, c.error)));
  }
}

TEST(ChatMessages, AnErrorLaterInThePromptFailsTheWholeConversion) {
  // The first two messages would convert on their own. The bad part in the third makes the result
  // an error that holds none of them, so a prompt cut short is not sent.
  auto converted = convert(R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"},
      {"role":"user","content":[{"type":"file","data":[1],"media_type":"text/csv"}]}])");
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error().to_string(),
            "invalid argument: openai cannot take the file part of media type \"text/csv\": it "
            "takes images, WAV and MP3 audio and PDF documents");
}

TEST(ChatMessages, AFileInAnAssistantTurnOfTextIsLeftOutWithOneWarning) {
  // An image that would be accepted in a user message, so only the assistant role keeps it from
  // being sent.
  constexpr std::string_view png = R"({"type":"file","data":[1],"media_type":"image/png"})";
  // An assistant message's content is text in every form: OpenAI's, with a tool call or without,
  // and Groq's text. The files of every such message are told in one warning.
  const std::string prompt =
      std::string(R"([{"role":"assistant","content":[)") + std::string(png) +
      R"(,{"type":"tool_call","tool_call_id":"c","tool_name":"f","input":{}}]},)" +
      R"({"role":"tool","content":[{"type":"tool_result","tool_call_id":"c","result":"ok"}]},)" +
      R"({"role":"assistant","content":[{"type":"text","text":"Here"},)" + std::string(png) + "]}]";
  for (std::string_view provider : {"openai", "groq"}) {
    // Fresh for each provider, since the check below expects exactly this run's warning.
    std::vector<core::Warning> warnings;
    auto converted =
        convert_chat_messages(call_options(prompt).prompt, SystemMessageMode::system,
                              openai::testing::profile_of(provider), provider, &warnings);
    // Leaving the files out is no error: the conversion succeeds, and the warning is the only sign
    // of what is missing.
    ASSERT_TRUE(converted.has_value()) << converted.error().to_string();
    const std::string sent = json::write(json::Value(std::move(*converted)));
    // The word would appear both in an image_url part and in the media type of a data URL, so one
    // search rules out either form. The next check makes sure that the text beside the second file
    // is still sent.
    EXPECT_EQ(sent.find("image"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Here"), std::string::npos) << sent;
    // The positions are those in the prompt, counted from 0. The tool message between the two
    // assistant messages takes position 1, which is why the second is reported as 2.
    EXPECT_EQ(testing::warnings_text(warnings),
              fmt::format("file: {} takes files in user messages only: the files of "
                          "the assistant messages at prompt index 0 and 2 are not sent",
                          provider));
  }
}

}  // namespace
}  // namespace qelvo::providers::chat_completions
