#include "SimCemi.h"

#include <algorithm>

namespace sim {

namespace {

std::uint8_t responseCode(std::uint8_t requestCode) {
  return requestCode == CEMI_PROPWRITE_REQ ? CEMI_PROPWRITE_CON : CEMI_PROPREAD_CON;
}

CSimCemiResult refuse(const CSimCemiHeader& header, std::uint8_t code) {
  CSimCemiResult result;
  result.header = header;
  CSimCemiHeader h = header;
  h.messageCode = responseCode(header.messageCode);
  h.count = 0;
  appendCemiHeader(result.response, h);
  result.response.push_back(code);
  return result;
}

}  // namespace

bool parseCemiHeader(std::span<const std::uint8_t> frame, CSimCemiHeader& header) {
  if (frame.size() < CEMI_HEADER_SIZE) return false;
  header.messageCode = frame[0];
  header.objectType = static_cast<std::uint16_t>((frame[1] << 8) | frame[2]);
  header.instance = frame[3];
  header.pid = frame[4];
  header.count = static_cast<std::uint8_t>(frame[5] >> 4);
  header.start = static_cast<std::uint16_t>(((frame[5] & 0x0F) << 8) | frame[6]);
  return true;
}

void appendCemiHeader(std::vector<std::uint8_t>& out, const CSimCemiHeader& header) {
  out.push_back(header.messageCode);
  out.push_back(static_cast<std::uint8_t>(header.objectType >> 8));
  out.push_back(static_cast<std::uint8_t>(header.objectType & 0xFF));
  out.push_back(header.instance);
  out.push_back(header.pid);
  out.push_back(static_cast<std::uint8_t>(((header.count & 0x0F) << 4) | ((header.start >> 8) & 0x0F)));
  out.push_back(static_cast<std::uint8_t>(header.start & 0xFF));
}

std::vector<std::uint8_t> makeNegativeResponse(std::span<const std::uint8_t> request, std::uint8_t code) {
  std::uint8_t padded[CEMI_HEADER_SIZE] = {};
  std::copy_n(request.begin(), std::min(request.size(), CEMI_HEADER_SIZE), padded);
  CSimCemiHeader header;
  (void)parseCemiHeader(std::span<const std::uint8_t>(padded, CEMI_HEADER_SIZE), header);
  return refuse(header, code).response;
}

CSimCemiResult handleCemiRequest(CSimPropertyStore& store, std::span<const std::uint8_t> request) {
  CSimCemiHeader h;
  if (!parseCemiHeader(request, h)) {
    CSimCemiResult result;
    result.response = makeNegativeResponse(request, CEMI_ERR_INVALID_COMMAND);
    return result;
  }
  const bool isRead = h.messageCode == CEMI_PROPREAD_REQ;
  const bool isWrite = h.messageCode == CEMI_PROPWRITE_REQ;
  if (!isRead && !isWrite) return refuse(h, CEMI_ERR_INVALID_COMMAND);
  if (h.count == 0) return refuse(h, CEMI_ERR_INVALID_COMMAND);

  CSimProperty* p = h.instance == 1 ? store.find(h.objectType, h.pid) : nullptr;
  if (p == nullptr) return refuse(h, CEMI_ERR_VOID_PROPERTY);

  const std::size_t payload = request.size() - CEMI_HEADER_SIZE;
  const std::size_t count = p->count();

  if (isRead) {
    if (payload != 0) return refuse(h, CEMI_ERR_INVALID_COMMAND);
    CSimCemiResult result;
    result.header = h;
    CSimCemiHeader r = h;
    r.messageCode = CEMI_PROPREAD_CON;
    if (h.start == 0) {
      if (h.count != 1) return refuse(h, CEMI_ERR_INVALID_COMMAND);
      appendCemiHeader(result.response, r);
      result.response.push_back(static_cast<std::uint8_t>(count >> 8));
      result.response.push_back(static_cast<std::uint8_t>(count & 0xFF));
      return result;
    }
    if (h.start > count) return refuse(h, CEMI_ERR_VOID_INDEX);
    const std::size_t held = std::min<std::size_t>(h.count, count - h.start + 1);
    r.count = static_cast<std::uint8_t>(held);
    appendCemiHeader(result.response, r);
    const std::size_t from = std::size_t{h.start - 1u} * p->elementSize;
    result.response.insert(result.response.end(), p->data.begin() + static_cast<std::ptrdiff_t>(from),
                           p->data.begin() + static_cast<std::ptrdiff_t>(from + held * p->elementSize));
    return result;
  }

  // Write.
  if (h.start == 0) {
    if (h.count != 1 || payload != 2) return refuse(h, CEMI_ERR_INVALID_COMMAND);
  } else if (payload != std::size_t{h.count} * p->elementSize) {
    return refuse(h, CEMI_ERR_INVALID_COMMAND);
  }
  if (p->readOnly) return refuse(h, CEMI_ERR_READ_ONLY);

  if (h.start == 0) {
    const std::size_t newCount = (std::size_t{request[7]} << 8) | request[8];
    if (newCount > p->maxCount) return refuse(h, CEMI_ERR_EXCEEDS_MAX);
    p->data.resize(newCount * p->elementSize, 0);
  } else {
    const std::size_t last = std::size_t{h.start} + h.count - 1;
    if (h.start > count + 1 || last > p->maxCount) return refuse(h, CEMI_ERR_VOID_INDEX);
    if (last > count) p->data.resize(last * p->elementSize, 0);
    std::copy(request.begin() + CEMI_HEADER_SIZE, request.end(),
              p->data.begin() + static_cast<std::ptrdiff_t>(std::size_t{h.start - 1u} * p->elementSize));
  }
  CSimCemiResult result;
  result.header = h;
  result.wrote = true;
  CSimCemiHeader r = h;
  r.messageCode = CEMI_PROPWRITE_CON;
  appendCemiHeader(result.response, r);
  return result;
}

}  // namespace sim
