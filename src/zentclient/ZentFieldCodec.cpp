#include "ZentFieldCodec.h"

#include <algorithm>
#include <cstring>

namespace tovik {

namespace {

bool isEmptyType(std::uint16_t type) {
  switch (type) {
    case 0: case 2: case 7: case 8: case 9: case 16: case 22: case 23: case 24: case 26:
      return true;
    default:
      return type > 29;
  }
}

std::uint16_t clampSize(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }

int writeBig(CStc& out, std::uint32_t value, int width) {
  std::uint8_t bytes[4];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  return out.write(bytes, static_cast<std::uint16_t>(width));
}

int readBig(CStc& in, std::uint32_t& value, int width) {
  std::uint8_t bytes[4];
  if (int rc = in.read(bytes, static_cast<std::uint16_t>(width)); rc != 0) return rc;
  value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return 0;
}

// Restores the cursor to `saved` when a composite field fails half-way, so a
// failed decode or encode moves nothing.
int restoreOnError(CStc& cursor, std::uint16_t saved, int rc) {
  if (rc != 0) (void)cursor.setPosition(saved);
  return rc;
}

// Reads the u16 count of a list and checks that `count` items of at least
// `minSize` bytes each can still follow.
int readCount(CStc& in, std::uint16_t& count, std::size_t minSize) {
  std::uint32_t n = 0;
  if (int rc = readBig(in, n, 2); rc != 0) return rc;
  if (n * minSize > in.remaining()) return ERR_SPACE;
  count = static_cast<std::uint16_t>(n);
  return 0;
}

int decodeEntryValue(CStc& in, CVTListEntry& value);

}  // namespace

const char* errorText(int code) {
  switch (code) {
    case 0: return "success";
    case ERR_SPACE: return "not enough room in the frame";
    case ERR_NOT_SUPPORTED: return "operation not supported";
    case ERR_RANGE: return "position out of range";
    case ERR_FIELD_TYPE: return "field type cannot be coded";
    default: return "unknown error";
  }
}

std::uint16_t fieldSize(std::uint16_t type) {
  switch (type) {
    case FT_LONG: case 4: case 5: case 6: case FT_UINT32: case FT_INT32: case FT_IPADDR:
      return 4;
    case FT_UINT8: case FT_INT8:
      return 1;
    case FT_UINT16: case FT_INT16: case 17: case FT_PORT:
      return 2;
    case FT_HPAI:
      return 8;
    default:
      return 0;
  }
}

std::uint16_t fieldSize(std::uint16_t type, const std::string& value) {
  return type == FT_STRING ? clampSize(2 + value.size()) : fieldSize(type);
}

std::uint16_t fieldSize(std::uint16_t type, const std::vector<std::uint8_t>& value) {
  return type == FT_BYTES ? clampSize(2 + value.size()) : fieldSize(type);
}

std::uint16_t fieldSize(std::uint16_t type, const std::vector<PropertyRecord>& value) {
  return type == FT_RECORDS ? clampSize(2 + 10 * value.size()) : fieldSize(type);
}

std::uint16_t fieldSize(std::uint16_t type, const CVTArray& value) {
  if (type != FT_ARRAY) return fieldSize(type);
  return clampSize(4 + std::size_t{value.size()} * fieldSize(value.elementType()));
}

std::uint16_t fieldSize(std::uint16_t type, const CVTListEntry& value) {
  if (type != FT_VALUE) return fieldSize(type);
  switch (value.tag()) {
    case FT_STRING: return clampSize(2 + std::size_t{fieldSize(FT_STRING, value.text)});
    case FT_ARRAY: return clampSize(2 + std::size_t{fieldSize(FT_ARRAY, value.array)});
    case FT_LONG: case FT_UINT8: case FT_UINT16: case FT_UINT32: case FT_INT8: case FT_INT16:
    case FT_INT32: case FT_IPADDR: case FT_PORT:
      return static_cast<std::uint16_t>(2 + fieldSize(value.tag()));
    default:
      return 2;
  }
}

std::uint16_t fieldSize(std::uint16_t type, const std::vector<CVTListEntry>& value) {
  if (type != FT_VALUES) return fieldSize(type);
  std::size_t sum = 2;
  for (const auto& entry : value) sum += fieldSize(FT_VALUE, entry);
  return clampSize(sum);
}

// ---- encoding ----

int encodeField(CStc& out, std::uint16_t type, std::uint8_t value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_UINT8 && type != FT_INT8) return ERR_FIELD_TYPE;
  return out.write(&value, 1);
}

