/*
 * Prefers a numeric cursor as the page start; an absent or unparsable one silently yields the
 * query's offset.
 */
#include "request/effective_offset.h"

#include "request/types.h"
#include "request/unsigned_decimal.h"

namespace msp::request {

std::uint64_t effective_offset(const Query& query) {
  if (!query.cursor) return query.offset;
  return parse_unsigned_decimal(*query.cursor).value_or(query.offset);
}

}  // namespace msp::request
