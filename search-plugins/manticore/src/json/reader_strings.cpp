// String scanning: plain runs eight bytes at a time, escapes and surrogate
// pairs, and UTF-8 checking of non-ASCII bytes.

#include <cstring>
#include <string>

#include "json/hex_digit.h"
#include "json/reader_internal.h"
#include "json/utf8_sequence.h"

namespace msp::json {

namespace {

// Reads a JSON string from its opening quote by skipping plain bytes and dealing with whichever
// byte stops the skip: a quote ends the string, a backslash starts an escape, a control byte
// fails, and a non-ASCII byte must begin valid UTF-8. Text without escapes is returned as a view
// of the input. The first escape switches to the reader's scratch buffer, so such a view holds
// only until that buffer is next changed. Failures first move the reader to the offset that the
// message reports.
bool read_hex4(const char* p, std::uint32_t& out) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(p[k]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  out = v;
  return true;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which unicode_escape ensures. For
// example 0x20AC takes the three-byte branch and becomes E2 82 AC.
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

}  // namespace

template <bool Store>
Result<std::string_view> ReaderAccess::string(Reader& r, std::size_t from) {
  const char* base = r.text_.data();
  const std::size_t n = r.text_.size();
  std::size_t run = r.pos_ + 1;  // start of the plain bytes not yet copied
  // Only the scan resumes at `from`; run stays just after the quote, so the bytes already checked
  // are still part of the result.
  std::size_t pos = from != 0 ? from : run;
  bool escaped = false;
  for (;;) {
    pos = skip_plain(base, pos, n);
    if (pos >= n) return fail_at(r, n, Fault::EofString);
    const unsigned char c = static_cast<unsigned char>(base[pos]);
    if (c == '"') {
      // Stays empty for a string with escapes when Store is false; that caller learns only that
      // the string is valid.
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
        // Cleared at the first escape only, since later ones add to the same text. For ab\ncd the
        // buffer gets "ab", then the newline, and "cd" at the closing quote.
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
          if (!cp) return propagate(cp);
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
    const Utf8Sequence seq = check_utf8_sequence(reinterpret_cast<const unsigned char*>(base), n, pos);
    // The second check, in utf8_sequence, runs only on failure, to choose between the end-of-text
    // and invalid-code-point faults.
    if (seq.outcome != Utf8Sequence::kValid) return propagate(utf8_sequence(r, pos));
    pos += seq.length;
  }
}

// The template's body is visible only in this source file, so both forms are instantiated here for
// callers elsewhere to link to.
template Result<std::string_view> ReaderAccess::string<true>(Reader& r, std::size_t from);
template Result<std::string_view> ReaderAccess::string<false>(Reader& r, std::size_t from);

// The code point of a \u escape whose four digits start at pos (after the
// 'u'), joining a surrogate pair; advances pos past everything read.
Result<std::uint32_t> ReaderAccess::unicode_escape(Reader& r, std::size_t& pos) {
  const char* base = r.text_.data();
  const std::size_t n = r.text_.size();
  std::uint32_t cp;
  if (n - pos < 4) return fail_at(r, n, Fault::EofString);
  if (!read_hex4(base + pos, cp)) return fail_at(r, pos + 4, Fault::InvalidEscape);
  pos += 4;
  // A trailing surrogate that comes first gets the same fault as a leading one without its
  // partner.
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
  // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
}

// Checks the UTF-8 sequence whose lead byte (>= 0x80) is at pos; returns the
// offset after it. A bad byte is counted as read in the error position.
Result<std::size_t> ReaderAccess::utf8_sequence(Reader& r, std::size_t pos) {
  const std::size_t n = r.text_.size();
  const Utf8Sequence seq = check_utf8_sequence(reinterpret_cast<const unsigned char*>(r.text_.data()), n, pos);
  switch (seq.outcome) {
    case Utf8Sequence::kValid:
      return pos + seq.length;
    case Utf8Sequence::kTruncated:
      return fail_at(r, n, Fault::EofString);
    case Utf8Sequence::kInvalid:
      break;
  }
  return fail_at(r, pos + seq.length + 1, Fault::InvalidUnicode);
}

}  // namespace msp::json
