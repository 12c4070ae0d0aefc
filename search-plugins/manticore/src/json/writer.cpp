// The compact JSON writer.
//
// A Writer holds a raw pointer into its target (a string, or a malloc'ed text
// for a C caller), grown geometrically. Each value checks the room it needs
// once and then writes without further checks; strings copy the runs that
// need no escaping with memcpy, found eight bytes at a time. Whole values are
// walked with an explicit list of the open containers, not by recursion.
// What the debug builds check of a stream (key order, a key before each
// member value, closes matching opens) costs nothing in the others: the list
// of open containers is kept only there.

#include "json/writer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "json/double_text.h"
#include "json/value_access.h"

namespace msp::json {

struct MallocTextAccess {
  static char*& data(MallocText& t) { return t.data_; }
  static std::size_t& size(MallocText& t) { return t.size_; }
  static std::size_t capacity(const MallocText& t) { return t.capacity_; }
};

namespace {

// For each byte: 0 when it is copied as is, else the letter after the
// backslash ('u' for the \u00XX form).
struct EscapeTable {
  char t[256];
  constexpr EscapeTable() : t() {
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t[0x08] = 'b';
    t[0x09] = 't';
    t[0x0A] = 'n';
    t[0x0C] = 'f';
    t[0x0D] = 'r';
    t[0x22] = '"';
    t[0x5C] = '\\';
  }
};
constexpr EscapeTable kEscape;

// The high bit of each of the eight bytes of w that needs escaping: below
// 0x20, '"' or '\'. Bits above the lowest may be spurious (borrows), the
// lowest one is exact. A byte >= 0x80 never needs escaping; ~w clears it.
inline std::uint64_t word_escapes(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t slash = w ^ (ones * '\\');
  return ((w - ones * 0x20) | (quote - ones) | (slash - ones)) & ~w & high;
}
static_assert(std::endian::native == std::endian::little, "put_string reads words little-endian");

// memcpy for the short runs that keys and most strings are, without a call:
// two overlapping word copies cover 8 to 16 bytes. Reads stay inside [src, src + n).
inline void copy_bytes(char* dst, const char* src, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, n);
  }
}

}  // namespace

struct WriterAccess {
  static char*& p(Writer& w) { return w.p_; }
  static char* end(const Writer& w) { return w.end_; }
  static void grow(Writer& w, std::size_t n) { w.grow(n); }
  static void before_value(Writer& w) { w.before_value(); }
  static void after_value(Writer& w) { w.after_value(); }
};

namespace {

// The writer's room as the writing routines fill it: its position and end
// held here, in the routines' own frame, and handed back when the Sink goes
// (so the stores of the text do not make every step reload them through the
// writer).
class Sink {
 public:
  using A = WriterAccess;
  explicit Sink(Writer& w) : w_(w), p_(A::p(w)), end_(A::end(w)) {}
  ~Sink() { A::p(w_) = p_; }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Makes room for n more bytes; returns the write position.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void advance(char* to) { p_ = to; }

  void put(char c) { *room(1) = c, ++p_; }
  void put(const char* s, std::size_t n) {
    copy_bytes(room(n), s, n);
    p_ += n;
  }

 private:
  // Growing is the one call out of line, made only when the room runs out.
  void grow(std::size_t n) {
    A::p(w_) = p_;
    A::grow(w_, n);
    p_ = A::p(w_);
    end_ = A::end(w_);
  }

