// The walk of a search answer's shape, written once:
//
//   {"hits":{"hits":[hit,..],"total":N,"total_relation":"eq",..},
//    "scroll":"token","error":"text",..}
//
// A source gives the answer's parts to `AnswerParts` in the order it meets
// them: `walk_document` those of a parsed answer (each object's members in
// key order, duplicates already resolved), `TextWalk` those of an answer's
// text as its bytes arrive, in text order, one part at a time. `AnswerWalk`
// is the one reading of the parts: what the total, the scroll token and the
// error text are, which hits are documents; every result of a search answer
// (the hits, the count, the number of matches) is made from it, whichever
// source fed it, so the paths agree by construction. Pure; one walk per
// thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "json/reader.h"
#include "json/value.h"

namespace msp::translate {

// The parts of an answer. A member of the root or of "hits" that a source
// gives whole comes as a value (a parsed answer's "hits" too); a source that
// opens the "hits" object, or its "hits" list, gives begin, its parts, end
// instead. Values are valid during the call.
class AnswerParts {
 public:
  virtual void root_member(std::string_view key, const json::Value& value) = 0;
  virtual void begin_hits() = 0;
  virtual void hits_member(std::string_view key, const json::Value& value) = 0;
  virtual void begin_hit_list() = 0;
  virtual void hit(const json::Value& hit) = 0;
  virtual void end_hit_list() = 0;
  virtual void end_hits() = 0;

 protected:
  ~AnswerParts() = default;
};

// The parts of a parsed answer: its members (nothing when it is not an object).
void walk_document(const json::Value& answer, AnswerParts& parts);

// What a search answer says, read from its parts. The later of two equal
// members counts, as in a document of the answer; a second "hits" object or
// list makes the walk `ambiguous`: only a document of the whole answer says
// which counts, and hits already given to the sink may be the wrong ones.
struct AnswerFacts {
  std::optional<std::uint64_t> total;  // "hits"."total", a non-negative integer
  bool total_is_exact = false;         // "hits"."total_relation" is "eq"
  std::optional<std::string> scroll;   // the top-level "scroll" when a text
  bool error_text = false;             // the top-level "error" is a non-empty string
  std::uint64_t documents = 0;         // hits with an "_id"
  bool ambiguous = false;
};

class AnswerWalk final : public AnswerParts {
 public:
  // Each hit of the answer's list goes to `on_hit` (may be null), with
  // whether it is a document (has an "_id").
  using OnHit = void (*)(void* context, const json::Value& hit, bool document);
  AnswerWalk() = default;
  AnswerWalk(OnHit on_hit, void* context) : on_hit_(on_hit), context_(context) {}

  void root_member(std::string_view key, const json::Value& value) override;
  void begin_hits() override;
  void hits_member(std::string_view key, const json::Value& value) override;
  void begin_hit_list() override;
  void hit(const json::Value& hit) override;
  void end_hit_list() override {}
  void end_hits() override {}

  const AnswerFacts& facts() const { return facts_; }

 private:
  OnHit on_hit_ = nullptr;
  void* context_ = nullptr;
  AnswerFacts facts_;
  bool seen_hits_ = false;
  bool seen_list_ = false;
};

// A non-negative integer, as either integer kind; nullopt for anything else
// or nothing.
std::optional<std::uint64_t> as_count(const json::Value* v);

// The facts of a parsed answer.
AnswerFacts answer_facts(const json::Value& answer);

// The top-level "aggregations" of a parsed answer as its walk meets it, or
// null: valid while the answer's document lives. Only a parsed answer gives
// it (the grouped and metric results are made of the document).
const json::Value* answer_aggregations(const json::Value& answer);

// The text source: an answer's text read as its bytes arrive, each part given
// as soon as its last byte is there, the bytes before it let go (unless
// `hold` is asked for). The text is checked whole exactly as one JSON value
// is read (json/reader.h), with the same failure and position; a failure is
// only known once no more bytes can change it, at `finish`.
//
// The parts' values view the text and are valid during the call only.
// The memory budget is spent as reading the whole text as one document
// spends it (json/reader.h, parse_owned): each part's read spends what it
// spends there, on stacks counted with the entries of the levels around it,
// and the levels the walk opens and closes itself spend theirs where that
// read would. Past the budget the walk fails with the reader's own message
// and position, once the text has ended (the budget may grow until then).
class TextWalk {
 public:
  enum class State {
    reading,     // so far one JSON value, walked part by part
    walked,      // finished: the whole text is one JSON value, every part given
    not_walked,  // the root is not an object: every byte is held, unread
    failed,    // the text is not one JSON value (`failure`), or the budget ran out
  };