int encodeField(CStc& out, std::uint16_t type, std::uint16_t value) {
  if (isEmptyType(type)) return 0;
  if (type == FT_PORT) return out.write(&value, 2);
  if (type != FT_UINT16 && type != FT_INT16) return ERR_FIELD_TYPE;
  return writeBig(out, value, 2);
}

int encodeField(CStc& out, std::uint16_t type, std::uint32_t value) {
  if (isEmptyType(type)) return 0;
  if (type == FT_IPADDR) return out.write(&value, 4);
  if (type != FT_LONG && type != FT_UINT32 && type != FT_INT32) return ERR_FIELD_TYPE;
  return writeBig(out, value, 4);
}

int encodeField(CStc& out, std::uint16_t type, std::int32_t value) {
  if (type == FT_IPADDR) return ERR_FIELD_TYPE;
  return encodeField(out, type, static_cast<std::uint32_t>(value));
}

int encodeField(CStc& out, std::uint16_t type, const CHPAI& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_HPAI) return ERR_FIELD_TYPE;
  std::uint8_t bytes[8] = {value.structureLength, value.hostProtocol};
  std::uint16_t n = 2;
  if (value.hostProtocol == CHPAI::kIPv4Udp) {
    if (const auto* udp = dynamic_cast<const CHPAIUDP*>(&value)) {
      std::memcpy(bytes + 2, &udp->address, 4);  // already in network order
      std::memcpy(bytes + 6, &udp->port, 2);
      n = 8;
    }
  } else if (value.hostProtocol == CHPAI::kIPv4Tcp) {
    if (const auto* tcp = dynamic_cast<const CHPAITCP*>(&value)) {
      const std::uint32_t a = tcp->address;
      const std::uint16_t p = tcp->port;
      const std::uint8_t tail[6] = {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                                    static_cast<std::uint8_t>(a >> 8),  static_cast<std::uint8_t>(a),
                                    static_cast<std::uint8_t>(p >> 8),  static_cast<std::uint8_t>(p)};
      std::memcpy(bytes + 2, tail, 6);
      n = 8;
    }
  }
  return out.write(bytes, n);
}

int encodeField(CStc&, std::uint16_t type, const std::string&) {
  return isEmptyType(type) ? 0 : ERR_FIELD_TYPE;
}

int encodeField(CStc& out, std::uint16_t type, const std::vector<std::uint8_t>& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_BYTES) return ERR_FIELD_TYPE;
  if (value.size() > 0xFFFF || 2 + value.size() > out.remaining()) return ERR_SPACE;
  if (int rc = writeBig(out, static_cast<std::uint32_t>(value.size()), 2); rc != 0) return rc;
  return out.write(value.data(), static_cast<std::uint16_t>(value.size()));
}

int encodeField(CStc& out, std::uint16_t type, const std::vector<PropertyRecord>& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_RECORDS) return ERR_FIELD_TYPE;
  if (value.size() > 0xFFFF || 2 + 10 * value.size() > out.remaining()) return ERR_SPACE;
  int rc = writeBig(out, static_cast<std::uint32_t>(value.size()), 2);
  for (const auto& r : value) {
    if (rc == 0) rc = writeBig(out, r.kind, 2);
    if (rc == 0) rc = writeBig(out, r.object, 2);
    if (rc == 0) rc = writeBig(out, r.instance, 4);
    if (rc == 0) rc = writeBig(out, r.property, 2);
  }
  return rc;
}

// ---- decoding ----

int decodeField(CStc& in, std::uint16_t type, std::uint8_t& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_UINT8 && type != FT_INT8) return ERR_FIELD_TYPE;
  return in.read(&value, 1);
}

