#include "core/types/tool_result_output.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/types/file_payload.hpp"

namespace qelvo::core {

namespace {

constexpr std::string_view kFileShape =
    R"({"type": "file", "mediaType": "image/png", "data": {"type": "data", "data": "<base64>"}})";

// The content lists of an output, each with its path and whether the output says its items are
// content (a "content" output) or is merely a list. `V` is json::Value or const json::Value.
template <class V, class F>
void for_each_list(V& result, F&& on_list) {
  if (result.is_array()) {
    on_list(result.as_array(), std::string_view("result"), false);
    return;
  }
  const std::string* type = result.find_string("type");
  auto* value = result.find("value");
  if (type == nullptr || value == nullptr || !value->is_array()) return;
  if (*type == "content" || *type == "text" || *type == "error")
    on_list(value->as_array(), std::string_view("result.value"), *type == "content");
}

// The data of a "file" item: what its "data" holds, by its "type" or, without one, by the member
// it has.
bool read_file_data(const json::Value& data, ToolResultFile& file) {
  if (!data.is_object()) return false;
  const std::string* tag = data.find_string("type");
  if (const std::string* base64 = data.find_string("data"); base64 && (!tag || *tag == "data")) {
    file.base64 = base64;
    file.data_key = ".data.data";
    return true;
  }
  if (const std::string* url = data.find_string("url"); url && (!tag || *tag == "url")) {
    file.url = url;
    file.data_key = ".data.url";
    return true;
  }
  const json::Value* reference = data.find("reference");
  if (reference != nullptr && reference->is_object() && (!tag || *tag == "reference")) {
    file.reference = reference;
    file.data_key = ".data.reference";
    return true;
  }
  return false;
}

// The file an item is, if any: a "file" item, or an image or document block with base64 data.
// `strict`: the item is content, so that a "file" item that holds no file is a fault.
std::optional<ToolResultFile> file_item(const json::Value& item, std::string place, bool strict) {
  const std::string* type = item.find_string("type");
  if (type == nullptr) return std::nullopt;
  ToolResultFile file;
  file.place = std::move(place);
  file.item = &item;
  if (*type == "file") {
    const json::Value* data = item.find("data");
    const std::string* media_type = item.find_string("mediaType");
    if (data == nullptr || !read_file_data(*data, file)) {
      if (!strict) return std::nullopt;
      file.fault = fmt::format(
          "its {} is a file item without its data: a file item is {} (or "
          "\"data\": {{\"type\": \"url\", \"url\": ...}} or {{\"type\": "
          "\"reference\", \"reference\": {{...}}}})",
          file.place, kFileShape);
      return file;
    }
    if (media_type == nullptr) {
      if (!strict) return std::nullopt;
      file.base64 = file.url = nullptr;
      file.reference = nullptr;
      file.fault = fmt::format("its {} is a file item without a \"mediaType\", as in {}",
                               file.place, kFileShape);
      return file;
    }
    file.media_type = *media_type;
    if (const std::string* filename = item.find_string("filename")) file.filename = *filename;
    return file;
  }
  if (*type != "image" && *type != "document") return std::nullopt;
  const json::Value* source = item.find("source");
  if (source == nullptr) return std::nullopt;
  const std::string* source_type = source->find_string("type");
  const std::string* base64 = source->find_string("data");
  const std::string* media_type = source->find_string("media_type");
  if (source_type == nullptr || *source_type != "base64" || base64 == nullptr ||
      media_type == nullptr)
    return std::nullopt;
  file.base64 = base64;
  file.data_key = ".source.data";
  file.media_type = *media_type;
  file.block = true;
  return file;
}

}  // namespace

std::vector<ToolResultFile> tool_result_files(const json::Value& result) {
  std::vector<ToolResultFile> out;
  for_each_list(result, [&out](const json::Array& list, std::string_view path, bool strict) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (std::optional<ToolResultFile> file =
              file_item(list[i], fmt::format("{}[{}]", path, i), strict))
        out.push_back(std::move(*file));
  });
  return out;
}

const ToolResultFile* file_of_item(const std::vector<ToolResultFile>& files,
                                   const json::Value& item) noexcept {
  for (const ToolResultFile& file : files)
    if (file.item == &item) return &file;
  return nullptr;
}

void read_tool_result_data(json::Value& result) {
  for_each_list(result, [](json::Array& list, std::string_view, bool strict) {
    for (json::Value& item : list) {
      std::optional<ToolResultFile> file = file_item(item, std::string(), strict);
      if (!file || !file->fault.empty()) continue;
      // The same members, reached for writing.
      json::Value& holder = file->block ? *item.find("source") : *item.find("data");
      json::Value& media_type = *(file->block ? holder.find("media_type") : item.find("mediaType"));
      if (file->base64 != nullptr)
        hold_base64_data(holder.find("data")->as_string(), media_type.as_string());
      else if (file->url != nullptr)
        hold_data_url(holder.find("url")->as_string());
    }
  });
}

}  // namespace qelvo::core
