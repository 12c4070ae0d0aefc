// The write operations: "upsert", "patch", "delete", "delete_by_query" and
// "truncate". Every check on the request comes before anything is sent.
#include "operations/write_ops.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalog/catalog.h"
#include "operations/manticore_id.h"
#include "translate/write_body.h"

namespace msp::operations {
namespace {

const request::Filter* filter_of(const PluginRequest& request) {
  return request.query && request.query->filter ? &*request.query->filter : nullptr;
}

}  // namespace

// Documents go one by one, in list order; the first refusal ends the call and
// leaves the earlier documents written (there is no rollback). The server
// never stores document id 0 (it files such a document under a generated id),
// so an id that maps to 0 is refused before anything is sent.
Result<json::Document> upsert(const ManticoreClient& client, const PluginRequest& request) {
  std::vector<std::uint64_t> ids;
  ids.reserve(request.documents.size());
  for (const request::Document& document : request.documents) {
    ids.push_back(manticore_id(document.id));
    if (ids.back() == 0) return fail("upsert requires document ids other than 0");
  }
  for (std::size_t i = 0; i < request.documents.size(); ++i) {
    const json::Document body = translate::build_replace_body(request.dataset, ids[i], request.documents[i].source);
    if (auto answer = client.post_json("/replace", body.root()); !answer) return propagate(answer);
  }
  json::Document result;
  result.set_root(result.object({{"replaced", static_cast<std::uint64_t>(request.documents.size())}}));
  return result;
}

Result<json::Document> patch(const ManticoreClient& client, const PluginRequest& request) {
  if (!request.patch) return fail("patch requires document fields");
  if (request.id) {
    const std::uint64_t id = manticore_id(*request.id);
    return client.post_json("/update", translate::build_update_by_id_body(request.dataset, id, *request.patch).root());
  }
  if (!request.query) return fail("patch requires document id or query");
  return client.post_json(
      "/update", translate::build_update_by_query_body(request.dataset, filter_of(request), *request.patch).root());
}

Result<json::Document> delete_document(const ManticoreClient& client, const PluginRequest& request) {
  if (!request.id) return fail("delete requires document id");
  return client.post_json("/delete",
                          translate::build_delete_by_id_body(request.dataset, manticore_id(*request.id)).root());
}

// No query or no filter deletes every document of the table.
Result<json::Document> delete_by_query(const ManticoreClient& client, const PluginRequest& request) {
  return client.post_json("/delete", translate::build_delete_by_query_body(request.dataset, filter_of(request)).root());
}

Result<json::Document> truncate(const ManticoreClient& client, const PluginRequest& request) {
  if (auto dataset = catalog::find_dataset(request.dataset); !dataset) return propagate(dataset);
  return client.post_sql("TRUNCATE TABLE " + request.dataset);
}

}  // namespace msp::operations
