#include "core/recording/records.hpp"

#include "core/json/write.hpp"

namespace qelvo::core {

namespace {

void write_opt(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.value(*v);
  } else {
    w.null();
  }
}

void write_opt(json::Writer& w, const std::optional<std::uint64_t>& v) {
  if (v) {
    w.value(*v);
  } else {
    w.null();
  }
}

void write_headers(json::Writer& w, const HeaderPairs& headers) {
  w.begin_array();
  for (const auto& [name, value] : headers)
    w.begin_array().value(name).value(value).end_array();
  w.end_array();
}

void write_record(json::Writer& w, const HttpRecord& r) {
  w.begin_object();
  w.key("method").value(r.method);
  w.key("url").value(r.url);
  w.key("headers");
  write_headers(w, r.headers);
  w.key("body");
  write_opt(w, r.body);
  w.end_object();
}

void write_record(json::Writer& w, const ResponseRecord& r) {
  w.begin_object();
  w.key("status").value(r.status);
  w.key("headers");
  write_headers(w, r.headers);
  w.key("body");
  write_opt(w, r.body);
  w.key("stream_chunks");
  write_opt(w, r.stream_chunks);
  if (r.ttfb_ms) w.key("ttfb_ms").value(*r.ttfb_ms);
  w.end_object();
}

void write_record(json::Writer& w, const TimingRecord& r) {
  w.begin_object();
  w.key("latency_ms").value(r.latency_ms);
  w.key("ttfb_ms");
  write_opt(w, r.ttfb_ms);
  w.end_object();
}

void write_record(json::Writer& w, const HttpExchange& e) {
  w.begin_object();
  w.key("attempt").value(e.attempt);
  w.key("request");
  write_record(w, e.request);
  w.key("response");
  if (e.response) {
    write_record(w, *e.response);
  } else {
    w.null();
  }
  w.key("timing");
  write_record(w, e.timing);
  w.key("error");
  write_opt(w, e.error);
  w.key("finalized").value(e.finalized);
  w.end_object();
}

template <class R>
std::string text_of(const R& record) {
  std::string out;
  json::Writer w(out);
  write_record(w, record);
  return out;
}

}  // namespace

std::string to_json_text(const HttpRecord& record) {
  return text_of(record);
}
std::string to_json_text(const ResponseRecord& record) {
  return text_of(record);
}
std::string to_json_text(const TimingRecord& record) {
  return text_of(record);
}
std::string to_json_text(const HttpExchange& exchange) {
  return text_of(exchange);
}

}  // namespace qelvo::core
