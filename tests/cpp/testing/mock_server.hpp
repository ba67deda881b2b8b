#pragma once
// Local servers for the transport tests: the scriptable aiohttp mock (tests/python/mocks/
// http_mock.py, over HTTP or HTTPS) and a real forward proxy (tinyproxy), each started as a
// subprocess on an ephemeral port of 127.0.0.1 and stopped when the object goes.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelvo::http::testing {

// A child process whose standard input we hold; closing it (or a signal) ends the child.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, bool read_stdout);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of the child's standard output, without its line feed ("" at end of output).
  std::string read_line();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
};

class MockServer {
 public:
  // `tls_cert`/`tls_key`: serve HTTPS with them when both are given. `script`: another mock of
  // tests/python/mocks/ on the same control endpoints (ws_mock.py, say).
  explicit MockServer(std::string tls_cert = {}, std::string tls_key = {},
                      std::string script = "http_mock.py");

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https when serving TLS).
  std::string url(std::string_view path) const;

  // Replaces the scripted answers of `path`: `responses` is a JSON array of response objects.
  void script(std::string_view path, std::string_view responses);
  // The JSON array of the requests that reached `path` (every path when empty).
  std::string requests(std::string_view path = {}) const;
  // How many requests reached `path`.
  std::size_t request_count(std::string_view path) const;
  void reset();
  // The body of a GET of a control endpoint (GET /__info of ws_mock.py, say).
  std::string get(std::string_view target) const { return control("GET", target, {}); }

 private:
  std::string control(std::string_view method, std::string_view target,
                      std::string_view body) const;

  bool tls_;
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_ = 0;
};

// tinyproxy on an ephemeral port, allowing CONNECT to any port; its log tells what it forwarded.
class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::string log() const;  // everything tinyproxy logged so far

 private:
  std::string dir_;
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost, made once per test run with openssl.
struct TestCertificate {
  std::string cert_path;
  std::string key_path;
  std::string cert_pem;
};
const TestCertificate& test_certificate();

// The repository root (QELVO_SOURCE_DIR).
std::string source_dir();

}  // namespace qelvo::http::testing
