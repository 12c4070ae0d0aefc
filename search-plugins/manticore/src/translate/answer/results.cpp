// Result mapping of search answers.
//
// Every lookup goes through Value::find, which finds nothing in a value that is
// not an object, so a missing member and a member of the wrong kind fall to the
// same default.

#include "translate/answer/results.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/one_key.h"
#include "json/writer.h"
#include "request/effective_offset.h"
#include "translate/answer/answer_walk.h"
#include "translate/answer/count_answer.h"
#include "translate/answer/hit_documents.h"

namespace msp::translate {
namespace {

using json::Document;
using json::Member;
using json::Value;
using request::Query;

const Value* find_path(const Value& v, std::string_view a, std::string_view b) {
  const Value* first = v.find(a);
  return first == nullptr ? nullptr : first->find(b);
}

Value value_or_null(const Value* v) { return v == nullptr ? Value(nullptr) : *v; }

// RFC 6901 evaluation: "~1" then "~0" are unescaped in each token; an array
// index is a decimal without sign or leading zeros.
const Value* resolve_pointer(const Value& root, std::string_view pointer) {
  const Value* current = &root;
  if (pointer.empty()) return current;
  if (pointer.front() != '/') return nullptr;
  std::string token;
  std::size_t start = 1;
  while (true) {
    std::size_t end = pointer.find('/', start);
    std::string_view raw = pointer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    token.clear();
    // "~1" first, then "~0", as two passes: "~01" becomes "~1", not "/".
    std::string pass;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') {
        pass.push_back('/');
        ++i;
      } else {
        pass.push_back(raw[i]);
      }
    }
    for (std::size_t i = 0; i < pass.size(); ++i) {
      if (pass[i] == '~' && i + 1 < pass.size() && pass[i + 1] == '0') {
        token.push_back('~');
        ++i;
      } else {
        token.push_back(pass[i]);
      }
    }
    if (current->is_object()) {
      current = current->as_object().find(token);
    } else if (current->is_array()) {
      const std::span<const Value> items = current->as_array();
      bool digits = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || (token.size() > 1 && token.front() == '0')) return nullptr;
      std::uint64_t index = 0;
      for (char c : token) {
        if (index > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(c - '0')) / 10) return nullptr;
        index = index * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (index >= items.size()) return nullptr;
      current = &items[index];
    } else {
      return nullptr;
    }
    if (current == nullptr) return nullptr;
    if (end == std::string_view::npos) return current;
    start = end + 1;
  }
}

}  // namespace

