// PluginRequest: member table in declaration order (the order of the
// positional form), and the whole-text entry point.

#include "request/decode.h"

#include "request/document_decode.h"
#include "request/names.h"
#include "request/query_decode.h"
#include "request/record.h"
#include "request/unit_variant.h"

namespace msp::request {

namespace {

// Reordering entries changes what a positional request means: the operation is read first, the
// dataset second, the id third. The id, patch and query go into optionals, which lets the handlers
// tell an absent member from a given one.
constexpr MemberRule<PluginRequest> kRequestMembers[] = {
    {"operation",
     [](json::Reader& r, PluginRequest& p) -> Status {
       StreamInput in(r);
       auto index = decode_unit_variant(in, operation_names());
       if (!index) return propagate(index);
       // The index is a position in operation_names(), cast without a check, so that list must
       // keep the order of the Operation enumerators: position 0 becomes the enumerator with value
       // 0.
       p.operation = static_cast<Operation>(*index);
       return {};
     },
     true},
    {"dataset", [](json::Reader& r, PluginRequest& p) { return decode_string(r, p.dataset); }, true},
    {"id", [](json::Reader& r, PluginRequest& p) { return decode_optional_string(r, p.id); }},
    {"documents",
     [](json::Reader& r, PluginRequest& p) { return decode_list<Document>(r, p.documents, decode_document); }},
    {"patch", [](json::Reader& r, PluginRequest& p) { return decode_optional_value(r, p.patch); }},
    {"query", [](json::Reader& r, PluginRequest& p) { return decode_optional_query(r, p.query); }},
};
constexpr RecordShape kRequestShape = record_shape("struct PluginRequest", kRequestMembers);

}  // namespace

Result<PluginRequest> decode_request(std::string_view text) {
  // Must stay in place while the reader works, since the reader holds a pointer to its `values`.
  PluginRequest request;
  // Every value read lands in the request's own document.
  json::Reader r(text, &request.values);
  if (auto done = decode_record<PluginRequest>(r, kRequestShape, kRequestMembers, request); !done) {
    return propagate(done);
  }
  // Reached only after the record decoded, so a fault inside the record is reported before one
  // that finish() finds.
  if (auto done = r.finish(); !done) return propagate(done);
  return request;
}

}  // namespace msp::request
