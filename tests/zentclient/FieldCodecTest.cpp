#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "ZentFieldCodec.h"
#include "ZentTestUtil.h"

using namespace tovik;
using namespace zenttest;

namespace {

std::string render(const CVTListEntry& e) {
  std::string out = std::to_string(e.tag()) + ":";
  switch (e.tag()) {
    case FT_STRING: return out + e.text;
    case FT_ARRAY: {
      out += e.array.elementType() == FT_UINT8 ? "u8[" : "u16[";
      for (std::uint16_t i = 0; i < e.array.size(); ++i)
        out.append(i ? "," : "").append(
            std::to_string(e.array.elementType() == FT_UINT8 ? e.array.bytes()[i] : e.array.words()[i]));
      return out + "]";
    }
    case FT_IPADDR: return out + toHex(Bytes(e.raw.begin(), e.raw.end()));
    case FT_PORT: return out + toHex(Bytes(e.raw.begin(), e.raw.begin() + 2));
    default: return out + std::to_string(e.number);
  }
}

// Decodes one field of `type` and renders it as text; re-encodes it into
// `again` where the direction is supported (else leaves it empty).
int decodeAs(std::uint16_t type, CStc& in, std::string& text, Bytes& again) {
  again.clear();
  auto encodeBack = [&](auto&& writer) {
    int rc = 0;
    again = bytesOf(
        [&](CStc& out) {
          if (int r = out.allocate(2000); r != 0) return r;
          int w = writer(out);
          (void)out.allocate(out.position());  // keep exactly what was written
          return w;
        },
        &rc);
    if (rc != 0) again = {0xBA, 0xD0};
  };
  int rc = 0;
  switch (type) {
    case FT_UINT8: case FT_INT8: {
      std::uint8_t v = 0;
      rc = decodeField(in, type, v);
      text = std::to_string(v);
      encodeBack([&](CStc& out) { return encodeField(out, type, v); });
      break;
    }
    case FT_UINT16: case FT_INT16: case FT_PORT: {
      std::uint16_t v = 0;
      rc = decodeField(in, type, v);
      text = std::to_string(type == FT_PORT ? ntohs(v) : v);
      encodeBack([&](CStc& out) { return encodeField(out, type, v); });
      break;
    }
    case FT_LONG: case FT_UINT32: case FT_INT32: case FT_IPADDR: {
      std::uint32_t v = 0;
      rc = decodeField(in, type, v);
      if (type == FT_IPADDR) {
        char t[INET_ADDRSTRLEN];
        in_addr a{v};
        text = inet_ntop(AF_INET, &a, t, sizeof t);
      } else {
        text = std::to_string(v);
      }
      encodeBack([&](CStc& out) { return encodeField(out, type, v); });
      break;
    }
    case FT_STRING: {
      std::string v;
      rc = decodeField(in, type, v);
      text = v;
      encodeBack([&](CStc& out) { return writeStringValue(out, v); });
      break;
    }
    case FT_BYTES: {
      Bytes v;
      rc = decodeField(in, type, v);
      text = toHex(v);
      encodeBack([&](CStc& out) { return encodeField(out, type, v); });
      break;
    }
    case FT_RECORDS: {
      std::vector<PropertyRecord> v;
      rc = decodeField(in, type, v);
      for (const auto& r : v)
        text += std::to_string(r.kind) + "/" + std::to_string(r.object) + "/" + std::to_string(r.instance) + "/" +
                std::to_string(r.property) + ";";
      encodeBack([&](CStc& out) { return encodeField(out, type, v); });
      break;
    }
    case FT_ARRAY: {
      CVTListEntry e;
      e.setTag(FT_ARRAY);
      rc = decodeField(in, type, e.array);
      text = render(e);
      encodeBack([&](CStc& out) { return writeArrayValue(out, e.array); });
      break;
    }
    case FT_VALUE: {
      CVTListEntry v;
      rc = decodeField(in, type, v);
      text = render(v);
      encodeBack([&](CStc& out) { return writeTypedValue(out, v); });
      break;
    }
    case FT_VALUES: {
      std::vector<CVTListEntry> v;
      rc = decodeField(in, type, v);
      for (const auto& e : v) text += render(e) + ";";
      encodeBack([&](CStc& out) { return writeTypedValues(out, v); });
      break;
    }
    default: {
      std::uint32_t v = 0;
      rc = decodeField(in, type, v);
      text = "-";
    }
  }
  return rc;
}

struct Row {
  const char* name;
  std::uint16_t type;
  const char* bytes;
  int code;
  const char* expected;  // rendered value for code 0
  bool roundTrip;
};

const Row kRows[] = {
    {"uint8", FT_UINT8, "2A", 0, "42", true},
    {"int8", FT_INT8, "FF", 0, "255", true},
    {"uint16", FT_UINT16, "12 34", 0, "4660", true},
    {"int16", FT_INT16, "FF FE", 0, "65534", true},
    {"uint32", FT_UINT32, "01 02 03 04", 0, "16909060", true},
    {"long", FT_LONG, "80 00 00 01", 0, "2147483649", true},
    {"ipaddr", FT_IPADDR, "C0 A8 01 0A", 0, "192.168.1.10", true},
    {"port", FT_PORT, "0E 57", 0, "3671", true},
    {"string stops at zero", FT_STRING, "00 05 61 62 00 63 64", 0, "ab", false},
    {"string", FT_STRING, "00 02 68 69", 0, "hi", true},
    {"empty string", FT_STRING, "00 00", 0, "", true},
    {"bytes", FT_BYTES, "00 03 01 02 03", 0, "01 02 03", true},
    {"no bytes", FT_BYTES, "00 00", 0, "", true},
    {"records", FT_RECORDS, "00 01 00 06 80 02 00 00 00 05 A0 02", 0, "6/32770/5/40962;", true},
    {"u8 array", FT_ARRAY, "00 0A 00 02 11 22", 0, "21:u8[17,34]", true},
    {"u16 array", FT_ARRAY, "00 0B 00 01 12 34", 0, "21:u16[4660]", true},
    {"value without value bytes", FT_VALUE, "00 02", 0, "2:0", true},
    {"unknown value tag", FT_VALUE, "00 30", 0, "48:0", true},
    {"uint8 value", FT_VALUE, "00 0A 07", 0, "10:7", true},
    {"string value", FT_VALUE, "00 01 00 02 68 69", 0, "1:hi", true},
    {"values", FT_VALUES, "00 03 00 0A 07 00 01 00 02 68 69 00 16", 0, "10:7;1:hi;22:0;", true},
    // Bad input: counts larger than the body, unsupported element types.
    {"records count above body", FT_RECORDS, "00 02 00 06 80 02 00 00 00 05 A0 02", ERR_SPACE, "", false},
    {"values count above body", FT_VALUES, "FF FF 00 0A 07", ERR_SPACE, "", false},
    {"array count above body", FT_ARRAY, "00 0B 7F FF 12 34", ERR_SPACE, "", false},
    {"array of longs", FT_ARRAY, "00 03 00 01 00 00 00 01", ERR_SPACE, "", false},
    {"string count above body", FT_STRING, "FF FF 61", ERR_SPACE, "", false},
    {"value ends inside its value", FT_VALUE, "00 0C 00 00", ERR_SPACE, "", false},
    {"hpai is not decoded", FT_HPAI, "08 01 C0 A8 01 0A 0E 57", ERR_FIELD_TYPE, "", false},
};

TEST(FieldCodec, ByteTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = fromHex(row.bytes);
    for (std::uint16_t offset : {0, 3}) {
      Reader r(bytes, offset);
      std::string text;
      Bytes again;
      ASSERT_EQ(decodeAs(row.type, r.cursor, text, again), row.code);
      if (row.code != 0) {
        EXPECT_EQ(r.cursor.position(), offset) << "a failed field moves nothing";
        continue;
      }
      EXPECT_EQ(text, row.expected);
      EXPECT_EQ(r.cursor.remaining(), 0) << "consumed exactly the field";
      if (row.roundTrip) {
        EXPECT_EQ(toHex(again), toHex(bytes));
      }
    }
    if (row.code != 0) continue;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      SCOPED_TRACE(n);
      Reader r(Bytes(bytes.begin(), bytes.begin() + n));
      std::string text;
      Bytes again;
      EXPECT_EQ(decodeAs(row.type, r.cursor, text, again), ERR_SPACE);
      EXPECT_EQ(r.cursor.position(), 0);
    }
  }
}

