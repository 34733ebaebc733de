#include "DeviceManagementFrames.h"

#include "ZentFieldCodec.h"
#include "ZentFrame.h"

namespace tovik {

int writeDmOpenReq(CStc& out, std::uint32_t itemId, const CHPAI& device) {
  if (int rc = beginFrame(out, DM_OPEN_REQ, 12); rc != 0) return rc;
  if (int rc = encodeField(out, FT_INT32, itemId); rc != 0) return rc;
  if (int rc = encodeField(out, FT_HPAI, device); rc != 0) return rc;
  // Only IPv4 UDP and TCP addresses fill the 8 bytes announced in the header.
  return out.remaining() == 0 ? 0 : ERR_FIELD_TYPE;
}

int readDmOpenReq(CStc& body, DmOpenReq& frame) {
  if (int rc = decodeField(body, FT_UINT32, frame.itemId); rc != 0) return rc;
  if (int rc = decodeField(body, FT_UINT8, frame.hpaiLength); rc != 0) return rc;
  if (int rc = decodeField(body, FT_UINT8, frame.hostProtocol); rc != 0) return rc;
  if (int rc = decodeField(body, FT_IPADDR, frame.address); rc != 0) return rc;
  return decodeField(body, FT_PORT, frame.port);
}

int writeOpenRes(CStc& out, std::uint16_t service, const DmOpenRes& frame) {
  const bool accepted = frame.result == 0;
  if (int rc = beginFrame(out, service, accepted ? 13 : 8); rc != 0) return rc;
  if (int rc = encodeField(out, FT_UINT32, frame.itemId); rc != 0) return rc;
  if (int rc = encodeField(out, FT_INT32, frame.result); rc != 0) return rc;
  if (!accepted) return 0;
  if (int rc = encodeField(out, FT_UINT32, frame.channel); rc != 0) return rc;
  return encodeField(out, FT_UINT8, frame.status);
}

int readOpenRes(CStc& body, DmOpenRes& frame) {
  if (int rc = decodeField(body, FT_UINT32, frame.itemId); rc != 0) return rc;
  if (int rc = decodeField(body, FT_INT32, frame.result); rc != 0) return rc;
  if (frame.result != 0) return 0;
  if (int rc = decodeField(body, FT_UINT32, frame.channel); rc != 0) return rc;
  return decodeField(body, FT_UINT8, frame.status);
}

int writeChannelFrame(CStc& out, std::uint16_t service, std::uint32_t channel) {
  if (int rc = beginFrame(out, service, 4); rc != 0) return rc;
  return encodeField(out, FT_UINT32, channel);
}

int readChannelFrame(CStc& body, std::uint32_t& channel) { return decodeField(body, FT_UINT32, channel); }

int writeDmConfigInd(CStc& out, const DmConfigInd& frame) {
  if (int rc = beginFrame(out, DM_CONFIG_IND, 4 + 2 + frame.data.size()); rc != 0) return rc;
  if (int rc = encodeField(out, FT_LONG, frame.channel); rc != 0) return rc;
  return encodeField(out, FT_BYTES, frame.data);
}

int readDmConfigInd(CStc& body, DmConfigInd& frame) {
  if (int rc = decodeField(body, FT_LONG, frame.channel); rc != 0) return rc;
  return decodeField(body, FT_BYTES, frame.data);
}

int writeDmConfigReq(CStc& out, const DmConfigReq& frame) {
  if (int rc = beginFrame(out, DM_CONFIG_REQ, 4 + 4 + 2 + frame.data.size()); rc != 0) return rc;
  if (int rc = encodeField(out, FT_UINT32, frame.itemId); rc != 0) return rc;
  if (int rc = encodeField(out, FT_UINT32, frame.channel); rc != 0) return rc;
  return encodeField(out, FT_BYTES, frame.data);
}

int readDmConfigReq(CStc& body, DmConfigReq& frame) {
  if (int rc = decodeField(body, FT_UINT32, frame.itemId); rc != 0) return rc;
  if (int rc = decodeField(body, FT_UINT32, frame.channel); rc != 0) return rc;
  return decodeField(body, FT_BYTES, frame.data);
}

int writeDmConfigAck(CStc& out, const DmConfigAck& frame, bool withResult) {
  if (int rc = beginFrame(out, DM_CONFIG_ACK, withResult ? 8 : 4); rc != 0) return rc;
  if (int rc = encodeField(out, FT_UINT32, frame.itemId); rc != 0) return rc;
  return withResult ? encodeField(out, FT_INT32, frame.result) : 0;
}

int readDmConfigAck(CStc& body, DmConfigAck& frame) {
  if (int rc = decodeField(body, FT_UINT32, frame.itemId); rc != 0) return rc;
  return decodeField(body, FT_INT32, frame.result);
}

}  // namespace tovik
