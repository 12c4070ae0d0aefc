// The document's arena and builders.

#include "json/document.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cassert>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/mutex.h"
#include "json/value_access.h"

#ifndef NDEBUG
#include <dlfcn.h>
#endif

namespace msp::json {

static_assert(std::is_trivially_copyable_v<Value> && std::is_trivially_copyable_v<Member>,
              "nodes are copied and freed as bytes");
static_assert(alignof(Member) <= 8 && alignof(Value) <= 8, "the arena aligns to eight bytes");

struct Document::Block {
  Block* next;
  std::size_t size;  // bytes, the header included
};

namespace {

// Room of the first block, and the size (header included) blocks grow to
// and no further: blocks below malloc's threshold for mapping fresh memory are
// recycled from one document to the next, where larger ones would cost page
// faults on every request.
constexpr std::size_t kFirstRoom = 1024;
constexpr std::size_t kLargestGrowth = std::size_t{64} << 10;
// Texts this short are copied into the arena rather than kept as strings.
constexpr std::size_t kCopiedText = 256;

// Blocks of the largest size, kept once freed for the next documents of any
// thread: returned to malloc, they would go back to the system, and every
// large answer would pay page faults for fresh memory again. At most
// kKeptBlocks are kept; all are freed when the library is unloaded.
class BlockPool {
 public:
  static constexpr std::size_t kKeptBlocks = 512;  // 32 MiB

  ~BlockPool() {
    MutexLock lock(mu_);
    closed.store(true, std::memory_order_relaxed);
    while (free_ != nullptr) std::free(std::exchange(free_, *reinterpret_cast<void**>(free_)));
  }
  void* take() {
    MutexLock lock(mu_);
    if (free_ == nullptr) return nullptr;
    --kept_;
    return std::exchange(free_, *reinterpret_cast<void**>(free_));
  }
  void give(void* block) {
    {
      MutexLock lock(mu_);
      if (kept_ < kKeptBlocks) {
        *reinterpret_cast<void**>(block) = free_;
        free_ = block;
        ++kept_;
        return;
      }
    }
    std::free(block);
  }

  // Set once the pool is gone (documents of static storage may outlive it).
  static inline std::atomic<bool> closed{false};

 private:
  Mutex mu_;
  void* free_ MSP_GUARDED_BY(mu_) = nullptr;
  std::size_t kept_ MSP_GUARDED_BY(mu_) = 0;
};

BlockPool& block_pool() {
  static BlockPool pool;
  return pool;
}

// Under the sanitizers every block is the allocator's own: a pooled block
// handed to the next document would let a view into a destroyed document read
// the next one's data without a report.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPoolBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kPoolBlocks = false;
#else
constexpr bool kPoolBlocks = true;
#endif
#else
constexpr bool kPoolBlocks = true;
#endif

void* new_block(std::size_t bytes) {
  if (kPoolBlocks && bytes == kLargestGrowth && !BlockPool::closed.load(std::memory_order_relaxed)) {
    if (void* kept = block_pool().take()) return kept;
  }
  return std::malloc(bytes);
}

void free_block(void* block, std::size_t bytes) {
  if (kPoolBlocks && bytes == kLargestGrowth && !BlockPool::closed.load(std::memory_order_relaxed)) {
    block_pool().give(block);
  } else {
    std::free(block);
  }
}

}  // namespace

struct Document::Provenance {
  std::vector<const Document*> viewed;
};

Document::Document(Document&& other) noexcept { swap(other); }

Document& Document::operator=(Document&& other) noexcept {
  Document taken(std::move(other));
  swap(taken);
  return *this;
}

void Document::swap(Document& other) noexcept {
  std::swap(root_, other.root_);
  std::swap(blocks_, other.blocks_);
  std::swap(cursor_, other.cursor_);
  std::swap(limit_, other.limit_);
  std::swap(next_room_, other.next_room_);
  texts_.swap(other.texts_);
  std::swap(provenance_, other.provenance_);
}

Document::~Document() {
  for (Block* b = blocks_; b != nullptr;) {
    Block* next = b->next;
    free_block(b, b->size);
    b = next;
  }
  delete provenance_;
}

void* Document::allocate_slow(std::size_t bytes) {
  const std::size_t room = std::max(bytes, next_room_ == 0 ? kFirstRoom : next_room_);
  const std::size_t size = room + sizeof(Block);
  auto* b = static_cast<Block*>(new_block(size));
  if (b == nullptr) throw std::bad_alloc();
  b->next = blocks_;
  b->size = size;
  blocks_ = b;
  char* data = reinterpret_cast<char*>(b + 1);
  cursor_ = data + bytes;
  limit_ = data + room;
  next_room_ = std::min(room * 2, kLargestGrowth - sizeof(Block));
  return data;
}

std::string_view Document::copy(std::string_view text) {
  if (text.empty()) return {};
  char* p = static_cast<char*>(allocate(text.size()));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

Value Document::string(std::string_view text) { return ValueAccess::string(*this, copy(text)); }

Value Document::array(std::span<const Value> items) {
  if (items.empty()) return ValueAccess::array(nullptr, 0);
  for (const Value& item : items) check_provenance(item);
  Value* out = ValueAccess::values(*this, items.size());
  std::memcpy(static_cast<void*>(out), items.data(), items.size() * sizeof(Value));
  return ValueAccess::array(out, items.size());
}

// The members in a block of this document, keys copied; a value placed under
// a key the reader did not read no longer counts its key as plain.
Member* Document::copy_members(std::span<const Member> members) {
  Member* out = ValueAccess::members(*this, members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    check_provenance(members[i].value);
    out[i] = Member{copy(members[i].key), ValueAccess::with_key_plain(members[i].value, false)};
  }
  return out;
}

Value Document::object(std::span<const Member> members) {
  if (members.empty()) return ValueAccess::object(nullptr, 0);
  Member* out = copy_members(members);
  std::size_t n = members.size();
  bool ordered = true;
  for (std::size_t i = 1; i < n && ordered; ++i) ordered = key_less(out[i - 1].key, out[i].key);
  if (!ordered) {
    // Stable: of equal keys, the last one in the run is the later one, and it stays.
    std::stable_sort(out, out + n, [](const Member& a, const Member& b) { return key_less(a.key, b.key); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && out[i].key == out[i + 1].key) continue;
      out[kept++] = out[i];
    }
    n = kept;
  }
  return ValueAccess::object(out, n);
}

Value Document::sorted_object(std::span<const Member> members) {
  assert(std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
           return !key_less(a.key, b.key);
         }) == members.end() && "members must be in strictly ascending key order");
  if (members.empty()) return ValueAccess::object(nullptr, 0);
  return ValueAccess::object(copy_members(members), members.size());
}

