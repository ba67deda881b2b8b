/*
 * Implements a JSON value as a tagged union, and its object type as a member list with a hash
 * index built on demand. Small objects are scanned, larger ones go through the index, and each
 * change to the members must keep an existing index in step or drop it. In a value, kind_ tells
 * which union member is alive, so building, moving and destroying contents go together with a
 * change of kind_. Copying an object leaves the index behind.
 */
#include "core/json/value.hpp"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace qelvo::json {

namespace detail {
namespace {
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "integer";
    case Kind::UInt:
      return "unsigned integer";
    case Kind::Double:
      return "double";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "?";
}
}  // namespace

void wrong_kind(const char* wanted, Kind found) {
  throw std::logic_error(std::string("json::Value: wanted ") + wanted + ", holds " +
                         kind_name(found));
}
}  // namespace detail

// ---- Object index -----------------------------------------------------------------------------

namespace {
constexpr std::size_t kIndexThreshold = 16;

std::uint32_t hash_key(std::string_view key) noexcept {
  std::size_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}
}  // namespace

// Open addressing with linear probing; a slot holds the member position + 1 (0 = empty) and the
// key's hash, so that probes rarely touch the members.
struct Object::Index {
  struct Slot {
    std::uint32_t hash;
    std::uint32_t position_plus_one;
  };
  std::vector<Slot> slots;
  std::size_t used = 0;

  std::size_t mask() const noexcept { return slots.size() - 1; }
};

Object::Object() noexcept = default;
Object::Object(const Object& other) : members_(other.members_) {}
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_.reset();
  }
  return *this;
}
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

std::size_t Object::linear_find(std::string_view key) const noexcept {
  const std::size_t n = members_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& k = members_[i].key;
    if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) return i;
  }
  return npos;
}

// The capacity is a power of two, which mask() needs, and at least twice the member count, so
// index_insert never has to grow the table here: 17 members need 34 slots and get 64.
void Object::build_index() const {
  auto index = std::make_unique<Index>();
  std::size_t capacity = 32;
  while (capacity < members_.size() * 2)
    capacity *= 2;
  index->slots.assign(capacity, Index::Slot{0, 0});
  index_ = std::move(index);
  for (std::size_t i = 0; i < members_.size(); ++i)
    index_insert(i);
}

// Adds member `position` to the index; the first of several equal keys keeps the slot that
// lookups find first, so find() returns the first member with a key.
void Object::index_insert(std::size_t position) const {
  Index& ix = *index_;
  // Growing before the table is more than half full leaves empty slots, which end the probe loops.
  // With 64 slots the 33rd entry, (32 + 1) * 2 = 66, doubles the table to 128.
  if ((ix.used + 1) * 2 > ix.slots.size()) {
    std::vector<Index::Slot> old = std::move(ix.slots);
    ix.slots.assign(old.size() * 2, Index::Slot{0, 0});
    for (const Index::Slot& s : old) {
      if (s.position_plus_one == 0) continue;
      std::size_t j = s.hash & ix.mask();
      while (ix.slots[j].position_plus_one != 0)
        j = (j + 1) & ix.mask();
      ix.slots[j] = s;
    }
  }
  std::uint32_t h = hash_key(members_[position].key);
  std::size_t j = h & ix.mask();
  while (ix.slots[j].position_plus_one != 0)
    j = (j + 1) & ix.mask();
  ix.slots[j] = Index::Slot{h, static_cast<std::uint32_t>(position + 1)};
  ++ix.used;
}