  // Consumed bytes are let go once `release_after` of them have gathered
  // (moving the few after them is then cheap beside what arrived).
  static constexpr std::size_t kReleaseAfter = 4096;
  TextWalk(AnswerParts& parts, std::size_t memory_budget, std::size_t release_after = kReleaseAfter);

  // The next bytes of the text.
  void feed(std::string_view bytes);
  // The text has ended: the last parts are given, and the state is final.
  void finish();

  // A larger budget, as more of the text is known.
  void set_memory_budget(std::size_t memory_budget) {
    if (memory_budget <= budget_) return;
    reader_.allow_more_memory(memory_budget - budget_);
    budget_ = memory_budget;
    past_budget_ = false;
  }

  State state() const { return state_; }
  // The reader's failure, with its position in the whole text.
  const PluginError& failure() const { return failure_; }
  bool over_budget() const { return over_budget_; }
  std::size_t bytes_fed() const { return fed_; }
  // From now on no byte is let go: the whole text is there at the end, when
  // nothing was let go before (`whole`).
  void hold() { hold_ = true; }
  bool whole() const { return released_ == 0; }
  // Every byte fed, when `whole`.
  std::string take_text();
  // Bytes held now.
  std::size_t bytes_held() const { return buffer_.capacity(); }

 private:
  enum class At { root, root_member, hits_member, list_element, after_root };
  struct Scan {  // where the end of the value being waited for was looked for
    std::size_t next = 0;  // offset in buffer_ of the next byte to look at
    int depth = 0;
    bool in_string = false;
    bool started = false;
    bool complete = false;
  };

  void run(bool ended);
  // One step from the cursor; false when it needs bytes not there yet.
  bool step(bool ended);
  bool value_step(bool ended);
  bool value_complete(bool ended);
  // The members of the root or of "hits" so far: what closing it spends.
  struct LevelKeys {
    std::vector<std::string> keys;  // as read, escapes undone
    bool ordered = true;            // strictly ascending, no key twice
    void add(std::string_view key);
    std::size_t block_bytes() const;
  };
  // A charge of the whole read made where the reader stands: false when it
  // does not fit, the walk then stopped (see past_budget).
  bool charged(Status charge, bool ended);
  void consume(std::size_t n);
  // `arrived`: the part failing is there whole, with what the reader may look
  // at past it.
  bool need_or_fail(PluginError error, bool ended, bool arrived = false);
  int depth() const;

  AnswerParts& parts_;
  json::Reader reader_;
  json::Document scratch_;  // the part being given, and nothing before it
  std::string buffer_;      // the bytes from `released_` on
  std::size_t cursor_ = 0;  // in buffer_: where the next step starts
  std::size_t released_ = 0;
  std::size_t fed_ = 0;
  json::Reader::Origin origin_;  // of the cursor
  At at_ = At::root;
  bool first_ = true;        // no member or element yet in the open container
  bool value_pending_ = false;  // a key was read; its value (or a hit) comes next
  std::string key_;
  Scan scan_;
  State state_ = State::reading;
  PluginError failure_;
  std::size_t budget_;
  std::size_t release_after_;
  LevelKeys root_keys_;
  LevelKeys hits_keys_;
  std::size_t list_hits_ = 0;  // of the open list
  bool over_budget_ = false;
  // The next step passes the budget: it waits for the text's end, or a
  // larger budget, to decide.
  bool past_budget_ = false;
  bool hold_ = false;
};

}  // namespace msp::translate
