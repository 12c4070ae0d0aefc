// The JSON reader: a pull parser over one text, and the value builder on top.
//
// All scanning works on byte offsets into the viewed text. Error positions are
// computed only when an error is made, by counting line feeds up to the offset.

#include "json/reader.h"

#include <charconv>
#include <iterator>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "json/object_internal.h"

namespace msp::json {

namespace {

// The reader's fault descriptions, in one table.
enum class Fault : std::uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListComma,
  ExpectedObjectComma,
  ExpectedIdent,
  ExpectedValue,
  ExpectedQuote,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicode,
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimit,
};

constexpr std::string_view kFaultText[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "expected `\"`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};
static_assert(sizeof(kFaultText) / sizeof(kFaultText[0]) == static_cast<std::size_t>(Fault::RecursionLimit) + 1);

constexpr std::string_view text_of(Fault f) { return kFaultText[static_cast<std::size_t>(f)]; }

// "{message} at line {L} column {C}" for byte offset i of text.
PluginError positioned(std::string_view text, std::size_t i, std::string_view message) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* base = text.data();
  const char* p = base;
  const char* end = base + i;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - base);
  }
  std::string out;
  out.reserve(message.size() + 48);
  out.append(message);
  char buf[24];
  out.append(" at line ");
  auto r = std::to_chars(buf, buf + sizeof buf, line);
  out.append(buf, r.ptr);
  out.append(" column ");
  r = std::to_chars(buf, buf + sizeof buf, i - line_start);
  out.append(buf, r.ptr);
  return PluginError{std::move(out)};
}

bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that a string copies as they are: printable ASCII except '"' and '\'.
constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

struct PlainTable {
  bool t[256];
  constexpr PlainTable() : t() {
    for (int c = 0; c < 256; ++c) t[c] = plain_byte(static_cast<unsigned char>(c));
  }
};
constexpr PlainTable kPlain;

// True when none of the eight bytes of w needs attention inside a string
// (a quote, a backslash, a control byte or a non-ASCII byte).
inline bool word_plain(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  std::uint64_t quote = w ^ (ones * '"');
  std::uint64_t slash = w ^ (ones * '\\');
  std::uint64_t t = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w;
  return (t & high) == 0;
}

// Offset of the first byte at or after pos that is not plain.
inline std::size_t skip_plain(const char* base, std::size_t pos, std::size_t n) {
  while (pos + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, base + pos, 8);
    if (!word_plain(w)) break;
    pos += 8;
  }
  while (pos < n && kPlain.t[static_cast<unsigned char>(base[pos])]) ++pos;
  return pos;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<unsigned char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool read_hex4(const char* p, std::uint32_t& out) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(static_cast<unsigned char>(p[k]));
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  out = v;
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

// Whether a number token that std::from_chars found out of range is too large
// (true) rather than too small (false). Out-of-range values have decimal
// exponents beyond +308 or below -324, so the sign of a rough estimate
// (position of the first nonzero digit plus the exponent part) decides.
bool too_large(std::string_view token) {
  std::size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  std::size_t int_begin = i;
  while (i < token.size() && is_digit(static_cast<unsigned char>(token[i]))) ++i;
  std::size_t int_end = i;
  std::size_t frac_begin = i;
  std::size_t frac_end = i;
  if (i < token.size() && token[i] == '.') {
    frac_begin = ++i;
    while (i < token.size() && is_digit(static_cast<unsigned char>(token[i]))) ++i;
    frac_end = i;
  }
  long long magnitude = 0;
  bool nonzero = false;
  for (std::size_t k = int_begin; k < int_end && !nonzero; ++k) {
    if (token[k] != '0') {
      nonzero = true;
      magnitude = static_cast<long long>(int_end - k) - 1;
    }
  }
  for (std::size_t k = frac_begin; k < frac_end && !nonzero; ++k) {
    if (token[k] != '0') {
      nonzero = true;
      magnitude = -static_cast<long long>(k - frac_begin) - 1;
    }
  }
  if (!nonzero) return false;
  long long exponent = 0;
  bool negative_exponent = false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative_exponent = token[i++] == '-';
    // Saturate: anything past a billion is as decisive as a billion.
    for (; i < token.size(); ++i) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (token[i] - '0');
    }
  }
  return (negative_exponent ? magnitude - exponent : magnitude + exponent) > 0;
}

}  // namespace