std::size_t Object::index_of(std::string_view key) const noexcept {
  if (!index_) {
    if (members_.size() <= kIndexThreshold) return linear_find(key);
    // The index is only a speed-up and this function is noexcept, so a failed allocation falls
    // back to the scan. index_ is set after the slots are allocated, so a failure leaves none
    // behind.
    try {
      build_index();
    } catch (...) {
      return linear_find(key);
    }
  }
  const Index& ix = *index_;
  std::uint32_t h = hash_key(key);
  for (std::size_t j = h & ix.mask();; j = (j + 1) & ix.mask()) {
    const Index::Slot& s = ix.slots[j];
    if (s.position_plus_one == 0) return npos;
    if (s.hash == h) {
      const std::string& k = members_[s.position_plus_one - 1].key;
      if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0)
        return s.position_plus_one - 1;
    }
  }
}

// Replaces the value of a member found by key without moving it, or adds a member at the end. The
// returned reference holds until members are added or removed.
Value& Object::set(std::string key, Value value) {
  std::size_t i = index_of(key);
  if (i != npos) {
    members_[i].value = std::move(value);
    return members_[i].value;
  }
  members_.push_back(Member{std::move(key), std::move(value)});
  if (index_) index_insert(members_.size() - 1);
  return members_.back().value;
}

Value& Object::insert_or_get(std::string_view key) {
  std::size_t i = index_of(key);
  if (i != npos) return members_[i].value;
  members_.push_back(Member{std::string(key), Value()});
  if (index_) index_insert(members_.size() - 1);
  return members_.back().value;
}

void Object::push_back(Member&& member) {
  members_.push_back(std::move(member));
  if (index_) index_insert(members_.size() - 1);
}

void Object::push_back(const Member& member) {
  members_.push_back(member);
  if (index_) index_insert(members_.size() - 1);
}

Value& Object::append(std::string_view key) {
  members_.push_back(Member{std::string(key), Value()});
  if (index_) index_insert(members_.size() - 1);
  return members_.back().value;
}

void Object::push_back(std::string key, Value value) {
  push_back(Member{std::move(key), std::move(value)});
}

bool Object::erase(std::string_view key) {
  std::size_t i = index_of(key);
  if (i == npos) return false;
  erase_at(i);
  return true;
}

// Fills the gap with the last member instead of shifting the rest, so order is not kept: erasing a
// from a, b, c leaves c, b. The position must be below size(); on an empty object `last` would
// wrap around.
void Object::erase_at(std::size_t position) {
  const std::size_t last = members_.size() - 1;
  if (index_) {
    Index& ix = *index_;
    // Compares positions, not keys, so that among equal keys the slot of exactly this member is
    // found. The member must be indexed, or the loop has no match to stop at.
    auto slot_of = [&](std::size_t pos) {
      std::uint32_t h = hash_key(members_[pos].key);
      std::size_t j = h & ix.mask();
      while (ix.slots[j].position_plus_one != pos + 1)
        j = (j + 1) & ix.mask();
      return j;
    };
    // Remove the slot of the erased member, shifting later probes back so no chain breaks.
    std::size_t hole = slot_of(position);
    std::size_t j = hole;
    for (;;) {
      j = (j + 1) & ix.mask();
      if (ix.slots[j].position_plus_one == 0) break;
      std::size_t home = ix.slots[j].hash & ix.mask();
      // An entry stays if its home lies after the hole and no further than j, going round the
      // table, since its probe does not cross the hole. With hole 5, an entry at 6 with home 6
      // stays and one with home 5 moves. After a wrap, with hole 30 and j 1, home 31 stays and
      // home 30 moves.
      bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      ix.slots[hole] = ix.slots[j];
      hole = j;
    }
    ix.slots[hole] = Index::Slot{0, 0};
    --ix.used;
    // Must run before the last member is moved, because slot_of(last) still reads its key at the
    // old position.
    if (position != last)
      ix.slots[slot_of(last)].position_plus_one = static_cast<std::uint32_t>(position + 1);
  }
  if (position != last) members_[position] = std::move(members_[last]);
  members_.pop_back();
}

void Object::reserve(std::size_t n) {
  members_.reserve(n);
}

void Object::clear() noexcept {
  members_.clear();
  index_.reset();
}

