// Indentation of a JSON text for reading, as the command-line host's --pretty
// prints it.
//
// Works on the token stream: keys and values stay in the order the text has
// them (nothing is parsed into a value and re-sorted), strings are copied
// byte for byte, whitespace outside strings is dropped and replaced by the
// layout below. Each member or element goes on its own line, indented two
// spaces per level; a colon is followed by one space; empty objects and arrays
// stay "{}" and "[]". The text is not validated: malformed input comes out
// re-laid but otherwise unchanged. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace msp::tools {

std::string indent_json(std::string_view text);

}  // namespace msp::tools
