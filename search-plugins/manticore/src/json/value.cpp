// Object ordering, lookup and equality of the shared JSON value.

#include "json/value.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

#include "json/object_internal.h"

namespace msp::json {

namespace {

bool member_less(const Member& a, const Member& b) { return key_less(a.key, b.key); }

// Index of the first member whose key is not below `key`.
std::size_t lower_index(const std::vector<Member>& members, std::string_view key) {
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return key_less(m.key, k); });
  return static_cast<std::size_t>(it - members.begin());
}

}  // namespace

void sort_members(std::vector<Member>& members) {
  // Most objects arrive with strictly ascending keys; checking that is one
  // pass and saves the sort's buffer.
  bool ordered = true;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!key_less(members[i - 1].key, members[i].key)) {
      ordered = false;
      break;
    }
  }
  if (ordered) return;

  // A stable sort keeps equal keys in text order, so the last of each run of
  // equal keys is the one to keep.
  std::stable_sort(members.begin(), members.end(), member_less);
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i].key == members[i + 1].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
}

Object Object::from_members(std::vector<Member> members) {
  sort_members(members);
  Object o;
  o.members_ = std::move(members);
  return o;
}

Object Object::from_sorted_members(std::vector<Member> members) {
  assert(std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
           return !key_less(a.key, b.key);
         }) == members.end() && "members must be in strictly ascending key order");
  Object o;
  o.members_ = std::move(members);
  return o;
}

const Value* Object::find(std::string_view key) const {
  std::size_t i = lower_index(members_, key);
  if (i < members_.size() && members_[i].key == key) return &members_[i].value;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  std::size_t i = lower_index(members_, key);
  if (i < members_.size() && members_[i].key == key) return &members_[i].value;
  return nullptr;
}

Value& Object::set(std::string key, Value value) {
  std::size_t i = lower_index(members_, key);
  if (i < members_.size() && members_[i].key == key) {
    members_[i].value = std::move(value);
    return members_[i].value;
  }
  auto it = members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(i),
                            Member{std::move(key), std::move(value)});
  return it->value;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

namespace {

bool is_filled_container(const Value& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// Levels destroyed by plain recursion; deeper containers go to a list, so the
// stack needed stays the same whatever the depth.
constexpr int kRecursionBudget = 32;

// Destroys every descendant of the container `v`, leaving it empty. Children
// are emptied before their parent's storage goes, so no destructor recurses;
// containers deeper than the budget are moved to `deep` instead.
void dispose(Value& v, int budget, std::vector<Value>& deep) {
  auto child = [&](Value& c) {
    if (!is_filled_container(c)) return;
    if (budget > 0) {
      dispose(c, budget - 1, deep);
    } else {
      deep.push_back(std::move(c));
    }
  };
  // The storage is taken out and freed here, right after the children, in
  // the order the nested destructors would free it.
  if (v.is_array()) {
    Array items = std::move(v.as_array());
    for (Value& c : items) child(c);
  } else {
    std::vector<Member> members = std::move(ObjectAccess::members(v.as_object()));
    for (Member& m : members) child(m.value);
  }
}

}  // namespace

void Value::release_children() noexcept {
  try {
    std::vector<Value> deep;
    dispose(*this, kRecursionBudget, deep);
    while (!deep.empty()) {
      Value next = std::move(deep.back());
      deep.pop_back();
      dispose(next, kRecursionBudget, deep);
    }
  } catch (...) {
    // Out of memory for the list: what is left is destroyed by the nested
    // destructors, as any value would be without this.
  }
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_unsigned());
    case Kind::Signed:
      return static_cast<double>(as_signed());
    case Kind::Double:
      return as_double();
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

}  // namespace msp::json
