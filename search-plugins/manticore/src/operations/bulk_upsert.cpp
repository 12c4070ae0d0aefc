// "upsert" in bulk bodies.
#include "operations/bulk_upsert.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/writer.h"
#include "translate/body/bulk_body.h"

namespace msp::operations {
namespace {

std::string failure(std::uint64_t written, std::uint64_t total, std::string_view error) {
  std::string message = "upsert: " + std::to_string(written) + " of " + std::to_string(total) +
                        " documents written for certain; ";
  message += error;
  return message;
}

}  // namespace

// Lines are written straight into the body; the line that takes a body past
// its byte bound is moved to the front of the next one once the body before
// it has gone.
Result<json::Document> bulk_upsert(const ManticoreClient& client, const PluginRequest& request,
                                   std::span<const std::uint64_t> ids) {
  const std::uint64_t total = request.documents.size();
  const std::optional<std::string>& cluster = client.config().cluster;
  translate::ReplaceLines lines(request.values, request.dataset,
                                cluster ? std::optional<std::string_view>(*cluster) : std::nullopt);
  std::string body;
  std::uint64_t written = 0;  // the documents of the bodies answered as written
  std::size_t in_body = 0;
  // Sends the first `size` bytes of the body, its `in_body` lines.
  auto send = [&](std::size_t size) -> Status {
    json::Document refused;
    const Result<json::Document> answer = client.post_ndjson("/bulk", std::string_view(body).substr(0, size), &refused);
    // The failure keeps its kind in the words of the upsert.
    if (!answer) {
      return fail(answer.error().reworded(
          failure(written + translate::committed_lines(refused.root(), in_body), total, answer.error().message)));
    }
    if (translate::reports_errors(answer->root())) {
      return fail(PluginError::decoding(failure(written + translate::committed_lines(answer->root(), in_body), total,
                                                "the bulk answer reports errors: " + json::to_string(answer->root()))));
    }
    written += in_body;
    body.erase(0, size);
    in_body = 0;
    return {};
  };
  for (std::size_t i = 0; i < request.documents.size(); ++i) {
    if (in_body == kBulkDocumentsPerBody) {
      if (Status sent = send(body.size()); !sent) return propagate(sent);
    }
    const std::size_t before = body.size();
    lines.append(body, ids[i], request.documents[i].source);
    if (in_body > 0 && body.size() > kBulkBytesPerBody) {
      if (Status sent = send(before); !sent) return propagate(sent);
    }
    ++in_body;
  }
  if (in_body > 0) {
    if (Status sent = send(body.size()); !sent) return propagate(sent);
  }
  json::Document result;
  result.set_root(result.object({{"replaced", total}}));
  return result;
}

}  // namespace msp::operations