  Writer& w_;
  char* p_;
  char* end_;
};

// A string known to need no escaping: its bytes between quotes.
void put_plain_string(std::string_view text, Sink& sink) {
  char* p = sink.room(text.size() + 2);
  *p++ = '"';
  copy_bytes(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  sink.advance(p);
}

void put_string(std::string_view text, Sink& sink) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* s = text.data();
  const char* const end = s + text.size();
  // Room for the quotes and the text unescaped; escapes ask for more.
  char* p = sink.room(text.size() + 2);
  *p++ = '"';
  while (true) {
    const char* run = s;
    while (end - s >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      if (const std::uint64_t m = word_escapes(w); m != 0) {
        s += __builtin_ctzll(m) >> 3;
        break;
      }
      s += 8;
    }
    while (s < end && kEscape.t[static_cast<unsigned char>(*s)] == 0) ++s;
    copy_bytes(p, run, static_cast<std::size_t>(s - run));
    p += s - run;
    if (s == end) break;
    const unsigned char c = static_cast<unsigned char>(*s++);
    const char e = kEscape.t[c];
    // Six for this escape, then the rest of the text unescaped and the quote.
    sink.advance(p);
    p = sink.room(6 + static_cast<std::size_t>(end - s) + 1);
    *p++ = '\\';
    if (e == 'u') {
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    } else {
      *p++ = e;
    }
  }
  *p++ = '"';
  sink.advance(p);
}

template <class Int>
void put_integer(Int v, Sink& sink) {
  // Straight into the output: 20 digits and a sign at the most.
  char* p = sink.room(24);
  sink.advance(std::to_chars(p, p + 24, v).ptr);
}

// Writes a scalar or a string; false for an array or object, left to the caller.
inline bool put_scalar(const Value& v, Sink& sink) {
  switch (v.kind()) {
    case Kind::Null:
      sink.put("null", 4);
      return true;
    case Kind::Bool:
      if (v.as_bool()) {
        sink.put("true", 4);
      } else {
        sink.put("false", 5);
      }
      return true;
    case Kind::Unsigned:
      put_integer(v.as_unsigned(), sink);
      return true;
    case Kind::Signed:
      put_integer(v.as_signed(), sink);
      return true;
    case Kind::Double: {
      char buf[kDoubleRoom];
      sink.put(buf, format_double(v.as_double(), buf));
      return true;
    }
    case Kind::String:
      if (ValueAccess::plain(v)) {
        put_plain_string(v.as_string(), sink);
      } else {
        put_string(v.as_string(), sink);
      }
      return true;
    case Kind::Array:
    case Kind::Object:
      return false;
  }
  return true;
}

// The open containers of a write, innermost last: for each, the next element
// or member to write and the end of its block. The first levels live in the
// frame itself; deeper ones (bodies nest one level per group-by name) move the
// list to the heap, so the machine stack stays the same whatever the depth.
class OpenContainers {
 public:
  struct Entry {
    const char* next;  // a Value of an array, a Member of an object
    const char* end;
    bool array;
  };

  bool empty() const { return depth_ == 0; }
  Entry& top() { return entries_[depth_ - 1]; }
  void push(const Value& container) {
    if (depth_ == capacity_) grow();
    Entry& e = entries_[depth_++];
    if (container.is_array()) {
      const std::span<const Value> items = container.as_array();
      e.next = reinterpret_cast<const char*>(items.data());
      e.end = e.next + items.size() * sizeof(Value);
      e.array = true;
    } else {
      const std::span<const Member> members = container.as_object().members();
      e.next = reinterpret_cast<const char*>(members.data());
      e.end = e.next + members.size() * sizeof(Member);
      e.array = false;
    }
  }
  void pop() { --depth_; }

 private:
  static constexpr std::size_t kInline = 32;
  void grow() {
    std::unique_ptr<Entry[]> more(new Entry[capacity_ * 2]);
    std::copy(entries_, entries_ + depth_, more.get());
    heap_ = std::move(more);
    entries_ = heap_.get();
    capacity_ *= 2;
  }

