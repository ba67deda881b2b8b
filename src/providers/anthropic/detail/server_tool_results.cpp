/*
 * Turns the content of a server tool's result block into the result shape callers see.
 * append_server_tool_result in the header picks the converter by block kind. The web fetch, code
 * execution and advisor converters then branch on the content's own type tag: a known success tag
 * is rebuilt member by member, and whatever else falls to error_form with the error flag set. A
 * success leaves that flag absent instead of false.
 */
#include "providers/anthropic/detail/server_tool_results.hpp"

#include "providers/anthropic/detail/json_members.hpp"

namespace qelvo::providers::anthropic {

namespace {

// A missing or non-string tag matches nothing, so such content ends in the converter's error form.
bool type_is(const json::Value& content, std::string_view type) {
  const json::Value* tag = content.find("type");
  return tag && tag->is_string() && tag->as_string() == type;
}

// The type is the converter's own error name, not the tag found in the content, so an unfamiliar
// tag is reported under the same name as a real error.
ServerToolResultOutput error_form(std::string_view type, const json::Value& content) {
  json::Object error;
  error.push_back("type", json::Value(type));
  error.push_back("errorCode", member_or_null(content, "error_code"));
  return {json::Value(std::move(error)), true};
}

}  // namespace

// Gives one result per item in the same order; append_server_tool_result then walks the same items
// again to add a source for each.
json::Array convert_web_search_results(const json::Array& items) {
  json::Array out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    json::Object result;
    result.push_back("url", member_or_null(item, "url"));
    result.push_back("title", member_or_null(item, "title"));
    result.push_back("pageAge", member_or_null(item, "page_age"));
    result.push_back("encryptedContent", member_or_null(item, "encrypted_content"));
    result.push_back("type", member_or_null(item, "type"));
    out.push_back(json::Value(std::move(result)));
  }
  return out;
}

ServerToolResultOutput convert_web_fetch_tool_result(const json::Value& content) {
  if (!type_is(content, "web_fetch_result"))
    return error_form("web_fetch_tool_result_error", content);
  // The page is nested: the inner content holds the title and citations, and its source holds the
  // data, while url and retrieved_at sit on the outer object.
  const json::Value inner = member_or_null(content, "content");
  const json::Value source = member_or_null(inner, "source");
  json::Object wire_source;
  wire_source.push_back("type", member_or_null(source, "type"));
  wire_source.push_back("mediaType", member_or_null(source, "media_type"));
  wire_source.push_back("data", member_or_null(source, "data"));
  json::Object document;
  document.push_back("type", json::Value("document"));
  document.push_back("title", member_or_null(inner, "title"));
  document.push_back("citations", member_or_null(inner, "citations"));
  document.push_back("source", json::Value(std::move(wire_source)));
  json::Object result;
  result.push_back("type", json::Value("web_fetch_result"));
  result.push_back("url", member_or_null(content, "url"));
  result.push_back("retrievedAt", member_or_null(content, "retrieved_at"));
  result.push_back("content", json::Value(std::move(document)));
  return {json::Value(std::move(result)), std::nullopt};
}

ServerToolResultOutput convert_code_execution_tool_result(const json::Value& content) {
  // A missing file list becomes an empty array, while a present one is copied as it is. It is read
  // before the tag is checked and dropped on the error path.
  const json::Value* files_member = content.find("content");
  json::Value files = files_member ? *files_member : json::Value(json::Array{});
  json::Object result;
  if (type_is(content, "encrypted_code_execution_result")) {
    result.push_back("type", json::Value("encrypted_code_execution_result"));
    result.push_back("encrypted_stdout", member_or_null(content, "encrypted_stdout"));
  } else if (type_is(content, "code_execution_result")) {
    result.push_back("type", json::Value("code_execution_result"));
    result.push_back("stdout", member_or_null(content, "stdout"));
  } else {
    return error_form("code_execution_tool_result_error", content);
  }
  // Shared by both success forms. return_code and encrypted_stdout keep their wire spelling,
  // unlike the camelCase members of the other converters.
  result.push_back("stderr", member_or_null(content, "stderr"));
  result.push_back("return_code", member_or_null(content, "return_code"));
  result.push_back("content", std::move(files));
  return {json::Value(std::move(result)), std::nullopt};
}

ServerToolResultOutput convert_tool_search_tool_result(const json::Value& content) {
  const json::Value* list = content.find("content");
  // The list may come under either key; tool_references is tried when content is absent or not an
  // array. An empty list still counts as a success, with no references.
  if (!list || !list->is_array()) list = content.find("tool_references");
  if (!list || !list->is_array()) return error_form("tool_search_tool_result_error", content);
  json::Array references;
  for (const json::Value& item : list->as_array()) {
    json::Object reference;
    reference.push_back("type", member_or_null(item, "type"));
    reference.push_back("toolName", member_or_null(item, "tool_name"));
    references.push_back(json::Value(std::move(reference)));
  }
  return {json::Value(std::move(references)), std::nullopt};
}

ServerToolResultOutput convert_advisor_tool_result(const json::Value& content) {
  json::Object result;
  if (type_is(content, "advisor_redacted_result")) {
    result.push_back("type", json::Value("advisor_redacted_result"));
    result.push_back("encryptedContent", member_or_null(content, "encrypted_content"));
  } else if (type_is(content, "advisor_result")) {
    result.push_back("type", json::Value("advisor_result"));
    result.push_back("text", member_or_null(content, "text"));
  } else {
    return error_form("advisor_tool_result_error", content);
  }
  const json::Value* stop = content.find("stop_reason");
  // Written only when it has a value, so a null stop reason looks the same to the caller as an
  // absent one.
  if (stop && !stop->is_null()) result.set("stopReason", *stop);
  return {json::Value(std::move(result)), std::nullopt};
}

json::Value mcp_metadata(std::string_view server_name) {
  json::Object inner;
  inner.push_back("type", json::Value("mcp-tool-use"));
  inner.push_back("serverName", json::Value(server_name));
  json::Object metadata;
  metadata.push_back("anthropic", json::Value(std::move(inner)));
  return json::Value(std::move(metadata));
}

std::string tool_search_tool_name(const ToolNameMapping& names) {
  // The declared one of the two, whatever name the caller gave it.
  if (names.provider_to_caller.contains("tool_search_tool_bm25"))
    return std::string(lookup_tool_name(names, "tool_search_tool_bm25"));
  // With neither declared, the lookup gives back the Anthropic name itself. With both declared,
  // the bm25 one has already been chosen above.
  return std::string(lookup_tool_name(names, "tool_search_tool_regex"));
}

}  // namespace qelvo::providers::anthropic
