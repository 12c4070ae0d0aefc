// The JSON reader: the container protocol, literals, the value builder and
// skipping. Scanning of strings and numbers lives in reader_strings.cpp and
// reader_numbers.cpp.
//
// All scanning works on byte offsets into the viewed text. Error positions are
// computed only when an error is made, by counting line feeds up to the offset.

#include "json/reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "json/object_internal.h"
#include "json/reader_internal.h"

namespace msp::json {

namespace {

// Moves the members stack[base..] into a new vector in normal form (ascending
// keys, the later of equal keys kept) and pops them. Sorting a permutation
// instead of the members moves each member once.
std::vector<Member> take_sorted(std::vector<Member>& stack, std::size_t base) {
  const std::size_t count = stack.size() - base;
  Member* m = stack.data() + base;
  std::vector<Member> out;
  bool ordered = true;
  for (std::size_t i = 1; i < count && ordered; ++i) ordered = key_less(m[i - 1].key, m[i].key);
  if (ordered) {
    out.assign(std::make_move_iterator(m), std::make_move_iterator(m + count));
  } else {
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Stable: equal keys stay in text order, so the last of a run is the later one.
    std::stable_sort(order.begin(), order.end(),
                     [m](std::uint32_t a, std::uint32_t b) { return key_less(m[a].key, m[b].key); });
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && m[order[i]].key == m[order[i + 1]].key) continue;
      out.push_back(std::move(m[order[i]]));
    }
  }
  stack.resize(base);
  return out;
}

}  // namespace

Result<Value> ReaderAccess::literal(Reader& r) {
  const char* base = r.text_.data();
  const std::size_t n = r.text_.size();
  std::string_view word;
  Value v;
  switch (base[r.pos_]) {
    case 'n': word = "null"; break;
    case 't': word = "true"; v = Value(true); break;
    case 'f': word = "false"; v = Value(false); break;
    default: return std::unexpected(peek_fault(r, Fault::ExpectedValue));
  }
  if (n - r.pos_ >= word.size() && std::memcmp(base + r.pos_, word.data(), word.size()) == 0) {
    r.pos_ += word.size();
    return v;
  }
  std::size_t pos = r.pos_ + 1;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos >= n) return fail_at(r, pos, Fault::EofValue);
    if (base[pos++] != word[k]) return fail_at(r, pos, Fault::ExpectedIdent);
  }
  // Not reached: a full match took the fast path above.
  r.pos_ = pos;
  return v;
}

// Before a member: false at '}' (not consumed), true when a key follows (the
// reader stands on its '"'); consumes the comma between members.
Result<bool> ReaderAccess::member_start(Reader& r, bool& first) {
  int c = r.peek_ws();
  if (c == '}') return false;
  if (c == -1) return std::unexpected(peek_fault(r, Fault::EofObject));
  if (first) {
    first = false;
  } else {
    if (c != ',') return std::unexpected(peek_fault(r, Fault::ExpectedObjectComma));
    ++r.pos_;
    c = r.peek_ws();
    if (c == '}') return std::unexpected(peek_fault(r, Fault::TrailingComma));
    if (c == -1) return std::unexpected(peek_fault(r, Fault::EofValue));
  }
  if (c != '"') return std::unexpected(peek_fault(r, Fault::KeyMustBeString));
  return true;
}

// Enters one nesting level at '[' or '{' and consumes the bracket.
Status ReaderAccess::enter(Reader& r) {
  if (--r.remaining_depth_ == 0) return std::unexpected(peek_fault(r, Fault::RecursionLimit));
  ++r.pos_;
  return {};
}

template <Reader::ObjectOrder Order>
Result<Value> ReaderAccess::value(Reader& r) {
  const int c = r.peek_ws();
  switch (c) {
    case -1:
      return std::unexpected(peek_fault(r, Fault::EofValue));
    case 'n':
    case 't':
    case 'f':
      return literal(r);
    case '"': {
      auto s = string<true>(r);
      if (!s) return std::unexpected(std::move(s.error()));
      return Value(*s);
    }
    case '[': {
      if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
      const std::size_t base = r.value_stack_.size();
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto item = value<Order>(r);
        if (!item) return item;
        r.value_stack_.push_back(std::move(*item));
      }
      if (auto s = r.end_array(); !s) return std::unexpected(std::move(s.error()));
      auto from = r.value_stack_.begin() + static_cast<std::ptrdiff_t>(base);
      Array items(std::make_move_iterator(from), std::make_move_iterator(r.value_stack_.end()));
      r.value_stack_.erase(from, r.value_stack_.end());
      return Value(std::move(items));
    }
    case '{': {
      if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
      const std::size_t base = r.member_stack_.size();
      bool first = true;
      for (;;) {
        auto key = r.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        std::string name(**key);
        if (auto s = r.read_colon(); !s) return std::unexpected(std::move(s.error()));
        auto item = value<Order>(r);
        if (!item) return item;
        r.member_stack_.push_back(Member{std::move(name), std::move(*item)});
      }
      if (auto s = r.end_object(); !s) return std::unexpected(std::move(s.error()));
      if constexpr (Order == Reader::ObjectOrder::Sorted) {
        return Value(Object::from_sorted_members(take_sorted(r.member_stack_, base)));
      } else {
        auto from = r.member_stack_.begin() + static_cast<std::ptrdiff_t>(base);
        std::vector<Member> members(std::make_move_iterator(from), std::make_move_iterator(r.member_stack_.end()));
        r.member_stack_.erase(from, r.member_stack_.end());
        return Value(ObjectAccess::from_text_order(std::move(members)));
      }
    }
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) return number(r);
      return std::unexpected(peek_fault(r, Fault::ExpectedValue));
  }
}