Value Document::import(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
      return ValueAccess::string(*this, copy(value.as_string()), ValueAccess::plain(value));
    case Kind::Array: {
      const std::span<const Value> items = value.as_array();
      Value* out = ValueAccess::values(*this, items.size());
      for (std::size_t i = 0; i < items.size(); ++i) out[i] = import(items[i]);
      return ValueAccess::array(out, items.size());
    }
    case Kind::Object: {
      const std::span<const Member> members = value.as_object().members();
      Member* out = ValueAccess::members(*this, members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        out[i] = Member{copy(members[i].key), ValueAccess::with_key_plain(import(members[i].value), false)};
      }
      return ValueAccess::object(out, members.size());
    }
    default:
      return value;
  }
}

void Document::keep(Document&& other) {
  if (&other == this) return;
  Document taken(std::move(other));  // other is left empty
  // Its blocks go behind the newest one, which keeps its room for this document.
  if (taken.blocks_ != nullptr) {
    Block* last = taken.blocks_;
    while (last->next != nullptr) last = last->next;
    if (blocks_ == nullptr) {
      blocks_ = std::exchange(taken.blocks_, nullptr);
    } else {
      last->next = blocks_->next;
      blocks_->next = std::exchange(taken.blocks_, nullptr);
    }
  }
  for (std::string& t : taken.texts_) texts_.push_back(std::move(t));
  // What the kept document viewed, this one now views.
  if (taken.provenance_ != nullptr) {
    if (provenance_ == nullptr) {
      provenance_ = std::exchange(taken.provenance_, nullptr);
    } else {
      for (const Document* d : taken.provenance_->viewed) provenance_->viewed.push_back(d);
    }
  }
}

#ifndef NDEBUG
void Document::view(const Document& other) {
  if (&other == this) return;
  if (provenance_ == nullptr) provenance_ = new Provenance;
  provenance_->viewed.push_back(&other);
}

void Document::check_provenance(const Value& value) const {
  const void* address = ValueAccess::storage(value);
  if (address == nullptr || holds(address, 0)) return;
  // A literal: static storage of the library or of the program.
  Dl_info info;
  if (dladdr(address, &info) != 0) return;
  std::fputs("json::Document: a builder was given a Value of a document it neither keeps nor views\n", stderr);
  std::abort();
}

// Addresses compare as integers: they may belong to unrelated objects.
bool Document::holds(const void* address, int depth) const {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  const auto within = [p](const void* start, std::size_t bytes) {
    const auto s = reinterpret_cast<std::uintptr_t>(start);
    return p >= s && p - s < bytes;
  };
  for (const Block* b = blocks_; b != nullptr; b = b->next) {
    if (within(b, b->size)) return true;
  }
  for (const std::string& t : texts_) {
    if (within(t.data(), t.size())) return true;
  }
  // Views of views are views too; the depth bounds a cycle of documents that view each other.
  if (provenance_ != nullptr && depth < 16) {
    for (const Document* d : provenance_->viewed) {
      if (d->holds(address, depth + 1)) return true;
    }
  }
  return false;
}
#endif

std::string_view Document::keep_text(std::string text) {
  if (text.size() < kCopiedText) return copy(text);
  // A string this long holds its bytes on the heap; moving it never moves them.
  texts_.push_back(std::move(text));
  return texts_.back();
}

std::size_t Document::bytes_held() const {
  std::size_t total = 0;
  for (const Block* b = blocks_; b != nullptr; b = b->next) total += b->size;
  for (const std::string& t : texts_) total += t.capacity();
  return total;
}

void Document::clear() {
  root_ = Value();
  texts_.clear();
  if (blocks_ == nullptr) return;
  for (Block* b = blocks_->next; b != nullptr;) {
    Block* next = b->next;
    free_block(b, b->size);
    b = next;
  }
  blocks_->next = nullptr;
  cursor_ = reinterpret_cast<char*>(blocks_ + 1);
}

std::size_t Document::bytes_used() const {
  std::size_t total = 0;
  for (const Block* b = blocks_; b != nullptr; b = b->next) total += b->size - sizeof(Block);
  if (blocks_ != nullptr) total -= static_cast<std::size_t>(limit_ - cursor_);
  for (const std::string& t : texts_) total += t.size();
  return total;
}

std::size_t Document::text_bytes() const {
  std::size_t total = 0;
  for (const std::string& t : texts_) total += t.size();
  return total;
}

}  // namespace msp::json
