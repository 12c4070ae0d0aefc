// The compact JSON writer.

#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace msp::json {

namespace {

// For each byte: 0 when it is copied as is, else the letter after the
// backslash ('u' for the \u00XX form).
struct EscapeTable {
  char t[256];
  constexpr EscapeTable() : t() {
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
  }
};
constexpr EscapeTable kEscape;

template <class Int>
void write_integer(Int v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_value(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::Null:
      out.append("null");
      return;
    case Kind::Bool:
      out.append(v.as_bool() ? "true" : "false");
      return;
    case Kind::Unsigned:
      write_integer(v.as_unsigned(), out);
      return;
    case Kind::Signed:
      write_integer(v.as_signed(), out);
      return;
    case Kind::Double:
      write_double(v.as_double(), out);
      return;
    case Kind::String:
      write_string(v.as_string(), out);
      return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(item, out);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(m.key, out);
        out.push_back(':');
        write_value(m.value, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void write(const Value& value, std::string& out) { write_value(value, out); }

std::string to_string(const Value& value) {
  std::string out;
  out.reserve(128);
  write_value(value, out);
  return out;
}

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && kEscape.t[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char e = kEscape.t[c];
    if (e == 'u') {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    } else {
      const char s[2] = {'\\', e};
      out.append(s, 2);
    }
  }
  out.push_back('"');
}

void write_double(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest round-trip digits, in the form [-]D[.DDD]e(+|-)XX.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  std::size_t nd = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  ++p;
  const bool negative_exponent = *p++ == '-';
  int exponent = 0;
  for (; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= 0 && exponent <= 15) {
    const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (nd <= int_len) {
      out.append(digits, nd);
      out.append(int_len - nd, '0');
      out.append(".0");
    } else {
      out.append(digits, int_len);
      out.push_back('.');
      out.append(digits + int_len, nd - int_len);
    }
  } else if (exponent < 0 && exponent >= -5) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, nd);
  } else {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    out.push_back('e');
    out.push_back(negative_exponent ? '-' : '+');
    write_integer(negative_exponent ? -exponent : exponent, out);
  }
}

}  // namespace msp::json
