// The JSON reader: the container protocol, literals, the value builder and
// skipping. Scanning of strings and numbers lives in reader_strings.cpp and
// reader_numbers.cpp.
//
// All scanning works on byte offsets into the viewed text. Error positions are
// computed only when an error is made, by counting line feeds up to the offset.
//
// read_value works in two passes. The scan checks the value with the pull
// protocol's own routines (so the grammar, every message and its position
// exist once) and appends one token per value to the tape: two words, the
// first holding the token kind in its low byte and a count above it
// (elements or members of a container, bytes of a string), the second the
// payload (a number's bits, a string's offset into the text or into the arena
// of unescaped strings, or for a container the index of the token after its
// last descendant). The build then knows the size of everything before making
// it: one reservation in the document holds every node, each container's
// block is filled in place, and objects are put in key order from the keys'
// views before their members are made.

#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "json/reader_internal.h"
#include "json/value_access.h"

namespace msp::json {

namespace {

// Token kinds on the tape.
enum Tok : std::uint64_t {
  kNull,
  kTrue,
  kFalse,
  kUnsigned,
  kSigned,
  kDouble,
  kString,
  kEscapedString,  // payload: offset into the arena
  kArray,
  kObject,
};

inline std::uint64_t token_kind(const std::uint64_t* tape, std::size_t t) { return tape[2 * t] & 0xFF; }
inline std::uint64_t token_count(const std::uint64_t* tape, std::size_t t) { return tape[2 * t] >> 8; }
inline std::uint64_t token_payload(const std::uint64_t* tape, std::size_t t) { return tape[2 * t + 1]; }

// The token after token t and all its descendants.
inline std::size_t next_token(const std::uint64_t* tape, std::size_t t) {
  const std::uint64_t kind = token_kind(tape, t);
  return kind == kArray || kind == kObject ? static_cast<std::size_t>(token_payload(tape, t)) : t + 1;
}

inline std::uint64_t load_be(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

// key_less without a library call: keys are short, so eight bytes at a time.
inline bool fast_key_less(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* p = a.data();
  const char* q = b.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = load_be(p + i);
    const std::uint64_t y = load_be(q + i);
    if (x != y) return x < y;
  }
  for (; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(p[i]);
    const unsigned char y = static_cast<unsigned char>(q[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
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

void ReaderAccess::grow_tape(Reader& r, std::size_t words) {
  auto grown = std::make_unique_for_overwrite<std::uint64_t[]>(words);
  if (r.tape_used_ != 0) std::memcpy(grown.get(), r.tape_, r.tape_used_ * sizeof(std::uint64_t));
  r.tape_store_ = std::move(grown);
  r.tape_ = r.tape_store_.get();
  r.tape_size_ = words;
}

// Appends one token. The tape is kept at its full size and filled up to
// tape_used_, so appending is a bounds check and two stores.
inline void ReaderAccess::push_token(Reader& r, std::uint64_t kind, std::uint64_t count, std::uint64_t payload) {
  if (r.tape_size_ - r.tape_used_ < 2) [[unlikely]] grow_tape(r, std::max<std::size_t>(64, 2 * r.tape_size_));
  std::uint64_t* w = r.tape_ + r.tape_used_;
  w[0] = kind | (count << 8);
  w[1] = payload;
  r.tape_used_ += 2;
}

void ReaderAccess::push_string(Reader& r, std::string_view s) {
  // An escaped string comes back in scratch_, which the next string reuses.
  if (!s.empty() && s.data() == r.scratch_.data()) {
    push_token(r, kEscapedString, s.size(), r.arena_.size());
    r.arena_.append(s);
  } else {
    push_token(r, kString, s.size(), static_cast<std::uint64_t>(s.data() - r.text_.data()));
  }
}

// The scan reads with the pull protocol's own routines, which hold the fast
// paths (plain strings eight bytes at a time, short numbers, literals), so the
// grammar and every message with its position exist once.
Status ReaderAccess::scan(Reader& r) {
  const int c = r.peek_ws();
  switch (c) {
    case -1:
      return std::unexpected(peek_fault(r, Fault::EofValue));
    case '"': {
      auto s = string<true>(r);
      if (!s) return propagate(s);
      push_string(r, *s);
      return {};
    }
    case '{':
      return scan_object(r);
    case '[':
      return scan_array(r);
    case 'n':
    case 't':
    case 'f': {
      auto v = literal(r);
      if (!v) return propagate(v);
      push_token(r, v->is_null() ? kNull : (v->as_bool() ? kTrue : kFalse), 0, 0);
      return {};
    }
    default:
      break;
  }
  if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return std::unexpected(peek_fault(r, Fault::ExpectedValue));
  auto num = scan_number(r);
  if (!num) return propagate(num);
  push_token(r, num->kind == Kind::Unsigned ? kUnsigned : (num->kind == Kind::Signed ? kSigned : kDouble), 0,
             num->bits);
  return {};
}

Status ReaderAccess::scan_array(Reader& r) {
  if (auto s = r.begin_array(); !s) return s;
  const std::size_t at = r.tape_used_;
  push_token(r, kArray, 0, 0);
  std::uint64_t count = 0;
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return propagate(more);
    if (!*more) break;
    if (auto s = scan(r); !s) return s;
    ++count;
  }
  if (auto s = r.end_array(); !s) return s;
  r.node_bytes_ += count * sizeof(Value);
  r.tape_[at] = kArray | (count << 8);
  r.tape_[at + 1] = r.tape_used_ / 2;
  return {};
}

Status ReaderAccess::scan_object(Reader& r) {
  if (auto s = r.begin_object(); !s) return s;
  const std::size_t at = r.tape_used_;
  push_token(r, kObject, 0, 0);
  std::uint64_t count = 0;
  bool first = true;
  for (;;) {
    auto more = member_start(r, first);
    if (!more) return propagate(more);
    if (!*more) break;
    auto key = string<true>(r);
    if (!key) return propagate(key);
    push_string(r, *key);
    if (auto s = r.read_colon(); !s) return s;
    if (auto s = scan(r); !s) return s;
    ++count;
  }
  if (auto s = r.end_object(); !s) return s;
  r.node_bytes_ += count * sizeof(Member);
  r.tape_[at] = kObject | (count << 8);
  r.tape_[at + 1] = r.tape_used_ / 2;
  return {};
}

// The bytes of string token t where the document holds them: a view of the
// document's text (or its copy of the value's text), or of its copy of the
// unescaped strings.
inline std::string_view ReaderAccess::stored_string(const Reader& r, std::size_t t) {
  const std::size_t size = static_cast<std::size_t>(token_count(r.tape_, t));
  const std::size_t at = static_cast<std::size_t>(token_payload(r.tape_, t));
  if (token_kind(r.tape_, t) == kString) return {r.build_text_ + (at - r.build_shift_), size};
  return {r.build_escaped_ + at, size};
}

template <Reader::ObjectOrder Order>
Value ReaderAccess::build(Reader& r, Document& doc, std::size_t& t) {
  const std::uint64_t* tape = r.tape_;
  const std::uint64_t payload = token_payload(tape, t);
  const std::size_t count = static_cast<std::size_t>(token_count(tape, t));
  switch (token_kind(tape, t)) {
    case kNull:
      ++t;
      return Value();
    case kTrue:
      ++t;
      return Value(true);
    case kFalse:
      ++t;
      return Value(false);
    case kUnsigned:
      ++t;
      return Value(payload);
    case kSigned:
      ++t;
      return Value(static_cast<std::int64_t>(payload));
    case kDouble:
      ++t;
      return Value(std::bit_cast<double>(payload));
    case kString:
    case kEscapedString: {
      const std::string_view bytes = stored_string(r, t);
      ++t;
      return ValueAccess::string(doc, bytes);
    }
    case kArray: {
      Value* items = count == 0 ? nullptr : ValueAccess::values(doc, count);
      ++t;
      for (std::size_t k = 0; k < count; ++k) items[k] = build<Order>(r, doc, t);
      return ValueAccess::array(items, count);
    }
    default:
      return build_object<Order>(r, doc, t, count);
  }
}

// Orders the members keys_[base, base + count) of one object by key, the later
// of equal keys kept, as positions appended to order_; returns how many. The
// result is remembered for the key sequence when every key is a view of the text.
std::size_t ReaderAccess::sorted_order(Reader& r, std::size_t base, std::size_t count, bool keys_in_text) {
  const std::string_view* keys = r.keys_.data() + base;
  const std::size_t at = r.order_.size();
  Reader::SortedKeys& cache = r.sorted_[count % (sizeof r.sorted_ / sizeof r.sorted_[0])];
  if (cache.keys.size() == count) {
    bool same = true;
    for (std::size_t i = 0; i < count && same; ++i) same = same_key(cache.keys[i], keys[i]);
    if (same) {
      r.order_.insert(r.order_.end(), cache.order.begin(), cache.order.end());
      return cache.order.size();
    }
  }
  for (std::size_t i = 0; i < count; ++i) r.order_.push_back(static_cast<std::uint32_t>(i));
  std::uint32_t* order = r.order_.data() + at;
  // Ties broken by position make the sort stable: the last of equal keys is the later one.
  std::sort(order, order + count, [keys](std::uint32_t a, std::uint32_t b) {
    if (fast_key_less(keys[a], keys[b])) return true;
    if (fast_key_less(keys[b], keys[a])) return false;
    return a < b;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && same_key(keys[order[i]], keys[order[i + 1]])) continue;
    order[kept++] = order[i];
  }
  r.order_.resize(at + kept);
  // Only keys that are views of the text stay valid for later objects.
  if (keys_in_text) {
    cache.keys.assign(keys, keys + count);
    cache.order.assign(r.order_.begin() + static_cast<std::ptrdiff_t>(at), r.order_.end());
  }
  return kept;
}

template <Reader::ObjectOrder Order>
Value ReaderAccess::build_object(Reader& r, Document& doc, std::size_t& t, std::size_t count) {
  constexpr bool kTextOrder = Order == Reader::ObjectOrder::Text;
  const std::size_t end = static_cast<std::size_t>(token_payload(r.tape_, t));
  if (count <= 1) {
    // Nothing to order: metric objects like {"value":..} are most of an aggregate answer.
    Member* members = nullptr;
    if (count == 1) {
      members = ValueAccess::members(doc, 1);
      std::size_t v = t + 2;
      members[0].key = stored_string(r, t + 1);
      members[0].value = build<Order>(r, doc, v);
    }
    t = end;
    return ValueAccess::object(members, count, kTextOrder);
  }
  // The members' keys (views of the reader's text, for ordering) and the
  // tokens of their values, in text order.
  const std::size_t base = r.keys_.size();
  r.keys_.resize(base + count);
  r.values_.resize(base + count);
  bool keys_in_text = true;
  std::size_t k = t + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t kind = token_kind(r.tape_, k);
    keys_in_text = keys_in_text && kind == kString;
    const char* origin = kind == kString ? r.text_.data() : r.arena_.data();
    const std::size_t size = static_cast<std::size_t>(token_count(r.tape_, k));
    r.keys_[base + i] = std::string_view(origin + token_payload(r.tape_, k), size);
    r.values_[base + i] = k + 1;
    k = next_token(r.tape_, k + 1);
  }

  bool ordered = true;
  if constexpr (!kTextOrder) {
    for (std::size_t i = 1; i < count && ordered; ++i) {
      ordered = fast_key_less(r.keys_[base + i - 1], r.keys_[base + i]);
    }
  }
  Member* members;
  std::size_t kept = count;
  if (ordered) {
    members = ValueAccess::members(doc, count);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t v = r.values_[base + i];
      members[i].key = stored_string(r, v - 1);
      members[i].value = build<Order>(r, doc, v);
    }
  } else {
    const std::size_t at = r.order_.size();
    kept = sorted_order(r, base, count, keys_in_text);
    members = ValueAccess::members(doc, kept);
    for (std::size_t i = 0; i < kept; ++i) {
      std::size_t v = r.values_[base + r.order_[at + i]];
      members[i].key = stored_string(r, v - 1);
      members[i].value = build<Order>(r, doc, v);
    }
    r.order_.resize(at);
  }
  r.keys_.resize(base);
  r.values_.resize(base);
  t = end;
  return ValueAccess::object(members, kept, kTextOrder);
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
      if (!v) return propagate(v);
      return {};
    }
    case '"': {
      auto s = string<false>(r);
      if (!s) return propagate(s);
      return {};
    }
    case '[': {
      if (auto s = r.begin_array(); !s) return s;
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return propagate(more);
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
        if (!more) return propagate(more);
        if (!*more) break;
        if (auto key = string<false>(r); !key) return propagate(key);
        if (auto s = r.read_colon(); !s) return s;
        if (auto s = skip(r); !s) return s;
      }
      return r.end_object();
    }
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
        auto v = number(r);
        if (!v) return propagate(v);
        return {};
      }
      return std::unexpected(peek_fault(r, Fault::ExpectedValue));
  }
}

