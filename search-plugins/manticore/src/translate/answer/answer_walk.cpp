#include "translate/answer/answer_walk.h"

#include <algorithm>
#include <cstring>
#include <utility>


namespace msp::translate {

using json::Value;

namespace {

using Level = json::Reader::Level;

// How far past a byte the reader may look before it fails there: a "\\u"
// escape with its four digits and a second one after it, and some room.
constexpr std::size_t kLookahead = 16;

bool is_scalar_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::optional<std::uint64_t> as_count(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_unsigned()) return v->as_unsigned();
  if (v->is_signed() && v->as_signed() >= 0) return static_cast<std::uint64_t>(v->as_signed());
  return std::nullopt;
}

void walk_document(const Value& answer, AnswerParts& parts) {
  if (!answer.is_object()) return;
  for (const json::Member& m : answer.as_object()) parts.root_member(m.key, m.value);
}

namespace {

// Keeps the "aggregations" member a document walk gives; the document's
// values outlive the walk, so keeping the pointer is sound here.
class AggregationsPart final : public AnswerParts {
 public:
  void root_member(std::string_view key, const Value& value) override {
    if (key == "aggregations") found = &value;
  }
  void begin_hits() override {}
  void hits_member(std::string_view, const Value&) override {}
  void begin_hit_list() override {}
  void hit(const Value&) override {}
  void end_hit_list() override {}
  void end_hits() override {}

  const Value* found = nullptr;
};

}  // namespace

const Value* answer_aggregations(const Value& answer) {
  AggregationsPart part;
  walk_document(answer, part);
  return part.found;
}

// A "hits" given whole is opened here: its members, and its list's hits, are
// read as those of an opened one.
void AnswerWalk::root_member(std::string_view key, const Value& value) {
  if (key == "hits") {
    begin_hits();
    if (value.is_object()) {
      for (const json::Member& m : value.as_object()) hits_member(m.key, m.value);
    }
    end_hits();
  } else if (key == "scroll") {
    facts_.scroll.reset();
    if (value.is_string()) facts_.scroll.emplace(value.as_string());
  } else if (key == "error") {
    facts_.error_text = value.is_string() && !value.as_string().empty();
  }
}

void AnswerWalk::begin_hits() {
  if (std::exchange(seen_hits_, true)) facts_.ambiguous = true;
}

void AnswerWalk::hits_member(std::string_view key, const Value& value) {
  if (key == "hits") {
    begin_hit_list();
    if (value.is_array()) {
      for (const Value& h : value.as_array()) hit(h);
    }
    end_hit_list();
  } else if (key == "total") {
    facts_.total = as_count(&value);
  } else if (key == "total_relation") {
    facts_.total_is_exact = value.is_string() && value.as_string() == "eq";
  }
}

void AnswerWalk::begin_hit_list() {
  if (std::exchange(seen_list_, true)) facts_.ambiguous = true;
}

void AnswerWalk::hit(const Value& hit) {
  const bool document = hit.find("_id") != nullptr;
  if (document) ++facts_.documents;
  if (on_hit_ != nullptr) on_hit_(context_, hit, document);
}

AnswerFacts answer_facts(const Value& answer) {
  AnswerWalk walk;
  walk_document(answer, walk);
  return walk.facts();
}

// --- The text source.

TextWalk::TextWalk(AnswerParts& parts, std::size_t memory_budget, std::size_t release_after)
    : parts_(parts),
      reader_(std::string_view()),
      budget_(memory_budget),
      release_after_(release_after) {
  // No one value may take more than all of them: a part of many tiny values
  // stops where the budget runs out, not after it was read.
  reader_.limit_memory(memory_budget);
}

void TextWalk::feed(std::string_view bytes) {
  fed_ += bytes.size();
  buffer_.append(bytes);
  if (state_ == State::reading) run(false);
}

void TextWalk::finish() {
  if (state_ == State::reading) run(true);
}

std::string TextWalk::take_text() {
  std::string text = std::move(buffer_);
  buffer_.clear();
  return text;
}

int TextWalk::depth() const {
  switch (at_) {
    case At::root_member: return 1;
    case At::hits_member: return 2;
    case At::list_element: return 3;
    default: return 0;
  }
}

void TextWalk::run(bool ended) {
  // Past the budget nothing changes until it grows or the text ends.
  if (past_budget_ && !ended) return;
  past_budget_ = false;
  while (state_ == State::reading) {
    const json::Reader::Counting before = reader_.counting();
    if (step(ended)) continue;
    // A step that waits for bytes is taken again from its start: nothing
    // of it stays counted.
    if (state_ == State::reading) reader_.restore(before);
    break;
  }
  if (!hold_ && state_ == State::reading && cursor_ >= release_after_ && cursor_ != 0) {
    buffer_.erase(0, cursor_);
    released_ += cursor_;
    if (scan_.started) scan_.next -= cursor_;
    cursor_ = 0;
  }
}

void TextWalk::consume(std::size_t n) {
  // Answers are mostly one line: the line feeds are looked for at the speed
  // of memchr, and counted only where there are some.
  const char* begin = buffer_.data() + cursor_;
  const char* end = begin + n;
  const void* last = n == 0 ? nullptr : ::memrchr(begin, '\n', n);
  if (last == nullptr) {
    origin_.column += n;
  } else {
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
      ++origin_.line;
    }
    origin_.column = static_cast<std::size_t>(end - static_cast<const char*>(last) - 1);
  }
  cursor_ += n;
}

