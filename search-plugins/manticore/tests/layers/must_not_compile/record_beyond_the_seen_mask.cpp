// The engine marks the members it has seen in a 32-bit mask: a 33rd member
// would share a bit with none and go unmarked.
#include "request/record.h"

struct Record {};
constexpr msp::request::MemberRule<Record> kRules[33] = {};
constexpr msp::request::RecordShape kShape = msp::request::record_shape("struct Record", kRules);

int main() { return static_cast<int>(kShape.members); }
