// The write operations: "upsert", "patch", "delete", "delete_by_query" and
// "truncate". Every check on the request comes before anything is sent.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "operations/handlers.h"
#include "operations/manticore_id.h"
#include "translate/filter.h"

namespace msp::operations {
namespace {

using json::Member;
using json::Object;
using json::Value;

// Members must be given in ascending key order.
Value sorted_object(std::vector<Member> members) { return Value(Object::from_sorted_members(std::move(members))); }

const request::Filter* filter_of(const PluginRequest& request) {
  return request.query && request.query->filter ? &*request.query->filter : nullptr;
}

}  // namespace

// Documents go one by one, in list order; the first refusal ends the call and
// leaves the earlier documents written (there is no rollback). The server
// never stores document id 0 (it files such a document under a generated id),
// so an id that maps to 0 is refused before anything is sent.
Result<json::Value> upsert(const ManticoreClient& client, const PluginRequest& request) {
  std::vector<std::uint64_t> ids;
  ids.reserve(request.documents.size());
  for (const request::Document& document : request.documents) {
    ids.push_back(manticore_id(document.id));
    if (ids.back() == 0) return fail("upsert requires document ids other than 0");
  }
  for (std::size_t i = 0; i < request.documents.size(); ++i) {
    std::vector<Member> body;
    body.reserve(3);
    body.push_back(Member{"doc", request.documents[i].source});
    body.push_back(Member{"id", Value(ids[i])});
    body.push_back(Member{"index", Value(request.dataset)});
    if (auto answer = client.post_json("/replace", sorted_object(std::move(body))); !answer) {
      return propagate(answer);
    }
  }
  Object result;
  result.set("replaced", Value(static_cast<std::uint64_t>(request.documents.size())));
  return Value(std::move(result));
}

Result<json::Value> patch(const ManticoreClient& client, const PluginRequest& request) {
  if (!request.patch) return fail("patch requires document fields");
  std::vector<Member> body;
  body.reserve(3);
  body.push_back(Member{"doc", *request.patch});
  if (request.id) {
    body.push_back(Member{"id", Value(manticore_id(*request.id))});
    body.push_back(Member{"index", Value(request.dataset)});
  } else {
    if (!request.query) return fail("patch requires document id or query");
    json::Array must;
    must.push_back(translate::write_query(filter_of(request)));
    Object wrapped;
    wrapped.set("must", Value(std::move(must)));
    Object query;
    query.set("bool", Value(std::move(wrapped)));
    body.push_back(Member{"index", Value(request.dataset)});
    body.push_back(Member{"query", Value(std::move(query))});
  }
  return client.post_json("/update", sorted_object(std::move(body)));
}

Result<json::Value> delete_document(const ManticoreClient& client, const PluginRequest& request) {
  if (!request.id) return fail("delete requires document id");
  std::vector<Member> body;
  body.reserve(2);
  body.push_back(Member{"id", Value(manticore_id(*request.id))});
  body.push_back(Member{"index", Value(request.dataset)});
  return client.post_json("/delete", sorted_object(std::move(body)));
}

// No query or no filter deletes every document of the table.
Result<json::Value> delete_by_query(const ManticoreClient& client, const PluginRequest& request) {
  std::vector<Member> body;
  body.reserve(2);
  body.push_back(Member{"index", Value(request.dataset)});
  body.push_back(Member{"query", translate::write_query(filter_of(request))});
  return client.post_json("/delete", sorted_object(std::move(body)));
}

Result<json::Value> truncate(const ManticoreClient& client, const PluginRequest& request) {
  if (auto dataset = catalog::find_dataset(request.dataset); !dataset) {
    return propagate(dataset);
  }
  return client.post_sql("TRUNCATE TABLE " + request.dataset);
}

}  // namespace msp::operations
