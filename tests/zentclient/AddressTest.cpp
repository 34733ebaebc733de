#include <gtest/gtest.h>

#include <stdexcept>

#include "CHPAI.h"
#include "EIBGroupAddr.h"
#include "EIBPhysicalAddr.h"
#include "ZentFieldCodec.h"
#include "ZentTestUtil.h"

using namespace tovik;
using zenttest::bytesOf;
using zenttest::toHex;

namespace {

TEST(EIBGroupAddr, RawRange) {
  for (std::uint16_t raw : {0x0000, 0x8000, 0xFFFF}) {
    SCOPED_TRACE(raw);
    try {
      EIBGroupAddr a(static_cast<std::uint16_t>(raw));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "EIBGroupAddr: argument(s) would not yield a correct group address");
    }
  }
  EXPECT_EQ(EIBGroupAddr(0x7FFF).raw(), 0x7FFF);
  EXPECT_EQ(EIBGroupAddr(1).raw(), 1);
  EXPECT_FALSE(EIBGroupAddr(1).useMiddleGroup);  // the process-wide default
}

TEST(EIBGroupAddr, TextForms) {
  EIBGroupAddr three(std::string("1/2/3"));
  EXPECT_EQ(three.raw(), (1 << 11) | (2 << 8) | 3);
  EXPECT_EQ(three.toString(), "1/2/3");
  EIBGroupAddr two(std::string("15/2047"));
  EXPECT_EQ(two.raw(), 0x7FFF);
  EXPECT_EQ(two.toString(), "15/2047");
  EXPECT_THROW(two.middleGroup(), std::logic_error);
  for (const char* bad : {"1", "1/2/3/4", "a/b", "1//2", "1/2/", ""}) {
    SCOPED_TRACE(bad);
    try {
      EIBGroupAddr a{std::string(bad)};
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), EIBGroupAddr::kMessages[1]);
    }
  }
  for (const char* bad : {"16/1", "1/8/1", "1/1/256", "0/0/0", "0/0"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(EIBGroupAddr{std::string(bad)}, std::invalid_argument);
  }
}

TEST(EIBPhysicalAddr, TextForms) {
  EIBPhysicalAddr a(std::string("1.1.5"));
  EXPECT_EQ(a.raw(), 0x1105);
  EXPECT_EQ(a.toString(), "1.1.5");
  EXPECT_EQ(EIBPhysicalAddr(0xFFFF).toString(), "15.15.255");
  EXPECT_THROW(EIBPhysicalAddr(std::string("1.1")), std::invalid_argument);
  EXPECT_THROW(EIBPhysicalAddr(std::string("16.1.1")), std::invalid_argument);
  EXPECT_THROW(a.set(1, 1, 256), std::invalid_argument);
}

// The UDP endpoint keeps address and port in network order and writes them
// as stored; the TCP endpoint keeps them in host order and converts them
// once. Both must give the same wire bytes but for the protocol code.
TEST(CHPAI, EndpointsWriteNetworkOrder) {
  const CHPAIUDP udp("192.168.1.10", 3671);
  EXPECT_EQ(udp.addressText(), "192.168.1.10");
  EXPECT_EQ(udp.portNumber(), 3671);
  const CHPAITCP tcp(0xC0A8010A, 3671);  // host byte order
  const struct {
    const char* name;
    const CHPAI& endpoint;
    const char* bytes;
  } rows[] = {
      {"UDP", udp, "08 01 C0 A8 01 0A 0E 57"},
      {"TCP", tcp, "08 02 C0 A8 01 0A 0E 57"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int rc = -1;
    const auto bytes = bytesOf(
        [&](CStc& out) {
          if (int r = out.allocate(8); r != 0) return r;
          return encodeField(out, FT_HPAI, row.endpoint);
        },
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(toHex(bytes), row.bytes);
  }
}

TEST(CHPAI, CopiesKeepTheConcreteClass) {
  const CHPAIUDP udp("10.0.0.1", 1);
  auto copy = copyHpai(udp);
  ASSERT_NE(dynamic_cast<CHPAIUDP*>(copy.get()), nullptr);
  EXPECT_EQ(static_cast<CHPAIUDP*>(copy.get())->addressText(), "10.0.0.1");
  auto tcp = copyHpai(CHPAITCP(5, 6));
  ASSERT_NE(dynamic_cast<CHPAITCP*>(tcp.get()), nullptr);
  EXPECT_EQ(static_cast<CHPAITCP*>(tcp.get())->port, 6);
  CHPAIUDP odd;
  odd.hostProtocol = 7;
  EXPECT_EQ(copyHpai(odd), nullptr);
  EXPECT_EQ(CHPAIUDP("1.2.3", 0).addressText(), "1.2.0.3");
  EXPECT_THROW(CHPAIUDP("1.2.3.x", 0), std::invalid_argument);
}

}  // namespace
