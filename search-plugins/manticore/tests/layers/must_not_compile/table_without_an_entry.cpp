// A table indexed by an enumeration holds one entry per enumerator: a table of
// the aggregation operations' words that lacks one (as after a seventh
// operation was added) does not compile.
#include <string_view>

#include "base/enum_table.h"
#include "request/types.h"

using msp::request::AggregationOp;

constexpr msp::EnumTable<AggregationOp, std::string_view> kWords{{"count", "count_distinct", "sum", "avg", "min"}};

int main() { return kWords[AggregationOp::min].empty() ? 1 : 0; }
