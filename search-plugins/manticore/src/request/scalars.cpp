#include "request/scalars.h"

#include "json/reader_faults.h"
#include "request/messages.h"
#include "request/names.h"

namespace msp::request {

namespace {

using json::Fault;

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

PluginError invalid_type_here(json::Reader& r, std::string_view expected) {
  const int c = r.peek_ws();
  switch (c) {
    case -1:
      return r.peek_error(json::fault_text(Fault::EofValue));
    case '"': {
      auto s = r.read_string();
      if (!s) return std::move(s.error());
      return r.error(invalid_type(describe_string(*s), expected));
    }
    case 'n':
    case 't':
    case 'f': {
      auto v = r.read_literal();
      if (!v) return std::move(v.error());
      return r.error(invalid_type(describe(*v), expected));
    }
    case '[':
      return r.error(invalid_type("sequence", expected));
    case '{':
      return r.error(invalid_type("map", expected));
    default:
      break;
  }
  if (!starts_number(c)) return r.peek_error(json::fault_text(Fault::ExpectedValue));
  auto v = r.read_number();
  if (!v) return std::move(v.error());
  return r.error(invalid_type(describe(*v), expected));
}

Status decode_string(json::Reader& r, std::string& out) {
  if (r.peek_ws() != '"') return fail(invalid_type_here(r, expected_word(Expected::kString)));
  auto s = r.read_string();
  if (!s) return propagate(s);
  out.assign(*s);
  return {};
}

Status decode_optional_string(json::Reader& r, std::optional<std::string>& out) {
  if (r.peek_ws() == 'n') {
    if (auto done = r.read_literal(); !done) return propagate(done);
    out.reset();
    return {};
  }
  return decode_string(r, out.emplace());
}

Status decode_bool(json::Reader& r, bool& out) {
  const int c = r.peek_ws();
  if (c != 't' && c != 'f') return fail(invalid_type_here(r, expected_word(Expected::kBoolean)));
  auto v = r.read_literal();
  if (!v) return propagate(v);
  out = v->as_bool();
  return {};
}

Status decode_u64(json::Reader& r, std::uint64_t& out) {
  if (!starts_number(r.peek_ws())) return fail(invalid_type_here(r, expected_word(Expected::kU64)));
  auto v = r.read_number();
  if (!v) return propagate(v);
  if (v->is_unsigned()) {
    out = v->as_unsigned();
    return {};
  }
  // Negative integers are out of the type's range; doubles (fractions,
  // exponents, integers beyond 64 bits) are of the wrong type.
  if (v->is_signed()) return r.fail_here(invalid_value(describe(*v), expected_word(Expected::kU64)));
  return r.fail_here(invalid_type(describe(*v), expected_word(Expected::kU64)));
}

Status decode_f64(json::Reader& r, double& out) {
  if (!starts_number(r.peek_ws())) return fail(invalid_type_here(r, expected_word(Expected::kF64)));
  auto v = r.read_number();
  if (!v) return propagate(v);
  out = v->to_double();
  return {};
}

Status decode_value(json::Reader& r, json::Value& out) {
  r.peek_ws();
  auto v = r.read_value();
  if (!v) return propagate(v);
  out = *v;
  return {};
}

Status decode_optional_value(json::Reader& r, std::optional<json::Value>& out) {
  r.peek_ws();
  auto v = r.read_value();
  if (!v) return propagate(v);
  if (v->is_null()) {
    out.reset();
  } else {
    out = *v;
  }
  return {};
}

}  // namespace msp::request