// The reader's scanning routines; a struct so that they can reach Reader's
// state while staying out of the public header.
struct ReaderAccess {
  static PluginError fault(const Reader& r, Fault f) { return r.error(text_of(f)); }
  static PluginError peek_fault(const Reader& r, Fault f) { return r.peek_error(text_of(f)); }
  static std::unexpected<PluginError> fail_at(Reader& r, std::size_t pos, Fault f) {
    r.pos_ = pos;
    return std::unexpected(fault(r, f));
  }

  // Scans a string at '"'. With Store, unescaped text is returned (a view of
  // the input when there is no escape, else of the scratch buffer); without,
  // the string is only checked.
  template <bool Store>
  static Result<std::string_view> string(Reader& r) {
    const char* base = r.text_.data();
    const std::size_t n = r.text_.size();
    std::size_t pos = r.pos_ + 1;
    std::size_t run = pos;  // start of the plain bytes not yet copied
    bool escaped = false;
    for (;;) {
      pos = skip_plain(base, pos, n);
      if (pos >= n) return fail_at(r, n, Fault::EofString);
      const unsigned char c = static_cast<unsigned char>(base[pos]);
      if (c == '"') {
        std::string_view out;
        if (!escaped) {
          out = std::string_view(base + run, pos - run);
        } else if constexpr (Store) {
          r.scratch_.append(base + run, pos - run);
          out = r.scratch_;
        }
        r.pos_ = pos + 1;
        return out;
      }
      if (c == '\\') {
        if constexpr (Store) {
          if (!escaped) r.scratch_.clear();
          r.scratch_.append(base + run, pos - run);
        }
        escaped = true;
        ++pos;
        if (pos >= n) return fail_at(r, n, Fault::EofString);
        const char e = base[pos++];
        char simple = 0;
        switch (e) {
          case '"': simple = '"'; break;
          case '\\': simple = '\\'; break;
          case '/': simple = '/'; break;
          case 'b': simple = '\b'; break;
          case 'f': simple = '\f'; break;
          case 'n': simple = '\n'; break;
          case 'r': simple = '\r'; break;
          case 't': simple = '\t'; break;
          case 'u': {
            auto cp = unicode_escape(r, pos);
            if (!cp) return std::unexpected(std::move(cp.error()));
            if constexpr (Store) append_utf8(r.scratch_, *cp);
            break;
          }
          default:
            return fail_at(r, pos, Fault::InvalidEscape);
        }
        if constexpr (Store) {
          if (simple != 0) r.scratch_.push_back(simple);
        }
        run = pos;
        continue;
      }
      if (c < 0x20) return fail_at(r, pos + 1, Fault::ControlCharacter);
      auto next = utf8_sequence(r, pos);
      if (!next) return std::unexpected(std::move(next.error()));
      pos = *next;
    }
  }

  // The code point of a \u escape whose four digits start at pos (after the
  // 'u'), joining a surrogate pair; advances pos past everything read.
  static Result<std::uint32_t> unicode_escape(Reader& r, std::size_t& pos) {
    const char* base = r.text_.data();
    const std::size_t n = r.text_.size();
    std::uint32_t cp;
    if (n - pos < 4) return fail_at(r, n, Fault::EofString);
    if (!read_hex4(base + pos, cp)) return fail_at(r, pos + 4, Fault::InvalidEscape);
    pos += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(r, pos, Fault::LoneLeadingSurrogate);
    if (cp < 0xD800 || cp > 0xDBFF) return cp;
    // A leading surrogate must be followed by an escaped trailing one.
    if (pos >= n) return fail_at(r, n, Fault::EofString);
    if (base[pos] != '\\') return fail_at(r, pos + 1, Fault::UnexpectedEndOfHexEscape);
    ++pos;
    if (pos >= n) return fail_at(r, n, Fault::EofString);
    if (base[pos] != 'u') return fail_at(r, pos + 1, Fault::UnexpectedEndOfHexEscape);
    ++pos;
    std::uint32_t low;
    if (n - pos < 4) return fail_at(r, n, Fault::EofString);
    if (!read_hex4(base + pos, low)) return fail_at(r, pos + 4, Fault::InvalidEscape);
    pos += 4;
    if (low < 0xDC00 || low > 0xDFFF) return fail_at(r, pos, Fault::LoneLeadingSurrogate);
    return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }

