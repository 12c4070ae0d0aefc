// The stream input's side of unit variants: {"name": null} read as it streams.

#include "request/record.h"

#include "json/reader_faults.h"

namespace msp::request {

using json::Fault;

PluginError StreamInput::not_a_unit_variant() {
  return r_.peek_error(json::fault_text(r_.peek() == -1 ? Fault::EofValue : Fault::ExpectedValue));
}

Result<std::string_view> StreamInput::variant_key() {
  if (auto done = r_.begin_object(); !done) return propagate(done);
  if (r_.peek_ws() != '"') return fail(invalid_type_here(r_, expected_word(Expected::kVariantIdentifier)));
  return r_.read_string();
}

Status StreamInput::unit_value() {
  if (auto done = r_.read_colon(); !done) return propagate(done);
  if (r_.peek_ws() != 'n') return fail(invalid_type_here(r_, expected_word(Expected::kUnit)));
  if (auto done = r_.read_literal(); !done) return propagate(done);
  const int after = r_.peek_ws();
  if (after == -1) return r_.fail_here(json::fault_text(Fault::EofObject));
  if (after != '}') return r_.fail_here(json::fault_text(Fault::ExpectedValue));
  return r_.end_object();
}

}  // namespace msp::request
