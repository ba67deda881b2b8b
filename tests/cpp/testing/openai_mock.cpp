#include "testing/openai_mock.hpp"

#include <strings.h>

#include <stdexcept>

#include <curl/curl.h>

#include "core/json/parse.hpp"
#include "testing/test_environment.hpp"

namespace qelvo::providers::testing {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

OpenAIMock::OpenAIMock()
    : process_({qelvo::testing::python_executable(),
                qelvo::testing::source_dir() + "/tests/python/mocks/openai_mock.py"},
               true) {
  const std::string line = process_.read_line();
  if (!line.starts_with("PORT ")) throw std::runtime_error("mock did not start: " + line);
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

std::string OpenAIMock::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string OpenAIMock::control(std::string_view target, const std::string* body) const {
  CURL* h = curl_easy_init();
  std::string out;
  const std::string u = url() + std::string(target);
  curl_easy_setopt(h, CURLOPT_URL, u.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("mock control " + std::string(target) + " failed: " + out);
  return out;
}

void OpenAIMock::script(std::string_view path, std::string_view replies) {
  const std::string body =
      "{\"path\":\"" + std::string(path) + "\",\"responses\":" + std::string(replies) + "}";
  control("/__script", &body);
}

json::Array OpenAIMock::requests(std::string_view path) const {
  char* escaped = curl_easy_escape(nullptr, path.data(), static_cast<int>(path.size()));
  const std::string target = std::string("/__requests?path=") + escaped;
  curl_free(escaped);
  json::Expected<json::Value> all = json::parse(control(target, nullptr));
  if (!all || !all->is_array()) throw std::runtime_error("mock requests are no JSON array");
  return std::move(all->as_array());
}

void OpenAIMock::reset() {
  const std::string body = "{}";
  control("/__reset", &body);
}

std::string header(const json::Value& request, std::string_view name) {
  for (const json::Value& pair : request.find("headers")->as_array()) {
    const std::string& key = pair.as_array()[0].as_string();
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return pair.as_array()[1].as_string();
  }
  return "<absent>";
}

std::size_t header_count(const json::Value& request, std::string_view name) {
  std::size_t n = 0;
  for (const json::Value& pair : request.find("headers")->as_array()) {
    const std::string& key = pair.as_array()[0].as_string();
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) ++n;
  }
  return n;
}

}  // namespace qelvo::providers::testing