// Order does not matter: {a: 1, b: 2} equals {b: 2, a: 1}, with the out-of-place members looked up
// in b.
bool operator==(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Member& m = a.members_[i];
    // The common case of equal order needs no lookup.
    if (b.members_[i].key == m.key) {
      if (!(b.members_[i].value == m.value)) return false;
      continue;
    }
    const Value* other = b.find(m.key);
    if (!other || !(*other == m.value)) return false;
  }
  return true;
}

// ---- Value ------------------------------------------------------------------------------------

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      s_.~basic_string();
      break;
    case Kind::Array:
      a_.~vector();
      break;
    case Kind::Object:
      o_.~Object();
      break;
    default:
      break;
  }
  // With the kind back at null, a second call does nothing and new contents can be built in the
  // storage.
  kind_ = Kind::Null;
}

void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::Null:
      break;
    case Kind::Bool:
      b_ = other.b_;
      break;
    case Kind::Int:
      i_ = other.i_;
      break;
    case Kind::UInt:
      u_ = other.u_;
      break;
    case Kind::Double:
      d_ = other.d_;
      break;
    case Kind::String:
      new (&s_) std::string(other.s_);
      break;
    case Kind::Array:
      new (&a_) Array(other.a_);
      break;
    case Kind::Object:
      new (&o_) Object(other.o_);
      break;
  }
  // Set last: if copying a string, array or object throws, the kind is still null and nothing
  // half-built gets destroyed.
  kind_ = other.kind_;
  offset_ = other.offset_;
}

Value::Value(const Value& other) : kind_(Kind::Null) {
  copy_from(other);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // If this copy throws, the old value is untouched. It also covers an `other` that lives inside
    // this value.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Expects kind_ to hold the kind being taken already, as it selects the union member. The
// moved-from content is destroyed here and `other` becomes null, so it is not destroyed twice.
void Value::take_container(Value& other) noexcept {
  switch (kind_) {
    case Kind::String:
      new (&s_) std::string(std::move(other.s_));
      other.s_.~basic_string();
      break;
    case Kind::Array:
      new (&a_) Array(std::move(other.a_));
      other.a_.~vector();
      break;
    case Kind::Object:
      new (&o_) Object(std::move(other.o_));
      other.o_.~Object();
      break;
    default:
      return;
  }
  other.kind_ = Kind::Null;
}

// Assignment where either side holds a string, array or object.
Value& Value::move_assign(Value& other) noexcept {
  if (this == &other) return *this;
  // Relies on Kind listing the kinds without a destructor before String: such a value has nothing
  // to release.
  if (kind_ < Kind::String) {
    // Nothing of ours can hold `other`.
    kind_ = other.kind_;
    offset_ = other.offset_;
    take(other);
    return *this;
  }
  // `other` may live inside this value (v = std::move(v.as_array()[0])): take it out first.
  Value tmp(std::move(other));
  destroy();
  kind_ = tmp.kind_;
  offset_ = tmp.offset_;
  take(tmp);
  return *this;
}

Value& Value::operator[](std::string_view key) {
  // A null value turns into an object on the first keyed access, even one meant as a read, and a
  // missing key is added.
  if (kind_ == Kind::Null) {
    new (&o_) Object();
    kind_ = Kind::Object;
  }
  return as_object().insert_or_get(key);
}

bool operator==(const Value& a, const Value& b) {
  // Numbers of different kinds are unequal even when they mean the same amount: Int 1 is not UInt
  // 1. offset_ takes no part in the comparison.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.b_ == b.b_;
    case Kind::Int:
      return a.i_ == b.i_;
    case Kind::UInt:
      return a.u_ == b.u_;
    case Kind::Double:
      return a.d_ == b.d_;
    case Kind::String:
      return a.s_ == b.s_;
    case Kind::Array:
      return a.a_ == b.a_;
    case Kind::Object:
      return a.o_ == b.o_;
  }
  return false;
}

}  // namespace qelvo::json
