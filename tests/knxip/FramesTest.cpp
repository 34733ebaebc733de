// Byte tables for every KNXnet/IP frame the library builds and reads: each
// valid row decodes to the expected fields, round-trips through its writer,
// fails for every shorter prefix and reads the same inside a larger buffer.
#include <gtest/gtest.h>

#include <string>

#include "KnxipFrames.h"
#include "KnxipTestUtil.h"
#include "KnxipText.h"

using namespace knxip;
using knxiptest::hex;
using knxiptest::toHex;

namespace {

// Decodes one datagram with the reader of its service and writes the record
// back with the matching writer into `again`.
int decodeAndRewrite(std::span<const std::uint8_t> datagram, Bytes& again) {
  Header header;
  CReader body(std::span<const std::uint8_t>{});
  if (int rc = openFrame(datagram, header, body); rc != 0) return rc;
  again.clear();
  CWriter out(again);
  auto pair = [&](auto frame, auto read, auto write) {
    if (int rc = read(body, frame); rc != 0) return rc;
    return write(out, frame);
  };
  switch (header.service) {
    case SVC_SEARCH_REQ: return pair(SearchRequest{}, readSearchRequest, writeSearchRequest);
    case SVC_SEARCH_REQ_EXT: return pair(SearchRequestExt{}, readSearchRequestExt, writeSearchRequestExt);
    case SVC_SEARCH_RES:
    case SVC_SEARCH_RES_EXT:
      return pair(SearchResponse{}, readSearchResponse,
                  [&](CWriter& w, const SearchResponse& f) { return writeSearchResponse(w, f, header.service); });
    case SVC_DESCRIPTION_REQ: return pair(DescriptionRequest{}, readDescriptionRequest, writeDescriptionRequest);
    case SVC_DESCRIPTION_RES: return pair(DescriptionResponse{}, readDescriptionResponse, writeDescriptionResponse);
    case SVC_CONNECT_REQ: return pair(ConnectRequest{}, readConnectRequest, writeConnectRequest);
    case SVC_CONNECT_RES: return pair(ConnectResponse{}, readConnectResponse, writeConnectResponse);
    case SVC_CONNSTATE_REQ:
    case SVC_DISCONNECT_REQ:
      return pair(ChannelRequest{}, readChannelRequest,
                  [&](CWriter& w, const ChannelRequest& f) { return writeChannelRequest(w, header.service, f); });
    case SVC_CONNSTATE_RES:
    case SVC_DISCONNECT_RES:
      return pair(ChannelResponse{}, readChannelResponse,
                  [&](CWriter& w, const ChannelResponse& f) { return writeChannelResponse(w, header.service, f); });
    case SVC_DEVCFG_REQ: return pair(ConfigRequest{}, readConfigRequest, writeConfigRequest);
    case SVC_DEVCFG_ACK: return pair(ConfigAck{}, readConfigAck, writeConfigAck);
    default: return ERR_SERVICE;
  }
}

// A DEVICE_INFO DIB: TP1, status 00, 1.1.1, project 0123, serial
// 00C510000001, 224.0.23.12, MAC 025156000001, "SimGateway".
const std::string kDeviceInfo =
    "3601 02 00 1101 0123 00c510000001 e000170c 025156000001 "
    "53696d476174657761790000000000000000000000000000000000000000";
const std::string kDeviceText =
    " | device medium=02 status=00 ia=1.1.1 project=0123 serial=00c510000001 mcast=224.0.23.12 mac=025156000001 "
    "name=\"SimGateway\"";
const std::string kFamilies = "0802 0201 0301 0401";
const std::string kFamiliesText = " | families 02v1 03v1 04v1";

struct Row {
  std::string name;
  std::string bytes;
  int code;
  std::string text;          // describeFrame of a valid row
  bool roundTrip = true;     // the writer gives the same bytes back
  bool prefixesFail = true;  // no shorter prefix is a valid frame of its own (cEMI
                             // bytes past the header and optional structures may be)
};

const std::vector<Row> kRows = {
    // Section 5 examples and the other services.
    {"search request", "06100201000e 08017f0000019c40", 0, "SearchReq udp 127.0.0.1:40000"},
    {"search request route back", "06100201000e 0801000000000000", 0, "SearchReq udp 0.0.0.0:0"},
    {"search response", "06100202004c 08017f0000010e57" + kDeviceInfo + kFamilies, 0,
     "SearchRes udp 127.0.0.1:3671" + kDeviceText + kFamiliesText},
    {"search response ext", "0610020c004c 08017f0000010e57" + kDeviceInfo + kFamilies, 0,
     "SearchResExt udp 127.0.0.1:3671" + kDeviceText + kFamiliesText},
    {"search response, unknown DIB skipped", "061002020050 08017f0000010e57" + kDeviceInfo + kFamilies + "04fe00c5",
     0, "SearchRes udp 127.0.0.1:3671" + kDeviceText + kFamiliesText, false, false},
    {"full 30-character name",
     "061002040040 3601 20 01 ffff 0000 000000000001 00000000 000000000000 "
     "6b6e78642d746573742d676174657761792d776974682d33302d63686172 0402 0201",
     0,
     "DescriptionRes | device medium=20 status=01 ia=15.15.255 project=0000 serial=000000000001 mcast=0.0.0.0 "
     "mac=000000000000 name=\"knxd-test-gateway-with-30-char\" | families 02v1"},
    {"search request ext (knxultimate)", "0610020b0018 08017f0000019c40 04830901 060401020600", 0,
     "SearchReqExt udp 127.0.0.1:40000 srp!=03:0901 srp=04:01020600", true, false},
    {"description request", "06100203000e 08017f0000019c40", 0, "DescriptionReq udp 127.0.0.1:40000"},
    {"description response with every DIB",
     "06100204006e" + kDeviceInfo + kFamilies + "1003 7f000005 ffffff00 7f000001 02 01" +
         "1404 7f000005 ffffff00 7f000001 7f000001 01 00" + "0605 1101 1102",
     0,
     "DescriptionRes" + kDeviceText + kFamiliesText +
         " | ip 127.0.0.5/255.255.255.0 gw=127.0.0.1 caps=02 method=01"
         " | current ip 127.0.0.5/255.255.255.0 gw=127.0.0.1 dhcp=127.0.0.1 method=01 | addresses 1.1.1 1.1.2",
     true, false},
    {"connect request devmgmt", "061002050018 08017f0000019c40 08017f0000019c40 0203", 0,
     "ConnectReq control=udp 127.0.0.1:40000 data=udp 127.0.0.1:40000 cri type=03"},
    {"connect request tunnel", "06100205001a 0801000000000000 0801000000000000 04040200", 0,
     "ConnectReq control=udp 0.0.0.0:0 data=udp 0.0.0.0:0 cri type=04 data=0200"},
    {"connect request tcp", "061002050018 0802000000000000 0802000000000000 0203", 0,
     "ConnectReq control=tcp 0.0.0.0:0 data=tcp 0.0.0.0:0 cri type=03"},
    {"connect response ok", "061002060012 1500 08017f0000010e57 0203", 0,
     "ConnectRes ch=15 E_NO_ERROR data=udp 127.0.0.1:3671 crd type=03"},
    {"connect response error", "0610020600080022", 0, "ConnectRes ch=00 E_CONNECTION_TYPE"},
    {"connection state request", "061002070010 1500 08017f0000019c40", 0,
     "ConnStateReq ch=15 control=udp 127.0.0.1:40000"},
    {"connection state response", "0610020800081521", 0, "ConnStateRes ch=15 E_CONNECTION_ID"},
    {"disconnect request", "061002090010 1500 08017f0000010e57", 0, "DisconnectReq ch=15 control=udp 127.0.0.1:3671"},
    {"disconnect response", "06100 20a 0008 1500", 0, "DisconnectRes ch=15 E_NO_ERROR"},
    {"M_PropRead.req", "061003100011 04150000 fc000b01341001", 0, "DevCfgReq ch=15 seq=0 cemi=fc000b01341001"},
    {"positive .con", "061003100013 04150100 fb000b013410011101", 0,
     "DevCfgReq ch=15 seq=1 cemi=fb000b013410011101", true, false},
    {"negative .con", "061003100012 041502 00 fb000b0163000107", 0, "DevCfgReq ch=15 seq=2 cemi=fb000b0163000107", true, false},
    {"count read", "061003100011 0415ff00 fc0000010b1000", 0, "DevCfgReq ch=15 seq=255 cemi=fc0000010b1000"},
    {"M_PropWrite.req", "061003100015 04150300 f6000b0139 1001 7f000005", 0,
     "DevCfgReq ch=15 seq=3 cemi=f6000b013910017f000005", true, false},
    {"M_Reset.req", "06100310000b 04150400 f1", 0, "DevCfgReq ch=15 seq=4 cemi=f1"},
    {"ack", "06100311000a 04150000", 0, "DevCfgAck ch=15 seq=0 E_NO_ERROR"},
    {"ack with status", "06100311000a 04150726", 0, "DevCfgAck ch=15 seq=7 E_DATA_CONNECTION"},

    // Bad datagrams.
    {"shorter than a header", "06100201", ERR_SPACE, ""},
    {"header length 5", "05100201000e 08017f0000019c40", ERR_HEADER_LENGTH, ""},
    {"version 1.1", "06110201000e 08017f0000019c40", ERR_VERSION, ""},
    {"total length too long", "06100201000f 08017f0000019c40", ERR_TOTAL_LENGTH, ""},
    {"total length too short", "06100201000d 08017f0000019c40", ERR_TOTAL_LENGTH, ""},
    {"hpai of 7 bytes", "06100201000d 07017f0000019c", ERR_STRUCT_LENGTH, ""},
    {"hpai of 9 bytes", "06100201000f 09017f0000019c4000", ERR_STRUCT_LENGTH, ""},
    {"hpai length beyond the body", "06100201000e 0a017f0000019c40", ERR_SPACE, ""},
    {"hpai protocol 3", "06100201000e 08037f0000019c40", ERR_HOST_PROTOCOL, ""},
    {"tcp hpai with an address", "06100203000e 08027f0000019c40", ERR_HOST_PROTOCOL, ""},
    {"search request with trailing bytes", "06100201000f 08017f0000019c40 00", ERR_TRAILING, ""},
    {"device info of 53 bytes", "06100204003f 3501" + std::string(102, '0') + "0402 0201", ERR_STRUCT_LENGTH, ""},
    {"device info of 55 bytes", "061002040041 3701" + std::string(106, '0') + "0402 0201", ERR_STRUCT_LENGTH, ""},
    {"DIB length 0", "06100204000c 0000 0402 0201", ERR_STRUCT_LENGTH, ""},
    {"DIB length 1", "06100204000c 0100 0402 0201", ERR_STRUCT_LENGTH, ""},
    {"families DIB beyond the body", "061002040042" + kDeviceInfo + "0a02 0201 0301", ERR_SPACE, ""},
    {"families DIB of odd length", "061002040041" + kDeviceInfo + "0502 020103", ERR_STRUCT_LENGTH, ""},
    {"ip config of 15 bytes", "061002040053" + kDeviceInfo + kFamilies + "0f03 7f000005 ffffff00 7f000001 02",
     ERR_STRUCT_LENGTH, ""},
    {"search response without families", "061002020044 08017f0000010e57" + kDeviceInfo, ERR_DIB_MISSING, ""},
    {"description response without device info", "06100204000e" + kFamilies, ERR_DIB_MISSING, ""},
    {"SRP of length 1", "0610020b000f 08017f0000019c40 01", ERR_STRUCT_LENGTH, ""},
    {"CRI of length 1", "061002050017 08017f0000019c40 08017f0000019c40 01", ERR_STRUCT_LENGTH, ""},
    {"devmgmt CRI beyond the body", "061002050018 08017f0000019c40 08017f0000019c40 0303", ERR_SPACE, ""},
    {"connect response ok without CRD", "061002060010 1500 08017f0000010e57", ERR_SPACE, ""},
    {"connection header of 5 bytes", "061003100012 0515000000 fc000b01341001", ERR_STRUCT_LENGTH, ""},
    {"cEMI cut inside its header", "061003100010 04150000 fc000b013410", ERR_CEMI, ""},
    {"no cEMI at all", "06100310000a 04150000", ERR_CEMI, ""},
    {"ack with a trailing byte", "06100311000b 0415000000", ERR_TRAILING, ""},
    {"unknown service", "061004200006", ERR_SERVICE, ""},
    {"routing indication", "06100530000a 29000000", ERR_SERVICE, ""},
};

// The datagram with its total length set to its size (a valid header for a prefix).
Bytes withTotalLength(Bytes bytes) {
  if (bytes.size() >= 6) {
    bytes[4] = static_cast<std::uint8_t>(bytes.size() >> 8);
    bytes[5] = static_cast<std::uint8_t>(bytes.size());
  }
  return bytes;
}

TEST(KnxipFrames, ByteTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = hex(row.bytes);
    // Inside a larger buffer, after filler bytes and before trailing ones.
    Bytes padded;
    padded.reserve(bytes.size() + 4);
    for (int i = 0; i < 3; ++i) padded.push_back(0xEE);
    for (std::uint8_t b : bytes) padded.push_back(b);
    padded.push_back(0xEE);
    for (std::span<const std::uint8_t> view :
         {std::span<const std::uint8_t>(bytes), std::span<const std::uint8_t>(padded).subspan(3, bytes.size())}) {
      Bytes again;
      ASSERT_EQ(decodeAndRewrite(view, again), row.code) << errorText(decodeAndRewrite(view, again));
      if (row.code != 0) continue;
      EXPECT_EQ(describeFrame(view), row.text);
      if (row.roundTrip) {
        EXPECT_EQ(toHex(again), toHex(bytes));
      }
    }
    if (row.code != 0) continue;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      Bytes again;
      EXPECT_EQ(decodeAndRewrite(prefix, again), n < 6 ? ERR_SPACE : ERR_TOTAL_LENGTH);
      if (n < 6) continue;
      // The same prefix with a header that agrees: the body must not read,
      // unless it ends at the edge of an optional structure and is then a
      // frame of its own that writes back unchanged.
      const Bytes cut = withTotalLength(prefix);
      const int rc = decodeAndRewrite(cut, again);
      if (row.prefixesFail || rc != 0) {
        EXPECT_NE(rc, 0);
      } else {
        EXPECT_EQ(toHex(again), toHex(cut));
      }
    }
  }
}

