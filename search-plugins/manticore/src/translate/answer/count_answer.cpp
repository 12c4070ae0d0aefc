#include "translate/answer/count_answer.h"

#include <utility>

#include "json/reader.h"
#include "json/reader_members.h"

namespace msp::translate {

namespace {

// The longest count text, {"count":18446744073709551615}, and the end of the
// envelope after it, ,"error":""}.
constexpr std::size_t kCountAndTail = 30 + 12;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> plain_count(std::string_view answer_text) {
  json::Reader r(answer_text);
  std::optional<std::uint64_t> total;
  bool seen_hits = false;
  // "total" of the "hits" object, when it is there once as an unsigned integer.
  const auto hits_member = [&](std::string_view key) {
    if (key != "total") return static_cast<bool>(r.skip_value());
    if (total || !is_digit(r.peek_ws())) return false;
    Result<json::Value> number = r.read_number();
    if (!number || !number->is_unsigned()) return false;
    total = number->as_unsigned();
    return true;
  };
  const bool read = json::each_member(r, [&](std::string_view key) {
    if (key == "error") return false;  // the transport's check decides on it
    if (key != "hits") return static_cast<bool>(r.skip_value());
    if (std::exchange(seen_hits, true)) return false;
    return json::each_member(r, hits_member) && total.has_value();
  });
  if (!read || !r.finish()) return std::nullopt;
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
