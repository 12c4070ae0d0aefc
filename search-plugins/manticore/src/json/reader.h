// The JSON reader.
//
// `parse` reads a text that holds exactly one JSON value, optionally surrounded
// by space, tab, line feed and carriage return. Arrays and objects nest at most
// 127 levels. Every failure is a PluginError whose message is
// "{description} at line {L} column {C}": lines count from 1, columns count the
// bytes from the start of the line to where reading stopped (a fault found by
// looking at a byte counts that byte as read).
//
// `Reader` is the same reader as a pull parser, for decoders that map a text
// onto records without building a Value first. Its container protocol follows
// one pattern:
//
//   if (auto done = r.begin_object(); !done) return propagate(done);  // at '{'
//   bool first = true;
//   while (true) {
//     auto key = r.next_key(first);             // nullopt at '}'
//     ...                                       // compare *key before reading another string
//     r.read_colon(); r.read_value() / r.skip_value() / ...
//   }
//   r.end_object();                             // consumes '}'
//
// Numbers: an integer text without a fraction or exponent becomes an unsigned
// 64-bit integer when it has no minus sign and fits, a signed 64-bit integer when
// it is negative and fits ("-0" is the double -0.0), and a correctly rounded
// double otherwise. A double that overflows fails with "number out of range"; one
// too small reads as zero. Strings are checked for UTF-8 and unescaped.
//
// A Reader views the text it was given, which must outlive it. Not thread-safe;
// use one Reader per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "json/document.h"
#include "json/reader_faults.h"
#include "json/text_value.h"
#include "json/value.h"

namespace msp::json {

inline constexpr std::size_t kNoMemoryBudget = static_cast<std::size_t>(-1);

// The whitespace a JSON text may hold around its tokens.
constexpr bool is_json_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The document of one text; its root is the value. `parse` copies the text
// into the document once; `parse_owned` keeps the given text itself (an
// answer body moved in), so nothing is copied.
//
// `memory_budget` bounds what reading takes beyond the text: the document's
// nodes and copied strings and the reader's working stacks, in bytes. A text
// that would need more fails with "memory budget exceeded" where the budget
// ran out, so a text of many tiny values cannot make a document many times
// its own size.
Result<Document> parse(std::string_view text);
Result<Document> parse_owned(std::string text, std::size_t memory_budget = kNoMemoryBudget);

class Reader {
 public:
  // `values`, when given, is the document that read_value without a document
  // argument builds into (a decoder's records keep their values there).
  explicit Reader(std::string_view text, Document* values = nullptr);
  Document* document() const { return document_; }

  // Where a text begins inside a longer one that arrives in parts: the line
  // (from 1) and the bytes of that line before it.
  struct Origin {
    std::size_t line = 1;
    std::size_t column = 0;
  };
  // Goes on reading in `text`, the next part of a longer text, as if its
  // bytes followed what was read before: positions count from `origin`, and
  // `depth` levels of the longer text are open around it. The stacks, the
  // memory limit and the sorted key sequences stay.
  void resume_in(std::string_view text, Origin origin, int depth) {
    text_ = text;
    pos_ = 0;
    origin_ = origin;
    remaining_depth_ = 128 - depth;
    out_of_budget_ = false;
  }
  // Whether a read since the last resume_in failed for the memory limit
  // ("memory budget exceeded"), which a larger limit may take, rather than
  // for the text.
  bool out_of_budget() const { return out_of_budget_; }
  // Bytes consumed in the current text.
  std::size_t offset() const { return pos_; }

  // --- Position and errors.
  // The message with the position after the bytes consumed so far.
  PluginError error(std::string_view message) const;
  // The message with the position counting the next byte as read.
  PluginError peek_error(std::string_view message) const;
  // The same as failures to return: every positioned failure of a decoder
  // that drives a Reader is made by one of these.
  std::unexpected<PluginError> fail_here(std::string_view message) const { return fail(error(message)); }
  std::unexpected<PluginError> fail_peeked(std::string_view message) const { return fail(peek_error(message)); }

