#pragma once

// Noticing what a record reader leaves unread. The readers skip a key that names no field of the
// record's table, which is what the provider responses need; a record the caller wrote must not
// lose a key that way in silence. While a KeyWatch is alive on a thread, the readers of that
// thread report each key they skip, with its path and the keys the record reads there, and name
// the path of a value they refuse ("invalid type for `timeout.total_ms`: ..."). The watch is only
// set up around the reading of a caller's record, never across a suspension point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelvo::json {

// A key no field of its record takes.
struct SkippedKey {
  std::string path;  // the key with the keys and indices of what holds it: "tools[0].descripton"
  std::string key;
  std::vector<std::string_view> known;  // the keys the record reads there
};

// A member of a `provider_options` object, whose keys name providers.
struct ProviderMemberKey {
  std::string path;  // of the object: "provider_options", "prompt[0].content[1].provider_options"
  std::string id;
};

class KeyWatch {
 public:
  // `root` is the path of the record read (empty for an options record, whose keys stand alone);
  // of the keys skipped, the first `kept` are kept and the rest only counted.
  explicit KeyWatch(std::string root = {}, std::size_t kept = SIZE_MAX);
  ~KeyWatch();
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

  // The first keys skipped, in the order read, and the number of all of them.
  std::vector<SkippedKey> skipped;
  std::size_t skipped_count = 0;
  std::size_t kept;
  std::vector<ProviderMemberKey> provider_members;
  // The path of the node being read; the readers extend and restore it.
  std::string path;

 private:
  KeyWatch* previous_;
};

namespace detail {

inline thread_local KeyWatch* t_key_watch = nullptr;

inline KeyWatch* key_watch() noexcept {
  return t_key_watch;
}

// Extends the watched path by a key or an index for as long as it lives (nothing without a
// watch).
class PathStep {
 public:
  explicit PathStep(std::string_view key);
  explicit PathStep(std::size_t index);
  ~PathStep();
  PathStep(const PathStep&) = delete;
  PathStep& operator=(const PathStep&) = delete;

 private:
  KeyWatch* watch_;
  std::size_t length_ = 0;
};

// What the watch holds, to be restored when an untagged alternative that was tried fails.
struct WatchMark {
  std::size_t skipped = 0;
  std::size_t provider_members = 0;
};
WatchMark watch_mark() noexcept;
void rewind_watch(WatchMark mark) noexcept;

// The path of the node being read when a watch is on and the node is below the root; else empty.
std::string_view watched_path() noexcept;

}  // namespace detail

}  // namespace qelvo::json