bool TextWalk::need_or_fail(PluginError error, bool ended, bool arrived) {
  // Before the end a failure may be a part that has not arrived whole; past
  // the budget, one that a larger budget takes, its position counting a
  // byte that may not be there yet.
  const bool budget = reader_.out_of_budget();
  if (budget ? !ended : !(ended || arrived)) {
    past_budget_ = budget;
    return false;
  }
  over_budget_ = budget;
  failure_ = std::move(error);
  state_ = State::failed;
  return false;
}

bool TextWalk::step(bool ended) {
  reader_.resume_in(std::string_view(buffer_).substr(cursor_), origin_, depth());
  switch (at_) {
    case At::root: {
      const int c = reader_.peek_ws();
      if (c == -1 && !ended) return false;
      if (c != '{') {
        // Not an answer of this shape (or no value at all): a document of it decides.
        state_ = State::not_walked;
        hold_ = true;
        return false;
      }
      if (Status entered = reader_.begin_object(); !entered) return need_or_fail(std::move(entered.error()), ended);
      if (!charged(reader_.count_entry(Level::open), ended)) return false;
      consume(reader_.offset());
      at_ = At::root_member;
      first_ = true;
      return true;
    }
    case At::root_member:
    case At::hits_member: {
      if (value_pending_) return value_step(ended);
      bool first = first_;
      Result<std::optional<std::string_view>> key = reader_.next_key(first);
      if (!key) return need_or_fail(std::move(key.error()), ended);
      LevelKeys& level = at_ == At::hits_member ? hits_keys_ : root_keys_;
      if (!*key) {
        if (Status closed = reader_.end_object(); !closed) return need_or_fail(std::move(closed.error()), ended);
        // Its members move into one block, as a whole read moves them.
        if (!charged(reader_.spend_here(level.block_bytes()), ended)) return false;
        reader_.drop_entries(Level::member, level.keys.size());
        reader_.drop_entries(Level::open, 1);
        consume(reader_.offset());
        if (at_ == At::hits_member) {
          parts_.end_hits();
          at_ = At::root_member;
          first_ = false;
        } else {
          at_ = At::after_root;
        }
        return true;
      }
      // A key with escapes is a copy in a document of the whole text.
      const std::string_view k = **key;
      const bool copied = !k.empty() && (k.data() < buffer_.data() || k.data() >= buffer_.data() + buffer_.size());
      if (copied && !charged(reader_.spend_here(k.size()), ended)) return false;
      key_.assign(k);
      if (Status colon = reader_.read_colon(); !colon) return need_or_fail(std::move(colon.error()), ended);
      if (!charged(reader_.count_entry(Level::member), ended)) return false;
      level.add(key_);
      consume(reader_.offset());
      first_ = false;
      value_pending_ = true;
      return true;
    }
    case At::list_element: {
      if (value_pending_) return value_step(ended);
      bool first = first_;
      Result<bool> more = reader_.next_element(first);
      if (!more) return need_or_fail(std::move(more.error()), ended);
      if (!*more) {
        if (Status closed = reader_.end_array(); !closed) return need_or_fail(std::move(closed.error()), ended);
        if (list_hits_ != 0 && !charged(reader_.spend_here(list_hits_ * sizeof(Value)), ended)) return false;
        reader_.drop_entries(Level::element, list_hits_);
        reader_.drop_entries(Level::open, 1);
        consume(reader_.offset());
        parts_.end_hit_list();
        at_ = At::hits_member;
        first_ = false;
        return true;
      }
      consume(reader_.offset());
      first_ = false;
      value_pending_ = true;
      return true;
    }
    case At::after_root: {
      if (reader_.peek_ws() == -1) {
        consume(reader_.offset());
        if (ended) state_ = State::walked;
        return false;
      }
      Status finished = reader_.finish();
      return need_or_fail(std::move(finished.error()), ended);
    }
  }
  return false;
}

bool TextWalk::charged(Status charge, bool ended) {
  if (charge) return true;
  need_or_fail(std::move(charge.error()), ended);
  return false;
}

void TextWalk::LevelKeys::add(std::string_view key) {
  if (!keys.empty() && !json::key_less(keys.back(), key)) ordered = false;
  keys.emplace_back(key);
}

// As the reader closes an object: its members in key order, the later of
// equal keys kept, and the order's positions beside them when it sorted.
std::size_t TextWalk::LevelKeys::block_bytes() const {
  if (ordered) return keys.size() * sizeof(json::Member);
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end(), [](std::string_view a, std::string_view b) { return json::key_less(a, b); });
  const std::size_t kept = static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
  return kept * sizeof(json::Member) + keys.size() * sizeof(std::uint32_t);
}

