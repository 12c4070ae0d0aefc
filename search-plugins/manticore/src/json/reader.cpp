// The JSON reader: the container protocol, literals, the value builder and
// skipping. Scanning of strings and numbers lives in reader_strings.cpp and
// reader_numbers.cpp.
//
// All scanning works on byte offsets into the viewed text. Error positions are
// computed only when an error is made, by counting line feeds up to the offset.
//
// read_value works in one pass with the pull protocol's own routines (so the
// grammar, every message and its position exist once). The elements and
// members of the containers still open wait on two stacks; when a container
// closes, its own are moved into one block of the document, an object's in
// key order (sorted once, from views of its keys, with the sorting of recent
// key sequences reused: hits repeat the same keys in the same order).

#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "json/reader_internal.h"
#include "json/value_access.h"

namespace msp::json {

Result<Value> ReaderAccess::literal(Reader& r) {
  const char* base = r.text_.data();
  const std::size_t n = r.text_.size();
  std::string_view word;
  Value v;
  switch (base[r.pos_]) {
    case 'n': word = "null"; break;
    case 't': word = "true"; v = Value(true); break;
    case 'f': word = "false"; v = Value(false); break;
    default: return fail(peek_fault(r, Fault::ExpectedValue));
  }
  // The whole word: its last four bytes, compared as one (the first matched).
  if (n - r.pos_ >= word.size()) {
    std::uint32_t have;
    std::uint32_t want;
    std::memcpy(&have, base + r.pos_ + word.size() - 4, 4);
    std::memcpy(&want, word.data() + word.size() - 4, 4);
    if (have == want) {
      r.pos_ += word.size();
      return v;
    }
  }
  // Not the whole word: the first byte that differs, or the end, is the fault
  // (the first byte matched, so one of the rest fails).
  std::size_t pos = r.pos_ + 1;
  for (std::size_t k = 1;; ++k) {
    if (pos >= n) return fail_at(r, pos, Fault::EofValue);
    if (base[pos++] != word[k]) return fail_at(r, pos, Fault::ExpectedIdent);
  }
}

// Before a member: false at '}' (not consumed), true when a key follows (the
// reader stands on its '"'); consumes the comma between members.
[[gnu::always_inline]] inline Result<bool> ReaderAccess::member_start(Reader& r, bool& first) {
  int c = r.peek_ws();
  if (c == '}') return false;
  if (c == -1) return fail(peek_fault(r, Fault::EofObject));
  if (first) {
    first = false;
  } else {
    if (c != ',') return fail(peek_fault(r, Fault::ExpectedObjectComma));
    ++r.pos_;
    c = r.peek_ws();
    if (c == '}') return fail(peek_fault(r, Fault::TrailingComma));
    if (c == -1) return fail(peek_fault(r, Fault::EofValue));
  }
  if (c != '"') return fail(peek_fault(r, Fault::KeyMustBeString));
  return true;
}

// A string or key at '"', as the document keeps it: a view of the reader's
// text when that outlives the value, else a copy in the document (always for
// a string that had escapes: it is in the reader's scratch buffer until the
// next string). `plain`: it had no escape. False after a failure (kept in the
// reader, see scan_failed).
[[gnu::always_inline]] inline bool ReaderAccess::kept_string(Reader& r, std::string_view& out, bool& plain) {
  std::size_t stop;
  if (quick_string(r, out, stop)) {
    plain = true;
  } else {
    auto s = string<true>(r, stop);
    if (!s) {
      scan_failed(r, std::move(s.error()));
      return false;
    }
    out = *s;
    plain = out.empty() || out.data() != r.scratch_.data();
  }
  if (r.copy_strings_ || !plain) {
    if (!spend(r, out.size())) return false;
    out = r.into_->copy(out);
  }
  return true;
}

// read_value in one pass: the pull protocol's own routines, which hold the
// fast paths (plain strings eight bytes at a time, short numbers, literals),
// so the grammar and every message with its position exist once. The value
// comes back in registers (a Value is two words); a failure is kept in the
// reader (scan_failed) and ends every open level.
inline Value ReaderAccess::scan_failed(Reader& r, PluginError error) {
  r.scan_error_ = std::move(error);
  r.scan_failed_ = true;
  return Value();
}

// One scalar at c, its first byte.
[[gnu::always_inline]] inline Value ReaderAccess::scan_scalar(Reader& r, int c) {
  switch (c) {
    case -1:
      return scan_failed(r, peek_fault(r, Fault::EofValue));
    case '"': {
      std::string_view text;
      bool plain;
      if (!kept_string(r, text, plain)) return Value();
      return ValueAccess::string(*r.into_, text, plain);
    }
    case 'n':
    case 't':
    case 'f': {
      auto v = literal(r);
      if (!v) return scan_failed(r, std::move(v.error()));
      return *v;
    }
    default:
      break;
  }
  if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return scan_failed(r, peek_fault(r, Fault::ExpectedValue));
  if (Number quick; fast_number(r, quick)) return number_value(quick);
  auto num = number(r);
  if (!num) return scan_failed(r, std::move(num.error()));
  return *num;
}

// A loop, not a recursion: the open containers are frames on the reader's
// own stack, so the depth of a text costs no call stack. The states: at the
// first byte of a value; a value complete, to be filed into the innermost
// open container; and before the first or the next element or member of
// that container (so frames need not keep whether one was read).
//
// Before an element or member, the shapes of compact text (the first one, or
// a comma and its first byte with no space between) are taken in line;
// space, the end and every fault go through the protocol's routines.
Value ReaderAccess::scan(Reader& r) {
  Reader::Stack<Reader::Open>& open = r.open_;
  open.clear();
  const char* const text = r.text_.data();
  const std::size_t n = r.text_.size();
  const auto byte = [text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  Value v;
  bool first;  // for the protocol's routines
  bool more;
  int c = r.peek_ws();

at_value:
  if (c == '[' || c == '{') {
    if (auto s = r.enter(); !s) return scan_failed(r, std::move(s.error()));
    if (!reserve_one(r, open)) return Value();
    if (c == '[') {
      open.push_unchecked(Reader::Open{r.items_.size(), false, false});
      goto first_element;
    }
    open.push_unchecked(Reader::Open{r.members_.size(), true, false});
    goto first_member;
  }
  v = scan_scalar(r, c);
  if (r.scan_failed_) return Value();

complete:
  if (open.empty()) return v;
  if (!open.back().object) {
    if (!reserve_one(r, r.items_)) return Value();
    r.items_.push_unchecked(v);
    goto next_element;
  }
  r.members_.back().value = ValueAccess::with_key_plain(v, open.back().key_plain);
  goto next_member;

first_element:
  if (const std::size_t p = r.pos_; p < n && byte(p) > ' ' && byte(p) != ']') {
    c = byte(p);
    goto at_value;
  }
  first = true;
  goto element_by_routine;

next_element:
  if (const std::size_t p = r.pos_; p + 1 < n && byte(p) == ',' && byte(p + 1) > ' ' && byte(p + 1) != ']') {
    r.pos_ = p + 1;
    c = byte(p + 1);
    goto at_value;
  }
  first = false;

element_by_routine: {
  auto next = r.next_element(first);
  if (!next) return scan_failed(r, std::move(next.error()));
  if (*next) {
    c = r.peek();
    goto at_value;
  }
  if (auto s = r.end_array(); !s) return scan_failed(r, std::move(s.error()));
  v = close_array(r, open.back().base);
  if (r.scan_failed_) return Value();
  open.pop_back();
  goto complete;
}

first_member:
  if (const std::size_t p = r.pos_; p < n && byte(p) == '"') goto key;
  first = true;
  goto member_by_routine;

next_member:
  if (const std::size_t p = r.pos_; p + 1 < n && byte(p) == ',' && byte(p + 1) == '"') {
    r.pos_ = p + 1;
    goto key;
  }
  first = false;

member_by_routine: {
  auto next = member_start(r, first);
  if (!next) return scan_failed(r, std::move(next.error()));
  more = *next;
}
  if (!more) {
    if (auto s = r.end_object(); !s) return scan_failed(r, std::move(s.error()));
    v = close_object(r, open.back().base);
    if (r.scan_failed_) return Value();
    open.pop_back();
    goto complete;
  }

key: {
  std::string_view key;
  bool key_plain;
  if (!kept_string(r, key, key_plain)) return Value();
  if (r.pos_ < n && byte(r.pos_) == ':') {
    ++r.pos_;
  } else if (auto s = r.read_colon(); !s) {
    return scan_failed(r, std::move(s.error()));
  }
  // The member waits for its value, which is read next.
  if (!reserve_one(r, r.members_)) return Value();
  r.members_.push_unchecked(Member{key, Value()});
  open.back().key_plain = key_plain;
  c = r.peek_ws();
  goto at_value;
}
}

// Room for one more entry on one of the reader's stacks, within the budget.
// The budget holds what is alive: the stack's buffer counts as it grows, and
// while it moves the new buffer must fit beside the old one.
template <class T>
inline bool ReaderAccess::reserve_one(Reader& r, Reader::Stack<T>& stack) {
  return stack.size() < stack.capacity() || grow_stack(r, stack);
}

// The counted stack grows when its `whole` entries fill it, as the buffer
// would: doubling from 16, the new room beside the old while it moves.
template <class T>
inline bool ReaderAccess::grow_counted(Reader& r, Reader::Stack<T>& stack, std::size_t whole) {
  if (whole < stack.counted_) return true;
  const std::size_t old = stack.counted_;
  const std::size_t grown = std::max<std::size_t>(16, old * 2);
  if (grown * sizeof(T) > r.budget_left_) return false;
  r.budget_left_ -= (grown - old) * sizeof(T);
  stack.counted_ = grown;
  return true;
}

template <class T>
[[gnu::noinline]] bool ReaderAccess::grow_stack(Reader& r, Reader::Stack<T>& stack) {
  if (!grow_counted(r, stack, stack.outer_ + stack.size_)) {
    scan_failed(r, budget_fault(r));
    return false;
  }
  if (stack.size_ == stack.allocated_) stack.reserve(std::max<std::size_t>(16, stack.allocated_ * 2));
  stack.set_room();
  return true;
}

template <class T>
Status ReaderAccess::count_entry(Reader& r, Reader::Stack<T>& stack) {
  if (!grow_counted(r, stack, stack.outer_)) return fail(budget_fault(r));
  ++stack.outer_;
  stack.set_room();
  return {};
}

inline bool ReaderAccess::spend(Reader& r, std::size_t bytes) {
  if (bytes > r.budget_left_) {
    scan_failed(r, budget_fault(r));
    return false;
  }
  r.budget_left_ -= bytes;
  return true;
}

// Moves the items of the array that starts at items_[base] into one block of
// the document.
Value ReaderAccess::close_array(Reader& r, std::size_t base) {
  const std::size_t count = r.items_.size() - base;
  Value* block = nullptr;
  if (count != 0) {
    if (!spend(r, count * sizeof(Value))) return Value();
    block = ValueAccess::values(*r.into_, count);
    std::memcpy(static_cast<void*>(block), r.items_.data() + base, count * sizeof(Value));
  }
  r.items_.resize(base);
  return ValueAccess::array(block, count);
}

// Moves the members of the object that starts at members_[base] into one
// block of the document: in key order with the later of equal keys kept, or
// as written for a text-order read.
Value ReaderAccess::close_object(Reader& r, std::size_t base) {
  const Member* members = r.members_.data() + base;
  const std::size_t count = r.members_.size() - base;
  bool ordered = true;
  if (!r.text_order_) {
    for (std::size_t i = 1; i < count && ordered; ++i) ordered = key_less(members[i - 1].key, members[i].key);
  }
  Member* block = nullptr;
  std::size_t kept = count;
  if (ordered) {
    if (count != 0) {
      if (!spend(r, count * sizeof(Member))) return Value();
      block = ValueAccess::members(*r.into_, count);
      std::memcpy(static_cast<void*>(block), members, count * sizeof(Member));
    }
  } else {
    const std::vector<std::uint32_t>& order = sorted_order(r, members, count);
    kept = order.size();
    if (!spend(r, kept * sizeof(Member) + count * sizeof(std::uint32_t))) return Value();
    block = ValueAccess::members(*r.into_, kept);
    for (std::size_t i = 0; i < kept; ++i) block[i] = members[order[i]];
  }
  r.members_.resize(base);
  return ValueAccess::object(block, kept);
}

// Orders the members of one object by key, the later of equal keys kept:
// the positions of the members to keep, in key order. The result is
// remembered for the key sequence (the keys themselves, copied: a text or
// document may be gone by the next read) and valid until the next call.
const std::vector<std::uint32_t>& ReaderAccess::sorted_order(Reader& r, const Member* members, std::size_t count) {
  Reader::SortedKeys& cache = r.sorted_[count % (sizeof r.sorted_ / sizeof r.sorted_[0])];
  if (cache.lengths.size() == count) {
    bool same = true;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count && same; ++i) {
      const std::size_t n = cache.lengths[i];
      same = same_key(std::string_view(cache.bytes.data() + offset, n), members[i].key);
      offset += n;
    }
    if (same) return cache.order;
  }
  std::vector<std::uint32_t>& order = r.order_;
  order.clear();
  for (std::size_t i = 0; i < count; ++i) order.push_back(static_cast<std::uint32_t>(i));
  // Ties broken by position make the sort stable: the last of equal keys is the later one.
  std::sort(order.begin(), order.end(), [members](std::uint32_t a, std::uint32_t b) {
    if (key_less(members[a].key, members[b].key)) return true;
    if (key_less(members[b].key, members[a].key)) return false;
    return a < b;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && same_key(members[order[i]].key, members[order[i + 1]].key)) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  cache.bytes.clear();
  cache.lengths.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    cache.bytes.append(members[i].key);
    cache.lengths[i] = static_cast<std::uint32_t>(members[i].key.size());
  }
  cache.order.assign(order.begin(), order.end());
  return cache.order;
}

// A loop, like the scan: the open containers are bits (object or array), at
// most 127 of them, so the depth of a skipped value costs no stack.
Status ReaderAccess::skip(Reader& r) {
  std::bitset<128> object;
  std::size_t depth = 0;
  bool first = false;
  for (;;) {
    const int c = r.peek_ws();
    switch (c) {
      case -1:
        return fail(peek_fault(r, Fault::EofValue));
      case 'n':
      case 't':
      case 'f':
        if (auto v = literal(r); !v) return propagate(v);
        break;
      case '"':
        if (auto str = string<false>(r); !str) return propagate(str);
        break;
      case '[':
      case '{':
        if (auto s = r.enter(); !s) return s;
        object[depth++] = c == '{';
        first = true;
        break;
      default:
        if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return fail(peek_fault(r, Fault::ExpectedValue));
        if (auto v = number(r); !v) return propagate(v);
        break;
    }
    // Close what is complete, up to the start of the next value.
    for (;;) {
      if (depth == 0) return {};
      if (!object[depth - 1]) {
        auto more = r.next_element(first);
        if (!more) return propagate(more);
        first = false;
        if (*more) break;
        if (auto s = r.end_array(); !s) return s;
      } else {
        auto more = member_start(r, first);
        if (!more) return propagate(more);
        first = false;
        if (*more) {
          if (auto key = string<false>(r); !key) return propagate(key);
          if (auto s = r.read_colon(); !s) return s;
          break;
        }
        if (auto s = r.end_object(); !s) return s;
      }
      --depth;
    }
  }
}

namespace {

// The one body of parse and parse_owned: the text is already the document's.
Result<Document> read_document(Document doc, std::string_view kept, std::size_t memory_budget) {
  Reader r(kept);
  ReaderAccess::limit(r, memory_budget);
  auto v = ReaderAccess::read_into(r, doc, false, false);
  if (!v) return propagate(v);
  if (auto s = r.finish(); !s) return propagate(s);
  doc.set_root(*v);
  return doc;
}

}  // namespace

Result<Document> parse(std::string_view text) {
  Document doc;
  const std::string_view kept = doc.copy(text);
  return read_document(std::move(doc), kept, kNoMemoryBudget);
}

Result<Document> parse_owned(std::string text, std::size_t memory_budget) {
  Document doc;
  const std::string_view kept = doc.keep_text(std::move(text));
  return read_document(std::move(doc), kept, memory_budget);
}

Reader::Reader(std::string_view text, Document* values) : text_(text), document_(values) {}

PluginError Reader::error(std::string_view message) const {
  return positioned(text_, pos_, message, origin_.line, origin_.column);
}

PluginError Reader::peek_error(std::string_view message) const {
  return positioned(text_, pos_ < text_.size() ? pos_ + 1 : text_.size(), message, origin_.line, origin_.column);
}

Result<std::string_view> Reader::read_string() { return ReaderAccess::string<true>(*this); }

Result<Value> Reader::read_number() {
  if (peek() == -1) return fail(ReaderAccess::peek_fault(*this, Fault::EofValue));
  return ReaderAccess::number(*this);
}

Result<Value> Reader::read_literal() {
  if (peek() == -1) return fail(ReaderAccess::peek_fault(*this, Fault::EofValue));
  return ReaderAccess::literal(*this);
}

Result<Value> ReaderAccess::read_into(Reader& r, Document& doc, bool copy_strings, bool text_order) {
  r.items_.clear();
  r.members_.clear();
  r.order_.clear();
  r.into_ = &doc;
  r.copy_strings_ = copy_strings;
  r.text_order_ = text_order;
  r.scan_failed_ = false;
  const Value v = scan(r);
  if (r.scan_failed_) return fail(std::move(r.scan_error_));
  return v;
}

Result<Value> Reader::read_value(Document& into) { return ReaderAccess::read_into(*this, into, true, false); }

void Reader::limit_memory(std::size_t budget) { ReaderAccess::limit(*this, budget); }

Status Reader::count_entry(Level level) {
  switch (level) {
    case Level::open: return ReaderAccess::count_entry(*this, open_);
    case Level::element: return ReaderAccess::count_entry(*this, items_);
    case Level::member: break;
  }
  return ReaderAccess::count_entry(*this, members_);
}

void Reader::drop_entries(Level level, std::size_t n) {
  switch (level) {
    case Level::open: open_.outer_ -= n; open_.set_room(); return;
    case Level::element: items_.outer_ -= n; items_.set_room(); return;
    case Level::member: members_.outer_ -= n; members_.set_room(); return;
  }
}

Status Reader::spend_here(std::size_t bytes) {
  if (bytes > budget_left_) return fail(ReaderAccess::budget_fault(*this));
  budget_left_ -= bytes;
  return {};
}

Reader::Counting Reader::counting() const {
  return Counting{budget_left_, {open_.counted_, items_.counted_, members_.counted_},
                  {open_.outer_, items_.outer_, members_.outer_}};
}

void Reader::restore(const Counting& c) {
  budget_left_ = c.left;
  open_.counted_ = c.counted[0];
  items_.counted_ = c.counted[1];
  members_.counted_ = c.counted[2];
  open_.outer_ = c.outer[0];
  items_.outer_ = c.outer[1];
  members_.outer_ = c.outer[2];
  open_.set_room();
  items_.set_room();
  members_.set_room();
}

Result<Value> Reader::read_value_viewing_text(Document& into) {
  return ReaderAccess::read_into(*this, into, false, false);
}

Result<TextValue> Reader::read_text_value(Document& into) {
  auto v = ReaderAccess::read_into(*this, into, true, true);
  if (!v) return propagate(v);
  return TextValue(*v);
}

Result<Value> Reader::read_value() {
  assert(document_ != nullptr && "read_value without a document needs the reader's document");
  if (document_ == nullptr) return fail("no document to read a value into");
  return ReaderAccess::read_into(*this, *document_, true, false);
}

Status Reader::skip_value() { return ReaderAccess::skip(*this); }


Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
  auto more = ReaderAccess::member_start(*this, first);
  if (!more) return propagate(more);
  if (!*more) return std::optional<std::string_view>();
  auto key = read_string();
  if (!key) return propagate(key);
  return std::optional<std::string_view>(*key);
}


// Not at the closing bracket (end_array / end_object took that): the fault.
Status Reader::end_array_fault() {
  const int c = peek_ws();
  if (c == -1) return fail(ReaderAccess::peek_fault(*this, Fault::EofList));
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') return fail(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  }
  return fail(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
}

// Not at the closing bracket (end_array / end_object took that): the fault.
Status Reader::end_object_fault() {
  const int c = peek_ws();
  if (c == -1) return fail(ReaderAccess::peek_fault(*this, Fault::EofObject));
  if (c == ',') return fail(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  return fail(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
}

Status Reader::finish() {
  if (peek_ws() != -1) return fail(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
  return {};
}

}  // namespace msp::json
