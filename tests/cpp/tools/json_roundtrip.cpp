// Reads JSON documents from standard input, each as "<byte count>\n<bytes>", and prints one line
// per document: "ok " followed by our compact writing of it, or "err " followed by the failure.
// The differential test against Python's json drives it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

int main() {
  std::string doc;
  std::string out;
  for (;;) {
    unsigned long long length = 0;
    if (std::scanf("%llu", &length) != 1) break;
    if (std::getchar() != '\n') return 2;
    doc.resize(length);
    if (length > 0 && std::fread(doc.data(), 1, length, stdin) != length) return 2;
    qelvo::json::Expected<qelvo::json::Value> v = qelvo::json::parse(doc);
    out.clear();
    if (v) {
      out = "ok ";
      qelvo::json::write(out, *v);
    } else {
      out = "err " + v.error().to_string();
    }
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
