#include "CEMIFrame.h"

namespace cemi {

void setHeader(CEMIHeader& header, std::uint8_t code, std::uint16_t objectType, std::uint8_t propertyId) {
  header[0] = code;
  header[1] = static_cast<std::uint8_t>(objectType >> 8);
  header[2] = static_cast<std::uint8_t>(objectType & 0xFF);
  header[3] = CEMI_INSTANCE;
  header[4] = propertyId;
  header[5] = 0x10;
  header[6] = 0x01;
}

int setStartIndex(CEMIHeader& header, unsigned startIndex) {
  if (startIndex > CEMI_MAX_INDEX) return CEMI_ERR_RANGE;
  header[5] = static_cast<std::uint8_t>((header[5] & 0xF0) | ((startIndex >> 8) & 0x0F));
  header[6] = static_cast<std::uint8_t>(startIndex & 0xFF);
  return CEMI_OK;
}

int setElementCount(CEMIHeader& header, unsigned count) {
  if (count > CEMI_MAX_CHUNK) return CEMI_ERR_RANGE;
  header[5] = static_cast<std::uint8_t>((header[5] & 0x0F) | (count << 4));
  return CEMI_OK;
}

std::uint16_t startIndexOf(std::span<const std::uint8_t> header) {
  if (header.size() < CEMI_HEADER_SIZE) return 0;
  return static_cast<std::uint16_t>(((header[5] & 0x0F) << 8) | header[6]);
}

std::uint8_t elementCountOf(std::span<const std::uint8_t> header) {
  if (header.size() < CEMI_HEADER_SIZE) return 0;
  return static_cast<std::uint8_t>(header[5] >> 4);
}

std::uint16_t objectTypeOf(std::span<const std::uint8_t> header) {
  if (header.size() < CEMI_HEADER_SIZE) return 0;
  return static_cast<std::uint16_t>((header[1] << 8) | header[2]);
}

int readHeader(std::span<const std::uint8_t> frame, CEMIFrameHeader& out) {
  if (frame.size() < CEMI_HEADER_SIZE) return CEMI_ERR_SHORT;
  out.messageCode = frame[0];
  out.objectType = objectTypeOf(frame);
  out.instance = frame[3];
  out.propertyId = frame[4];
  out.count = elementCountOf(frame);
  out.startIndex = startIndexOf(frame);
  return CEMI_OK;
}

int checkResponse(std::span<const std::uint8_t> frame, std::size_t elementSize) {
  if (frame.size() < CEMI_HEADER_SIZE) return CEMI_ERR_SHORT;
  if (frame.size() > CEMI_MAX_FRAME) return CEMI_ERR_LONG;
  if (frame.size() == CEMI_HEADER_SIZE) return CEMI_OK;  // a write confirmation
  const unsigned count = elementCountOf(frame);
  if (count == 0) return frame.size() > CEMI_HEADER_SIZE ? CEMI_OK : CEMI_ERR_SHORT;
  if (frame.size() < CEMI_HEADER_SIZE + count * elementSize) return CEMI_ERR_SHORT;
  return CEMI_OK;
}

std::size_t elementSizeOf(std::uint16_t objectType, std::uint8_t propertyId) {
  switch (objectType) {
    case 0:
      if (propertyId == 11) return 6;
      if (propertyId == 201) return 4;
      return 0;
    case 1:
    case 2:
      return propertyId == 201 ? 2 : 0;
    case 11:
      switch (propertyId) {
        case 52: return 2;
        case 57: case 58: case 59: case 63: case 65: case 66: return 4;
        case 64: return 6;
        default: return 0;
      }
    case 50001:
      if (propertyId == 52) return 10;
      if (propertyId == 53) return 1;
      return 0;
    case 50002:
      switch (propertyId) {
        case 51: return 1;
        case 52: case 53: return 4;
        case 54: case 55: return 2;
        default: return 0;
      }
    case 50003:
      if (propertyId == 51) return 10;
      if (propertyId == 53 || propertyId == 54) return 2;
      return 0;
    case 50004:
      switch (propertyId) {
        case 52: return 1;
        case 53: return 6;
        case 60: case 69: case 70: case 205: return 10;
        case 62: case 63: return 6;
        case 201: case 202: case 203: case 208: return 2;
        case 206: return 4;
        case 207: return 8;
        default: return 0;
      }
    case 50005:
      return propertyId == 201 ? 8 : 0;
    default:
      return 0;
  }
}

bool isKnownObjectType(std::uint16_t objectType) {
  return objectType == 0 || objectType == 1 || objectType == 2 || objectType == 11 ||
         (objectType >= 50001 && objectType <= 50005);
}

const char* deviceErrorText(int code) {
  static const char* const texts[] = {
      "unknown error",
      "write value not allowed",
      "write value exceeds max value",
      "write value to low (exceeds min range)",
      "memory cannot be written",
      "write access to a 'read only' or write protected property",
      "COMMAND not valid or not supported",
      "read or write to a non existing property",
      "write access with a wrong data type",
      "read or write to a non existing property array index",
      "",
  };
  if (code < 0 || code > 10) return texts[0];
  return texts[code];
}

}  // namespace cemi