bool TextWalk::value_step(bool ended) {
  const int c = reader_.peek_ws();
  if (c == -1 && !ended) return false;
  consume(reader_.offset());
  if (at_ == At::root_member && key_ == "hits" && c == '{') {
    reader_.resume_in(std::string_view(buffer_).substr(cursor_), origin_, depth());
    if (Status entered = reader_.begin_object(); !entered) return need_or_fail(std::move(entered.error()), ended);
    if (!charged(reader_.count_entry(Level::open), ended)) return false;
    consume(reader_.offset());
    hits_keys_ = LevelKeys{};
    parts_.begin_hits();
    at_ = At::hits_member;
    first_ = true;
    value_pending_ = false;
    return true;
  }
  if (at_ == At::hits_member && key_ == "hits" && c == '[') {
    reader_.resume_in(std::string_view(buffer_).substr(cursor_), origin_, depth());
    if (Status entered = reader_.begin_array(); !entered) return need_or_fail(std::move(entered.error()), ended);
    if (!charged(reader_.count_entry(Level::open), ended)) return false;
    consume(reader_.offset());
    list_hits_ = 0;
    parts_.begin_hit_list();
    at_ = At::list_element;
    first_ = true;
    value_pending_ = false;
    return true;
  }
  // Read at once when it may be there whole (most parts are); a part that
  // is not is looked for byte by byte from then on, and read again only
  // once it is there.
  const bool first_try = !scan_.started && !ended;
  if (!first_try && !value_complete(ended)) return false;
  reader_.resume_in(std::string_view(buffer_).substr(cursor_), origin_, depth());
  scratch_.clear();
  const json::Reader::Counting before = reader_.counting();
  // Its strings view the text, which outlives the call it is given in.
  Result<Value> read = reader_.read_value_viewing_text(scratch_);
  if (first_try) {
    // A scalar that reaches the end of what came may go on in the next piece.
    const bool whole = read && (c == '{' || c == '[' || c == '"' || reader_.offset() < buffer_.size() - cursor_);
    if (!whole) {
      if (!value_complete(false)) return false;
      // There after all (a fault, or a scalar now known to end): read as it stands.
      reader_.resume_in(std::string_view(buffer_).substr(cursor_), origin_, depth());
      scratch_.clear();
      reader_.restore(before);
      read = reader_.read_value_viewing_text(scratch_);
    }
  }
  if (!read) {
    // The value has arrived whole, and what fails in it fails in any longer
    // text too, once the bytes the reader may look at past its end (a hex
    // escape and the one after it) are there as well.
    return need_or_fail(std::move(read.error()), ended, buffer_.size() >= scan_.next + kLookahead);
  }
  const bool element = at_ == At::list_element;
  // A hit waits in the list, as in a whole read, until the list closes.
  if (element && !charged(reader_.count_entry(Level::element), ended)) return false;
  if (element) {
    ++list_hits_;
    parts_.hit(*read);
  } else if (at_ == At::hits_member) {
    parts_.hits_member(key_, *read);
  } else {
    parts_.root_member(key_, *read);
  }
  consume(reader_.offset());
  value_pending_ = false;
  scan_ = Scan{};
  return true;
}

// Whether the value at the cursor has arrived whole, looking at each byte
// once however many pieces it comes in: a container up to its closing
// bracket, a string up to its closing quote, anything else up to the first
// byte that cannot go on with it. Only a text that is not JSON makes this
// differ from the reader, which then fails at or before the byte this stops
// at.
bool TextWalk::value_complete(bool ended) {
  if (ended || scan_.complete) return true;
  const char* text = buffer_.data();
  const std::size_t n = buffer_.size();
  if (!scan_.started) {
    scan_.started = true;
    scan_.next = cursor_ + 1;
    const char c = text[cursor_];
    scan_.in_string = c == '"';
    scan_.depth = c == '{' || c == '[' ? 1 : 0;
  }
  Scan& s = scan_;
  const bool scalar = !s.in_string && s.depth == 0;
  if (scalar) {
    while (s.next < n && is_scalar_byte(text[s.next])) ++s.next;
    s.complete = s.next < n;
    return s.complete;
  }
  while (s.next < n) {
    if (s.in_string) {
      // The bulk of a part is the insides of its strings: on to the next
      // quote, which ends the string unless an odd run of backslashes
      // escapes it.
      const void* quote = std::memchr(text + s.next, '"', n - s.next);
      if (quote == nullptr) {
        s.next = n;
        break;
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - text);
      std::size_t backslashes = 0;
      while (text[at - 1 - backslashes] == '\\') ++backslashes;
      s.next = at + 1;
      if (backslashes % 2 == 1) continue;
      s.in_string = false;
      if (s.depth == 0) {
        s.complete = true;
        return true;
      }
      continue;
    }
    const char c = text[s.next++];
    if (c == '"') {
      s.in_string = true;
    } else if (c == '{' || c == '[') {
      ++s.depth;
    } else if (c == '}' || c == ']') {
      if (--s.depth == 0) {
        s.complete = true;
        return true;
      }
    }
  }
  return false;
}

}  // namespace msp::translate