int decodeField(CStc& in, std::uint16_t type, std::uint16_t& value) {
  if (isEmptyType(type)) return 0;
  if (type == FT_PORT) return in.read(&value, 2);
  if (type != FT_UINT16 && type != FT_INT16) return ERR_FIELD_TYPE;
  std::uint32_t v = 0;
  if (int rc = readBig(in, v, 2); rc != 0) return rc;
  value = static_cast<std::uint16_t>(v);
  return 0;
}

int decodeField(CStc& in, std::uint16_t type, std::uint32_t& value) {
  if (isEmptyType(type)) return 0;
  if (type == FT_IPADDR) return in.read(&value, 4);
  if (type != FT_LONG && type != FT_UINT32 && type != FT_INT32) return ERR_FIELD_TYPE;
  return readBig(in, value, 4);
}

int decodeField(CStc& in, std::uint16_t type, std::int32_t& value) {
  if (type == FT_IPADDR) return ERR_FIELD_TYPE;
  std::uint32_t v = static_cast<std::uint32_t>(value);
  if (int rc = decodeField(in, type, v); rc != 0) return rc;
  value = static_cast<std::int32_t>(v);
  return 0;
}

int decodeField(CStc& in, std::uint16_t type, std::string& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_STRING) return ERR_FIELD_TYPE;
  const std::uint16_t saved = in.position();
  std::uint16_t count = 0;
  if (int rc = readCount(in, count, 1); rc != 0) return restoreOnError(in, saved, rc);
  std::string bytes(count, '\0');
  if (int rc = in.read(bytes.data(), count); rc != 0) return restoreOnError(in, saved, rc);
  value.assign(bytes.c_str());  // the text ends at the first zero byte
  return 0;
}

int decodeField(CStc& in, std::uint16_t type, std::vector<std::uint8_t>& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_BYTES) return ERR_FIELD_TYPE;
  const std::uint16_t saved = in.position();
  std::uint16_t count = 0;
  if (int rc = readCount(in, count, 1); rc != 0) return restoreOnError(in, saved, rc);
  value.assign(count, 0);
  return restoreOnError(in, saved, in.read(value.data(), count));
}

int decodeField(CStc& in, std::uint16_t type, std::vector<PropertyRecord>& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_RECORDS) return ERR_FIELD_TYPE;
  const std::uint16_t saved = in.position();
  std::uint16_t count = 0;
  if (int rc = readCount(in, count, 10); rc != 0) return restoreOnError(in, saved, rc);
  value.assign(count, PropertyRecord{});
  for (auto& r : value) {
    std::uint32_t kind = 0, object = 0, instance = 0, property = 0;
    int rc = readBig(in, kind, 2);
    if (rc == 0) rc = readBig(in, object, 2);
    if (rc == 0) rc = readBig(in, instance, 4);
    if (rc == 0) rc = readBig(in, property, 2);
    if (rc != 0) return restoreOnError(in, saved, rc);
    r = {static_cast<std::uint16_t>(kind), static_cast<std::uint16_t>(object), instance,
         static_cast<std::uint16_t>(property)};
  }
  return 0;
}

int decodeField(CStc& in, std::uint16_t type, CVTArray& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_ARRAY) return ERR_FIELD_TYPE;
  const std::uint16_t saved = in.position();
  std::uint32_t elementType = 0, count = 0;
  int rc = readBig(in, elementType, 2);
  if (rc == 0) rc = readBig(in, count, 2);
  if (rc != 0) return restoreOnError(in, saved, rc);
  if (!value.setElementType(static_cast<std::uint16_t>(elementType)) ||
      count * fieldSize(static_cast<std::uint16_t>(elementType)) > in.remaining() ||
      !value.resize(static_cast<std::uint16_t>(count)))
    return restoreOnError(in, saved, ERR_SPACE);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (elementType == FT_UINT8) {
      rc = in.read(&value.bytes()[i], 1);
    } else {
      std::uint32_t w = 0;
      rc = readBig(in, w, 2);
      value.words()[i] = static_cast<std::uint16_t>(w);
    }
    if (rc != 0) return restoreOnError(in, saved, rc);
  }
  return 0;
}