  // --- Bytes.
  // Skips whitespace, then returns the next byte without consuming it, or -1 at the end.
  int peek_ws() {
    // Compact texts have no space between tokens: one test for the common case.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') {
      return static_cast<unsigned char>(text_[pos_]);
    }
    while (pos_ < text_.size() && is_json_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return peek();
  }
  // The next byte without skipping anything, or -1 at the end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

  // --- Scalars; the reader stands on their first byte.
  // A string starting at '"'. The view stays valid until the next read of a string.
  Result<std::string_view> read_string();
  // A number starting at '-' or a digit.
  Result<Value> read_number();
  // null, true or false, starting at its first byte.
  Result<Value> read_literal();

  // --- Whole values; the reader stands on the value's first byte (after peek_ws).
  // The value is built in `into` (its strings copied there: the Value does not
  // depend on the text), objects sorted with the later duplicate kept; the
  // second form builds in the reader's document.
  Result<Value> read_value(Document& into);
  Result<Value> read_value();
  // The same value, its strings without escapes left as views of the text
  // (as `parse_owned` leaves them): valid while both `into` and the text live.
  Result<Value> read_value_viewing_text(Document& into);
  // Bounds what the reads of whole values take from now on, all together,
  // as `parse_owned`'s budget bounds one read: past it a read fails with
  // "memory budget exceeded". Unbounded until called.
  void limit_memory(std::size_t budget);
  // Raises that bound by `more` bytes (a budget that grows with a text
  // whose length becomes known as it arrives).
  // What is left of that bound.
  std::size_t memory_left() const { return budget_left_; }
  void allow_more_memory(std::size_t more) {
    budget_left_ = budget_left_ > kNoMemoryBudget - more ? kNoMemoryBudget : budget_left_ + more;
  }
  // --- A longer text read a part at a time, counted as its whole read.
  // Around the parts read from now on, levels of the longer text are open:
  // a read of the whole text holds their frames, elements and members on its
  // stacks below each part's own, so its stacks grow (and spend) at other
  // moments than a part's read alone. These count such entries without
  // keeping them, so that each part's read spends what the whole read spends
  // while reading it, and fails where that would.
  enum class Level : std::uint8_t { open, element, member };
  // One more entry of a level around, pushed where the reader stands: the
  // whole read's stack may grow there, or fail "memory budget exceeded".
  Status count_entry(Level level);
  // `n` entries of a level that closed.
  void drop_entries(Level level, std::size_t n);
  // Spends what the whole read spends where the reader stands (the block of
  // a level that closed, a key's copy), or fails there as it would.
  Status spend_here(std::size_t bytes);
  // That counting, to go back to when a part is read again.
  struct Counting {
    std::size_t left;
    std::size_t counted[3];
    std::size_t outer[3];
  };
  Counting counting() const;
  void restore(const Counting& c);
  // The same value with its objects in text order, duplicates kept, for
  // decoders that must see keys as written (json/text_value.h).
  Result<TextValue> read_text_value(Document& into);
  // Checks one complete value and discards it.
  Status skip_value();

  // --- Containers.
  // At '[' / '{': enters one nesting level (the 128th fails with "recursion
  // limit exceeded") and consumes the bracket.
  Status begin_array() { return enter(); }
  Status begin_object() { return enter(); }
  // Before each element: true when an element follows (the reader stands on
  // it), false at ']' (not consumed). `first` is true before the first call.
  Result<bool> next_element(bool& first) {
    const int c = peek_ws();
    if (c == ']') return false;
    if (c == -1) return fail_peeked(fault_text(Fault::EofList));
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') return fail_peeked(fault_text(Fault::ExpectedListComma));
    ++pos_;
    const int d = peek_ws();
    if (d == ']') return fail_peeked(fault_text(Fault::TrailingComma));
    if (d == -1) return fail_peeked(fault_text(Fault::EofValue));
    return true;
  }
  // Before each member: the key, or nullopt at '}' (not consumed). The colon is
  // not consumed; call read_colon before reading the member's value.
  Result<std::optional<std::string_view>> next_key(bool& first);
  Status read_colon() {
    const int c = peek_ws();
    if (c == ':') {
      ++pos_;
      return {};
    }
    return fail_peeked(fault_text(c == -1 ? Fault::EofObject : Fault::ExpectedColon));
  }
  // After the elements a decoder wanted: consumes ']' and leaves the level.
  // Further elements fail with "trailing characters" ("trailing comma" for a
  // comma before ']').
  Status end_array() { return peek_ws() == ']' ? leave() : end_array_fault(); }
  // After the members: consumes '}' and leaves the level.
  Status end_object() { return peek_ws() == '}' ? leave() : end_object_fault(); }
  // After the top-level value: anything but whitespace is "trailing characters".
  Status finish();

