// The write operations: "upsert", "patch", "delete", "delete_by_query" and
// "truncate". Every check on the request comes before anything is sent.
#include "operations/write_ops.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/cluster.h"
#include "catalog/stored_value.h"
#include "operations/bulk_upsert.h"
#include "operations/filter_fields.h"
#include "operations/filtered_post.h"
#include "operations/manticore_id.h"
#include "translate/body/write_body.h"

namespace msp::operations {
namespace {

const request::Filter* filter_of(const PluginRequest& request) {
  return request.query && request.query->filter ? &*request.query->filter : nullptr;
}

// The catalog entry whose values a write is checked against; none for
// datasets outside the catalog, which are the server's to judge.
const catalog::DatasetSpec* checked_dataset(std::string_view dataset) {
  const Result<const catalog::DatasetSpec*> entry = catalog::find_dataset(dataset);
  return entry ? *entry : nullptr;
}

// The refusal of the first member of `doc` that the table would store changed.
Status check_stored_values(const catalog::DatasetSpec* dataset, const json::Value& doc, catalog::WriteKind kind) {
  if (dataset == nullptr) return {};
  if (std::optional<std::string> refusal = catalog::unfaithful_member(*dataset, doc, kind)) {
    return fail(std::move(*refusal));
  }
  return {};
}

// The body as the handle's tables take it: naming their cluster when they are
// in one (a table of a cluster refuses writes that do not), else unchanged.
json::Document for_tables(const ManticoreClient& client, json::Document body) {
  const std::optional<std::string>& cluster = client.config().cluster;
  return cluster ? translate::with_cluster(std::move(body), *cluster) : std::move(body);
}

}  // namespace

// Documents go one by one, in list order, or in bulk bodies when the
// configuration asks for that (bulk_upsert.h); the first refusal ends the
// call and leaves the earlier documents written (there is no rollback).
// Every document is checked before anything is sent, whichever way they go. The server never stores document id 0
// (it files such a document under a generated id), and loses track of ids from
// 2^63 on once their documents leave its memory for disk (they are signed
// there: lookups, updates and deletes by id or by query miss or hit the wrong
// documents), so ids that map to either are refused; so is a source member
// that the table would store changed.
Result<json::Document> upsert(const ManticoreClient& client, const PluginRequest& request) {
  constexpr std::uint64_t kFirstSignedId = std::uint64_t{1} << 63;
  const catalog::DatasetSpec* dataset = checked_dataset(request.dataset);
  std::vector<std::uint64_t> ids;
  ids.reserve(request.documents.size());
  for (const request::Document& document : request.documents) {
    ids.push_back(manticore_id(document.id));
    if (ids.back() == 0) return fail("upsert requires document ids other than 0");
    if (ids.back() >= kFirstSignedId) return fail("upsert requires document ids below 2^63");
    if (Status held = check_stored_values(dataset, document.source, catalog::WriteKind::replace); !held) {
      return propagate(held);
    }
  }
  if (client.config().upsert_bulk) return bulk_upsert(client, request, ids);
  for (std::size_t i = 0; i < request.documents.size(); ++i) {
    const json::Document body = for_tables(
        client, translate::build_replace_body(request.values, request.dataset, ids[i], request.documents[i].source));
    if (auto answer = client.post_json("/replace", body.root()); !answer) return propagate(answer);
  }
  json::Document result;
  result.set_root(result.object({{"replaced", static_cast<std::uint64_t>(request.documents.size())}}));
  return result;
}

Result<json::Document> patch(const ManticoreClient& client, const PluginRequest& request) {
  if (!request.patch) return fail("patch requires document fields");
  if (!request.id && !request.query) return fail("patch requires document id or query");
  const catalog::DatasetSpec* dataset = checked_dataset(request.dataset);
  if (Status held = check_stored_values(dataset, *request.patch, catalog::WriteKind::update); !held) {
    return propagate(held);
  }
  if (request.id) {
    const std::uint64_t id = manticore_id(*request.id);
    return client.post_json(
        "/update", for_tables(client, translate::build_update_by_id_body(request.values, request.dataset, id, *request.patch)));
  }
  return post_filtered(client, "/update", filter_form(dataset),
                       [&](const translate::FilterForm& form) {
                         return for_tables(client, translate::build_update_by_query_body(
                                                       request.values, request.dataset, filter_of(request),
                                                       *request.patch, form));
                       });
}

Result<json::Document> delete_document(const ManticoreClient& client, const PluginRequest& request) {
  if (!request.id) return fail("delete requires document id");
  return client.post_json(
      "/delete", for_tables(client, translate::build_delete_by_id_body(request.dataset, manticore_id(*request.id))));
}

// No query or no filter deletes every document of the table.
Result<json::Document> delete_by_query(const ManticoreClient& client, const PluginRequest& request) {
  return post_filtered(client, "/delete", filter_form(checked_dataset(request.dataset)),
                       [&](const translate::FilterForm& form) {
                         return for_tables(client, translate::build_delete_by_query_body(
                                                       request.values, request.dataset, filter_of(request), form));
                       });
}

// A table of a cluster is named "cluster:table" in SQL.
Result<json::Document> truncate(const ManticoreClient& client, const PluginRequest& request) {
  if (auto dataset = catalog::find_dataset(request.dataset); !dataset) return propagate(dataset);
  const std::optional<std::string>& cluster = client.config().cluster;
  return client.post_sql("TRUNCATE TABLE " + (cluster ? catalog::cluster_table(*cluster, request.dataset) : request.dataset));
}

}  // namespace msp::operations
