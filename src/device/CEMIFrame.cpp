#include "CEMIFrame.h"

#include <algorithm>
#include <iterator>

namespace cemi {

void setHeader(CEMIHeader& header, std::uint8_t code, PropertyKey key) {
  header[0] = code;
  header[1] = static_cast<std::uint8_t>(key.objectType >> 8);
  header[2] = static_cast<std::uint8_t>(key.objectType & 0xFF);
  header[3] = CEMI_INSTANCE;
  header[4] = key.pid;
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

int appendFrame(std::vector<std::uint8_t>& out, const CEMIFrameHeader& fields, std::span<const std::uint8_t> elements) {
  CEMIHeader header{};
  setHeader(header, fields.messageCode, fields.key());
  header[3] = fields.instance;
  if (int rc = setElementCount(header, fields.count); rc != CEMI_OK) return rc;
  if (int rc = setStartIndex(header, fields.startIndex); rc != CEMI_OK) return rc;
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), elements.begin(), elements.end());
  return CEMI_OK;
}

std::uint8_t confirmationCode(std::uint8_t requestCode) {
  return requestCode == CEMI_PROP_WRITE_REQ ? CEMI_PROP_WRITE_CON : CEMI_PROP_READ_CON;
}

std::vector<std::uint8_t> makeNegativeResponse(std::span<const std::uint8_t> request, std::uint8_t code) {
  std::vector<std::uint8_t> out(CEMI_HEADER_SIZE, 0);
  std::copy_n(request.begin(), std::min(request.size(), CEMI_HEADER_SIZE), out.begin());
  out[0] = confirmationCode(out[0]);
  out[5] = static_cast<std::uint8_t>(out[5] & 0x0F);
  out.push_back(code);
  return out;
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
  if (count == 0) return CEMI_OK;  // a negative response: header and code
  if (frame.size() < CEMI_HEADER_SIZE + count * elementSize) return CEMI_ERR_SHORT;
  return CEMI_OK;
}

const char* deviceErrorText(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kDeviceErrorTexts))) return kDeviceErrorTexts[0];
  return kDeviceErrorTexts[code];
}

}  // namespace cemi
