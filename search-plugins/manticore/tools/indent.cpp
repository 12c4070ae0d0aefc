#include "indent.h"

#include <cstddef>

namespace msp::tools {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void new_line(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(2 * depth, ' ');
}

// Index of the first non-space byte at or after `i`.
std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

}  // namespace

std::string indent_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '"': {
        // Copy the whole string, escapes included; an unterminated one runs
        // to the end of the text.
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        end = end < text.size() ? end + 1 : text.size();
        out.append(text.substr(i, end - i));
        i = end - 1;
        break;
      }
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        std::size_t next = skip_space(text, i + 1);
        if (next < text.size() && text[next] == close) {
          out += c;
          out += close;
          i = next;
        } else {
          out += c;
          new_line(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        if (depth > 0) --depth;
        new_line(out, depth);
        out += c;
        break;
      case ',':
        out += ',';
        new_line(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        if (!is_space(c)) out += c;
        break;
    }
  }
  return out;
}

}  // namespace msp::tools
