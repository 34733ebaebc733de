#include "ZentFrame.h"

#include <algorithm>

#include "ZentFieldCodec.h"

namespace tovik {

bool isConnectionCode(std::uint16_t service) {
  return std::find(NAMED_OBJECT_CODES.begin(), NAMED_OBJECT_CODES.end(), service) != NAMED_OBJECT_CODES.end() ||
         std::find(DIRECT_OBJECT_CODES.begin(), DIRECT_OBJECT_CODES.end(), service) != DIRECT_OBJECT_CODES.end();
}

int writeFrameHeader(CStc& out, const FrameHeader& header) {
  if (out.remaining() < FRAME_HEADER_SIZE) return ERR_SPACE;
  if (int rc = encodeField(out, FT_UINT16, header.length); rc != 0) return rc;
  return encodeField(out, FT_UINT16, header.service);
}

int readFrameHeader(CStc& in, FrameHeader& header) {
  if (in.remaining() < FRAME_HEADER_SIZE) return ERR_SPACE;
  if (int rc = decodeField(in, FT_UINT16, header.length); rc != 0) return rc;
  return decodeField(in, FT_UINT16, header.service);
}

FrameHeader parseFrameHeader(const std::uint8_t bytes[4]) {
  return {static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]),
          static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3])};
}

int beginFrame(CStc& out, std::uint16_t service, std::size_t bodyLength) {
  if (bodyLength > FRAME_MAX_BODY) return ERR_SPACE;
  if (int rc = out.allocate(static_cast<std::uint16_t>(FRAME_HEADER_SIZE + bodyLength)); rc != 0) return rc;
  return writeFrameHeader(out, {static_cast<std::uint16_t>(bodyLength), service});
}

}  // namespace tovik
