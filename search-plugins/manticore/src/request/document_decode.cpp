// Document: member table in declaration order (the order of the positional form).

#include "request/document_decode.h"

#include "request/record.h"

namespace msp::request {

namespace {

constexpr MemberRule<Document> kDocumentMembers[] = {
    {"id", [](json::Reader& r, Document& d) { return decode_string(r, d.id); }},
    {"source", [](json::Reader& r, Document& d) { return decode_value(r, d.source); }},
    {"score", [](json::Reader& r, Document& d) { return decode_f64(r, d.score); }},
};
constexpr RecordShape kDocumentShape{"struct Document", "struct Document with 3 elements", 2};

}  // namespace

Status decode_document(json::Reader& r, Document& out) {
  return decode_record<Document>(r, kDocumentShape, kDocumentMembers, out);
}

}  // namespace msp::request