Result<Document> parse(std::string_view text) {
  Document doc;
  Reader r(text);
  auto v = ReaderAccess::read_into(r, doc, true, Reader::ObjectOrder::Sorted);
  if (!v) return propagate(v);
  if (auto s = r.finish(); !s) return propagate(s);
  doc.set_root(*v);
  return doc;
}

Result<Document> parse_owned(std::string text) {
  Document doc;
  const std::string_view kept = doc.keep_text(std::move(text));
  Reader r(kept);
  auto v = ReaderAccess::read_into(r, doc, false, Reader::ObjectOrder::Sorted);
  if (!v) return propagate(v);
  if (auto s = r.finish(); !s) return propagate(s);
  doc.set_root(*v);
  return doc;
}

Reader::Reader(std::string_view text, Document* values) : text_(text), document_(values) {}

PluginError Reader::error(std::string_view message) const { return positioned(text_, pos_, message); }

PluginError Reader::peek_error(std::string_view message) const {
  return positioned(text_, pos_ < text_.size() ? pos_ + 1 : text_.size(), message);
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

Result<Value> ReaderAccess::read_into(Reader& r, Document& doc, bool copy_text, Reader::ObjectOrder order) {
  r.tape_used_ = 0;
  r.node_bytes_ = 0;
  r.arena_.clear();
  r.keys_.clear();
  r.values_.clear();
  r.order_.clear();
  if (r.tape_size_ == 0) {
    // A value that is the whole text (parse) is sized from it: records hold
    // about one token per ten bytes. A value inside a larger text (a decoder's
    // read) starts small. The tape doubles when it fills up.
    grow_tape(r, r.pos_ == 0 ? 2 * (r.text_.size() / 10 + 4) : 512);
  }
  const std::size_t start = r.pos_;
  if (Status s = scan(r); !s) return propagate(s);
  // The build's storage is known now: one reservation holds every node, the
  // unescaped strings and, when the value must not depend on the text, its copy.
  const std::size_t copied = copy_text ? r.pos_ - start : 0;
  doc.reserve(r.node_bytes_ + r.arena_.size() + copied + 24);
  if (copy_text) {
    r.build_text_ = doc.copy(r.text_.substr(start, copied)).data();
    r.build_shift_ = start;
  } else {
    r.build_text_ = r.text_.data();
    r.build_shift_ = 0;
  }
  r.build_escaped_ = doc.copy(r.arena_).data();
  std::size_t t = 0;
  if (order == Reader::ObjectOrder::Sorted) return build<Reader::ObjectOrder::Sorted>(r, doc, t);
  return build<Reader::ObjectOrder::Text>(r, doc, t);
}

Result<Value> Reader::read_value(Document& into, ObjectOrder order) {
  return ReaderAccess::read_into(*this, into, true, order);
}

Result<Value> Reader::read_value(ObjectOrder order) {
  assert(document_ != nullptr && "read_value without a document needs the reader's document");
  if (document_ == nullptr) return fail("no document to read a value into");
  return ReaderAccess::read_into(*this, *document_, true, order);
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
  if (!more) return propagate(more);
  if (!*more) return std::optional<std::string_view>();
  auto key = read_string();
  if (!key) return propagate(key);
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

}  // namespace msp::json