namespace {

int decodeEntryValue(CStc& in, CVTListEntry& value) {
  switch (value.tag()) {
    case FT_STRING:
      return decodeField(in, FT_STRING, value.text);
    case FT_ARRAY:
      return decodeField(in, FT_ARRAY, value.array);
    case FT_LONG: case FT_UINT32: case FT_INT32:
      return readBig(in, value.number, 4);
    case FT_UINT16: case FT_INT16:
      return readBig(in, value.number, 2);
    case FT_UINT8: case FT_INT8:
      return readBig(in, value.number, 1);
    case FT_IPADDR:
      return in.read(value.raw.data(), 4);
    case FT_PORT:
      return in.read(value.raw.data(), 2);
    default:
      return 0;  // the tag alone
  }
}

}  // namespace

int decodeField(CStc& in, std::uint16_t type, CVTListEntry& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_VALUE) return ERR_FIELD_TYPE;
  const std::uint16_t saved = in.position();
  std::uint32_t tag = 0;
  if (int rc = readBig(in, tag, 2); rc != 0) return rc;
  value.setTag(static_cast<std::uint16_t>(tag));
  return restoreOnError(in, saved, decodeEntryValue(in, value));
}

int decodeField(CStc& in, std::uint16_t type, std::vector<CVTListEntry>& value) {
  if (isEmptyType(type)) return 0;
  if (type != FT_VALUES) return ERR_FIELD_TYPE;
  const std::uint16_t saved = in.position();
  std::uint16_t count = 0;
  if (int rc = readCount(in, count, 2); rc != 0) return restoreOnError(in, saved, rc);
  value.assign(count, CVTListEntry{});
  for (auto& entry : value) {
    if (int rc = decodeField(in, FT_VALUE, entry); rc != 0) return restoreOnError(in, saved, rc);
  }
  return 0;
}

// ---- the answering side's writers ----

int writeStringValue(CStc& out, const std::string& value) {
  if (value.size() > 0xFFFF || 2 + value.size() > out.remaining()) return ERR_SPACE;
  if (int rc = writeBig(out, static_cast<std::uint32_t>(value.size()), 2); rc != 0) return rc;
  return out.write(value.data(), static_cast<std::uint16_t>(value.size()));
}

int writeArrayValue(CStc& out, const CVTArray& value) {
  const std::uint16_t type = value.elementType();
  if (type != FT_UINT8 && type != FT_UINT16) return ERR_FIELD_TYPE;
  if (fieldSize(FT_ARRAY, value) > out.remaining() || 4 + std::size_t{value.size()} * fieldSize(type) > 0xFFFF)
    return ERR_SPACE;
  int rc = writeBig(out, type, 2);
  if (rc == 0) rc = writeBig(out, value.size(), 2);
  for (std::uint16_t i = 0; rc == 0 && i < value.size(); ++i)
    rc = type == FT_UINT8 ? writeBig(out, value.bytes()[i], 1) : writeBig(out, value.words()[i], 2);
  return rc;
}

int writeTypedValue(CStc& out, const CVTListEntry& value) {
  const std::uint16_t saved = out.position();
  int rc = writeBig(out, value.tag(), 2);
  if (rc != 0) return rc;
  switch (value.tag()) {
    case FT_STRING: rc = writeStringValue(out, value.text); break;
    case FT_ARRAY: rc = writeArrayValue(out, value.array); break;
    case FT_LONG: case FT_UINT32: case FT_INT32: rc = writeBig(out, value.number, 4); break;
    case FT_UINT16: case FT_INT16: rc = writeBig(out, value.number, 2); break;
    case FT_UINT8: case FT_INT8: rc = writeBig(out, value.number, 1); break;
    case FT_IPADDR: rc = out.write(value.raw.data(), 4); break;
    case FT_PORT: rc = out.write(value.raw.data(), 2); break;
    default: break;
  }
  return restoreOnError(out, saved, rc);
}

int writeTypedValues(CStc& out, const std::vector<CVTListEntry>& values) {
  if (values.size() > 0xFFFF) return ERR_SPACE;
  const std::uint16_t saved = out.position();
  int rc = writeBig(out, static_cast<std::uint32_t>(values.size()), 2);
  for (const auto& v : values) {
    if (rc != 0) break;
    rc = writeTypedValue(out, v);
  }
  return restoreOnError(out, saved, rc);
}

}  // namespace tovik
