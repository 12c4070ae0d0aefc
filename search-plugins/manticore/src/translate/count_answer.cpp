#include "translate/count_answer.h"

#include "json/reader.h"

namespace msp::translate {

namespace {

// The longest count text, {"count":18446744073709551615}, and the end of the
// envelope after it, ,"error":""}.
constexpr std::size_t kCountAndTail = 30 + 12;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// At the "hits" object's value: its "total", when it is there once as an
// unsigned integer.
std::optional<std::uint64_t> read_total(json::Reader& r) {
  if (r.peek_ws() != '{' || !r.begin_object()) return std::nullopt;
  std::optional<std::uint64_t> total;
  bool first = true;
  while (true) {
    auto key = r.next_key(first);
    if (!key) return std::nullopt;
    if (!*key) break;
    const bool is_total = **key == "total";
    if (!r.read_colon()) return std::nullopt;
    if (!is_total) {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    if (total || !is_digit(r.peek_ws())) return std::nullopt;
    Result<json::Value> number = r.read_number();
    if (!number || !number->is_unsigned()) return std::nullopt;
    total = number->as_unsigned();
  }
  if (!r.end_object()) return std::nullopt;
  return total;
}

}  // namespace

std::optional<std::uint64_t> plain_count(std::string_view answer_text) {
  json::Reader r(answer_text);
  if (r.peek_ws() != '{' || !r.begin_object()) return std::nullopt;
  std::optional<std::uint64_t> total;
  bool seen_hits = false;
  bool first = true;
  while (true) {
    auto key = r.next_key(first);
    if (!key) return std::nullopt;
    if (!*key) break;
    if (**key == "error") return std::nullopt;  // the transport's check decides on it
    const bool is_hits = **key == "hits";
    if (!r.read_colon()) return std::nullopt;
    if (!is_hits) {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    if (seen_hits) return std::nullopt;
    seen_hits = true;
    total = read_total(r);
    if (!total) return std::nullopt;
  }
  if (!r.end_object() || !r.finish()) return std::nullopt;
  return total;
}

json::MallocText count_text(std::uint64_t n, std::size_t front_room) {
  json::MallocText out;
  out.reserve_front(front_room, kCountAndTail);
  {
    json::Writer w(out);
    w.begin_object();
    w.key("count");
    w.number(n);
    w.end_object();
  }
  return out;
}

}  // namespace msp::translate
