// Object ordering, lookup and equality of the shared JSON value.

#include "json/value.h"

#include <algorithm>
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

// Moves the children that hold containers of their own onto `pending`; what is
// left behind are scalars, strings and emptied containers, whose destructors do
// not recurse.
void take_filled_children(Value& v, std::vector<Value>& pending) {
  if (v.is_array()) {
    for (Value& child : v.as_array()) {
      if (is_filled_container(child)) pending.push_back(std::move(child));
    }
  } else if (v.is_object()) {
    for (Member& m : ObjectAccess::members(v.as_object())) {
      if (is_filled_container(m.value)) pending.push_back(std::move(m.value));
    }
  }
}

bool has_filled_child(const Value& v) {
  if (v.is_array()) return std::any_of(v.as_array().begin(), v.as_array().end(), is_filled_container);
  return std::any_of(v.as_object().begin(), v.as_object().end(),
                     [](const Member& m) { return is_filled_container(m.value); });
}

}  // namespace

void Value::release_children() noexcept {
  // Most containers hold only scalars and strings: nothing to do, no allocation.
  if (!has_filled_child(*this)) return;
  try {
    std::vector<Value> pending;
    take_filled_children(*this, pending);
    while (!pending.empty()) {
      Value next = std::move(pending.back());
      pending.pop_back();
      take_filled_children(next, pending);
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