 private:
  // The routines above take the well-formed case here; the faults are made
  // out of line.
  Status enter() {
    if (--remaining_depth_ == 0) return fail_peeked(fault_text(Fault::RecursionLimit));
    ++pos_;
    return {};
  }
  Status leave() {
    ++pos_;
    ++remaining_depth_;
    return {};
  }
  Status end_array_fault();
  Status end_object_fault();

  std::string_view text_;
  Document* document_ = nullptr;
  std::size_t pos_ = 0;
  Origin origin_;
  int remaining_depth_ = 128;
  std::string scratch_;
  // read_value builds in one pass, without recursion: the open containers
  // are frames here, innermost last; their elements and members wait below,
  // and a container that closes moves its own into one block of the document
  // (an object's in key order).
  struct Open {
    std::size_t base;  // where its elements or members start
    bool object;
    bool key_plain;  // of the member whose value is being read
  };
  // The reader's stacks: a buffer that grows and never shrinks, of plain
  // nodes; pushing does not check for room (the scan makes room first, within
  // its memory budget), so the well-formed path is a store.
  //
  // The room the scan checks is the buffer's, and no more than the counted
  // stack's: that is a whole read's, `outer` entries (counted, not kept)
  // below these, its capacity `counted` growing as the reader's own would.
  // Without outer entries both are the one buffer.
  template <class T>
  class Stack {
   public:
    Stack() = default;
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() { std::free(data_); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return room_; }
    T* data() { return data_; }
    T& back() { return data_[size_ - 1]; }
    void push_unchecked(const T& item) { data_[size_++] = item; }
    void pop_back() { --size_; }
    void resize(std::size_t smaller) { size_ = smaller; }
    void clear() {
      size_ = 0;
      set_room();
    }
    // Throws std::bad_alloc, like any allocation, when memory has run out.
    void reserve(std::size_t n);

   private:
    friend class Reader;
    friend struct ReaderAccess;
    void set_room() { room_ = allocated_ < counted_ - outer_ ? allocated_ : counted_ - outer_; }
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
    std::size_t allocated_ = 0;
    std::size_t counted_ = 0;
    std::size_t outer_ = 0;
  };
  Stack<Open> open_;
  Stack<Value> items_;
  Stack<Member> members_;
  std::vector<std::uint32_t> order_;
  Document* into_ = nullptr;  // of the read under way
  bool scan_failed_ = false;
  std::size_t budget_left_ = kNoMemoryBudget;
  bool out_of_budget_ = false;
  PluginError scan_error_;
  bool copy_strings_ = false;
  bool text_order_ = false;
  // The sorting of recently seen key sequences: arrays of records repeat the
  // same keys in the same order, so one sort serves them all.
  struct SortedKeys {
    std::string bytes;                   // the keys in text order, one after another
    std::vector<std::uint32_t> lengths;  // of each key
    std::vector<std::uint32_t> order;    // positions in ascending key order, duplicates dropped
  };
  SortedKeys sorted_[8];
  // Implementation helpers live in reader.cpp.
  friend struct ReaderAccess;
};

template <class T>
void Reader::Stack<T>::reserve(std::size_t n) {
  static_assert(std::is_trivially_copyable_v<T>, "a stack moves its nodes as bytes");
  if (n <= allocated_) return;
  T* grown = static_cast<T*>(std::realloc(static_cast<void*>(data_), n * sizeof(T)));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = grown;
  allocated_ = n;
  set_room();
}

}  // namespace msp::json
