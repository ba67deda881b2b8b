#include "core/wrappers/trace/store.hpp"

#include <algorithm>
#include <stdexcept>

namespace qelvo::core {

TraceStore::TraceStore(std::uint64_t cap, std::uint64_t per_scope_cap)
    : cap_(cap), per_scope_cap_(per_scope_cap) {
  if (cap == 0 || per_scope_cap == 0) {
    throw std::logic_error("assertion failed: cap > 0 && per_scope_cap > 0");
  }
  reset_index();
  guard_across_fork(ForkRank::Trace, *this);
}

TraceStore::~TraceStore() {
  unguard_across_fork(*this);
}

// The deferred work's locks first: a job runs holding them and takes the store's.
void TraceStore::lock_for_fork() {
  deferred_.lock_for_fork();
  mutex_.lock();
}

void TraceStore::unlock_in_parent() {
  mutex_.unlock();
  deferred_.unlock_after_fork(false);
}

// The child keeps the store as it stood, with the work handed over before the fork: that work
// runs at the child's next hand-over or read.
void TraceStore::unlock_in_child() {
  mutex_.unlock();
  deferred_.unlock_after_fork(true);
}

std::shared_ptr<TraceStore> default_trace_store() {
  return std::make_shared<TraceStore>(kDefaultTraceCap, kDefaultTracePerScopeCap);
}

void TraceStore::reset_index() {
  slots_.assign(cap_, Slot{});
  postings_.clear();
  scope_entries_.clear();
  cursor_ = 0;
  stale_postings_ = 0;
  total_postings_ = 0;
}

void TraceStore::forget_scope_entry(std::uint32_t slot_index) {
  const Entry& entry = *slots_[slot_index].entry;
  if (auto it = scope_entries_.find(entry.scope); it != scope_entries_.end())
    it->second.erase({entry.sent_at_mono_ms, slot_index});
  stale_postings_ += entry.blocks.size();
}

void TraceStore::add_postings(std::uint32_t slot_index) {
  const Slot& slot = slots_[slot_index];
  const Entry& entry = *slot.entry;
  for (std::size_t n = 0; n < entry.blocks.size(); ++n) {
    std::vector<Posting>& list = postings_[{entry.scope, entry.blocks[n].lo}];
    Posting posting{slot_index, slot.generation, static_cast<std::uint32_t>(n), 0, 0};
    if (!list.empty()) {
      posting.most_blocks_before = list.back().most_blocks_before;
      posting.latest_sent_before = list.back().latest_sent_before;
    }
    if (n == 0) {
      posting.most_blocks_before =
          std::max(posting.most_blocks_before, static_cast<std::uint32_t>(entry.blocks.size()));
      posting.latest_sent_before = std::max(posting.latest_sent_before, entry.sent_at_mono_ms);
    }
    list.push_back(posting);
    ++total_postings_;
  }
}

void TraceStore::record(TraceRecord record) {
  std::lock_guard lock(mutex_);
  Entry entry;
  entry.blocks.reserve(record.fingerprint.block_hashes.size());
  for (const std::string& hex : record.fingerprint.block_hashes)
    entry.blocks.push_back(parse_hash128_hex(hex));
  entry.session_id = record.session_id;
  entry.scope = record.scope;
  entry.len_bytes = record.fingerprint.len_bytes;
  entry.sent_at_mono_ms = record.sent_at_mono_ms;

  // A full scope gives up its oldest entry first, wherever the ring writes next.
  if (auto it = scope_entries_.find(record.scope);
      it != scope_entries_.end() && it->second.size() >= per_scope_cap_) {
    const std::uint32_t oldest = it->second.begin()->second;
    forget_scope_entry(oldest);
    ++slots_[oldest].generation;
    slots_[oldest].entry.reset();
  }

  const auto target = static_cast<std::uint32_t>(cursor_ % cap_);
  ++cursor_;
  Slot& slot = slots_[target];
  if (slot.entry) forget_scope_entry(target);
  const std::uint64_t sent_at = entry.sent_at_mono_ms;
  slot.entry = std::move(entry);
  ++slot.generation;
  scope_entries_[record.scope].emplace(sent_at, target);
  add_postings(target);

  if (records_.size() >= cap_) {
    const TraceRecord& oldest = records_.front();
    if (oldest.session_id) {
      if (auto it = sessions_.find(*oldest.session_id); it != sessions_.end()) {
        std::erase(it->second, oldest.call_id);
        if (it->second.empty()) sessions_.erase(it);
      }
    }
    records_.pop_front();
  }
  if (record.session_id) sessions_[*record.session_id].push_back(record.call_id);
  records_.push_back(std::move(record));
}

PrefixLookup TraceStore::lookup_prefix(std::uint64_t scope, const std::vector<Hash128>& blocks,
                                       std::uint64_t block_size, std::uint64_t now_mono_ms,
                                       std::uint64_t max_age_ms) {
  std::lock_guard lock(mutex_);
  PrefixLookup out;
  if (blocks.empty()) {
    compaction_check();
    return out;
  }
  auto key = postings_.find({scope, blocks.front().lo});
  if (key == postings_.end()) {
    compaction_check();
    return out;
  }
  // Newest postings first: with many entries behind one first block (a shared system prompt),
  // the newest full match comes early, and the walk ends where no older posting can reach a
  // longer prefix or the same one sent later (each posting carries the bounds of those before it)
  // instead of passing over every one of up to 512. Ties of prefix and send time still go to the
  // oldest posting, as in posting order. Stale postings are counted as they are made, not as a
  // walk meets them: a walk that stops early would leave them uncounted and the index unbounded.
  const Entry* best = nullptr;
  std::uint32_t best_lcp = 0;
  const std::vector<Posting>& postings = key->second;
  for (auto it = postings.rbegin(); it != postings.rend(); ++it) {
    const Posting& posting = *it;
    if (best) {
      // Nothing from here back is longer than the best, nor as long and sent later.
      const std::uint64_t reach =
          std::min<std::uint64_t>(posting.most_blocks_before, blocks.size());
      if (reach < best_lcp ||
          (reach == best_lcp && posting.latest_sent_before < best->sent_at_mono_ms))
        break;
    }
    if (posting.position != 0) continue;
    const Slot& slot = slots_[posting.slot];
    if (slot.generation != posting.generation) continue;
    if (!slot.entry) continue;
    const Entry& entry = *slot.entry;
    if (entry.scope != scope || entry.blocks.empty() || entry.blocks.front() != blocks.front()) {
      continue;
    }
    const std::uint64_t age =
        now_mono_ms >= entry.sent_at_mono_ms ? now_mono_ms - entry.sent_at_mono_ms : 0;
    if (age > max_age_ms) {
      out.expired = true;
      continue;
    }
    const std::size_t shorter = std::min(entry.blocks.size(), blocks.size());
    if (best && (shorter < best_lcp ||
                 (shorter == best_lcp && entry.sent_at_mono_ms < best->sent_at_mono_ms))) {
      continue;  // it cannot reach a longer prefix, nor the same one sent later
    }
    std::uint32_t lcp = 1;  // the first blocks are equal
    while (lcp < shorter && entry.blocks[lcp] == blocks[lcp])
      ++lcp;
    if (!best || lcp > best_lcp ||
        (lcp == best_lcp && entry.sent_at_mono_ms >= best->sent_at_mono_ms)) {
      best = &entry;
      best_lcp = lcp;
    }
  }
  if (best) {
    out.match = PrefixMatch{best->session_id, best->sent_at_mono_ms, best->len_bytes,
                            static_cast<std::uint64_t>(best_lcp) * block_size, best_lcp};
    out.expired = false;
  }
  compaction_check();
  return out;
}

void TraceStore::compaction_check() {
  if (total_postings_ == 0 || 4 * stale_postings_ <= total_postings_) return;
  postings_.clear();
  total_postings_ = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].entry) add_postings(static_cast<std::uint32_t>(i));
  }
  stale_postings_ = 0;
}

std::uint64_t TraceStore::scope_entry_count(std::uint64_t scope) const {
  std::lock_guard lock(mutex_);
  auto it = scope_entries_.find(scope);
  return it == scope_entries_.end() ? 0 : it->second.size();
}

void TraceStore::clear() {
  deferred_.settle();
  std::lock_guard lock(mutex_);
  reset_index();
  records_.clear();
  sessions_.clear();
}

void TraceStore::export_jsonl(std::string& out) const {
  deferred_.settle();
  std::lock_guard lock(mutex_);
  for (const TraceRecord& record : records_) {
    write_trace_record(out, record);
    out.push_back('\n');
  }
}

void TraceStore::visit(
    const std::function<void(const std::deque<TraceRecord>&,
                             const std::unordered_map<std::string, std::vector<std::string>>&)>&
        reader) const {
  deferred_.settle();
  std::lock_guard lock(mutex_);
  reader(records_, sessions_);
}

std::uint64_t TraceStore::stale_postings() const {
  deferred_.settle();
  std::lock_guard lock(mutex_);
  return stale_postings_;
}

std::uint64_t TraceStore::posting_count() const {
  deferred_.settle();
  std::lock_guard lock(mutex_);
  return total_postings_;
}

}  // namespace qelvo::core
