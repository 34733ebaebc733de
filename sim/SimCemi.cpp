#include "SimCemi.h"

#include <algorithm>

namespace sim {

namespace {

using namespace cemi;

CSimCemiResult refuse(const CEMIFrameHeader& header, std::span<const std::uint8_t> request, std::uint8_t code) {
  CSimCemiResult result;
  result.header = header;
  result.response = makeNegativeResponse(request, code);
  return result;
}

/// The confirmation of `header` with `count` elements, then `elements`.
CSimCemiResult answer(const CEMIFrameHeader& header, std::uint8_t count, std::span<const std::uint8_t> elements) {
  CSimCemiResult result;
  result.header = header;
  CEMIFrameHeader fields = header;
  fields.messageCode = confirmationCode(header.messageCode);
  fields.count = count;
  (void)appendFrame(result.response, fields, elements);  // the fields came from a header: they fit
  return result;
}

CSimCemiResult read(const CEMIFrameHeader& h, std::span<const std::uint8_t> request, const CSimProperty& p) {
  if (request.size() != CEMI_HEADER_SIZE) return refuse(h, request, DEVICE_ERR_INVALID_COMMAND);
  const std::size_t count = p.count();
  if (h.startIndex == 0) {
    if (h.count != 1) return refuse(h, request, DEVICE_ERR_INVALID_COMMAND);
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)};
    return answer(h, h.count, bytes);
  }
  if (h.startIndex > count) return refuse(h, request, DEVICE_ERR_VOID_INDEX);
  const std::size_t held = std::min<std::size_t>(h.count, count - h.startIndex + 1);
  const std::size_t from = std::size_t{h.startIndex - 1u} * p.elementSize;
  return answer(h, static_cast<std::uint8_t>(held),
                std::span<const std::uint8_t>(p.data).subspan(from, held * p.elementSize));
}

CSimCemiResult write(const CEMIFrameHeader& h, std::span<const std::uint8_t> request, CSimProperty& p) {
  const std::size_t payload = request.size() - CEMI_HEADER_SIZE;
  if (h.startIndex == 0) {
    if (h.count != 1 || payload != 2) return refuse(h, request, DEVICE_ERR_INVALID_COMMAND);
  } else if (payload != std::size_t{h.count} * p.elementSize) {
    return refuse(h, request, DEVICE_ERR_INVALID_COMMAND);
  }
  if (p.readOnly) return refuse(h, request, DEVICE_ERR_READ_ONLY);

  if (h.startIndex == 0) {
    const std::size_t newCount = (std::size_t{request[CEMI_HEADER_SIZE]} << 8) | request[CEMI_HEADER_SIZE + 1];
    if (newCount > p.maxCount) return refuse(h, request, DEVICE_ERR_EXCEEDS_MAX);
    p.data.resize(newCount * p.elementSize, 0);
  } else {
    const std::size_t count = p.count();
    const std::size_t last = std::size_t{h.startIndex} + h.count - 1;
    if (h.startIndex > count + 1 || last > p.maxCount) return refuse(h, request, DEVICE_ERR_VOID_INDEX);
    if (last > count) p.data.resize(last * p.elementSize, 0);
    std::copy(request.begin() + CEMI_HEADER_SIZE, request.end(),
              p.data.begin() + static_cast<std::ptrdiff_t>(std::size_t{h.startIndex - 1u} * p.elementSize));
  }
  CSimCemiResult result = answer(h, h.count, {});
  result.wrote = true;
  return result;
}

}  // namespace

CSimCemiResult handleCemiRequest(CSimPropertyStore& store, std::span<const std::uint8_t> request) {
  CEMIFrameHeader h;
  if (readHeader(request, h) != CEMI_OK) {
    CSimCemiResult result;
    result.response = makeNegativeResponse(request, DEVICE_ERR_INVALID_COMMAND);
    return result;
  }
  const bool isRead = h.messageCode == CEMI_PROP_READ_REQ;
  const bool isWrite = h.messageCode == CEMI_PROP_WRITE_REQ;
  if ((!isRead && !isWrite) || h.count == 0) return refuse(h, request, DEVICE_ERR_INVALID_COMMAND);

  CSimProperty* p = h.instance == CEMI_INSTANCE ? store.find(h.key()) : nullptr;
  if (p == nullptr) return refuse(h, request, DEVICE_ERR_VOID_PROPERTY);
  return isRead ? read(h, request, *p) : write(h, request, *p);
}

}  // namespace sim