  Entry inline_[kInline];
  std::unique_ptr<Entry[]> heap_;
  Entry* entries_ = inline_;
  std::size_t depth_ = 0;
  std::size_t capacity_ = kInline;
};

// Commas are written after an element that is not its container's last, so
// the loop never asks whether it is at the first one.
void put_value(const Value& root, Sink& sink) {
  if (put_scalar(root, sink)) return;
  OpenContainers open;
  sink.put(root.is_array() ? '[' : '{');
  open.push(root);
  while (!open.empty()) {
    OpenContainers::Entry& e = open.top();
    if (e.next == e.end) {
      sink.put(e.array ? ']' : '}');
      open.pop();
      if (!open.empty() && open.top().next != open.top().end) sink.put(',');
      continue;
    }
    const Value* child;
    if (e.array) {
      child = reinterpret_cast<const Value*>(e.next);
      e.next += sizeof(Value);
    } else {
      const Member* m = reinterpret_cast<const Member*>(e.next);
      e.next += sizeof(Member);
      if (ValueAccess::key_plain(m->value)) {
        put_plain_string(m->key, sink);
      } else {
        put_string(m->key, sink);
      }
      sink.put(':');
      child = &m->value;
    }
    if (put_scalar(*child, sink)) {
      if (e.next != e.end) sink.put(',');
    } else {
      sink.put(child->is_array() ? '[' : '{');
      open.push(*child);  // may move the list: e is not used after this
    }
  }
}

// Digits between quotes: a string that needs no escaping.
template <class Int>
void put_quoted_integer(Int v, Sink& sink) {
  char* p = sink.room(26);
  *p++ = '"';
  p = std::to_chars(p, p + 24, v).ptr;
  *p++ = '"';
  sink.advance(p);
}

// One value of a stream, written by `put`: the comma before it, and what
// follows a value once the Sink has handed the position back.
template <class Put>
void write_one(Writer& w, Put&& put) {
  WriterAccess::before_value(w);
  {
    Sink sink(w);
    put(sink);
  }
  WriterAccess::after_value(w);
}

}  // namespace

// One open container of a stream, as the debug builds check it.
struct Writer::Level {
  bool object;
  bool awaiting_value = false;  // its last key has no value yet
  bool declared_order = false;  // keys follow `declared`, else they ascend
  std::span<const std::string_view> declared{};
  std::size_t next_declared = 0;  // keys before it in `declared` are used up
  bool has_key = false;
  std::string last_key{};
};

Writer::Writer(MallocText& out) : text_(&out) {
  if (MallocTextAccess::capacity(out) == 0) {
    reset(inline_, 0, sizeof inline_);
  } else {
    reset(MallocTextAccess::data(out), MallocTextAccess::size(out), MallocTextAccess::capacity(out));
  }
}

// A string grows without zero-filling (resize_and_overwrite) and is cut back
// to the written length at the end. It starts with the room it already has,
// so short texts stay in its inline buffer and appending to a reserved string
// does not reallocate.
Writer::Writer(std::string& out) : string_(&out) {
  const std::size_t used = out.size();
  // The bytes beyond `used` are written before they are ever read.
  out.resize_and_overwrite(out.capacity(), [](char*, std::size_t n) { return n; });
  reset(out.data(), used, out.size());
}

Writer::~Writer() {
  // Every container is closed unless the writing was cut short by an exception.
  assert((levels_.empty() || std::uncaught_exceptions() > 0) && "every container a writer opens is closed");
  settle();
}

void Writer::reset(char* base, std::size_t used, std::size_t size) {
  base_ = base;
  p_ = base + used;
  end_ = base + size;
}

// Moves what is written in the inline buffer into the text, with room for n more.
void Writer::leave_inline(std::size_t n) {
  const std::size_t used = size();
  text_->reserve(used + n);
  if (used != 0) std::memcpy(MallocTextAccess::data(*text_), inline_, used);
  reset(MallocTextAccess::data(*text_), used, MallocTextAccess::capacity(*text_));
}

// A finished value leaves the inline buffer at once, while a failing
// allocation can still throw; so the destructor never allocates. (A value cut
// short by an exception stays there and is dropped.)
void Writer::finish() {
  if (base_ == inline_) leave_inline(0);
}

void Writer::settle() {
  if (string_ != nullptr) {
    string_->resize(size());
  } else if (base_ != inline_) {
    MallocTextAccess::size(*text_) = size();
  }
}

// Growing is the one call a write makes out of line, only when the room runs out.
void Writer::grow(std::size_t n) {
  const std::size_t used = size();
  if (text_ != nullptr) {
    if (base_ == inline_) {
      leave_inline(std::max(n, sizeof inline_));
      return;
    }
    MallocTextAccess::size(*text_) = used;
    text_->make_room(n);
    reset(MallocTextAccess::data(*text_), used, MallocTextAccess::capacity(*text_));
    return;
  }
  // A string cannot grow in place, so every step copies what is written; past
  // 1 MiB it grows fourfold (the room not yet written is never touched).
  const std::size_t factor = string_->size() >= (std::size_t{1} << 20) ? 4 : 2;
  string_->resize_and_overwrite(std::max(string_->size() * factor, used + n), [](char*, std::size_t m) { return m; });
  reset(string_->data(), used, string_->size());
}

