// The JSON document: the storage every Value of a read or built value lives in.
//
// Representation: an arena tree. A Document owns one arena (malloc'ed blocks
// of 1 KiB growing to 64 KiB, or one block for a larger container, that never
// move and are freed together; full-size blocks go back to a capped pool
// shared by all documents) and the texts it was read from. Every node is a 16-byte Value; an array's elements are one
// contiguous block of Values, an object's members one contiguous block of
// Members (a key view and a Value, 32 bytes), sorted by key once, when the
// object is made. Strings and keys read without escapes are views of the
// document's own text; strings with escapes, and everything the builders are
// given, are copied once into the arena. A read document costs about 16 bytes
// a value and 32 a member on top of its text (1.5 to 2.5 bytes per byte of
// text for the plugin's answers).
//
// Lifetime: every Value a document made (and every view such a Value gives) is
// valid until the document is destroyed; moving the document keeps them valid.
// `keep` extends that to the values of another document, so a subtree of an
// answer can be placed in a result without copying it.
//
// The builders take Values that are scalars, literals, or made by this
// document, one it keeps or one it views (`view`: a body built around parts of
// the request, which outlives it). Debug builds check every Value given to a
// builder against exactly these and abort on any other. The sanitizer builds
// bypass the block pool, so a view into a destroyed document is reported as a
// use after free. A document is built by one thread; once built it may be
// read from any number of threads.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace msp::json {

class Document {
 public:
  Document() = default;
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The root of a document that lives on: a temporary's root would dangle at
  // the end of the full expression, so it does not compile.
  const Value& root() const& { return root_; }
  const Value& root() const&& = delete;
  void set_root(Value value) {
    check_provenance(value);
    root_ = value;
  }

  // --- Building. Each result lives as long as this document.
  // The bytes copied into the arena.
  std::string_view copy(std::string_view text);
  // A string value holding a copy of text.
  Value string(std::string_view text);
  // An array of the given elements (the nodes are copied, not what they refer to).
  Value array(std::span<const Value> items);
  Value array(std::initializer_list<Value> items) { return array(std::span<const Value>(items.begin(), items.size())); }
  // An object of members in any order: sorted by key once, the later of two
  // equal keys kept; keys are copied.
  Value object(std::span<const Member> members);
  Value object(std::initializer_list<Member> members) {
    return object(std::span<const Member>(members.begin(), members.size()));
  }
  // An object of members already in strictly ascending key order (debug
  // builds check it); keys are copied.
  Value sorted_object(std::span<const Member> members);
  // A deep copy of value, whatever storage it lives in. Recurses once per
  // level. The plugin views and never copies, but for the answer a refusal
  // keeps when the answer's document goes to a caller too (transport/answer.h);
  // the tests and benchmarks use it to hold values past their document.
  Value import(const Value& value);

  // Keeps other's storage as long as this document lives; other is left empty.
  void keep(Document&& other);
  // Declares that this document's values may view other's values without
  // keeping them: other must outlive this document and stay where it is (the
  // request's document around the bodies built from it). Only debug builds
  // record it, for the builders' check.
  void view(const Document& other);
  // Keeps other and gives its root, now valid as long as this document: the
  // one order in which taking parts of another document is safe.
  Value adopt(Document&& other) {
    const Value root = other.root_;
    keep(std::move(other));
    return root;
  }

  // Raw storage for the reader: n bytes aligned for a Value; and the text a
  // read document views, kept as long as the document.
  void* allocate(std::size_t bytes);
  std::string_view keep_text(std::string text);

  // Drops every value and text this document holds, keeping its newest block
  // with all its room for the next ones: a document that holds one value at
  // a time, read after read, allocates only when a value outgrows that block.
  // Every Value it made before is invalid after.
  void clear();

  // Bytes held in arena blocks and kept texts; bytes of the kept texts alone
  // (short texts are copied into the arena and not counted).
  std::size_t bytes_held() const;
  // Bytes of the arena handed out to values (the room left in the newest
  // block is not counted) and of the kept texts.
  std::size_t bytes_used() const;
  std::size_t text_bytes() const;

 private:
  struct Block;
  // The documents this one views; held by debug builds only.
  struct Provenance;
  void* allocate_slow(std::size_t bytes);
  // Debug builds: aborts unless value is a scalar, a literal, or refers to the
  // storage of this document, one it keeps or one it views.
  void check_provenance(const Value& value) const;
  bool holds(const void* address, int depth) const;
  Member* copy_members(std::span<const Member> members);
  void swap(Document& other) noexcept;

  Value root_;
  Block* blocks_ = nullptr;  // newest first
  char* cursor_ = nullptr;   // room of the newest block: [cursor_, limit_)
  char* limit_ = nullptr;
  std::size_t next_room_ = 0;  // of the next block
  std::vector<std::string> texts_;  // long texts; their buffers never move
  Provenance* provenance_ = nullptr;  // null in release builds
};

#ifdef NDEBUG
inline void Document::view(const Document&) {}
inline void Document::check_provenance(const Value&) const {}
#endif

inline void* Document::allocate(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  if (static_cast<std::size_t>(limit_ - cursor_) >= bytes) {
    void* p = cursor_;
    cursor_ += bytes;
    return p;
  }
  return allocate_slow(bytes);
}

}  // namespace msp::json
