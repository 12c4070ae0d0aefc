// "upsert" through the server's "/bulk": the documents of a request that has
// passed every check of "upsert", sent as NDJSON "replace" lines
// (translate/body/bulk_body.h) in list order, in bodies of at most
// kBulkDocumentsPerBody documents and kBulkBytesPerBody bytes (a document
// whose line alone is longer goes in a body of its own), one body after
// another.
//
// The result is {"replaced": n} when every body was answered as written. The
// first body that fails ends the call with
//   "upsert: <k> of <n> documents written for certain; <error>"
// <error> being the exchange's failure unchanged ("Manticore HTTP ...",
// "error sending request for url (...)", ...). The first k documents of the
// list are written: those of the bodies answered as written before, and the
// lines of the failing body that its answer shows committed. Later bodies
// are not sent. The server discards the uncommitted lines of a body it
// refuses; a body whose answer never came (a lost connection, a deadline) may
// still have been written whole, which only reading the documents can tell.
// Stateless; safe from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "operations/handler.h"

namespace msp::operations {

inline constexpr std::size_t kBulkDocumentsPerBody = 1'000;
// 4 MiB: half of what the server takes in one request by default (its
// max_packet_size, 8 MiB), and an exchange of a few tenths of a second.
inline constexpr std::size_t kBulkBytesPerBody = std::size_t{4} << 20;

// `ids` are the documents' Manticore ids, in the order of request.documents.
Result<json::Document> bulk_upsert(const ManticoreClient& client, const PluginRequest& request,
                                   std::span<const std::uint64_t> ids);

}  // namespace msp::operations