void Writer::before_value() {
#ifndef NDEBUG
  if (levels_.empty()) {
    assert(!comma_ && "a writer writes one value");
  } else if (levels_.back().object) {
    assert(levels_.back().awaiting_value && "a member's value follows its key");
    levels_.back().awaiting_value = false;
  }
#endif
  if (comma_) Sink(*this).put(',');
}

void Writer::open(char bracket, bool object) {
  before_value();
  Sink(*this).put(bracket);
  comma_ = false;
  ++depth_;
#ifndef NDEBUG
  levels_.push_back(Level{.object = object});
#else
  (void)object;
#endif
}

void Writer::close(char bracket) {
  Sink(*this).put(bracket);
  --depth_;
  after_value();
}

void Writer::begin_object() { open('{', true); }

void Writer::begin_object(std::span<const std::string_view> declared) {
  open('{', true);
#ifndef NDEBUG
  levels_.back().declared_order = true;
  levels_.back().declared = declared;
#else
  (void)declared;
#endif
}

void Writer::end_object() {
#ifndef NDEBUG
  assert(!levels_.empty() && levels_.back().object && "end_object closes an object");
  assert(!levels_.back().awaiting_value && "a member's value follows its key");
  levels_.pop_back();
#endif
  close('}');
}

void Writer::begin_array() { open('[', false); }

void Writer::end_array() {
#ifndef NDEBUG
  assert(!levels_.empty() && !levels_.back().object && "end_array closes an array");
  levels_.pop_back();
#endif
  close(']');
}

void Writer::key(Key key) {
#ifndef NDEBUG
  assert(!levels_.empty() && levels_.back().object && "a key is written inside an object");
  Level& level = levels_.back();
  assert(!level.awaiting_value && "a member's value follows its key");
  if (level.declared_order) {
    std::size_t i = level.next_declared;
    while (i < level.declared.size() && level.declared[i] != key.text()) ++i;
    assert(i < level.declared.size() && "keys of a record keep its declared order");
    level.next_declared = i + 1;
  } else {
    assert((!level.has_key || key_less(level.last_key, key.text())) && "keys of an object ascend");
    level.last_key.assign(key.text());
    level.has_key = true;
  }
  level.awaiting_value = true;
#endif
  Sink sink(*this);
  if (comma_) sink.put(',');
  if (key.plain()) {
    put_plain_string(key.text(), sink);
  } else {
    put_string(key.text(), sink);
  }
  sink.put(':');
  comma_ = false;
}

void Writer::value(const Value& value) {
  write_one(*this, [&](Sink& sink) { put_value(value, sink); });
}

void Writer::null() {
  write_one(*this, [](Sink& sink) { sink.put("null", 4); });
}

void Writer::boolean(bool b) {
  write_one(*this, [b](Sink& sink) { b ? sink.put("true", 4) : sink.put("false", 5); });
}

void Writer::number(std::uint64_t n) {
  write_one(*this, [n](Sink& sink) { put_integer(n, sink); });
}

void Writer::number(std::int64_t n) {
  write_one(*this, [n](Sink& sink) { put_integer(n, sink); });
}

void Writer::number(double d) {
  write_one(*this, [d](Sink& sink) {
    char* p = sink.room(kDoubleRoom);
    sink.advance(p + format_double(d, p));
  });
}

void Writer::string(std::string_view text) {
  write_one(*this, [text](Sink& sink) { put_string(text, sink); });
}

void Writer::decimal_string(std::uint64_t n) {
  write_one(*this, [n](Sink& sink) { put_quoted_integer(n, sink); });
}

void Writer::decimal_string(std::int64_t n) {
  write_one(*this, [n](Sink& sink) { put_quoted_integer(n, sink); });
}