namespace {

// One row per innermost bucket under `aggregations`, depth first, made in doc
// (the answer's document: keys and metric values are viewed where they stand).
// Terms levels cannot page, so the rows are paged here: only the rows of the
// page are made, and the walk ends with its last one.
void walk_buckets(Document& doc, const Value* aggregations, const Query& query, std::vector<Value>& rows) {
  const std::uint64_t skip = request::effective_offset(query);
  std::uint64_t skipped = 0;
  const std::vector<std::string>& group_by = query.group_by;
  // The non-empty bucket list of group-by level `at` under `n`, if any.
  auto buckets_at = [&](const Value* n, std::size_t at) -> std::span<const Value> {
    if (at >= group_by.size() || n == nullptr) return {};
    const Value* buckets = find_path(*n, group_by[at], "buckets");
    return buckets != nullptr && buckets->is_array() ? buckets->as_array() : std::span<const Value>();
  };

  // Depth first, outer buckets before the rows of their inner ones, with the
  // open levels on a list of their own rather than the call stack. keys[d] is
  // the key of the bucket being walked at open level d.
  struct Open {
    std::span<const Value> buckets;
    std::size_t next;
  };
  std::vector<Open> open;
  std::vector<Member> keys;
  std::vector<Member> members;
  if (const std::span<const Value> first = buckets_at(aggregations, 0); !first.empty()) open.push_back(Open{first, 0});
  while (!open.empty() && rows.size() < query.limit) {
    Open& top = open.back();
    if (top.next == top.buckets.size()) {
      open.pop_back();
      continue;
    }
    const std::size_t at = open.size() - 1;
    const Value& bucket = top.buckets[top.next++];
    keys.resize(at);
    keys.push_back(Member{group_by[at], value_or_null(bucket.find("key"))});
    if (at + 1 < group_by.size()) {
      if (const std::span<const Value> inner = buckets_at(&bucket, at + 1); !inner.empty()) {
        open.push_back(Open{inner, 0});
      }
      continue;
    }
    if (skipped < skip) {
      ++skipped;
      continue;
    }
    // The group keys, then each aggregation, sorted once; a later equal name
    // replaces an earlier one: an inner key an outer one of the same group
    // field, an aggregation named like a group field its key.
    members.assign(keys.begin(), keys.end());
    members.reserve(members.size() + query.aggregations.size());
    for (const request::Aggregation& a : query.aggregations) {
      // A plain count is the bucket's own document count.
      const Value* value = a.operation == request::AggregationOp::count && !a.field
                               ? bucket.find("doc_count")
                               : find_path(bucket, a.name, "value");
      members.push_back(Member{a.name, value_or_null(value)});
    }
    rows.push_back(doc.object(members));
  }
}

// The rows of an aggregate answer: one without grouping, else one per
// innermost bucket, paged.
Value build_rows(Document& doc, const Value& answer, const Query& query) {
  if (query.group_by.empty()) {
    std::vector<Member> row;
    row.reserve(query.aggregations.size());
    std::string pointer;
    for (const request::Aggregation& a : query.aggregations) {
      pointer.assign("/aggregations/");
      pointer.append(a.name);
      pointer.append("/value");
      row.push_back(Member{a.name, value_or_null(resolve_pointer(answer, pointer))});
    }
    // Sorted once; the later of two equal names counts.
    return doc.array({doc.object(row)});
  }

  std::vector<Value> rows;
  walk_buckets(doc, answer_aggregations(answer), query, rows);
  return doc.array(rows);
}

}  // namespace

json::MallocText map_get_result(const json::Value& answer) {
  json::MallocText out;
  {
    json::Writer writer(out);
    // The first hit of the list, when it is a document.
    struct First {
      json::Writer& writer;
      bool seen = false;
      bool written = false;
    } first{writer};
    AnswerWalk walk(
        [](void* context, const Value& hit, bool) {
          First& f = *static_cast<First*>(context);
          if (std::exchange(f.seen, true)) return;
          f.written = write_document(hit, f.writer);
        },
        &first);
    walk_document(answer, walk);
    if (!first.written) writer.null();
  }
  return out;
}

json::MallocText map_hits_result(const json::Value& answer, const request::Query& query, NextCursor cursor,
                                 std::size_t answer_bytes, std::size_t front_room) {
  json::MallocText out;
  // Room past what is written is never touched, so it costs address space only.
  out.reserve_front(front_room, answer_bytes != 0 ? 2 * answer_bytes + 256 : 0);
  {
    json::Writer writer(out);
    const std::size_t documents_start = begin_hits_result(writer);
    AnswerWalk walk(
        [](void* context, const Value& hit, bool document) {
          if (document) write_document(hit, *static_cast<json::Writer*>(context));
        },
        &writer);
    walk_document(answer, walk);
    writer.end_array();
    const AnswerFacts& facts = walk.facts();
    end_hits_result(writer, documents_start, writer.size(), facts.documents, facts.total, query, cursor,
                    facts.scroll ? std::optional<std::string_view>(*facts.scroll) : std::nullopt);
  }
  return out;
}

bool full_page_without_token(const json::Value& answer, const request::Query& query) {
  const AnswerFacts facts = answer_facts(answer);
  return !facts.scroll && is_full_page(facts.documents, query);
}

json::MallocText map_count_result(const json::Value& answer, std::size_t front_room) {
  return count_text(answer_facts(answer).total.value_or(0), front_room);
}

json::Document map_aggregate_result(json::Document answer, const request::Query& query) {
  const Value root = answer.root();
  const Value* aggregations = answer_aggregations(root);
  const Member members[] = {
      {"aggregations", aggregations == nullptr ? empty_object(answer) : *aggregations},
      {"rows", build_rows(answer, root, query)},
  };
  answer.set_root(answer.sorted_object(members));
  return answer;
}

}  // namespace msp::translate