// Structures read at a non-zero offset of a cursor, and their bounds.
TEST(KnxipFrames, StructuresAtAnOffset) {
  const Bytes bytes = hex("eeee 08017f0000010e57 0203 04150700");
  CReader in(bytes);
  ASSERT_EQ(in.setPosition(2), 0);
  Hpai hpai;
  ConnectionInfo crd;
  ConnHeader header;
  ASSERT_EQ(readHpai(in, hpai), 0);
  ASSERT_EQ(readConnectionInfo(in, crd), 0);
  ASSERT_EQ(readConnHeader(in, header), 0);
  EXPECT_EQ(hpai, (Hpai{HP_IPV4_UDP, Endpoint{0x7F000001, 3671}}));
  EXPECT_EQ(crd, (ConnectionInfo{CT_DEVICE_MGMT, {}}));
  EXPECT_EQ(header, (ConnHeader{0x15, 7, 0}));
  EXPECT_EQ(in.remaining(), 0u);
  std::uint8_t v = 0;
  EXPECT_EQ(in.u8(v), ERR_SPACE);
  EXPECT_EQ(in.setPosition(bytes.size() + 1), ERR_SPACE);
}

TEST(KnxipFrames, WritersRefuseWhatDoesNotFit) {
  Bytes bytes;
  CWriter small(bytes, 10);
  EXPECT_EQ(writeSearchRequest(small, SearchRequest{}), ERR_SPACE);
  EXPECT_LE(bytes.size(), 10u);

  auto rc = [](auto write) {
    Bytes b;
    CWriter out(b);
    return write(out);
  };
  DescriptionResponse longName;
  longName.dibs.device = DeviceInfo{};
  longName.dibs.device->name = std::string(31, 'x');
  longName.dibs.families = std::vector<ServiceFamily>{{SF_CORE, 1}};
  EXPECT_EQ(rc([&](CWriter& w) { return writeDescriptionResponse(w, longName); }), ERR_VALUE);
  longName.dibs.device->name.resize(30);
  EXPECT_EQ(rc([&](CWriter& w) { return writeDescriptionResponse(w, longName); }), 0);
  longName.dibs.families->resize(127);
  EXPECT_EQ(rc([&](CWriter& w) { return writeDescriptionResponse(w, longName); }), ERR_VALUE);

  EXPECT_EQ(rc([](CWriter& w) { return writeSearchResponse(w, SearchResponse{}); }), ERR_DIB_MISSING);
  EXPECT_EQ(rc([](CWriter& w) { return writeConfigRequest(w, ConfigRequest{1, 0, {0xFC, 0x00}}); }), ERR_CEMI);
  EXPECT_EQ(rc([](CWriter& w) { return writeConfigRequest(w, ConfigRequest{1, 0, {}}); }), ERR_CEMI);
  EXPECT_EQ(rc([](CWriter& w) { return writeChannelRequest(w, SVC_CONNECT_REQ, ChannelRequest{}); }), ERR_SERVICE);
  EXPECT_EQ(rc([](CWriter& w) { return writeSearchRequestExt(w, SearchRequestExt{{}, {Srp{false, 0x81, {}}}}); }),
            ERR_VALUE);

  // The largest frame the total length can describe, and one byte more.
  ConfigRequest big{1, 0, Bytes(0xFFFF - 10, 0xF1)};
  EXPECT_EQ(rc([&](CWriter& w) { return writeConfigRequest(w, big); }), 0);
  big.cemi.push_back(0);
  EXPECT_EQ(rc([&](CWriter& w) { return writeConfigRequest(w, big); }), ERR_SPACE);
}

TEST(KnxipFrames, CemiLooksComplete) {
  struct Case {
    const char* bytes;
    bool complete;
  };
  const Case cases[] = {
      {"", false},           {"f1", true},           {"f0", true},           {"fc000b013410", false},
      {"fc000b01341001", true}, {"fb000b0163000107", true}, {"f8000b0134", true}, {"f8000b01", false},
      {"f5000b013910", false}, {"29", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(cemiLooksComplete(hex(c.bytes)), c.complete);
  }
}

TEST(KnxipFrames, StatusAndErrorTexts) {
  EXPECT_STREQ(statusText(ST_NO_MORE_CONNECTIONS), "E_NO_MORE_CONNECTIONS");
  EXPECT_STREQ(statusText(ST_CONNECTION_ID), "E_CONNECTION_ID");
  EXPECT_STREQ(statusText(0x99), "E_UNKNOWN");
  for (const ErrorName& e : kErrorNames) EXPECT_STRNE(errorText(e.code), "unknown error");
  EXPECT_STREQ(errorText(999), "unknown error");
}

}  // namespace
