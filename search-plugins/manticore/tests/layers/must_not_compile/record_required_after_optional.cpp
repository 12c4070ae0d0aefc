// A record's required members come first: the engine checks only a leading
// run of them, so a required member after an optional one would go unchecked.
#include "request/record.h"

struct Record {};
constexpr msp::request::MemberRule<Record> kRules[] = {{"a", nullptr}, {"b", nullptr, true}};
constexpr msp::request::RecordShape kShape = msp::request::record_shape("struct Record", kRules);

int main() { return static_cast<int>(kShape.required); }
