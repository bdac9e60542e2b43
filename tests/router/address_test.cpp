// What a router may send as its external address, and what is ever shown of it.
#include <gtest/gtest.h>

#include <string>

#include "router/address.h"

namespace vh::router {
namespace {

// Checks the sorting of address texts into kinds by ClassifyExternal, and the conversion between
// text and number by DottedIPv4 and ParsePlainIPv4. The first is driven by a table of texts with
// their expected kinds, where each row runs as a test of its own. The second is a round trip that
// needs no table.
struct AddressCase {
  std::string text;
  AddressKind kind;
};

// Empty because the parameter is the whole state; the class only gives TEST_P and the table a
// common name.
class ExternalAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ExternalAddress, IsClassified) {
  EXPECT_EQ(ClassifyExternal(GetParam().text), GetParam().kind);
}

// Valid rows sit on both sides of range edges: 172.31 is private and 172.32 public, 100.127 is
// carrier and 100.128 public. Among the invalid ones, 4294967297 is 2^32 + 1 and would pass as 1
// if it wrapped in 32 bits, and 16909060 is the single-number form of octets 1, 2, 3, 4. The text
// with a zero byte needs its explicit length of 12, or the string would end at that byte and look
// valid.
INSTANTIATE_TEST_SUITE_P(
    FromRouters, ExternalAddress,
    ::testing::Values(
        AddressCase{"203.0.113.7", AddressKind::Public},
        AddressCase{"8.8.4.4", AddressKind::Public}, AddressCase{"11.77.0.1", AddressKind::Public},
        AddressCase{"223.255.255.254", AddressKind::Public},
        AddressCase{"192.168.0.1", AddressKind::Private},
        AddressCase{"10.0.0.138", AddressKind::Private},
        AddressCase{"172.31.255.1", AddressKind::Private},
        AddressCase{"172.32.0.1", AddressKind::Public},
        AddressCase{"100.64.12.3", AddressKind::Carrier},
        AddressCase{"100.127.255.254", AddressKind::Carrier},
        AddressCase{"100.128.0.1", AddressKind::Public},
        AddressCase{"0.0.0.0", AddressKind::Unusable},
        AddressCase{"127.0.0.1", AddressKind::Unusable},
        AddressCase{"169.254.1.1", AddressKind::Unusable},
        AddressCase{"224.0.0.1", AddressKind::Unusable},
        AddressCase{"239.255.255.250", AddressKind::Unusable},
        AddressCase{"255.255.255.255", AddressKind::Unusable},
        // Garbage and tricks: never shown.
        AddressCase{"", AddressKind::Invalid}, AddressCase{"1.2.3", AddressKind::Invalid},
        AddressCase{"1.2.3.4.5", AddressKind::Invalid}, AddressCase{"1.2.3.", AddressKind::Invalid},
        AddressCase{".1.2.3", AddressKind::Invalid}, AddressCase{"1..2.3", AddressKind::Invalid},
        AddressCase{"256.1.1.1", AddressKind::Invalid},
        AddressCase{"1.2.3.999", AddressKind::Invalid},
        AddressCase{"1.2.3.0004", AddressKind::Invalid},
        AddressCase{"01.2.3.4", AddressKind::Invalid},  // octal to some parsers
        AddressCase{"1.2.3.010", AddressKind::Invalid},
        AddressCase{"0x7f.0.0.1", AddressKind::Invalid},
        AddressCase{"+1.2.3.4", AddressKind::Invalid},
        AddressCase{"-1.2.3.4", AddressKind::Invalid},
        AddressCase{" 1.2.3.4", AddressKind::Invalid},
        AddressCase{"1.2.3.4 ", AddressKind::Invalid},
        AddressCase{"1.2.3.4\n", AddressKind::Invalid},
        AddressCase{"1.2.3.4\r\nSet-Cookie: x", AddressKind::Invalid},
        AddressCase{std::string("1.2.3.4\0evil", 12), AddressKind::Invalid},
        AddressCase{"1.2.3.4/24", AddressKind::Invalid},
        AddressCase{"1.2.3.4:8501", AddressKind::Invalid},
        AddressCase{"16909060", AddressKind::Invalid},
        AddressCase{"::ffff:1.2.3.4", AddressKind::Invalid},
        AddressCase{"2001:db8::1", AddressKind::Invalid},
        AddressCase{"\xd9\xa1.2.3.4", AddressKind::Invalid},  // an Arabic-Indic digit one
        AddressCase{"<b>1.2.3.4</b>", AddressKind::Invalid},
        AddressCase{"1.2.3.4; /kick Ana", AddressKind::Invalid},
        AddressCase{"4294967297.1.1.1", AddressKind::Invalid},
        AddressCase{"99999999999999999999.1.1.1", AddressKind::Invalid},
        AddressCase{std::string(4096, '1'), AddressKind::Invalid}));

// Each octet position takes all 256 values. The third runs backwards and never equals the others,
// so moving it to another place is noticed: v = 1 gives octets 1, 1, 254, 1.
TEST(PlainIPv4, RoundTripsEveryOctetValue) {
  for (unsigned v = 0; v < 256; ++v) {
    const std::uint32_t address = (v << 24) | (v << 16) | (255 - v) << 8 | v;
    const auto parsed = ParsePlainIPv4(DottedIPv4(address));
    // Asserted because the next line dereferences the result.
    ASSERT_TRUE(parsed) << DottedIPv4(address);
    EXPECT_EQ(*parsed, address);
  }
}

}  // namespace
}  // namespace vh::router
