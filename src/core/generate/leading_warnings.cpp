/*
 * Wraps a part stream so that the call's own warnings travel in its StreamStart part. The first
 * item pulled from the inner stream decides the path: a StreamStart is extended in place, while a
 * different part, an error item or the end is held back one call behind a StreamStart made for it.
 * From then on items pass through untouched. Both factories build the same class and differ only
 * in which side of the model's warnings theirs go.
 */
#include "core/generate/leading_warnings.hpp"

#include <iterator>
#include <optional>
#include <utility>

#include "core/types/warnings_bound.hpp"

namespace qelvo::core {

namespace {

class LeadingWarnings final : public PartStream {
 public:
  LeadingWarnings(PartStreamPtr inner, std::vector<Warning> warnings, WarningsSeen seen, bool after)
      : inner_(std::move(inner)),
        warnings_(std::move(warnings)),
        seen_(std::move(seen)),
        after_(after) {}

  Task<std::optional<StreamItem>> next() override {
    // The outer optional says whether something waits, the inner one whether it is an item or the
    // end. With Finish first, the calls give StreamStart, then Finish, then whatever the inner
    // stream gives next.
    if (held_) {
      std::optional<StreamItem> item = std::move(*held_);
      held_.reset();
      co_return item;
    }
    std::optional<StreamItem> item = co_await inner_->next();
    if (done_) co_return item;
    done_ = true;
    if (item && item->has_value()) {
      if (auto* start = std::get_if<StreamPart::StreamStart>(&**item)) {
        start->warnings.insert(after_ ? start->warnings.end() : start->warnings.begin(),
                               std::make_move_iterator(warnings_.begin()),
                               std::make_move_iterator(warnings_.end()));
        // Runs before the callback, so that it gets the same list the item carries.
        bound_warnings(start->warnings);
        if (seen_) seen_(start->warnings);
        co_return item;
      }
    }
    held_.emplace(std::move(item));
    bound_warnings(warnings_);
    // Must come before the move below, which empties the list.
    if (seen_) seen_(warnings_);
    co_return StreamItem(StreamPart(StreamPart::StreamStart{std::move(warnings_)}));
  }

 private:
  PartStreamPtr inner_;
  std::vector<Warning> warnings_;
  WarningsSeen seen_;
  // The first item of `inner_` (its end, when empty), behind the StreamStart made for it.
  std::optional<std::optional<StreamItem>> held_;
  bool after_ = false;  // the warnings go after the model's own
  bool done_ = false;
};

}  // namespace

PartStreamPtr with_leading_warnings(PartStreamPtr inner, std::vector<Warning> warnings,
                                    WarningsSeen seen) {
  return std::make_unique<LeadingWarnings>(std::move(inner), std::move(warnings), std::move(seen),
                                           false);
}

PartStreamPtr with_trailing_warnings(PartStreamPtr inner, std::vector<Warning> warnings) {
  return std::make_unique<LeadingWarnings>(std::move(inner), std::move(warnings), WarningsSeen{},
                                           true);
}

}  // namespace qelvo::core
