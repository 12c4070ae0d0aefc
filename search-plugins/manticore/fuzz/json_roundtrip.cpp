// Fuzz target: the JSON reader and writer.
//
// Every input either fails with one of the reader's descriptions followed by
// its position, or reads to a value whose compact text reads back to an equal
// value and writes again to the same text (the writer's output is a fixed point).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/enum_table.h"
#include "check.h"
#include "json/reader.h"
#include "json/reader_faults.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace {

bool known_description(std::string_view message) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  const std::string_view description = message.substr(0, at);
  // Any fault of the text; the memory budget is not one (no budget is set here).
  for (const msp::json::Fault f : msp::enumerators<msp::json::Fault>()) {
    if (f != msp::json::Fault::MemoryBudget && msp::json::fault_text(f) == description) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using msp::fuzz::check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const msp::Result<msp::json::Document> first = msp::json::parse(text);
  if (!first) {
    const std::string& message = first.error().message;
    check(msp::fuzz::is_positioned(message), "a failure carries its position", message);
    check(known_description(message), "a failure is one of the reader's descriptions", message);
    return 0;
  }

  const std::string written = msp::json::to_string(first->root());
  check(msp::json::check_utf8(written).has_value(), "written text is UTF-8", written);
  // The text kept by the document is the written text itself.
  const msp::Result<msp::json::Document> again = msp::json::parse_owned(written);
  check(again.has_value(), "written text reads back", again ? written : again.error().message + "\n" + written);
  check(again->root() == first->root(), "the value read back equals the value written", written);
  const std::string rewritten = msp::json::to_string(again->root());
  check(rewritten == written, "writing again gives the same text", written + "\n" + rewritten);
  return 0;
}
