// Operation -> handler.
#include "operations/dispatch.h"

#include "operations/read_ops.h"
#include "operations/schema_ops.h"
#include "operations/server_ops.h"
#include "operations/write_ops.h"

namespace msp::operations {

OperationResult dispatch(const transport::ManticoreClient& client, const request::PluginRequest& request) {
  using request::Operation;
  switch (request.operation) {
    case Operation::describe:
      return describe();
    case Operation::ping:
      return ping(client);
    case Operation::ensure_schema:
      return ensure_schema(client, request.dataset);
    case Operation::schema_status:
      return schema_status(client, request.dataset);
    case Operation::upsert:
      return upsert(client, request);
    case Operation::patch:
      return patch(client, request);
    case Operation::get:
      return get(client, request);
    case Operation::search:
    case Operation::query:
    case Operation::scan:
    case Operation::count:
    case Operation::aggregate:
      return search_family(client, request);
    case Operation::delete_:
      return delete_document(client, request);
    case Operation::delete_by_query:
      return delete_by_query(client, request);
    case Operation::truncate:
      return truncate(client, request);
    case Operation::kCount:
      break;
  }
  // Unreachable for a decoded request: the enumeration is closed.
  return fail("unknown operation");
}

}  // namespace msp::operations
