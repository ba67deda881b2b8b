/*
 * Runs helper programs for the tests and talks to them over loopback. ChildProcess spawns a
 * program with pipes on its standard streams. MockServer learns its port from the child's first
 * output line and then drives the child with libcurl requests to control endpoints, while
 * ForwardProxy picks a port itself, writes it into a config and polls until something accepts
 * connections there. A helper that cannot start is reported as std::runtime_error from the
 * constructor.
 */
#include "testing/mock_server.hpp"

#include "testing/test_environment.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>

extern char** environ;

namespace qelvo::http::testing {

std::string source_dir() {
  return qelvo::testing::source_dir();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool read_stdout) {
  int in[2];
  int out[2] = {-1, -1};
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  if (read_stdout && pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  if (read_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  std::vector<char*> args;
  // These pointers lead into the strings of `argv`, which therefore must stay unchanged until the
  // spawn call returns; the null entry ends the list.
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  stdin_fd_ = in[1];
  // Without close-on-exec, a child started later would inherit this write end and hold the pipe
  // open, so closing it here would no longer give this child end of input.
  fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
  if (read_stdout) {
    // The parent drops its copy of the write end so that read_line sees end of output once the
    // child has gone, instead of blocking.
    close(out[1]);
    stdout_fd_ = out[0];
    fcntl(stdout_fd_, F_SETFD, FD_CLOEXEC);
  }
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  // End of input comes first, then SIGTERM for a child that does not watch its input. waitpid
  // blocks until the child has ended and reaps it; the output pipe stays open until then so that
  // late writes still have a reader.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string ChildProcess::read_line() {
  std::string line;
  char c;
  // Reading byte by byte takes nothing beyond the line feed, so no buffer has to survive between
  // calls. Text cut off by end of output is returned as it stands.
  while (read(stdout_fd_, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

namespace {

// The libcurl write callback. One response may arrive in several pieces, hence the append, and
// returning a count other than the one received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Binding to port 0 lets the kernel choose a port, which getsockname then reads back. The socket
// is closed so that the proxy can bind the same number.
std::uint16_t free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

bool port_open(std::uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

MockServer::MockServer(std::string tls_cert, std::string tls_key, std::string script)
    : tls_(!tls_cert.empty() && !tls_key.empty()) {
  std::vector<std::string> argv = {qelvo::testing::python_executable(),
                                   source_dir() + "/tests/python/mocks/" + script};
  if (tls_) {
    argv.push_back("--tls");
    argv.push_back(tls_cert);
    argv.push_back(tls_key);
  }
  child_ = std::make_unique<ChildProcess>(argv, true);
  // Blocks until the child has printed a line or ended. "PORT 8123" gives 8123, the digits
  // starting after the five characters of the prefix; a child that dies early gives a line without
  // the prefix, which the exception quotes.
  const std::string line = child_->read_line();
  if (!line.starts_with("PORT ")) throw std::runtime_error("mock server did not start: " + line);
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

std::string MockServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::string MockServer::control(std::string_view method, std::string_view target,
                                std::string_view body) const {
  CURL* h = curl_easy_init();
  std::string out;
  const std::string u = url(target);
  curl_easy_setopt(h, CURLOPT_URL, u.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  // libcurl keeps only the pointer given as POSTFIELDS, so this copy has to outlive the transfer;
  // it also supplies the terminating null that a string_view need not have.
  const std::string b(body);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // Any method other than "POST" goes out as a GET, and `body` is then ignored.
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  // The response body goes into the message, so a refusal by the mock shows its own explanation.
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("mock control " + std::string(target) + " failed: " + out);
  return out;
}

void MockServer::script(std::string_view path, std::string_view responses) {
  // Both arguments are spliced in verbatim: `path` must need no JSON escaping and `responses` must
  // already be JSON. "/a" with "[]" sends {"path":"/a","responses":[]}.
  control("POST", "/__script",
          std::string("{\"path\":\"") + std::string(path) +
              "\",\"responses\":" + std::string(responses) + "}");
}

std::string MockServer::requests(std::string_view path) const {
  if (path.empty()) return control("GET", "/__requests", {});
  // Escaping keeps characters such as "&" from ending the query value; "/v1/a" becomes
  // "%2Fv1%2Fa".
  char* escaped = curl_easy_escape(nullptr, path.data(), static_cast<int>(path.size()));
  std::string target = std::string("/__requests?path=") + escaped;
  curl_free(escaped);
  return control("GET", target, {});
}

// Counts the quoted key in the raw text rather than parsing it, so it relies on one "method" key
// per record. The same word quoted inside a JSON string has escaped quotes and does not match.
std::size_t MockServer::request_count(std::string_view path) const {
  const std::string all = requests(path);
  std::size_t n = 0;
  for (std::size_t at = all.find("\"method\""); at != std::string::npos;
       at = all.find("\"method\"", at + 1))
    ++n;
  return n;
}

void MockServer::reset() {
  control("POST", "/__reset", "{}");
}

ForwardProxy::ForwardProxy() {
  char tmpl[] = "/tmp/qelvo-proxy-XXXXXX";
  dir_ = mkdtemp(tmpl);
  port_ = free_port();
  {
    // The inner scope closes the stream, which flushes the config to disk before tinyproxy is
    // started to read it.
    std::ofstream conf(dir_ + "/tinyproxy.conf");
    conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nLogLevel Connect\n"
         << "LogFile \"" << dir_ << "/tinyproxy.log\"\nPidFile \"" << dir_ << "/tinyproxy.pid\"\n"
         << "MaxClients 50\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
  }
  // "-d" keeps tinyproxy in the foreground, so the spawned pid is the proxy itself and the
  // destructor's signal reaches it.
  child_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"}, false);
  // Waits up to 200 pauses of 20 ms, about 4 seconds, and stops at the first connection accepted.
  for (int i = 0; i < 200 && !port_open(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!port_open(port_)) throw std::runtime_error("tinyproxy did not start");
}

ForwardProxy::~ForwardProxy() {
  // The proxy must have ended before its directory goes, since its log and pid file live there;
  // left to member destruction, it would stop only after the removal.
  child_.reset();
  std::filesystem::remove_all(dir_);
}

std::string ForwardProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string ForwardProxy::log() const {
  return read_file(dir_ + "/tinyproxy.log");
}

const TestCertificate& test_certificate() {
  // The static initialiser runs once, on the first call; if it throws, the next call tries again.
  // "-nodes" leaves the key unencrypted, so a server can load it without a passphrase.
  static const TestCertificate cert = [] {
    char tmpl[] = "/tmp/qelvo-cert-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    TestCertificate c{dir + "/cert.pem", dir + "/key.pem", {}};
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        c.key_path + " -out " + c.cert_path + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a cert");
    c.cert_pem = read_file(c.cert_path);
    return c;
  }();
  return cert;
}

}  // namespace qelvo::http::testing