  // Checks the UTF-8 sequence whose lead byte (>= 0x80) is at pos; returns the
  // offset after it. A bad byte is counted as read in the error position.
  static Result<std::size_t> utf8_sequence(Reader& r, std::size_t pos) {
    const char* base = r.text_.data();
    const std::size_t n = r.text_.size();
    const unsigned char lead = static_cast<unsigned char>(base[pos]);
    std::size_t width;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return fail_at(r, pos + 1, Fault::InvalidUnicode);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (pos + k >= n) return fail_at(r, n, Fault::EofString);
      const unsigned char b = static_cast<unsigned char>(base[pos + k]);
      if (b < lo || b > hi) return fail_at(r, pos + k + 1, Fault::InvalidUnicode);
      lo = 0x80;
      hi = 0xBF;
    }
    return pos + width;
  }

  // Before a member: false at '}' (not consumed), true when a key follows (the
  // reader stands on its '"'); consumes the comma between members.
  static Result<bool> member_start(Reader& r, bool& first) {
    int c = r.peek_ws();
    if (c == '}') return false;
    if (c == -1) return std::unexpected(peek_fault(r, Fault::EofObject));
    if (first) {
      first = false;
    } else {
      if (c != ',') return std::unexpected(peek_fault(r, Fault::ExpectedObjectComma));
      ++r.pos_;
      c = r.peek_ws();
      if (c == '}') return std::unexpected(peek_fault(r, Fault::TrailingComma));
      if (c == -1) return std::unexpected(peek_fault(r, Fault::EofValue));
    }
    if (c != '"') return std::unexpected(peek_fault(r, Fault::KeyMustBeString));
    return true;
  }

  // Enters one nesting level at '[' or '{' and consumes the bracket.
  static Status enter(Reader& r) {
    if (--r.remaining_depth_ == 0) return std::unexpected(peek_fault(r, Fault::RecursionLimit));
    ++r.pos_;
    return {};
  }

  static Result<Value> number(Reader& r) {
    const char* base = r.text_.data();
    const std::size_t n = r.text_.size();
    const std::size_t start = r.pos_;
    std::size_t pos = start;
    bool negative = false;
    if (base[pos] == '-') {
      negative = true;
      ++pos;
    }
    if (pos >= n) return fail_at(r, pos, Fault::EofValue);
    std::uint64_t mantissa = 0;
    bool wide = false;  // the integer part does not fit 64 bits
    unsigned char c = static_cast<unsigned char>(base[pos]);
    if (c == '0') {
      ++pos;
      if (pos < n && is_digit(static_cast<unsigned char>(base[pos]))) {
        r.pos_ = pos;
        return std::unexpected(peek_fault(r, Fault::InvalidNumber));
      }
    } else if (c >= '1' && c <= '9') {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      while (pos < n && is_digit(c = static_cast<unsigned char>(base[pos]))) {
        const std::uint64_t d = c - '0';
        if (!wide && mantissa <= (kMax - d) / 10) {
          mantissa = mantissa * 10 + d;
        } else {
          wide = true;
        }
        ++pos;
      }
    } else {
      return fail_at(r, pos + 1, Fault::InvalidNumber);
    }

    bool integral = true;
    if (pos < n && base[pos] == '.') {
      integral = false;
      ++pos;
      if (pos >= n) {
        r.pos_ = pos;
        return std::unexpected(peek_fault(r, Fault::EofValue));
      }
      if (!is_digit(static_cast<unsigned char>(base[pos]))) {
        r.pos_ = pos;
        return std::unexpected(peek_fault(r, Fault::InvalidNumber));
      }
      while (pos < n && is_digit(static_cast<unsigned char>(base[pos]))) ++pos;
    }
    if (pos < n && (base[pos] == 'e' || base[pos] == 'E')) {
      integral = false;
      ++pos;
      if (pos < n && (base[pos] == '+' || base[pos] == '-')) ++pos;
      if (pos >= n) return fail_at(r, pos, Fault::EofValue);
      if (!is_digit(static_cast<unsigned char>(base[pos]))) return fail_at(r, pos + 1, Fault::InvalidNumber);
      while (pos < n && is_digit(static_cast<unsigned char>(base[pos]))) ++pos;
    }
    r.pos_ = pos;

    if (integral && !wide) {
      if (!negative) return Value(mantissa);
      if (mantissa == 0) return Value(-0.0);
      if (mantissa <= (std::uint64_t{1} << 63)) {
        // Two's complement negation; 2^63 becomes the smallest int64.
        return Value(static_cast<std::int64_t>(~mantissa + 1));
      }
    }
    double d = 0.0;
    auto res = std::from_chars(base + start, base + pos, d);
    if (res.ec == std::errc()) return Value(d);
    if (too_large(std::string_view(base + start, pos - start))) {
      return std::unexpected(fault(r, Fault::NumberOutOfRange));
    }
    return Value(negative ? -0.0 : 0.0);
  }

  static Result<Value> literal(Reader& r) {
    const char* base = r.text_.data();
    const std::size_t n = r.text_.size();
    std::string_view word;
    Value v;
    switch (base[r.pos_]) {
      case 'n': word = "null"; break;
      case 't': word = "true"; v = Value(true); break;
      case 'f': word = "false"; v = Value(false); break;
      default: return std::unexpected(peek_fault(r, Fault::ExpectedValue));
    }
    if (n - r.pos_ >= word.size() && std::memcmp(base + r.pos_, word.data(), word.size()) == 0) {
      r.pos_ += word.size();
      return v;
    }
    std::size_t pos = r.pos_ + 1;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (pos >= n) return fail_at(r, pos, Fault::EofValue);
      if (base[pos++] != word[k]) return fail_at(r, pos, Fault::ExpectedIdent);
    }
    // Not reached: a full match took the fast path above.
    r.pos_ = pos;
    return v;
  }

  template <Reader::ObjectOrder Order>
  static Result<Value> value(Reader& r) {
    const int c = r.peek_ws();
    switch (c) {
      case -1:
        return std::unexpected(peek_fault(r, Fault::EofValue));
      case 'n':
      case 't':
      case 'f':
        return literal(r);
      case '"': {
        auto s = string<true>(r);
        if (!s) return std::unexpected(std::move(s.error()));
        return Value(*s);
      }
      case '[': {
        if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
        const std::size_t base = r.value_stack_.size();
        bool first = true;
        for (;;) {
          auto more = r.next_element(first);
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
          auto item = value<Order>(r);
          if (!item) return item;
          r.value_stack_.push_back(std::move(*item));
        }
        if (auto s = r.end_array(); !s) return std::unexpected(std::move(s.error()));
        auto from = r.value_stack_.begin() + static_cast<std::ptrdiff_t>(base);
        Array items(std::make_move_iterator(from), std::make_move_iterator(r.value_stack_.end()));
        r.value_stack_.erase(from, r.value_stack_.end());
        return Value(std::move(items));
      }
      case '{': {
        if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
        const std::size_t base = r.member_stack_.size();
        bool first = true;
        for (;;) {
          auto key = r.next_key(first);
          if (!key) return std::unexpected(std::move(key.error()));
          if (!*key) break;
          std::string name(**key);
          if (auto s = r.read_colon(); !s) return std::unexpected(std::move(s.error()));
          auto item = value<Order>(r);
          if (!item) return item;
          r.member_stack_.push_back(Member{std::move(name), std::move(*item)});
        }
        if (auto s = r.end_object(); !s) return std::unexpected(std::move(s.error()));
        auto from = r.member_stack_.begin() + static_cast<std::ptrdiff_t>(base);
        std::vector<Member> members(std::make_move_iterator(from), std::make_move_iterator(r.member_stack_.end()));
        r.member_stack_.erase(from, r.member_stack_.end());
        if constexpr (Order == Reader::ObjectOrder::Sorted) {
          return Value(Object::from_members(std::move(members)));
        } else {
          return Value(ObjectAccess::from_text_order(std::move(members)));
        }
      }
      default:
        if (c == '-' || is_digit(static_cast<unsigned char>(c))) return number(r);
        return std::unexpected(peek_fault(r, Fault::ExpectedValue));
    }
  }

  static Status skip(Reader& r) {
    const int c = r.peek_ws();
    switch (c) {
      case -1:
        return std::unexpected(peek_fault(r, Fault::EofValue));
      case 'n':
      case 't':
      case 'f': {
        auto v = literal(r);
        if (!v) return std::unexpected(std::move(v.error()));
        return {};
      }
      case '"': {
        auto s = string<false>(r);
        if (!s) return std::unexpected(std::move(s.error()));
        return {};
      }
      case '[': {
        if (auto s = r.begin_array(); !s) return s;
        bool first = true;
        for (;;) {
          auto more = r.next_element(first);
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
          if (auto s = skip(r); !s) return s;
        }
        return r.end_array();
      }
      case '{': {
        if (auto s = r.begin_object(); !s) return s;
        bool first = true;
        for (;;) {
          auto more = member_start(r, first);
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) break;
          if (auto key = string<false>(r); !key) return std::unexpected(std::move(key.error()));
          if (auto s = r.read_colon(); !s) return s;
          if (auto s = skip(r); !s) return s;
        }
        return r.end_object();
      }
      default:
        if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
          auto v = number(r);
          if (!v) return std::unexpected(std::move(v.error()));
          return {};
        }
        return std::unexpected(peek_fault(r, Fault::ExpectedValue));
    }
  }
};

