#include "translate/answer/streamed_hits.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/reader_faults.h"
#include "json/value.h"
#include "translate/answer/answer_walk.h"
#include "translate/answer/hit_documents.h"

namespace msp::translate {
namespace {

using json::Member;
using json::Value;

// What is kept of an answer's parts, in text order, to rebuild its document
// once its text is gone: members given whole are copied; of a hit, every
// member but "_source", whose compact text the result holds.
struct Kept {
  enum class Kind { root_member, begin_hits, hits_member, begin_list, hit, end_list, end_hits };
  struct Part {
    Kind kind;
    std::string_view key;  // in doc
    Value value;           // in doc
    WrittenSource source;  // of a hit whose "_source" is in the result
  };
  json::Document doc;
  std::vector<Part> parts;
  std::vector<Member> hit_members;  // of the hit being kept

  void whole(Kind kind, std::string_view key, const Value& value) {
    parts.push_back(Part{kind, doc.copy(key), doc.import(value), {}});
  }
  void mark(Kind kind) { parts.push_back(Part{kind, {}, Value(), {}}); }
  void hit(const Value& hit, bool written, WrittenSource source) {
    if (!written || source.end == source.begin || !hit.is_object()) {
      parts.push_back(Part{Kind::hit, {}, doc.import(hit), {}});
      return;
    }
    hit_members.clear();
    for (const Member& m : hit.as_object()) {
      if (m.key != "_source") hit_members.push_back(Member{m.key, doc.import(m.value)});
    }
    parts.push_back(Part{Kind::hit, {}, doc.sorted_object(hit_members), source});
  }

  // The answer's document, its sources read back from the result's text.
  json::Document rebuild(std::string_view result) {
    std::vector<Member> root;
    std::vector<Member> hits;
    std::vector<Value> list;
    for (const Part& p : parts) {
      switch (p.kind) {
        case Kind::root_member: root.push_back(Member{p.key, p.value}); break;
        case Kind::begin_hits: hits.clear(); break;
        case Kind::hits_member: hits.push_back(Member{p.key, p.value}); break;
        case Kind::begin_list: list.clear(); break;
        case Kind::hit: list.push_back(with_source(p, result)); break;
        case Kind::end_list: hits.push_back(Member{"hits", doc.array(list)}); break;
        case Kind::end_hits: root.push_back(Member{"hits", doc.object(hits)}); break;
      }
    }
    // The later of two equal keys is kept, as when the text is read.
    doc.set_root(doc.object(root));
    return std::move(doc);
  }

  Value with_source(const Part& p, std::string_view result) {
    if (p.source.end == p.source.begin) return p.value;
    json::Reader reader(result.substr(p.source.begin, p.source.end - p.source.begin));
    // The writer's own compact text of a value read: it reads back as that value.
    const Value source = *reader.read_value(doc);
    std::vector<Member> members(p.value.as_object().begin(), p.value.as_object().end());
    members.push_back(Member{"_source", source});
    return doc.object(members);
  }
};

}  // namespace

struct StreamedHits::Impl final : AnswerParts {
  Impl(const request::Query& q, NextCursor c, std::size_t budget, std::size_t expected, std::size_t front,
       std::size_t release_after)
      : query(q), cursor(c), walk(&Impl::on_hit, this), text(*this, budget, release_after) {
    // As large as the result of the usual answer can be, so the text never
    // moves while it grows; room past what is written is never touched, so
    // it costs address space only.
    out.reserve_front(front, expected != 0 ? 2 * expected + 256 : 0);
    writer.emplace(out);
    documents_start = begin_hits_result(*writer);
  }

  ~Impl() { abandon(); }

  // A result not made (the transfer failed on the way, or the answer is
  // handed on) closes what it opened; one cut short by an exception is let
  // go while the exception is on its way.
  void abandon() {
    if (!writer) return;
    if (list_open) writer->end_array();
    writer->end_object();
    writer.reset();
  }
  struct DropOnThrow {
    Impl& impl;
    int before = std::uncaught_exceptions();
    ~DropOnThrow() {
      if (std::uncaught_exceptions() > before) impl.writer.reset();
    }
  };
  void feed(std::string_view bytes) {
    const DropOnThrow guard{*this};
    text.feed(bytes);
  }

  static void on_hit(void* self, const Value& hit, bool document) {
    Impl& impl = *static_cast<Impl*>(self);
    impl.last_source = WrittenSource{};
    if (document) write_document(hit, *impl.writer, &impl.last_source);
  }

