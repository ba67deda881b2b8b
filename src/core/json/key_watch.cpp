#include "core/json/key_watch.hpp"

#include <utility>

namespace qelvo::json {

KeyWatch::KeyWatch(std::string root, std::size_t kept)
    : kept(kept), path(std::move(root)), previous_(detail::t_key_watch) {
  detail::t_key_watch = this;
}

KeyWatch::~KeyWatch() {
  detail::t_key_watch = previous_;
}

namespace detail {

PathStep::PathStep(std::string_view key) : watch_(t_key_watch) {
  if (watch_ == nullptr) return;
  length_ = watch_->path.size();
  if (!watch_->path.empty()) watch_->path.push_back('.');
  watch_->path.append(key);
}

PathStep::PathStep(std::size_t index) : watch_(t_key_watch) {
  if (watch_ == nullptr) return;
  length_ = watch_->path.size();
  watch_->path.push_back('[');
  watch_->path.append(std::to_string(index));
  watch_->path.push_back(']');
}

PathStep::~PathStep() {
  if (watch_ != nullptr) watch_->path.resize(length_);
}

WatchMark watch_mark() noexcept {
  if (t_key_watch == nullptr) return {};
  return {t_key_watch->skipped_count, t_key_watch->provider_members.size()};
}

void rewind_watch(WatchMark mark) noexcept {
  if (t_key_watch == nullptr) return;
  t_key_watch->skipped_count = mark.skipped;
  if (t_key_watch->skipped.size() > mark.skipped) t_key_watch->skipped.resize(mark.skipped);
  if (t_key_watch->provider_members.size() > mark.provider_members)
    t_key_watch->provider_members.resize(mark.provider_members);
}

std::string_view watched_path() noexcept {
  if (t_key_watch == nullptr) return {};
  return t_key_watch->path;
}

}  // namespace detail

}  // namespace qelvo::json