Result<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (!v) return v;
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return v;
}

Reader::Reader(std::string_view text) : text_(text) {}

PluginError Reader::error(std::string_view message) const { return positioned(text_, pos_, message); }

PluginError Reader::peek_error(std::string_view message) const {
  return positioned(text_, pos_ < text_.size() ? pos_ + 1 : text_.size(), message);
}

int Reader::peek_ws() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return peek();
}

int Reader::peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

void Reader::bump() {
  if (pos_ < text_.size()) ++pos_;
}

Result<std::string_view> Reader::read_string() { return ReaderAccess::string<true>(*this); }

Result<Value> Reader::read_number() { return ReaderAccess::number(*this); }

Result<Value> Reader::read_literal() { return ReaderAccess::literal(*this); }

Result<Value> Reader::read_value(ObjectOrder order) {
  auto v = order == ObjectOrder::Sorted ? ReaderAccess::value<ObjectOrder::Sorted>(*this)
                                        : ReaderAccess::value<ObjectOrder::Text>(*this);
  if (!v) {
    // Drop the children of containers a failure left open.
    value_stack_.clear();
    member_stack_.clear();
  }
  return v;
}

Status Reader::skip_value() { return ReaderAccess::skip(*this); }

Status Reader::begin_array() { return ReaderAccess::enter(*this); }