  // Once the answer is seen to be one only its document decides on, nothing
  // more of its text is let go: read whole, it needs no rebuilding.
  void hold_if_unusual() {
    if (walk.facts().error_text || walk.facts().ambiguous) text.hold();
  }
  void root_member(std::string_view key, const Value& value) override {
    kept.whole(Kept::Kind::root_member, key, value);
    walk.root_member(key, value);
    hold_if_unusual();
  }
  void begin_hits() override {
    kept.mark(Kept::Kind::begin_hits);
    walk.begin_hits();
    hold_if_unusual();
  }
  void hits_member(std::string_view key, const Value& value) override {
    kept.whole(Kept::Kind::hits_member, key, value);
    walk.hits_member(key, value);
  }
  void begin_hit_list() override {
    kept.mark(Kept::Kind::begin_list);
    walk.begin_hit_list();
    hold_if_unusual();
  }
  void hit(const Value& hit) override {
    const std::uint64_t before = walk.facts().documents;
    walk.hit(hit);
    kept.hit(hit, walk.facts().documents != before, last_source);
  }
  void end_hit_list() override {
    kept.mark(Kept::Kind::end_list);
    walk.end_hit_list();
  }
  void end_hits() override {
    kept.mark(Kept::Kind::end_hits);
    walk.end_hits();
  }

  Outcome finish() {
    const DropOnThrow guard{*this};
    text.finish();
    writer->end_array();
    list_open = false;
    const std::size_t documents_end = writer->size();
    const AnswerFacts& facts = walk.facts();
    switch (text.state()) {
      case TextWalk::State::walked: break;
      case TextWalk::State::not_walked:
        abandon();
        return Outcome::text;
      case TextWalk::State::reading:
      case TextWalk::State::failed:
        abandon();
        if (text.whole()) return Outcome::text;
        if (!text.over_budget()) return Outcome::failure;
        // Past the budget with part of the text gone: as the reader words it.
        if (text.failure().message.empty()) {
          failure = PluginError{std::string(json::fault_text(json::Fault::MemoryBudget))};
        } else {
          failure = text.failure();
        }
        return Outcome::failure;
    }
    // A scroll page that cannot be continued fails the scan, on the document.
    const bool stuck = cursor == NextCursor::scroll && is_full_page(facts.documents, query) && !facts.scroll;
    if (facts.error_text || facts.ambiguous || stuck) {
      abandon();
      if (text.whole()) return Outcome::text;
      document = kept.rebuild(out.view());
      return Outcome::document;
    }
    // The text is done with: what is held of it goes before the list's bytes
    // are repeated.
    text.take_text();
    kept = Kept{};
    end_hits_result(*writer, documents_start, documents_end, facts.documents, facts.total, query, cursor,
                    facts.scroll ? std::optional<std::string_view>(*facts.scroll) : std::nullopt);
    writer.reset();
    return Outcome::result;
  }

  const request::Query& query;
  const NextCursor cursor;
  AnswerWalk walk;
  Kept kept;
  TextWalk text;
  json::MallocText out;
  std::optional<json::Writer> writer;
  bool list_open = true;  // the result's "documents" list
  std::size_t documents_start = 0;
  WrittenSource last_source;
  json::Document document;
  PluginError failure;
};

StreamedHits::StreamedHits(const request::Query& query, NextCursor cursor, std::size_t memory_budget,
                           std::size_t expected_bytes, std::size_t front_room, std::size_t release_after)
    : impl_(std::make_unique<Impl>(query, cursor, memory_budget, expected_bytes, front_room, release_after)) {}

StreamedHits::~StreamedHits() = default;

void StreamedHits::set_memory_budget(std::size_t memory_budget) { impl_->text.set_memory_budget(memory_budget); }
void StreamedHits::feed(std::string_view bytes) { impl_->feed(bytes); }
StreamedHits::Outcome StreamedHits::finish() { return impl_->finish(); }
json::MallocText StreamedHits::take_result() { return std::move(impl_->out); }
std::string StreamedHits::take_text() { return impl_->text.take_text(); }
json::Document StreamedHits::take_document() { return std::move(impl_->document); }
const PluginError& StreamedHits::failure() const {
  return impl_->failure.message.empty() ? impl_->text.failure() : impl_->failure;
}
std::size_t StreamedHits::text_bytes_held() const { return impl_->text.bytes_held(); }

std::optional<json::MallocText> stream_hits_result(std::string& answer, const request::Query& query,
                                                   NextCursor cursor, std::size_t memory_budget,
                                                   std::size_t front_room) {
  StreamedHits streamed(query, cursor, memory_budget, answer.size(), front_room);
  streamed.feed(answer);
  if (streamed.finish() != StreamedHits::Outcome::result) return std::nullopt;
  std::string().swap(answer);
  return streamed.take_result();
}

}  // namespace msp::translate