void Writer::repeat(std::size_t from, std::size_t to) {
  assert(from <= to && to <= size() && "a repeated value is one written before");
  before_value();
  const std::size_t n = to - from;
  // Room first: growing may move the text, so the source is found after it.
  char* p = room(n);
  std::memcpy(p, base_ + from, n);
  p_ = p + n;
  after_value();
}

void Writer::value_text(MallocText&& json) {
  before_value();
  if (text_ != nullptr) {
    if (base_ == inline_) {
      json.prepend(std::string_view(inline_, size()));
    } else {
      settle();
      json.prepend(text_->view());
    }
    *text_ = std::move(json);
    reset(MallocTextAccess::data(*text_), MallocTextAccess::size(*text_), MallocTextAccess::capacity(*text_));
  } else {
    Sink(*this).put(json.view().data(), json.size());
  }
  after_value();
}

void Writer::value_text(std::string_view json) {
  before_value();
  if (!json.empty()) {
    char* p = room(json.size());
    std::memcpy(p, json.data(), json.size());
    p_ = p + json.size();
  }
  after_value();
}

void write(const Value& value, std::string& out) {
  Writer writer(out);
  writer.value(value);
}

void write(const Value& value, MallocText& out) {
  Writer writer(out);
  writer.value(value);
}

std::string to_string(const Value& value) {
  std::string out;
  write(value, out);
  return out;
}

void write_string(std::string_view text, std::string& out) {
  Writer writer(out);
  writer.string(text);
}

void write_string(std::string_view text, MallocText& out) {
  Writer writer(out);
  writer.string(text);
}

MallocText::~MallocText() {
  if (data_ != nullptr) std::free(buffer());
}

MallocText::MallocText(MallocText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      front_(std::exchange(other.front_, 0)) {}

MallocText& MallocText::operator=(MallocText&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) std::free(buffer());
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    front_ = std::exchange(other.front_, 0);
  }
  return *this;
}

void MallocText::make_room(std::size_t n) {
  if (capacity_ - size_ < n) reserve(std::max(capacity_ * 2, size_ + n));
}

void MallocText::drop_front() noexcept {
  if (front_ == 0) return;
  char* start = buffer();
  if (size_ != 0) std::memmove(start, data_, size_);
  data_ = start;
  capacity_ += front_;
  front_ = 0;
}

void MallocText::prepend(std::string_view text) {
  if (text.empty()) return;
  if (text.size() <= front_) {
    data_ -= text.size();
    front_ -= text.size();
    capacity_ += text.size();
    std::memcpy(data_, text.data(), text.size());
    size_ += text.size();
    return;
  }
  drop_front();
  make_room(text.size());
  if (size_ != 0) std::memmove(data_ + text.size(), data_, size_);
  std::memcpy(data_, text.data(), text.size());
  size_ += text.size();
}

void MallocText::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // One byte more for the NUL that release() adds.
  void* grown = std::realloc(data_ == nullptr ? nullptr : buffer(), front_ + capacity + 1);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown) + front_;
  capacity_ = capacity;
}

void MallocText::reserve_front(std::size_t n, std::size_t capacity) {
  assert(size_ == 0 && front_ == 0 && "room in front is kept before anything is written");
  if (n == 0) return reserve(capacity);
  const std::size_t room = std::max(capacity, capacity_);
  void* grown = std::realloc(data_, n + room + 1);
  if (grown == nullptr) throw std::bad_alloc();
  front_ = n;
  data_ = static_cast<char*>(grown) + n;
  capacity_ = room;
}

void MallocText::append(std::string_view text) {
  make_room(text.size());
  if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
}

char* MallocText::release() noexcept {
  if (data_ == nullptr) {
    data_ = static_cast<char*>(std::malloc(1));
    if (data_ == nullptr) return nullptr;
  }
  // The host frees the buffer's start: room left in front goes.
  drop_front();
  data_[size_] = '\0';
  char* text = data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  return text;
}

void write_double(double value, std::string& out) {
  Writer writer(out);
  writer.number(value);
}

void write_double(double value, MallocText& out) {
  Writer writer(out);
  writer.number(value);
}

}  // namespace msp::json
