#include "operations/manticore_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace msp::operations {
namespace {

struct Case {
  std::string_view id;
  std::uint64_t expected;
};

// Expected hash values are FNV-1a 64 of the id's bytes with bit 63 cleared,
// worked out independently of this code.
const Case kCases[] = {
    // Decimal: optional '+', digits, up to 2^64-1.
    {"42", 42},
    {"+7", 7},
    {"007", 7},
    {"0", 0},
    {"+0", 0},
    {"18446744073709551615", 18446744073709551615ULL},
    {"9223372036854775808", 9223372036854775808ULL},  // bit 63 stays for decimals
    // UUID: the last 16 hex digits, bit 63 cleared; dashes anywhere, either case.
    {"550e8400-e29b-41d4-a716-446655440000", 2816513823274696704ULL},
    {"550e8400e29b41d4a716446655440000", 2816513823274696704ULL},
    {"550E8400-E29B-41D4-A716-446655440000", 2816513823274696704ULL},
    {"-550e-8400e29b41d4a716446655440000--", 2816513823274696704ULL},
    {"ffffffff-ffff-ffff-ffff-ffffffffffff", 0x7fffffffffffffffULL},
    // 32 decimal digits are too large for the decimal rule and read as hex.
    {"12345678123456781234567812345678", 1311768465173141112ULL},
    // Hash: everything else, over the text as given.
    {"abc", 7430836138530658123ULL},
    {"", 5472609002491880229ULL},
    {"-5", 562966479190349815ULL},
    {"18446744073709551616", 7922582071992402285ULL},
    {"99999999999999999999", 7257978497991317721ULL},
    {"+", 3414755790072942794ULL},
    {"-", 3414749193003173528ULL},
    {"++7", 1324410237171127276ULL},
    {" 42", 4858482500646266841ULL},
    {"42 ", 3157632571470977817ULL},
    {"0x10", 2893800233603254740ULL},
    {"---", 6808532343466963526ULL},
    {"\xc3\xa9", 775207407765167617ULL},
    {"550e8400-e29b-41d4-a716-44665544000", 2991832943253420712ULL},   // 31 hex digits
    {"550e8400e29b41d4a7164466554400001", 7996208718407323745ULL},     // 33 hex digits
    {"550e8400e29b41d4a716446655440000g", 7996263693988734295ULL},     // a non-hex character
};

TEST(ManticoreId, MapsEveryFormOfId) {
  for (const Case& c : kCases) EXPECT_EQ(manticore_id(c.id), c.expected) << '"' << c.id << '"';
}

}  // namespace
}  // namespace msp::operations
