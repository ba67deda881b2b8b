/*
 * Runs a Python HTTP server as a child process and drives it over loopback, so tests can queue
 * replies and read back what was received. The constructor spawns the child and waits for the port
 * it prints; the destructor closes the child's input, terminates it and reaps it. Queuing, reading
 * and resetting go through one curl helper, which throws unless the answer is a 200. The free
 * functions at the end search the header pairs of one recorded request.
 */
#include "providers/support/openai_mock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <curl/curl.h>

#include "core/json/parse.hpp"
#include "support/test_environment.hpp"

extern char** environ;

namespace qelvo::providers::testing {

namespace {

// curl may hand over a body in several pieces, so the bytes are appended. Returning a count other
// than the one received would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

OpenAIMock::OpenAIMock() {
  const std::string python = qelvo::testing::python_executable();
  const std::string script = qelvo::testing::source_dir() + "/tests/python/mocks/openai_mock.py";
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the write end of its own input, or it would not see end of file when
  // the parent closes its copy.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                             nullptr};
  const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. While it held out[1], the read loop below could not
  // reach end of file if the child died before printing.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  // A process spawned later would otherwise inherit this write end and keep the pipe open after
  // the destructor closes it.
  fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
  std::string line;
  char c;
  // Blocks until the child prints a full line or exits, so a constructed mock has a known port:
  // "PORT 8123" gives 8123.
  while (rc == 0 && read(out[0], &c, 1) == 1 && c != '\n')
    line.push_back(c);
  close(out[0]);
  if (rc != 0 || !line.starts_with("PORT "))
    throw std::runtime_error("mock did not start: " + line);
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

OpenAIMock::~OpenAIMock() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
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
    // Setting the fields turns the request into a POST; without a body it stays a GET. curl keeps
    // the pointer and does not copy, so the body must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The transfer uses this list by pointer, so it is freed after the perform call.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("mock control " + std::string(target) + " failed: " + out);
  return out;
}

// Both arguments are pasted into the JSON text as they stand: replies must already be JSON, and
// path must need no escaping.
void OpenAIMock::script(std::string_view path, std::string_view replies) {
  const std::string body =
      "{\"path\":\"" + std::string(path) + "\",\"responses\":" + std::string(replies) + "}";
  control("/__script", &body);
}

json::Array OpenAIMock::requests(std::string_view path) const {
  // Escaping keeps the path inside one query value: "/v1/x" becomes "%2Fv1%2Fx".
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

// Returns the first match, ignoring case. The sizes are compared first so that a name does not
// match a longer one it begins.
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
