// A table indexed by an enumeration is read with an enumerator only, never
// with a number that may lie past its end.
#include <string_view>

#include "base/enum_table.h"
#include "request/types.h"

using msp::request::AggregationOp;

constexpr msp::EnumTable<AggregationOp, std::string_view> kWords{
    {"count", "count_distinct", "sum", "avg", "min", "max"}};

int main() { return kWords[6].empty() ? 1 : 0; }
