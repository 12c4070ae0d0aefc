// Document: member table in declaration order (the order of the positional form).

#include "request/document_decode.h"

#include "request/record.h"

namespace msp::request {

namespace {

constexpr MemberRule<Document> kDocumentMembers[] = {
    {"id", [](json::Reader& r, Document& d) { return decode_string(r, d.id); }, true},
    {"source", [](json::Reader& r, Document& d) { return decode_value(r, d.source); }, true},
    {"score", [](json::Reader& r, Document& d) { return decode_f64(r, d.score); }},
};
constexpr RecordShape kDocumentShape = record_shape("struct Document", kDocumentMembers);

}  // namespace

Status decode_document(json::Reader& r, Document& out) {
  return decode_record<Document>(r, kDocumentShape, kDocumentMembers, out);
}

}  // namespace msp::request
