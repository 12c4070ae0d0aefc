#include "translate/answer/streamed_hits.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json/document.h"
#include "json/reader.h"
#include "json/reader_members.h"
#include "json/value.h"
#include "translate/answer/hit_documents.h"

namespace msp::translate {
namespace {

using json::Value;

// What a document of the whole answer spends beyond the values this reads
// one at a time: a list element's node in the list and on the reader's stack
// (which doubles as it grows), a member's likewise.
constexpr std::size_t kElementCost = 3 * sizeof(Value);
constexpr std::size_t kMemberCost = 3 * sizeof(json::Member);

// The reading of one answer, writing each hit's document as it is read.
// Every step gives false when the text is not an answer this reads.
class HitsStream {
 public:
  HitsStream(std::string_view text, json::Writer& out, std::size_t budget)
      : reader_(text), out_(out), budget_left_(budget) {
    // No one value may take more than all of them: a hit of many tiny values
    // stops where the budget runs out, not after it was read.
    reader_.limit_memory(budget);
  }

  // {"hits":{..},..}, the whole text.
  bool answer() {
    bool seen_hits = false;
    const bool read = json::each_member(reader_, [&](std::string_view key) {
      // An error text is the transport's to judge, on the answer as a document.
      if (key == "error") return false;
      if (key == "scroll") return scroll_member();
      if (key != "hits") return skip_member();
      if (std::exchange(seen_hits, true)) return false;
      return hits_object();
    });
    return read && static_cast<bool>(reader_.finish());
  }
  std::uint64_t documents() const { return documents_; }
  std::optional<std::uint64_t> total() const { return total_; }
  // The answer's scroll token, copied: the text goes before it is written.
  std::optional<std::string_view> scroll_token() const {
    return scroll_token_ ? std::optional<std::string_view>(*scroll_token_) : std::nullopt;
  }

 private:
  // "scroll": the token when it is a text; the later of two counts, as in a
  // document of the answer.
  bool scroll_member() {
    const Value* token = value(kMemberCost);
    if (token == nullptr) return false;
    scroll_token_.reset();
    if (token->is_string()) scroll_token_.emplace(token->as_string());
    return true;
  }

  // "hits": {"hits":[..],"total":..,..}.
  bool hits_object() {
    bool seen_list = false;
    bool seen_total = false;
    return json::each_member(reader_, [&](std::string_view key) {
      if (key == "hits") return !std::exchange(seen_list, true) && hit_list();
      if (key == "total") {
        if (std::exchange(seen_total, true)) return false;
        const Value* total = value(kMemberCost);
        if (total == nullptr) return false;
        total_ = as_count(total);
        return true;
      }
      return skip_member();
    });
  }

  bool hit_list() {
    if (reader_.peek_ws() != '[' || !reader_.begin_array()) return false;
    bool first = true;
    while (true) {
      Result<bool> more = reader_.next_element(first);
      if (!more) return false;
      if (!*more) break;
      const Value* hit = value(kElementCost);
      if (hit == nullptr) return false;
      documents_ += write_document(*hit, out_) ? 1 : 0;
    }
    return static_cast<bool>(reader_.end_array());
  }

  // A member the result does not need, read all the same: it is checked, and
  // what it costs counts as in a document of the answer.
  bool skip_member() { return value(kMemberCost) != nullptr; }

  // The value the reader stands on, in the one-value document; null when it
  // cannot be read or the budget runs out.
  const Value* value(std::size_t extra_cost) {
    scratch_.clear();
    if (reader_.peek_ws() == -1) return nullptr;
    // Its strings view the answer's text, which outlives the value.
    Result<Value> read = reader_.read_value_viewing_text(scratch_);
    if (!read) return nullptr;
    const std::size_t cost = scratch_.bytes_used() + extra_cost;
    if (cost > budget_left_) return nullptr;
    budget_left_ -= cost;
    current_ = *read;
    return &current_;
  }

  json::Reader reader_;
  json::Writer& out_;
  json::Document scratch_;  // the value being looked at, and nothing before it
  Value current_;
  std::size_t budget_left_;
  std::uint64_t documents_ = 0;
  std::optional<std::uint64_t> total_;
  std::optional<std::string> scroll_token_;
};

}  // namespace

std::optional<json::MallocText> stream_hits_result(std::string& answer, const request::Query& query,
                                                   NextCursor cursor, std::size_t memory_budget,
                                                   std::size_t front_room) {
  json::MallocText out;
  // As large as the result of the usual answer can be, so the text never moves
  // while it grows; room past what is written is never touched, so it costs
  // address space only.
  out.reserve_front(front_room, 2 * answer.size() + 256);
  bool read = false;
  {
    json::Writer writer(out);
    const std::size_t documents_start = begin_hits_result(writer);
    HitsStream stream(answer, writer, memory_budget);
    read = stream.answer();
    // A scroll page that cannot be continued fails the scan, on the document.
    if (read && cursor == NextCursor::scroll && is_full_page(stream.documents(), query) && !stream.scroll_token()) {
      read = false;
    }
    writer.end_array();
    if (read) {
      const std::size_t documents_end = writer.size();
      // The text is done with: its memory goes back before the list's bytes are
      // repeated, so the two never take their room together.
      std::string().swap(answer);
      end_hits_result(writer, documents_start, documents_end, stream.documents(), stream.total(), query, cursor,
                      stream.scroll_token());
    } else {
      writer.end_object();
    }
  }
  if (!read) return std::nullopt;
  return out;
}

}  // namespace msp::translate