TEST(FieldCodec, DirectionsAndEmptyTypes) {
  CNBuffer buffer;
  CNBStc out(&buffer);
  ASSERT_EQ(out.allocate(16), 0);
  EXPECT_EQ(encodeField(out, FT_STRING, std::string("x")), ERR_FIELD_TYPE);
  EXPECT_EQ(encodeField(out, 4, std::uint32_t{1}), ERR_FIELD_TYPE);
  EXPECT_EQ(encodeField(out, FT_UINT16, std::uint32_t{1}), ERR_FIELD_TYPE);  // width must match
  for (std::uint16_t empty : {0, 2, 7, 8, 9, 16, 22, 23, 24, 26, 30, 0xFFFF}) {
    SCOPED_TRACE(empty);
    EXPECT_EQ(encodeField(out, empty, std::uint32_t{7}), 0);
    std::uint32_t v = 9;
    EXPECT_EQ(decodeField(out, empty, v), 0);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(fieldSize(empty), 0);
  }
  EXPECT_EQ(out.position(), 0) << "empty types write nothing";
  std::uint32_t v = 0;
  EXPECT_EQ(decodeField(out, 5, v), ERR_FIELD_TYPE);
  EXPECT_EQ(out.position(), 0);
}

TEST(FieldCodec, Sizes) {
  EXPECT_EQ(fieldSize(FT_UINT8), 1);
  EXPECT_EQ(fieldSize(FT_INT16), 2);
  EXPECT_EQ(fieldSize(FT_LONG), 4);
  EXPECT_EQ(fieldSize(FT_HPAI), 8);
  EXPECT_EQ(fieldSize(FT_STRING, std::string("abc")), 5);
  EXPECT_EQ(fieldSize(FT_BYTES, Bytes(9)), 11);
  EXPECT_EQ(fieldSize(FT_RECORDS, std::vector<PropertyRecord>(16)), 162);
  EXPECT_EQ(fieldSize(FT_VALUE, CVTListEntry::empty(2)), 2);
  EXPECT_EQ(fieldSize(FT_VALUE, CVTListEntry::scalar(FT_UINT32, 1)), 6);
  EXPECT_EQ(fieldSize(FT_VALUE, CVTListEntry::byteArray({1, 2, 3})), 2 + 4 + 3);
  EXPECT_EQ(fieldSize(FT_VALUES, std::vector<CVTListEntry>{CVTListEntry::string("hi"), CVTListEntry::port(1)}),
            2 + 6 + 4);
}

TEST(FieldCodec, WritersStopAtTheLimit) {
  CNBuffer buffer;
  CNBStc out(&buffer);
  ASSERT_EQ(out.allocate(5), 0);
  EXPECT_EQ(encodeField(out, FT_BYTES, Bytes{1, 2, 3, 4}), ERR_SPACE);
  EXPECT_EQ(encodeField(out, FT_RECORDS, std::vector<PropertyRecord>(1)), ERR_SPACE);
  EXPECT_EQ(writeTypedValues(out, {CVTListEntry::string("long text")}), ERR_SPACE);
  EXPECT_EQ(out.position(), 0);
  EXPECT_EQ(encodeField(out, FT_BYTES, Bytes{1, 2, 3}), 0);
  EXPECT_EQ(out.remaining(), 0);
}

}  // namespace
