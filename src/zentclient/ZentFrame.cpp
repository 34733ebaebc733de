#include "ZentFrame.h"

#include "ZentFieldCodec.h"

namespace tovik {

bool isConnectionCode(std::uint16_t service) {
  switch (service) {
    case OBJ_NAMED_3001: case OBJ_NAMED_3002: case OBJ_NAMED_3010: case OBJ_NAMED_3011:
    case OBJ_NAMED_3012: case OBJ_NAMED_3013: case OBJ_NAMED_3020: case OBJ_NAMED_3033:
    case OBJ_DIRECT_3120: case OBJ_DIRECT_3121: case OBJ_DIRECT_3133: case OBJ_DIRECT_3233:
      return true;
    default:
      return false;
  }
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