Status Reader::begin_object() { return ReaderAccess::enter(*this); }

Result<bool> Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofList));
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::ExpectedListComma));
  ++pos_;
  c = peek_ws();
  if (c == ']') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofValue));
  return true;
}

Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
  auto more = ReaderAccess::member_start(*this, first);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::string_view>();
  auto key = read_string();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string_view>(*key);
}

Status Reader::read_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofObject));
  return std::unexpected(ReaderAccess::peek_fault(*this, Fault::ExpectedColon));
}

Status Reader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    ++remaining_depth_;
    return {};
  }
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofList));
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  }
  return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
}

Status Reader::end_object() {
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    ++remaining_depth_;
    return {};
  }
  if (c == -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::EofObject));
  if (c == ',') return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingComma));
  return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
}

Status Reader::finish() {
  if (peek_ws() != -1) return std::unexpected(ReaderAccess::peek_fault(*this, Fault::TrailingCharacters));
  return {};
}

namespace {

void normalize_in_place(Value& v) {
  if (v.is_array()) {
    for (Value& item : v.as_array()) normalize_in_place(item);
  } else if (v.is_object()) {
    std::vector<Member>& members = ObjectAccess::members(v.as_object());
    for (Member& m : members) normalize_in_place(m.value);
    sort_members(members);
  }
}

}  // namespace

Value normalize(Value value) {
  normalize_in_place(value);
  return value;
}

}  // namespace msp::json