Status ReaderAccess::skip(Reader& r) {
  const int c = r.peek_ws();
  switch (c) {
    case -1:
      return std::unexpected(peek_fault(r, Fault::EofValue));
    case 'n':
    case 't':
    case 'f': {
      auto v = literal(r);
      if (!v) return std::unexpected(std::move(v.error()));
      return {};
    }
    case '"': {
      auto s = string<false>(r);
      if (!s) return std::unexpected(std::move(s.error()));
      return {};
    }
    case '[': {
      if (auto s = r.begin_array(); !s) return s;
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto s = skip(r); !s) return s;
      }
      return r.end_array();
    }
    case '{': {
      if (auto s = r.begin_object(); !s) return s;
      bool first = true;
      for (;;) {
        auto more = member_start(r, first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto key = string<false>(r); !key) return std::unexpected(std::move(key.error()));
        if (auto s = r.read_colon(); !s) return s;
        if (auto s = skip(r); !s) return s;
      }
      return r.end_object();
    }
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
        auto v = number(r);
        if (!v) return std::unexpected(std::move(v.error()));
        return {};
      }
      return std::unexpected(peek_fault(r, Fault::ExpectedValue));
  }
}

Result<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (!v) return v;
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return v;
}

Reader::Reader(std::string_view text) : text_(text) {}

PluginError Reader::error(std::string_view message) const { return positioned(text_, pos_, message); }

PluginError Reader::peek_error(std::string_view message) const {
  return positioned(text_, pos_ < text_.size() ? pos_ + 1 : text_.size(), message);
}

int Reader::peek_ws() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return peek();
}

int Reader::peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

void Reader::bump() {
  if (pos_ < text_.size()) ++pos_;
}

Result<std::string_view> Reader::read_string() { return ReaderAccess::string<true>(*this); }

Result<Value> Reader::read_number() {
  if (peek() == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofValue));
  return ReaderAccess::number(*this);
}

Result<Value> Reader::read_literal() {
  if (peek() == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofValue));
  return ReaderAccess::literal(*this);
}

Result<Value> Reader::read_value(ObjectOrder order) {
  auto v = order == ObjectOrder::Sorted ? ReaderAccess::value<ObjectOrder::Sorted>(*this)
                                        : ReaderAccess::value<ObjectOrder::Text>(*this);
  if (!v) {
    // Drop the children of containers a failure left open.
    value_stack_.clear();
    member_stack_.clear();
  }
  return v;
}

Status Reader::skip_value() { return ReaderAccess::skip(*this); }

Status Reader::begin_array() { return ReaderAccess::enter(*this); }

Status Reader::begin_object() { return ReaderAccess::enter(*this); }

Result<bool> Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofList));
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::ExpectedListComma));
  ++pos_;
  c = peek_ws();
  if (c == ']') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofValue));
  return true;
}

Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
  auto more = ReaderAccess::member_start(*this, first);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::string_view>();
  auto key = read_string();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string_view>(*key);
}

Status Reader::read_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofObject));
  return std::unexpected(ReaderAccess::peek_fault(*this, Fault::ExpectedColon));
}

Status Reader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    ++remaining_depth_;
    return {};
  }
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofList));
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  }
  return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
}

Status Reader::end_object() {
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    ++remaining_depth_;
    return {};
  }
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofObject));
  if (c == ',') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
}

Status Reader::finish() {
  if (peek_ws() != -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
  return {};
}

namespace {

void normalize_in_place(Value& v) {
  if (v.is_array()) {
    for (Value& item : v.as_array()) normalize_in_place(item);
  } else if (v.is_object()) {
    std::vector<Member>& members = ObjectAccess::members(v.as_object());
    for (Member& m : members) normalize_in_place(m.value);
    sort_members(members);
  }
}

}  // namespace

Value normalize(Value value) {
  normalize_in_place(value);
  return value;
}

}  // namespace msp::json
